#include "platform/AtomicFile.h"

#include "platform/SystemError.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

uint32_t WriteFully(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return SystemError::FromErrno(errno);
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return SystemError::kSuccess;
}

std::string DirectoryOf(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

uint32_t AtomicFile::ReadAll(const std::string& path, std::vector<uint8_t>& out)
{
    out.clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return SystemError::FromErrno(errno);
    }
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
        out.reserve(static_cast<size_t>(st.st_size));
    }
    uint8_t buf[16384];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            int err = errno;
            close(fd);
            return SystemError::FromErrno(err);
        }
        if (n == 0) {
            break;
        }
        out.insert(out.end(), buf, buf + n);
    }
    close(fd);
    return SystemError::kSuccess;
}

uint32_t AtomicFile::Replace(const std::string& path, const std::vector<uint8_t>& bytes,
                             unsigned newFileMode)
{
    std::string tmpl = path + ".tmpXXXXXX";
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        return SystemError::FromErrno(errno);
    }
    struct stat old {};
    if (stat(path.c_str(), &old) == 0) {
        fchmod(fd, old.st_mode & 07777);
        if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) {
            // Not a member of the file's group: the file keeps our own group.
        }
    } else {
        fchmod(fd, newFileMode);
    }
    uint32_t rc = WriteFully(fd, bytes.data(), bytes.size());
    if (rc == SystemError::kSuccess && fsync(fd) != 0) {
        rc = SystemError::FromErrno(errno);
    }
    if (close(fd) != 0 && rc == SystemError::kSuccess) {
        rc = SystemError::FromErrno(errno);
    }
    if (rc == SystemError::kSuccess && rename(tmpl.c_str(), path.c_str()) != 0) {
        rc = SystemError::FromErrno(errno);
    }
    if (rc != SystemError::kSuccess) {
        unlink(tmpl.c_str());
        return rc;
    }
    int dirFd = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return SystemError::kSuccess;
}

}  // namespace platform
