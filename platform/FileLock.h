#pragma once

#include <cstdint>
#include <string>

namespace platform {

// An exclusive advisory lock on a lock file, held for the life of the object.
// The lock file itself is never replaced, so the lock stays valid while the
// file it guards is swapped by rename. A process that dies releases its lock.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // The lock file is made with exactly fileMode when missing (the umask does
    // not narrow it), and only in a directory that belongs to root or to this
    // process's user: in anyone else's directory a missing lock file is
    // kAccessDenied. An existing one that this process may not write is opened
    // for reading, which is all flock needs. Symbolic links are not followed,
    // and anything but a regular file (a FIFO is never waited on) is refused.
    // Whoever can open the lock file can hold the lock: fileMode must keep out
    // everyone who has no business writing what it guards.

    // Blocks until the lock is held; returns 0 or a system error code.
    uint32_t Acquire(const std::string& lockPath, unsigned fileMode = 0664);
    // Takes the lock only when it is free; returns 0, kSharingViolation or another code.
    uint32_t TryAcquire(const std::string& lockPath, unsigned fileMode = 0664);
    // Waits at most timeoutMs for the lock; kWaitTimeout when a holder keeps it
    // (a stopped process must not freeze the caller).
    uint32_t AcquireWithin(const std::string& lockPath, uint32_t timeoutMs, unsigned fileMode = 0664);
    void Release();
    bool IsHeld() const { return fd_ >= 0; }
    // True when the last acquisition made the lock file.
    bool Created() const { return created_; }
    // The lock file's descriptor while held (-1 otherwise).
    int Fd() const { return fd_; }

private:
    enum class Wait { Forever, No, Bounded };
    uint32_t Take(const std::string& lockPath, unsigned fileMode, Wait wait, uint32_t timeoutMs);
    int fd_ = -1;
    bool created_ = false;
};

}  // namespace platform
