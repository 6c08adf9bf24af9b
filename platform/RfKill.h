#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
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

// Follows the Wi-Fi interface's radios and reports each change of a radio's
// blocks (and a radio that comes or goes) on a thread of its own.
//
// Installed machine: the kernel's event stream on <root>/dev/rfkill (readable
// by the desktop user through its uaccess ACL); events of other radios
// (Bluetooth, another phy) are left out. Simulated machine: inotify on
// <root>/sys/class/rfkill, whose "soft"/"hard" files the simulator rewrites.
// Only differences from the state read at Start are reported, so the kernel's
// replay of every entry at open reports nothing.
class RfKillWatch {
public:
    // removed: the radio left the interface (its blocks are then false).
    using Callback = std::function<void(const RfKill::Radio& radio, bool removed)>;

    RfKillWatch() = default;
    RfKillWatch(const RfKillWatch&) = delete;
    RfKillWatch& operator=(const RfKillWatch&) = delete;
    ~RfKillWatch();

    // 0, or the system error that kept the watch from starting (no event
    // source); a second Start while running is refused (kBusy).
    uint32_t Start(Callback callback);
    // Ends the thread and waits for it; no callback runs after it returns.
    // Must not be called from the callback.
    void Stop();
    bool Running() const;

private:
    void RunDevice(int fd);
    void RunSimulated(int fd);
    void Publish(const std::vector<RfKill::Radio>& now);

    mutable std::mutex lock_;
    std::thread thread_;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_ {false};
    Callback callback_;
    std::vector<RfKill::Radio> known_;
};

}  // namespace platform
