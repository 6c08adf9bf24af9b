#pragma once

#include "foundation/DelegatedRegistryEvent.h"
#include "foundation/RepeatTimer.h"
#include "modules/framework/IModule.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Module type 28: the pen remote. The pen sits in a garage in the notebook and
// talks over Bluetooth when taken out; the companion program NorvanePenMotion
// keeps the connection. The module starts and stops the companion, relays
// requests to its window, follows the garage through the firmware, keeps the
// connection state, updates the tray and raises toasts, and stores per
// application which action each pen gesture triggers.
//
// The service's calls, the Bluetooth watcher, the two timers and the
// companion's starter run on different threads: one module mutex (recursive,
// as operations call each other) orders them; OnServiceStop and destruction
// stop and join the watcher, timers and starter outside it.
//
// The module ends the companion it starts: OnServiceStop first stops
// everything that may start one (watcher, timers, starter), then closes it. A
// start stays pending until the new companion's window answers, so a stop
// right after a start still finds it.
class ModulePenMotion : public IModule {
public:
    static constexpr int kType = 28;
    static constexpr const wchar_t* kSection = L"ModulePenMotion";
    static constexpr const wchar_t* kAppSectionPrefix = L"PenMotion_";
    static constexpr const wchar_t* kCompanionProgram = L"NorvanePenMotion";
    static constexpr const wchar_t* kCompanionClass = L"NorvanePenMotion";
    static constexpr const wchar_t* kCompanionTitle = L"{17D9D29F-8F49-4A03-9C77-70F8DC10010F}";
    static constexpr const wchar_t* kBluetoothKey =
        L"SYSTEM\\CurrentControlSet\\Services\\bthserv\\Parameters\\BluetoothControlPanelTasks";
    // The companion window's messages.
    static constexpr uint32_t kMsgGetConnect = 1225;
    static constexpr uint32_t kMsgBatteryLevel = 1226;
    static constexpr uint32_t kMsgReset = 1227;
    static constexpr uint32_t kMsgIn = 1228;
    static constexpr uint32_t kMsgOut = 1229;
    static constexpr uint32_t kMsgUnpair = 1230;
    static constexpr uint32_t kMsgClose = 0x0010;  // WM_CLOSE
    static constexpr uint32_t kDelaySeconds = 3;
    static constexpr int kMaxAppName = 64;
    // How long a start waits for the new companion's window.
    static constexpr int kStartWaitMilliseconds = 10000;

    ModulePenMotion();
    ~ModulePenMotion() override;

    int GetType() override { return kType; }
    void OnServiceStart() override;
    void OnFirmwareInit() override;
    void OnMonitor(bool displayOn) override;
    void OnServiceStop() override;
    bool OnSupport() override;
    int OnGetOnOff() override;
    void OnSetOnOff(int onOff) override;
    int OnGetValue() override;
    void OnCustomData(std::wstring key, std::wstring& value) override;

    // The companion's answer to request ("StyloGetConnect", ...); -1 without its window.
    static int RequestPenMotion(const std::wstring& request);
    // The garage: 0 the pen is in it, 1 out, -1 the firmware cannot tell.
    static int CheckPenInOut();
    static bool CheckHIDDevice(const wchar_t* const* ids, size_t count);
    // An application name fit to be part of a section name: letters, digits, '.', '_', 1 to 64.
    static bool IsAppName(const std::wstring& name);

private:
    void SetPenState(int state);
    void OnConnect(const std::wstring& notice);
    void OnPenMoved(int position);
    void OnReset(std::wstring& value);
    void RecoverPenMotion();
    void RestartCompanion();
    void StartCompanion(int position);
    void StartWorker(std::thread& worker, std::function<void()> job);
    void WaitForCompanionWindow();
    // Stops the watcher and the timers and joins the workers (never under the module mutex).
    void StopWork();
    bool SetGestureAction(const std::wstring& data);
    void WriteDefaults();
    void StartTimer(std::shared_ptr<RepeatTimer> ModulePenMotion::*timer, std::function<void()> action);
    void OnBluetoothOffTimer();
    static bool OnBluetoothChanged(void* context, const std::string& keyDir);
    static bool BluetoothOn();

    std::recursive_mutex mutex_;
    std::atomic<int> connection_ {0};
    std::atomic<int> position_ {-1};
    std::atomic<int> battery_ {-1};
    std::atomic<bool> companionPending_ {false};
    // Set from OnServiceStop (and destruction) on: nothing starts a companion any more.
    std::atomic<bool> stopping_ {false};
    // This object started a companion (the service's; the window's never does).
    std::atomic<bool> launched_ {false};
    std::unique_ptr<DelegatedRegistryEvent> watcher_;
    // Shared so a thread that starts one never holds the module mutex while it waits for the old worker.
    std::shared_ptr<RepeatTimer> displayOnTimer_;
    std::shared_ptr<RepeatTimer> bluetoothOffTimer_;
    std::thread starter_;
    std::thread resetter_;
};
