#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The machine's mobile-broadband modem: whether it is ready, which data
// classes it supports and runs on, and the classes it may register on.
// Data classes are the bits 4 UMTS, 8 HSDPA, 16 HSUPA (28 the 3G classes),
// 32 LTE and 64 the 5G class.
//
// Installed machine (machine root "/", or with test hooks the environment
// NORVANE_NETWORK_BACKEND=system): ModemManager on the system bus
// ("org.freedesktop.ModemManager1", ObjectManager.GetManagedObjects, the
// first object with the Modem interface):
//   ready       "State" >= 3 (disabled or further)
//   supported   "SupportedModes": 3G -> 28, 4G -> 32, 5G -> 64
//   current     "AccessTechnologies": UMTS 4, HSDPA 8, HSUPA 16, HSPA and HSPA+ 24, LTE 32, 5GNR 64
//   register    SetCurrentModes((allowed, 0)) with the modes of the classes
// Simulated machine: the firmware simulator's modem (NetworkSimClient), the same values.
class Modem {
public:
    static constexpr int kBusTimeoutMs = 5000;

    // Where opening the modem failed.
    enum class Failure { None, ServiceAbsent, ListFailed, NoModem };

    struct Info {
        std::string objectPath;
        bool hasState = false;
        int32_t state = 0;
        bool hasModes = false;
        uint32_t dataClasses = 0;   // supported
        bool hasAccess = false;
        uint32_t currentClass = 0;  // running on
    };

    // Returns 0, or a system error code with failure telling where it failed.
    static uint32_t Open(Info& info, Failure& failure);
    // Lets the modem register on dataClasses; returns 0 or a system error code.
    static uint32_t Register(const Info& info, uint32_t dataClasses);

    static bool Ready(const Info& info) { return info.hasState && info.state >= 3; }

    // ModemManager's values and the data classes, both ways.
    static uint32_t ClassesOfModes(uint32_t modes);
    static uint32_t ClassOfAccess(uint32_t access);
    static uint32_t ModesOfClasses(uint32_t classes);

    static std::wstring LastProblem();
};

}  // namespace platform
