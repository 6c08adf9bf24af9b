#pragma once

#include "foundation/RepeatTimer.h"
#include "modules/framework/IModule.h"
#include "modules/power/JobQueue.h"
#include "modules/power/PowerPlan.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Module type 14, Vadeder Uzar: one switch that saves power on battery. On,
// it runs the firmware's saving mode and, remembering each previous value in
// section "ModuleBatteryPlus", changes the power scheme to Power saver with
// the battery-side values 90/100/3, the desktop to black, the panel's DPST to
// off with the colour engine's Vadeder Uzar level, the hybrid graphics to
// type 1 and the panel's 3D look-up table to off. Off puts every value back.
// It goes off when AC power comes, on a resume on AC and at every service
// start (which sets the wallpaper again once, 10 s later); the Fn key toggles
// it. Machines with the three-step performance mode do not offer it.
//
// The on sequence runs only when the stored state was off and the off
// sequence only when it was on, under PowerPlan::SchemeLock(), so switching
// twice never overwrites a backup with the mode's own values nor puts stale
// records back over the user's later choices. Wallpaper jobs run in order on
// one worker owned by the module. Fn-key toggles run on threads the module
// owns and joins; one process-wide toggle lock drops a battery press while
// another toggle runs, and the AC path waits for it.
class ModuleBatteryPlus : public IModule {
public:
    static constexpr int kType = 14;
    static constexpr const wchar_t* kSection = L"ModuleBatteryPlus";
    static constexpr const wchar_t* kStatusKey = L"BatteryPlusModeStatus";
    static constexpr const wchar_t* kWallPaperRecord = L"WallPaperRecord";
    static constexpr const wchar_t* kPreDPST = L"PRESettingsDPST";
    static constexpr const wchar_t* kGfxBackup = L"GfxPerfBackup";
    static constexpr const wchar_t* kPre3DLUT = L"PRESettings3DLUT";
    static constexpr const wchar_t* kPowerPlanRecord = L"PowerPlanRecord";
    static constexpr int kSaverEPP = 90;
    static constexpr int kSaverBatterySaver = 100;
    static constexpr int kSaverCriticalBattery = 3;
    static constexpr int kGfxSaving = 1;
    static constexpr int kGfxDefault = 3;
    static constexpr std::chrono::milliseconds kWallpaperDelay {10000};

    ModuleBatteryPlus();
    ~ModuleBatteryPlus() override;

    int GetType() override { return kType; }
    bool OnSupport() override;
    int OnGetOnOff() override;
    void OnSetOnOff(int onOff) override;
    void OnCustomData(std::wstring key, std::wstring& value) override;
    void OnACDCChange(bool acPower) override;
    void OnServiceStart() override;
    void OnServiceResume() override;
    void OnServiceStop() override;

    // Waits until the wallpaper jobs and Fn-key toggles started so far are done (tests).
    void WaitIdle();

private:
    void Reset();
    void SendFirmware(int onOff);
    void SwitchOn();
    void SwitchOff();
    void RestoreDcValues();

    // Wallpaper jobs (run on wallpaper_).
    void ReplaceWallpaper();
    void RecoverWallPaper();
    void RedrawWallpaper();

    void FnKey();
    void FnToggleOnBattery();
    void FnSwitchOffOnAc();
    // Starts a toggle on a thread the module owns; finished ones are joined first.
    void StartToggle(std::function<void()> toggle);
    void JoinToggles();

    PowerPlan::BackupRecord Backup() const;

    JobQueue wallpaper_;
    RepeatTimer timer_;
    std::chrono::milliseconds wallpaperDelay_;

    struct Toggle {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex togglesMutex_;
    std::list<Toggle> toggles_;
};
