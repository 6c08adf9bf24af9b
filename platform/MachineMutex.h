#pragma once

#include <cstdint>
#include <string>

namespace platform {

// A named mutex shared by every process of the machine: a process-shared,
// robust pthread mutex in a small file mapped from the machine root.
//   "Global\Name"  ->  <root>/run/norvane/mutex/Name
//   "Local\Name"   ->  <root>/run/user/<uid>/norvane/mutex/Name
// A process that dies while holding it leaves it "abandoned": the next wait
// reports so (and the mutex is usable again afterwards).
class MachineMutex {
public:
    enum class WaitResult { Acquired, Abandoned, Timeout, Failed };

    MachineMutex() = default;
    ~MachineMutex();
    MachineMutex(const MachineMutex&) = delete;
    MachineMutex& operator=(const MachineMutex&) = delete;

    // Creates the mutex, or opens it when another process created it first.
    // Not owned afterwards. Returns 0 or a system error code.
    uint32_t Create(const std::wstring& name);
    bool IsCreated() const { return shared_ != nullptr; }
    // Descriptor of the mapping, -1 while not created.
    int Handle() const { return fd_; }
    // Unmaps; releases the mutex first when this object holds it.
    void Close();

    // Waits at most timeoutMs. Acquired: held, call Release. Abandoned: the
    // previous holder died; the mutex was made consistent and released again,
    // so it is not held. Timeout / Failed: not held.
    WaitResult Wait(uint32_t timeoutMs);
    void Release();
    bool IsHeld() const { return held_; }

    // The file of a mutex name; empty for a malformed name.
    static std::string PathForName(const std::wstring& name);

    // productMs, or the value of NORVANE_FIRMWARE_LOCK_WAIT_MS when test hooks
    // are enabled, so tests need not wait out a real time-out.
    static uint32_t WaitTimeFor(uint32_t productMs);

private:
    struct Shared;
    Shared* shared_ = nullptr;
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace platform
