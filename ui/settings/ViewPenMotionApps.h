#pragma once

#include "ui/settings/PenGestureRows.h"
#include "ui/settings/ViewBase.h"
#include "ui/toolkit/WtsLink.h"
#include "ui/toolkit/WtsSlideButton.h"

#include <array>
#include <string>
#include <vector>

// The applications with pen gestures of their own (the pen module's
// "PenMotion_" + application settings, in this process): a switch per
// application ("UseApp") and a link to its sub-page, whose drop-downs set
// what each gesture does in that application. The fifth application is
// offered in the Korean interface language only. While the pen remote or
// Bluetooth is off the page says so and takes no input.
class ViewPenMotionApps : public ViewBase {
public:
    static constexpr int kModuleType = 28;
    static constexpr int kMaxApps = 5;
    static constexpr int kIdFirstSwitch = 1030;
    static constexpr int kIdFirstLink = 1040;
    static constexpr int kIdFirstGesture = 1050;

    struct App {
        const wchar_t* key;    // the module's application name
        const wchar_t* label;  // text key
    };
    // The applications offered in the interface language code.
    static std::vector<App> AppsFor(const std::wstring& languageCode);

    ViewPenMotionApps();

    ViewInfoRecord GetInfo() override;
    bool IsSupported() override;
    void CreateControls() override;
    std::function<void()> QueryActive() override;
    void OnActiveConfig(bool active) override;
    int DrawPage(QPainter& target, const QRect& rect) override;
    int DrawDetail(QPainter& target, const QRect& rect) override;
    void OnControlEvent(int id, intptr_t value) override;
    void CollectFocusables() override;

    const std::vector<App>& Apps() const { return apps_; }
    Wts::WtsSlideButton& AppSwitch(int index) { return switches_[static_cast<size_t>(index)]; }
    Wts::WtsLink& AppLink(int index) { return links_[static_cast<size_t>(index)]; }
    PenGestureRows& Rows() { return rows_; }
    // The application of the sub-page (-1 before one was opened).
    int OpenApp() const { return openApp_; }
    bool Usable() const { return usable_; }

private:
    std::vector<App> apps_;
    std::array<Wts::WtsSlideButton, kMaxApps> switches_;
    std::array<Wts::WtsLink, kMaxApps> links_;
    PenGestureRows rows_;
    int openApp_ = -1;
    bool usable_ = false;
};
