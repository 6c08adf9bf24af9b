#include "platform/FileLock.h"

#include "platform/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

FileLock::~FileLock() { Release(); }

uint32_t FileLock::Acquire(const std::string& lockPath, unsigned fileMode)
{
    return Take(lockPath, fileMode, true);
}

uint32_t FileLock::TryAcquire(const std::string& lockPath, unsigned fileMode)
{
    return Take(lockPath, fileMode, false);
}

uint32_t FileLock::Take(const std::string& lockPath, unsigned fileMode, bool wait)
{
    Release();
    int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, fileMode);
    if (fd < 0) {
        return SystemError::FromErrno(errno);
    }
    int rc;
    do {
        rc = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        int err = errno;
        close(fd);
        return SystemError::FromErrno(err);
    }
    fd_ = fd;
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
