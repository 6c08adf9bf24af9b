/*
 * Takes an exclusive flock on a lock file, opening it through its parent directory's descriptor so
 * that creating and reopening happen in the same directory. Acquire, TryAcquire and AcquireWithin
 * all go through Take, which drops any held lock first, opens or makes the file, accepts only a
 * regular file, then locks blocking, non-blocking or by polling. The descriptor and the created
 * flag are stored only once the lock is held; Release and the destructor unlock and close it.
 */
#include "platform/FileLock.h"

#include "platform/SystemError.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FileLock::~FileLock() { Release(); }

uint32_t FileLock::Acquire(const std::string& lockPath, unsigned fileMode)
{
    return Take(lockPath, fileMode, Wait::Forever, 0);
}

uint32_t FileLock::TryAcquire(const std::string& lockPath, unsigned fileMode)
{
    return Take(lockPath, fileMode, Wait::No, 0);
}

uint32_t FileLock::AcquireWithin(const std::string& lockPath, uint32_t timeoutMs, unsigned fileMode)
{
    return Take(lockPath, fileMode, Wait::Bounded, timeoutMs);
}

namespace {

// A directory we may create files in: it belongs to root or to us. In
// anyone else's directory its owner could swap what we made for anything.
bool TrustedDirectory(int dirFd)
{
    struct stat st {};
    return fstat(dirFd, &st) == 0 && (st.st_uid == 0 || st.st_uid == geteuid());
}

int OpenLockFile(const std::string& path, unsigned mode, bool& created)
{
    created = false;
    const auto slash = path.rfind('/');
    // For "/run/x.lock" the directory is "/run" and the name "x.lock"; for "/x.lock" it is "/";
    // for "x.lock" with no slash it is the current directory ".".
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        return -1;
    }
    constexpr int kOpen = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    int fd = -1;
    const bool trusted = TrustedDirectory(dirFd);
    if (trusted) {
        // O_EXCL makes creating the file and learning that we created it one step, so two
        // processes cannot both report Created.
        fd = openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | kOpen, mode);
        if (fd >= 0) {
            created = true;
            // The mode passed to openat is narrowed by the umask; fchmod sets it exactly.
            fchmod(fd, mode);
            close(dirFd);
            return fd;
        }
        if (errno != EEXIST) {
            const int err = errno;
            close(dirFd);
            errno = err;
            return -1;
        }
    }
    // An existing file, or any file in a directory owned by someone else, is only opened, never
    // created.
    fd = openat(dirFd, name.c_str(), O_RDWR | kOpen);
    if (fd < 0 && errno == EACCES) {
        fd = openat(dirFd, name.c_str(), O_RDONLY | kOpen);
    }
    int err = errno;
    if (fd < 0 && err == ENOENT && !trusted) {
        err = EACCES;  // missing, and not ours to make here
    }
    close(dirFd);
    errno = err;
    return fd;
}

}  // namespace

uint32_t FileLock::Take(const std::string& lockPath, unsigned fileMode, Wait wait, uint32_t timeoutMs)
{
    Release();
    bool created = false;
    int fd = OpenLockFile(lockPath, fileMode, created);
    if (fd < 0) {
        return SystemError::FromErrno(errno);
    }
    struct stat st {};
    // O_NONBLOCK on the open keeps a FIFO from blocking; this check then refuses it and anything
    // else but a regular file.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return SystemError::kAccessDenied;
    }
    int rc;
    if (wait == Wait::Bounded) {
        // flock has no time-out: poll with a growing pause (1 ms up to 50 ms).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            rc = flock(fd, LOCK_EX | LOCK_NB);
            // Only contention and interruption keep polling; any other error ends the loop and is
            // returned below.
            if (rc == 0 || (errno != EWOULDBLOCK && errno != EINTR)) {
                break;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                close(fd);
                return SystemError::kWaitTimeout;
            }
            std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
            // Pauses run 1, 2, 4, 8, 16, 32 ms, then 50 ms each, and the sleep above never passes
            // the deadline.
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
    } else {
        do {
            rc = flock(fd, LOCK_EX | (wait == Wait::No ? LOCK_NB : 0));
        } while (rc != 0 && errno == EINTR);
    }
    if (rc != 0) {
        int err = errno;
        close(fd);
        return SystemError::FromErrno(err);
    }
    fd_ = fd;
    created_ = created;
    return SystemError::kSuccess;
}

void FileLock::Release()
{
    if (fd_ >= 0) {
        flock(fd_, LOCK_UN);
        close(fd_);
        fd_ = -1;
    }
}

}  // namespace platform
