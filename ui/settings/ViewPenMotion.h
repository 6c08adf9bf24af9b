#pragma once

#include "ui/settings/PopupNotice.h"
#include "ui/settings/ViewBase.h"
#include "ui/toolkit/WtsTextButton.h"

#include <string>

// The pen remote (module type 28, through the system-support service): the
// header switch, the pen's state line (disconnected, connecting, connected
// with its battery, low battery, battery unknown) and the reset button with
// its two notices (the pen must be in its garage for a reset). While the pen
// is connected a link opens the battery sub-page, which closes itself as soon
// as the pen is no longer connected.
class ViewPenMotion : public ViewBase {
public:
    static constexpr int kModuleType = 28;
    static constexpr int kIdReset = 1042;
    static constexpr int kPopupId = 26;
    static constexpr int kLowBattery = 30;

    enum class PenState { Disconnected, Connecting, Connected, LowBattery, NoBattery };
    // The state line of a connection state (0, 1, 2) and battery level (-1 unknown).
    static PenState StateOf(int connection, int battery);
    // The state line's text (the battery level put in where the text has "%d").
    static std::wstring StateText(PenState state, int battery);

    ViewPenMotion();

    ViewInfoRecord GetInfo() override;
    bool IsSupported() override;
    void CreateControls() override;
    std::function<void()> QueryActive() override;
    void OnActiveConfig(bool active) override;
    int DrawPage(QPainter& target, const QRect& rect) override;
    int DrawDetail(QPainter& target, const QRect& rect) override;
    void OnControlEvent(int id, intptr_t value) override;
    void OnMainSwitch(bool on) override;
    void CollectFocusables() override;

    Wts::WtsTextButton& ResetButton() { return reset_; }
    PopupNotice& ResetPopup() { return popup_; }
    PenState State() const { return state_; }
    int Battery() const { return battery_; }

private:
    // Asks the service for the connection and the battery (any thread).
    static std::pair<int, int> ReadState();
    void ShowState(int connection, int battery);

    Wts::WtsTextButton reset_;
    PopupNotice popup_;
    PenState state_ = PenState::Disconnected;
    int battery_ = -1;
};
