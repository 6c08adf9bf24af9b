#pragma once

#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace platform {

// Changes the effective user, group and supplementary groups of the calling
// thread only (the raw system calls, not the process-wide C library wrappers),
// and changes them back when reverted or destroyed. Needs a privileged process;
// the real and saved ids stay, which is what makes the way back possible.
class ThreadIdentity {
public:
    ThreadIdentity() = default;
    ~ThreadIdentity();
    ThreadIdentity(const ThreadIdentity&) = delete;
    ThreadIdentity& operator=(const ThreadIdentity&) = delete;

    // Becomes uid/gid/groups on this thread; returns 0 or a system error code
    // (kAccessDenied when the process is not privileged). On failure nothing changed.
    uint32_t Become(uid_t uid, gid_t gid, const std::vector<gid_t>& groups);
    // Back to the identity the thread had before Become; does nothing when not changed.
    void Revert();
    bool IsChanged() const { return changed_; }

private:
    bool changed_ = false;
    uid_t oldEuid_ = 0;
    gid_t oldEgid_ = 0;
    std::vector<gid_t> oldGroups_;
};

}  // namespace platform
