#pragma once

#include "platform/BluezClient.h"

#include <atomic>
#include <mutex>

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

    void Start();
    void Stop();

private:
    void Update();

    platform::BluezClient bluez_;
    std::mutex mutex_;
    int written_ = -1;
};
