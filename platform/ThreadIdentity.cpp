#include "platform/ThreadIdentity.h"

#include "platform/SystemError.h"

#include <cerrno>
#include <grp.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// The C library's setresuid and friends change every thread of the process;
// the system calls themselves change only the calling thread.
int ThreadSetGroups(const std::vector<gid_t>& groups)
{
    return static_cast<int>(syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()));
}

int ThreadSetEgid(gid_t gid) { return static_cast<int>(syscall(SYS_setresgid, -1, gid, -1)); }

int ThreadSetEuid(uid_t uid) { return static_cast<int>(syscall(SYS_setresuid, -1, uid, -1)); }

}  // namespace

ThreadIdentity::~ThreadIdentity() { Revert(); }

uint32_t ThreadIdentity::Become(uid_t uid, gid_t gid, const std::vector<gid_t>& groups)
{
    if (changed_) {
        return SystemError::kInvalidParameter;
    }
    if (geteuid() != 0) {
        return SystemError::SetLast(SystemError::kAccessDenied), SystemError::kAccessDenied;
    }
    oldEuid_ = geteuid();
    oldEgid_ = getegid();
    int count = getgroups(0, nullptr);
    oldGroups_.assign(count > 0 ? static_cast<size_t>(count) : 0, 0);
    if (count > 0 && getgroups(count, oldGroups_.data()) < 0) {
        return SystemError::SetLastFromErrno(errno);
    }
    // Groups first: once the user id is no longer 0 they cannot be changed.
    if (ThreadSetGroups(groups) != 0) {
        return SystemError::SetLastFromErrno(errno);
    }
    if (ThreadSetEgid(gid) != 0) {
        const int err = errno;
        ThreadSetGroups(oldGroups_);
        return SystemError::SetLastFromErrno(err);
    }
    if (ThreadSetEuid(uid) != 0) {
        const int err = errno;
        ThreadSetEgid(oldEgid_);
        ThreadSetGroups(oldGroups_);
        return SystemError::SetLastFromErrno(err);
    }
    changed_ = true;
    return SystemError::kSuccess;
}

void ThreadIdentity::Revert()
{
    if (!changed_) {
        return;
    }
    // The saved user id is still 0, so the way back is always open.
    ThreadSetEuid(oldEuid_);
    ThreadSetEgid(oldEgid_);
    ThreadSetGroups(oldGroups_);
    changed_ = false;
}

}  // namespace platform
