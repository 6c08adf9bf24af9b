#pragma once

#include <cstdint>

namespace platform {

// The machine's power source, battery and sleep mode as the kernel shows them:
// the supplies under <root>/sys/class/power_supply ("online" of the line-power
// supplies, "capacity" of the system battery) and the selected sleep mode in
// <root>/sys/power/mem_sleep. With the root "/" this is the real hardware; the
// simulated machine writes the same files under its root.
class PowerSupply {
public:
    static constexpr uint8_t kUnknown = 255;

    struct Status {
        // 1 on AC power, 0 on battery, kUnknown when the machine shows no line power supply.
        uint8_t acLineStatus = kUnknown;
        // 0 to 100, kUnknown without a system battery.
        uint8_t batteryLifePercent = kUnknown;
    };

    // Reads the power status; false (status all unknown) when the machine
    // shows no power supply at all.
    static bool GetStatus(Status& status);

    // True when the machine sleeps in modern standby: suspend-to-idle is the
    // selected mode ("[s2idle]" in mem_sleep).
    static bool IsModernStandby();
};

}  // namespace platform
