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

    // Blocks until the lock is held; returns 0 or a system error code.
    uint32_t Acquire(const std::string& lockPath, unsigned fileMode = 0664);
    // Takes the lock only when it is free; returns 0, kSharingViolation or another code.
    uint32_t TryAcquire(const std::string& lockPath, unsigned fileMode = 0664);
    void Release();
    bool IsHeld() const { return fd_ >= 0; }

private:
    uint32_t Take(const std::string& lockPath, unsigned fileMode, bool wait);
    int fd_ = -1;
};

}  // namespace platform
