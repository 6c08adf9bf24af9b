#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The radios of the machine's first Wi-Fi interface (the lowest ifindex with
// a "phy80211" link in <root>/sys/class/net): the rfkill entries of its phy
// (<phy>/rfkillN), their "soft" and "hard" blocks read from
// <root>/sys/class/rfkill/rfkillN.
//
// Installed machine (machine root "/", or with test hooks the environment
// NORVANE_NETWORK_BACKEND=system): a soft block is changed by writing an
// RFKILL_OP_CHANGE event for the entry to <root>/dev/rfkill (the desktop user
// may, through the device's uaccess ACL). Simulated machine: the firmware
// simulator's radios (NetworkSimClient), which rewrite the soft files.
class RfKill {
public:
    struct Radio {
        uint32_t index = 0;
        bool softBlocked = false;
        bool hardBlocked = false;
    };

    // The Wi-Fi interface's radios in index order; kNotSupported (50) when
    // there is no Wi-Fi interface or its phy has no rfkill entry.
    static uint32_t WifiRadios(std::vector<Radio>& radios);
    // Blocks (or unblocks) every radio of the Wi-Fi interface in software;
    // stops at the first that fails. Returns 0 or a system error code.
    static uint32_t SetSoftBlocked(bool blocked);
    // The first Wi-Fi interface's name; empty for none.
    static std::string WifiInterface();

    static std::wstring LastProblem();
};

}  // namespace platform
