#pragma once

#include <string>
#include <sys/types.h>

namespace testsupport {

// Another process that takes the flock of a lock file and is stopped while it
// holds it (as under a debugger, or after SIGSTOP), until the object goes.
class StoppedLockHolder {
public:
    explicit StoppedLockHolder(const std::string& lockPath);
    ~StoppedLockHolder();
    StoppedLockHolder(const StoppedLockHolder&) = delete;
    StoppedLockHolder& operator=(const StoppedLockHolder&) = delete;

    // True once the holder has the lock.
    bool Holds() const { return holds_; }
    // Ends the holder (the lock is free afterwards).
    void Release();

private:
    pid_t pid_ = -1;
    bool holds_ = false;
};

}  // namespace testsupport
