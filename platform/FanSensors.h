#pragma once

#include <vector>

namespace platform {

// The fans as the kernel's hardware monitors show them, for a machine whose
// firmware does not answer the fan requests: the first
// <root>/sys/class/hwmon/hwmon* (name order) with fan1_input gives fan 1 and
// fan 2 (fan2_input), their maxima from fan1_max / fan2_max (0 without).
class FanSensors {
public:
    struct Fan {
        int rpm = 0;
        int maxRpm = 0;
    };
    // False when no hardware monitor shows a fan.
    static bool Read(std::vector<Fan>& fans);
};

}  // namespace platform
