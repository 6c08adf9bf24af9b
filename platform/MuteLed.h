#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The keyboard's mute LED as the kernel shows it on machines whose firmware
// has no LED function of ours: <root>/sys/class/leds/<device>::mute with a
// writable "brightness". A LED whose "trigger" selects [audio-mute] is driven
// by the kernel's sound layer already and is not ours to set.
class MuteLed {
public:
    // The LED's directory; empty when the machine has none we may set.
    static std::string Find();
    // Lights the LED (brightness 1, or its max_brightness when that is below) or turns it off; 0 or an error code.
    static uint32_t Set(const std::string& dir, bool lit);
};

}  // namespace platform
