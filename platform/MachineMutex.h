#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// A named mutex shared by every process of the machine: an exclusive flock on
// a small file under the machine root.
//   "Global\Name"  ->  <root>/run/norvane/mutex/Name
//   "Local\Name"   ->  <root>/run/user/<uid>/norvane/mutex/Name
// The file holds a 16-byte record, read and written with pread/pwrite and
// never mapped: "NVMX", version 2, the state (1 while held) and the holder's
// process id. The kernel releases the lock of a process that dies; the record
// it leaves saying "held" marks the mutex "abandoned": the next wait reports
// so (and the mutex is usable again afterwards). Whatever others do to the
// file's content or length (the group may write it) costs at most a call that
// fails: no access can fault, and the lock itself lives in the kernel.
class MachineMutex {
public:
    enum class WaitResult { Acquired, Abandoned, Timeout, Failed };

    MachineMutex() = default;
    ~MachineMutex();
    MachineMutex(const MachineMutex&) = delete;
    MachineMutex& operator=(const MachineMutex&) = delete;

    // Creates the mutex, or opens it when another process created it first.
    // A name that holds no regular file (a FIFO, a link, a directory) is a
    // broken mutex: its entry is removed and the mutex made anew, when the
    // directory lets this process do so. Not owned afterwards. Returns 0 or a
    // system error code.
    uint32_t Create(const std::wstring& name);
    bool IsCreated() const { return fd_ >= 0; }
    // Descriptor of the mutex file, -1 while not created.
    int Handle() const { return fd_; }
    // Closes; releases the mutex first when this object holds it.
    void Close();

    // Waits at most timeoutMs. Acquired: held, call Release. Abandoned: the
    // previous holder died; the mutex was made consistent and released again,
    // so it is not held. Timeout / Failed: not held. The mutex belongs to a
    // thread: the holder's own thread waiting again (through any object of the
    // name) fails at once.
    WaitResult Wait(uint32_t timeoutMs);
    void Release();
    bool IsHeld() const { return held_; }

    // The file of a mutex name; empty for a malformed name.
    static std::string PathForName(const std::wstring& name);

    // productMs, or the value of NORVANE_FIRMWARE_LOCK_WAIT_MS when test hooks
    // are enabled, so tests need not wait out a real time-out.
    static uint32_t WaitTimeFor(uint32_t productMs);

private:
    struct Gate;
    // The one gate of a mutex file (device, inode) in this process.
    static std::shared_ptr<Gate> GateFor(uint64_t device, uint64_t inode);
    std::shared_ptr<Gate> gate_;
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace platform
