#pragma once

#include "ui/settings/ViewBase.h"
#include "ui/toolkit/WtsDropDown.h"

#include <string>
#include <vector>

// The modem's network mode (module type 36, in this process): a drop-down of
// the modes the modem offers ("SupportedDataClass": "0" 5G/LTE and LTE, "1"
// adds the 3G classes and 3G only, anything else no items), showing the
// current mode and setting the chosen one at once.
class ViewMbnNetwork : public ViewBase {
public:
    static constexpr int kModuleType = 36;
    static constexpr int kIdMode = 1005;

    ViewMbnNetwork();

    ViewInfoRecord GetInfo() override;
    bool IsSupported() override;
    void CreateControls() override;
    std::function<void()> QueryActive() override;
    int DrawPage(QPainter& target, const QRect& rect) override;
    void OnControlEvent(int id, intptr_t value) override;
    void CollectFocusables() override;

    Wts::WtsDropDown& ModeDropDown() { return dropDown_; }
    // The mode code of each item, in item order.
    const std::vector<int>& ItemModes() const { return modes_; }

private:
    Wts::WtsDropDown dropDown_;
    std::vector<int> modes_;
};
