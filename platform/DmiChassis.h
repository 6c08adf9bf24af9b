#pragma once

#include <cstdint>

namespace platform {

// The enclosure type from the firmware's DMI tables, as the kernel exposes it in
// <root>/sys/class/dmi/id/chassis_type (SMBIOS numbers: 3 desktop, 9 laptop,
// 10 notebook, 13 all-in-one, 31 convertible, ...).
class DmiChassis {
public:
    // Returns 0 with the chassis type, or a system error code (kFileNotFound
    // without the file, kInvalidParameter when it holds no number).
    static uint32_t ReadChassisType(int& type);
};

}  // namespace platform
