#pragma once

#include "foundation/RepeatTimer.h"
#include "modules/framework/IModule.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

// Module type 26: the wireless charging pad lends the laptop's power to a
// device laid on it. The firmware does the charging; this module switches
// lending, reads its status, follows the pad's events (routed by the service
// as "StatusChanged", "MisAligned", "PtpDisable", and the Fn key "FnKey"),
// waits a minute for a device before switching off, switches off when the
// display goes off while it waits, and tells the user with toasts, on-screen
// displays and tray icons.
class ModuleWirelessChargeLend : public IModule {
public:
    static constexpr int kType = 26;
    static constexpr int kTypeExternalBattery = 20;
    static constexpr int kOff = 0;
    static constexpr int kWaiting = 1;
    static constexpr int kLending = 2;
    // Status byte bits.
    static constexpr uint8_t kOn = 0x80;
    static constexpr uint8_t kMisaligned = 0x40;
    static constexpr uint8_t kEngaged = 0x20;
    static constexpr uint8_t kFull = 0x10;
    static constexpr uint8_t kLowPower = 0x08;
    static constexpr uint8_t kCharging = 0x02;
    // The Fn key switches on above this battery level.
    static constexpr int kMinBatteryPercent = 30;
    static constexpr std::chrono::milliseconds kWaitPeriod {60000};

    ModuleWirelessChargeLend();
    ~ModuleWirelessChargeLend() override;

    int GetType() override { return kType; }
    void OnServiceStart() override;
    void OnServiceResume() override;
    void OnACDCChange(bool acPower) override;
    void OnMonitor(bool displayOn) override;
    void OnFirmwareInit() override;
    bool OnSupport() override;
    int OnGetValue() override;
    int OnGetOnOff() override;
    void OnSetOnOff(int onOff) override;
    void OnCustomData(std::wstring key, std::wstring& value) override;

    // The wait for a device (test hook; with test hooks on, NORVANE_TEST_CHARGE_LEND_WAIT_MS sets it too).
    void SetWaitPeriod(std::chrono::milliseconds period);

    // The value of a status byte: 0 off, 2 lending (charging or engaged), 1 waiting.
    static int ValueOf(uint8_t status);

private:
    static uint8_t GetWCLStatus();
    static void SendSwitch(bool on);
    // The switch of the event handlers: no toast or display of its own.
    void Switch(bool on);
    void RemoveTimer();
    void StartTimer();
    void OnWaitOver(uint64_t generation);
    void SwitchOffAtStart();
    void FnKey();
    void StatusChanged();
    void MisAligned();

    std::atomic<int> externalBattery_ {0};
    std::atomic<int64_t> waitMs_;
    // Guards starting and stopping the wait. Declared before the timer: the
    // timer (and its worker, which may take this mutex) goes first.
    std::mutex timerMutex_;
    // Counts the waits; a callback of a wait stopped since does nothing.
    uint64_t generation_ = 0;
    RepeatTimer timer_;
};
