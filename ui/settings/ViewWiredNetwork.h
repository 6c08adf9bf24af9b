#pragma once

#include "ui/settings/CtrlWiredNetList.h"
#include "ui/settings/PopupWiredNetwork.h"
#include "ui/settings/ViewBase.h"
#include "ui/toolkit/WtsDropDown.h"
#include "ui/toolkit/WtsTextButton.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The wired profiles (module type 18, through the system-support service):
// the addressing drop-down (automatic or fixed, from GetValue), the profile
// list from "GetList" and the add button. Automatic addressing is applied at
// once; a profile's Apply runs on a worker (the list busy meanwhile) and its
// result is shown on the user-interface thread; Delete removes the profile and
// queues the notice "PC_NORVANESETTINGS_WIRED_DELETE_MSG".
class ViewWiredNetwork : public ViewBase {
public:
    static constexpr int kModuleType = 18;
    static constexpr int kIdMode = 1005;
    static constexpr int kIdList = 1018;
    static constexpr int kIdAdd = 1019;

    ViewWiredNetwork();
    ~ViewWiredNetwork() override;

    ViewInfoRecord GetInfo() override;
    bool IsSupported() override;
    void CreateControls() override;
    std::function<void()> QueryActive() override;
    int DrawPage(QPainter& target, const QRect& rect) override;
    void OnControlEvent(int id, intptr_t value) override;
    void OnEvent(const std::wstring& name, const std::wstring& data) override;
    void CollectFocusables() override;

    Wts::WtsDropDown& ModeDropDown() { return dropDown_; }
    CtrlWiredNetList& List() { return list_; }
    Wts::WtsTextButton& AddButton() { return add_; }
    PopupWiredNetwork& Editor() { return editor_; }
    // Waits for an apply's worker (tests).
    void WaitForApply();

protected:
    intptr_t OnMessage(Wts::WtsMessageEvent& message) override;

private:
    struct State {
        int mode = -1;
        std::vector<WiredNetRow> rows;
    };
    static State Read();
    void Show(const State& state);
    void OnListEvent(const ListEvent& event);

    Wts::WtsDropDown dropDown_;
    CtrlWiredNetList list_;
    Wts::WtsTextButton add_;
    PopupWiredNetwork editor_;
    std::mutex workerMutex_;
    std::thread worker_;
};
