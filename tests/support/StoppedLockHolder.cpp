/*
 * Forks a child that opens the lock file, takes an exclusive flock, writes one byte to a pipe and
 * then stops itself with SIGSTOP, so the lock stays held by a process that never runs; Release
 * kills and reaps that child, which frees the lock.
 */
#include "tests/support/StoppedLockHolder.h"

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

StoppedLockHolder::StoppedLockHolder(const std::string& lockPath)
{
    int ready[2];
    if (pipe(ready) != 0) {
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        const int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
        const char one = 1;
        if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], &one, 1) != 1) {
            _exit(1);
        }
        raise(SIGSTOP);
        _exit(0);
    }
    // The parent closes its write end so that, if the child exits before writing, read returns 0
    // instead of blocking, and Holds stays false.
    close(ready[1]);
    char byte = 0;
    holds_ = pid_ > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
}

StoppedLockHolder::~StoppedLockHolder() { Release(); }

void StoppedLockHolder::Release()
{
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    holds_ = false;
}

}  // namespace testsupport
