#pragma once

#include "ui/settings/ViewBase.h"
#include "ui/toolkit/WtsDropDown.h"
#include "ui/toolkit/WtsSlideBar.h"

#include <array>
#include <atomic>
#include <string>

// The keyboard backlight (module type 5, through the system-support service):
// a four-step level slider (0, 30, 60, 100 %), the header switch that turns
// the light off while the user is idle, and the drop-down of the five idle
// times, usable only while idle-off is on. With an ambient-light sensor the
// description says so in a paragraph of its own.
class ViewKeyboardBacklight : public ViewBase {
public:
    static constexpr int kModuleType = 5;
    static constexpr int kIdLevel = 1006;
    static constexpr int kIdTimeout = 1005;
    static constexpr int kLevels = 4;
    static constexpr int kTimeouts = 5;

    ViewKeyboardBacklight();

    ViewInfoRecord GetInfo() override;
    bool IsSupported() override;
    int GetPreferredHeight() override;
    void CreateControls() override;
    std::function<void()> QueryActive() override;
    int DrawPage(QPainter& target, const QRect& rect) override;
    void OnControlEvent(int id, intptr_t value) override;
    void OnMainSwitch(bool on) override;
    void CollectFocusables() override;

    Wts::WtsSlideBar& LevelSlider() { return slider_; }
    Wts::WtsDropDown& TimeoutDropDown() { return dropDown_; }
    bool IdleOff() const { return idleOff_; }
    bool AmbientLightSupported() const { return als_; }
    // The description as GetInfo gives it now.
    std::wstring Description() const;

private:
    Wts::WtsSlideBar slider_;
    Wts::WtsDropDown dropDown_;
    std::wstring idleOffLabel_;
    std::wstring timeoutLabel_;
    // Read from the service as the view is shown (the worker) and drawn on the user-interface thread.
    std::atomic<bool> als_ {false};
    bool idleOff_ = true;
};
