#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace platform {

// Change notification for one registry key and its whole subtree (values and
// subkey names), on inotify. Arm once, then Wait for a change; Cancel, from any
// thread, wakes a waiter at once. Changes that arrive while nobody waits are
// kept and reported by the next Wait.
class RegistryWatch {
public:
    enum class WaitResult { Changed, Cancelled, Timeout, Failed };

    RegistryWatch() = default;
    ~RegistryWatch();
    RegistryWatch(const RegistryWatch&) = delete;
    RegistryWatch& operator=(const RegistryWatch&) = delete;

    // Starts watching the key directory (RegistryStore::OpenKey) and every
    // directory below it; returns 0 or a system error code.
    uint32_t Arm(const std::string& keyDir);
    // Waits for a change (timeoutMs < 0: without time-out). Changes that belong
    // together (the rename of one write, a burst of writes) come as one result.
    WaitResult Wait(int timeoutMs = -1);
    // Wakes the current and every later Wait with Cancelled. Thread-safe.
    void Cancel();
    // Descriptor that becomes readable on a change, for callers that poll themselves.
    int ChangeFd() const { return inotifyFd_; }
    void Close();

private:
    void AddTree(const std::string& dir);
    bool Drain();

    int inotifyFd_ = -1;
    int cancelFd_ = -1;
    std::map<int, std::string> dirs_;
};

}  // namespace platform
