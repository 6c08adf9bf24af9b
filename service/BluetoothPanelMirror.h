#pragma once

#include "platform/BluezClient.h"

#include <atomic>
#include <mutex>
#include <thread>

// Keeps the machine-wide Bluetooth control-panel state, HKLM
// "SYSTEM\CurrentControlSet\Services\bthserv\Parameters\BluetoothControlPanelTasks"
// DWORD "State", in step with the Bluetooth stack: 1 while an adapter is
// powered, 0 otherwise (also when there is no stack). Written at Start and
// again whenever the stack's adapters change; only a changed value is written,
// so the key's watchers hear of real changes only.
class BluetoothPanelMirror {
public:
    static constexpr const wchar_t* kKey =
        L"SYSTEM\\CurrentControlSet\\Services\\bthserv\\Parameters\\BluetoothControlPanelTasks";

    BluetoothPanelMirror() = default;
    ~BluetoothPanelMirror();
    BluetoothPanelMirror(const BluetoothPanelMirror&) = delete;
    BluetoothPanelMirror& operator=(const BluetoothPanelMirror&) = delete;

    // Starts following the stack on a thread of its own: a slow or silent
    // system bus (each call is bounded) must not hold up the service's start.
    void Start();
    // Waits until the state is written and followed (or found not to be followable).
    void WaitStarted();
    // Waits for that start, then stops following.
    void Stop();

private:
    void Update();
    void Follow();

    platform::BluezClient bluez_;
    std::mutex mutex_;
    int written_ = -1;
    std::thread starter_;
};
