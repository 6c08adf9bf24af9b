#pragma once

#include "messaging/MsgReceiver.h"
#include "service/BluetoothDeviceNotices.h"
#include "service/BluetoothPanelMirror.h"
#include "service/FirmwareEventWatcher.h"
#include "service/LogindSleepWatcher.h"
#include "service/MachineStateWatcher.h"
#include "service/ModuleCallGate.h"
#include "service/ServiceEventQueue.h"
#include "service/ServiceRequestHandler.h"
#include "service/ClientRefresher.h"
#include "service/TrayState.h"

#include <memory>
#include <thread>

// The system-support service: serves "NorSysSupSvc" with the modules of the
// registry and raises the service events on them.
//   start      OnServiceStart, then OnServiceRefresh and OnServiceNotice
//   hourly     OnServiceRefresh; daily OnServiceNotice; both on SIGUSR1
//   power      OnACDCChange when the power source changes
//   display    OnMonitor when the display turns on or off
//   resume     OnServiceResume, then OnServiceRefresh (logind's PrepareForSleep
//              when the system bus has logind, else the clock comparison)
//   unlock     OnServiceRefresh when logind reports a session unlocked
//   firmware   CustomData(type, key) of the firmware event's row (FirmwareEventTable)
//   Bluetooth  CustomData(37, "BTHENUM", path) for a new device, "EVENT_DEVICE_CHANGE" on changes
//   stop       OnServiceStop, after the last request was answered
class SystemSupportService {
public:
    struct Options {
        MsgReceiver::Limits limits;
        MachineStateWatcher::Periods periods;
    };
    // The service's own limits; with test hooks on, the waits are short.
    static Options DefaultOptions();

    explicit SystemSupportService(Options options);
    ~SystemSupportService();
    SystemSupportService(const SystemSupportService&) = delete;
    SystemSupportService& operator=(const SystemSupportService&) = delete;

    void Start();
    void RaiseRefreshAndNotice();
    void RaiseResume();
    void Stop();

    const TrayState& Tray() const { return tray_; }

private:
    ModuleCallGate gate_;
    TrayState tray_;
    ClientRefresher refresher_;
    ServiceEventQueue events_;
    ServiceRequestHandler handler_;
    MsgReceiver receiver_;
    MachineStateWatcher watcher_;
    LogindSleepWatcher logind_;
    FirmwareEventWatcher firmwareEvents_;
    BluetoothPanelMirror bluetooth_;
    BluetoothDeviceNotices bluetoothDevices_ {gate_};
    std::thread receiverThread_;
    bool stopped_ = false;
};
