#pragma once

#include "platform/BluezClient.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>

class ModuleCallGate;

// Tells the earphones module (type 37) of the Bluetooth stack's devices: a
// device object that appears (InterfacesAdded with org.bluez.Device1) as
// "BTHENUM" with its object path, a device whose Paired or Connected changed
// as "EVENT_DEVICE_CHANGE". Follows the stack on a thread of its own; the
// module calls run under its gate once the start events are done.
class BluetoothDeviceNotices {
public:
    explicit BluetoothDeviceNotices(ModuleCallGate& gate) : gate_(gate) {}
    ~BluetoothDeviceNotices();
    BluetoothDeviceNotices(const BluetoothDeviceNotices&) = delete;
    BluetoothDeviceNotices& operator=(const BluetoothDeviceNotices&) = delete;

    void Start();
    void Stop();

private:
    struct Known {
        bool paired = false;
        bool connected = false;
    };
    void Follow();
    // Compares the stack's devices with the last ones seen and tells the module.
    void Update(bool tell);
    void Tell(const std::wstring& key, const std::wstring& value);

    ModuleCallGate& gate_;
    platform::BluezClient bluez_;
    std::mutex mutex_;
    std::map<std::string, Known> known_;
    std::thread starter_;
};
