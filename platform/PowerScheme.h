#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The machine's power schemes: which exist, which is active, and the
// per-scheme values the power features adjust. A scheme is named by its GUID
// text, upper case with braces ("{381B4222-F694-41F0-9685-FF5BB260DF2E}").
//
// Installed machine (machine root "/"): power-profiles-daemon on the system
// bus, "org.freedesktop.UPower.PowerProfiles" at
// /org/freedesktop/UPower/PowerProfiles, else the older
// "net.hadess.PowerProfiles" at /net/hadess/PowerProfiles. Its
// "ActiveProfile" is read and set, "Profiles" says which exist:
//   kPowerSaver       <-> "power-saver"
//   kHighPerformance  <-> "performance"
//   kBalanced         <-> "balanced"
//   kMaker            has no profile: setting it fails with kNotFound (1168)
// A scheme whose profile the daemon does not offer, and any call without a
// daemon, fails (with an error line in the log).
//
// Simulated machine: the store below also holds which schemes exist and the
// active one; the firmware simulator seeds it from its machine profile and
// changes the active scheme as a user would.
//
// Per-scheme values (display brightness is not one: see Backlight) live in
// our own store <root>/var/lib/norvane/power/schemes.json on both kinds of
// machine, replaced atomically under a lock:
//   { "active": "{GUID}", "available": ["{GUID}", ...],
//     "schemes": { "{GUID}": { "<subgroup>/<setting>": { "ac": 50, "dc": 25 } } } }
// ("active" and "available" only on the simulated machine). A store that is
// not of this form fails every call (kStoreDamaged) and is never replaced by
// a reader; the next write puts it aside as schemes.json.rejected-<time> and
// fails too, so the one after starts a new store.
//
// Every exchange with the daemon ends within kBusTimeoutMs. A failed call
// sets the last system error and leaves a text for the caller's log in
// LastProblem (this thread's last failure).
class PowerScheme {
public:
    static constexpr int kBusTimeoutMs = 2000;
    static constexpr uint32_t kStoreDamaged = 13;  // "The data is invalid."

    // Which back-end the calls use: by the machine root (the default), or one
    // chosen whatever the root (tests: the daemon with a private store).
    enum class Backend { ByMachineRoot, Daemon, Simulated };
    static void UseBackend(Backend backend);

    static constexpr const wchar_t* kPowerSaver = L"{A1841308-3541-4FAB-BC81-F71556F20B4A}";
    static constexpr const wchar_t* kHighPerformance = L"{8C5E7FDA-E8BF-4A96-9A85-A6E23A8C635C}";
    static constexpr const wchar_t* kBalanced = L"{381B4222-F694-41F0-9685-FF5BB260DF2E}";
    static constexpr const wchar_t* kMaker = L"{AB6534A3-BC02-4C44-94D1-A8535B2EB070}";

    // A per-scheme value: subgroup and setting GUID texts (lower case, braces).
    struct Setting {
        const wchar_t* subgroup;
        const wchar_t* setting;
    };
    static constexpr Setting kEnergyPerformancePreference {L"{54533251-82be-4824-96c1-47b60b740d00}",
                                                          L"{36687f9e-e3a5-4dbf-b1dc-15eb381c6863}"};
    static constexpr Setting kBatterySaverThreshold {L"{de830923-a562-41af-a086-e3a2c6bad2da}",
                                                     L"{e69653ca-cf7f-4f05-aa73-cb833fa90ad4}"};
    static constexpr Setting kCriticalBatteryLevel {L"{e73a048d-bf27-4f12-9731-8b2076e8891f}",
                                                    L"{9a66d8d7-4ff7-4ef9-b5a2-5a326ca2a469}"};

    // The active scheme's GUID text; returns 0 or a system error code (guid empty then).
    static uint32_t GetActive(std::wstring& guid);
    // Makes scheme active; returns 0, kNotFound for a scheme this machine does
    // not have, or another system error code.
    static uint32_t SetActive(const std::wstring& guid);
    // The schemes this machine has, in a fixed order (power saver, balanced,
    // high performance, the maker's); empty when it cannot tell.
    static std::vector<std::wstring> Available();

    // A value of scheme on mains (ac) or battery power. A value never written
    // reads as kFileNotFound. Returns 0 or a system error code.
    static uint32_t ReadValue(const std::wstring& scheme, const Setting& setting, bool ac, uint32_t& value);
    static uint32_t WriteValue(const std::wstring& scheme, const Setting& setting, bool ac, uint32_t value);

    // Why this thread's last failed call failed, for the caller's log; empty after a success.
    static std::wstring LastProblem();

    // The simulated machine's side (the firmware simulator), whatever the
    // machine root. SeedSimulated puts the schemes of a freshly started
    // machine in the store (values written before stay); SetActiveSimulated
    // changes the active scheme as a user would: kNotFound for one the machine
    // does not have. GetActiveSimulated and AvailableSimulated read them back.
    static uint32_t SeedSimulated(const std::vector<std::wstring>& available, const std::wstring& active);
    static uint32_t SetActiveSimulated(const std::wstring& guid);
    static uint32_t GetActiveSimulated(std::wstring& guid);
    static std::vector<std::wstring> AvailableSimulated();

    static std::string StorePath();
    // Makes the store's directory (var/lib/norvane/power) with its shared
    // owner and mode when missing; the panel's kept brightness lives there too.
    static uint32_t EnsureStoreDirectory();
};

}  // namespace platform
