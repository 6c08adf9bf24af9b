#pragma once

#include "ui/settings/ViewBase.h"
#include "ui/toolkit/WtsRadio.h"

#include <array>
#include <string>

// The performance mode (module type 38, through the system-support service):
// three radio buttons, one per mode, each with its explanation under it. The
// radio of the mode the module reads is selected; a mode outside the three
// (a value stored by another version) selects none. No header switch.
class ViewPerformanceMode : public ViewBase {
public:
    static constexpr int kModuleType = 38;
    static constexpr int kModeCount = 3;
    // The radios' control identifiers are kIdFirstMode + mode (1048, 1049, 1050).
    static constexpr int kIdFirstMode = 1048;

    ViewPerformanceMode();

    ViewInfoRecord GetInfo() override;
    bool IsSupported() override;
    void CreateControls() override;
    std::function<void()> QueryActive() override;
    int DrawPage(QPainter& target, const QRect& rect) override;
    void OnControlEvent(int id, intptr_t value) override;
    void CollectFocusables() override;

    Wts::WtsRadio& Radio(int mode) { return radios_.at(static_cast<size_t>(mode)); }
    // The mode whose radio is selected, -1 when none is.
    int SelectedMode() const;

private:
    // Sets the mode and reads it back; a mode that did not take is undone on
    // the radios and the notice banner says so.
    void Choose(int mode);
    // Selects exactly the radio of mode (none for a mode outside the three).
    void Select(int mode);

    std::array<Wts::WtsRadio, kModeCount> radios_;
    std::array<std::wstring, kModeCount> explanations_;
};
