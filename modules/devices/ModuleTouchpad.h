#pragma once

#include "foundation/DelegatedRegistryEvent.h"
#include "modules/framework/IModule.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

// Module type 17: follows the precision touchpad's switch in the console
// user's hive and, on every change, shows the matching on-screen display and
// closes an open quick menu. Only the system-support service starts the
// watch; everywhere else the module just answers that it is supported.
class ModuleTouchpad : public IModule {
public:
    static constexpr int kType = 17;
    static constexpr const wchar_t* kStatusKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PrecisionTouchPad\\Status";
    static constexpr const wchar_t* kEnabledValue = L"Enabled";

    ModuleTouchpad() = default;
    ~ModuleTouchpad() override;

    int GetType() override { return kType; }
    void OnServiceStart() override;
    bool OnSupport() override { return true; }

    // A precision touchpad: a HID device whose description names a touchpad
    // and an ACPI device whose first compatible id is PNP0C50.
    static bool SupportTouchpad();

private:
    void StartRegistryMonitor();
    static bool OnTouchpadChanged(void* context, const std::string& keyDir);

    std::unique_ptr<DelegatedRegistryEvent> watcher_;
    std::atomic<uint32_t> lastState_ {0};
};
