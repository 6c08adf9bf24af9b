/*
 * Follows the BlueZ device objects on a thread of its own and turns newly seen devices, and
 * changes in pairing or connection, into CustomData calls on module type 37. Follow takes a silent
 * first snapshot, then re-reads all objects on each qualifying bus change. Update compares each
 * snapshot with known_ under mutex_, and Tell delivers the keys through the gate. Stop joins the
 * starter thread before it ends the watch.
 */
#include "service/BluetoothDeviceNotices.h"

#include "foundation/Logger.h"
#include "modules/framework/IModule.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"
#include "service/ModuleCallGate.h"

#include <chrono>

namespace {

constexpr int kEasyConnectType = 37;
constexpr std::chrono::seconds kStartWait {60};

}  // namespace

BluetoothDeviceNotices::~BluetoothDeviceNotices() { Stop(); }

void BluetoothDeviceNotices::Start()
{
    if (!starter_.joinable()) {
        starter_ = std::thread([this] { Follow(); });
    }
}

void BluetoothDeviceNotices::Follow()
{
    // What is there at the start is known, not new.
    Update(false);
    const bool watching = bluez_.Watch([this](const platform::BluezClient::Change& change) {
        // Any signal other than PropertiesChanged (InterfacesAdded, for instance) triggers a
        // re-read. Property changes count only when they are on a device object.
        if (change.member != "PropertiesChanged" || change.interface == platform::BluezClient::kDeviceInterface) {
            Update(true);
        }
    });
    if (!watching) {
        LogInfo(L"BluetoothDeviceNotices::Start - no system bus, Bluetooth devices are not followed");
    }
}

void BluetoothDeviceNotices::Update(bool tell)
{
    platform::BluezClient::Objects objects;
    if (bluez_.Read(objects) != platform::SystemError::kSuccess) {
        return;
    }
    std::map<std::string, Known> now;
    for (const auto& device : objects.devices) {
        now[device.path] = Known {device.paired, device.connected};
    }
    std::vector<std::string> arrived;
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [path, state] : now) {
            const auto it = known_.find(path);
            if (it == known_.end()) {
                arrived.push_back(path);
            } else if (it->second.paired != state.paired || it->second.connected != state.connected) {
                changed = true;
            }
        }
        // Catches removals. If known_ held 3 devices and now has 2 with none arrived, 3+0 != 2. If
        // one was removed and one added, 3+1 != 3.
        changed = changed || known_.size() + arrived.size() != now.size();
        known_ = std::move(now);
    }
    if (!tell) {
        return;
    }
    for (const std::string& path : arrived) {
        Tell(L"BTHENUM", platform::StringConv::Utf8ToWide(path));
    }
    if (changed || !arrived.empty()) {
        Tell(L"EVENT_DEVICE_CHANGE", L"");
    }
}

void BluetoothDeviceNotices::Tell(const std::wstring& key, const std::wstring& value)
{
    // Waits up to 60 seconds for the modules to start; after that the notice is lost, not queued.
    if (!gate_.WaitOpen(kStartWait)) {
        LogError(L"BluetoothDeviceNotices modules not started, " + key + L" dropped");
        return;
    }
    gate_.Call(kEasyConnectType, [&](IModule& module) {
        std::wstring data = value;
        module.CustomData(key, data);
    });
}

void BluetoothDeviceNotices::Stop()
{
    if (starter_.joinable()) {
        starter_.join();
    }
    bluez_.StopWatch();
}
