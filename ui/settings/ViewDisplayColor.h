#pragma once

#include "ui/settings/PopupCheckMessage.h"
#include "ui/settings/ViewBase.h"
#include "ui/toolkit/WtsDropDown.h"
#include "ui/toolkit/WtsSlideBar.h"
#include "ui/toolkit/WtsSlideButton.h"

#include <atomic>
#include <string>
#include <vector>

// The display colour (module type 11, mostly in this process): the preview
// picture and the colour-mode drop-down (automatic only with the colour
// engine, then the panel's modes), disabled while a game mode runs; the
// sub-page holds the colour tone slider (warm to cool) and the panel power
// saving switch (through the service), which is off limits while the battery
// saving mode runs. Choosing automatic shows popup 12 until the user ticks
// "do not show again".
class ViewDisplayColor : public ViewBase {
public:
    static constexpr int kModuleType = 11;
    static constexpr int kBatteryPlusType = 14;
    static constexpr int kIdMode = 1005;
    static constexpr int kIdTone = 1006;
    static constexpr int kIdDPST = 1021;
    static constexpr int kTones = 5;
    static constexpr int kPopupId = 12;
    static constexpr int kPreviewImage = 2053;
    static constexpr const wchar_t* kSection = L"ViewDisplayColor";
    static constexpr const wchar_t* kDoNotShow = L"DoNotShowPopup";

    ViewDisplayColor();

    ViewInfoRecord GetInfo() override;
    bool IsSupported() override;
    int GetPreferredHeight() override;
    void CreateControls() override;
    std::function<void()> QueryActive() override;
    void OnActiveConfig(bool active) override;
    int DrawPage(QPainter& target, const QRect& rect) override;
    int DrawDetail(QPainter& target, const QRect& rect) override;
    void OnControlEvent(int id, intptr_t value) override;
    void OnEvent(const std::wstring& name, const std::wstring& data) override;
    void CollectFocusables() override;

    Wts::WtsDropDown& ModeDropDown() { return dropDown_; }
    Wts::WtsSlideBar& ToneSlider() { return slider_; }
    Wts::WtsSlideButton& DPSTToggle() { return dpst_; }
    PopupCheckMessage& AutoPopup() { return popup_; }
    // The mode number of each drop-down item, in item order.
    const std::vector<int>& ItemModes() const { return itemModes_; }
    bool InGameMode() const { return gameMode_; }
    bool HasDetail() const { return toneSupported_ || dpstSupported_; }

private:
    Wts::WtsDropDown dropDown_;
    Wts::WtsSlideBar slider_;
    Wts::WtsSlideButton dpst_;
    PopupCheckMessage popup_;
    std::vector<int> itemModes_;
    bool gameMode_ = false;
    bool batteryPlusOn_ = false;
    // Recorded by the support check (any thread), read when drawing.
    std::atomic<bool> autoSupported_ {false};
    std::atomic<bool> toneSupported_ {false};
    std::atomic<bool> dpstSupported_ {false};
    std::atomic<bool> quantix_ {false};
};
