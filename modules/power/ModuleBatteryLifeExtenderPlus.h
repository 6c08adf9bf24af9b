#pragma once

#include "modules/framework/IModule.h"

#include <cstdint>
#include <functional>
#include <mutex>

// Module type 6: the firmware's battery life extender (charging stops at a
// lower limit to spare the battery), the battery-protection notice machine
// around it (BleNotifyHandler), and the weekly suggestion on machines
// without the firmware's AC-day counter (at most four toasts).
class ModuleBatteryLifeExtenderPlus : public IModule {
public:
    static constexpr int kType = 6;
    static constexpr const wchar_t* kSection = L"ModuleBatteryLifeExtenderPlus";
    // More than this many seconds since the last suggestion: a week has passed.
    static constexpr int64_t kWeekSeconds = 604799;
    static constexpr int kMaxSuggestions = 4;
    // The battery level above which switching on first runs the battery down.
    static constexpr int kDischargeAbovePercent = 85;
    // The settings window: its class, and the menu-selection message with the Power category.
    static constexpr const wchar_t* kSettingsWindowClass = L"NorvaneSettings";
    static constexpr uint32_t kSettingsMsgMenuSelected = 11023;
    static constexpr int64_t kPowerCategory = 2;

    // Seconds since 1970.
    using Clock = std::function<int64_t()>;

    int GetType() override { return kType; }
    void OnServiceRefresh() override;
    void OnServiceNotice() override;
    void OnFirmwareInit() override;
    void OnACDCChange(bool acPower) override;
    void OnMonitor(bool displayOn) override;
    bool OnSupport() override;
    int OnGetOnOff() override;
    void OnSetOnOff(int onOff) override;
    void OnCustomData(std::wstring key, std::wstring& value) override;

    // The weekly suggestion's time source; the system clock unless a test sets one.
    void SetClock(Clock clock);

private:
    int64_t Now();
    void GoPage();

    std::mutex clockMutex_;
    Clock clock_;
};
