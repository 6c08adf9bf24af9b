/*
 * Mirrors whether any BlueZ adapter is powered into a registry DWORD, following the stack on a
 * starter thread. Follow writes once, then calls Update on every adapter-related change. Update
 * compares with written_ under mutex_, so a repeated value costs no write.
 */
#include "service/BluetoothPanelMirror.h"

#include "foundation/Logger.h"
#include "foundation/RegistryKey.h"

BluetoothPanelMirror::~BluetoothPanelMirror() { Stop(); }

void BluetoothPanelMirror::Update()
{
    const int state = bluez_.AnyAdapterPowered() ? 1 : 0;
    std::lock_guard<std::mutex> lock(mutex_);
    // written_ starts at -1, so the first Update always reaches the registry.
    if (state == written_) {
        return;
    }
    RegistryKey key;
    key.SetRoot(RegistryKey::Root::LocalMachine, kKey);
    uint32_t stored = 0;
    // A stored value that already matches is adopted without writing, so a restart with an
    // unchanged state wakes no watchers of the key.
    if (key.ReadDword(L"State", stored) && static_cast<int>(stored) == state) {
        written_ = state;
        return;
    }
    if (key.WriteDword(L"State", static_cast<uint32_t>(state))) {
        written_ = state;
        LogDebug(L"BluetoothPanelMirror::Update - State=" + std::to_wstring(state));
    } else {
        LogError(L"BluetoothPanelMirror::Update - cannot write the Bluetooth state");
    }
}

void BluetoothPanelMirror::Start()
{
    if (!starter_.joinable()) {
        starter_ = std::thread([this] { Follow(); });
    }
}

void BluetoothPanelMirror::Follow()
{
    Update();
    const bool watching = bluez_.Watch([this](const platform::BluezClient::Change& change) {
        if (change.interface == platform::BluezClient::kAdapterInterface || change.member != "PropertiesChanged") {
            Update();
        }
    });
    if (!watching) {
        LogInfo(L"BluetoothPanelMirror::Start - no system bus, the Bluetooth state is not followed");
    }
}

void BluetoothPanelMirror::WaitStarted()
{
    if (starter_.joinable()) {
        starter_.join();
    }
}

void BluetoothPanelMirror::Stop()
{
    WaitStarted();
    bluez_.StopWatch();
}
