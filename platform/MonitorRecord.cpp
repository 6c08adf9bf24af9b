/*
 * Keeps the monitoring record as a shared mapping of kSize bytes: Create, for the one writer,
 * replaces whatever holds the name with a fresh file mapped read-write, while OpenReadOnly maps an
 * existing record for readers. Both drop any earlier mapping first, and both close the descriptor
 * once mapped, since the mapping keeps the file reachable. Set and Get work on the mapping field
 * by field, doing nothing or returning 0 while none is open.
 */
#include "platform/MonitorRecord.h"

#include "platform/MachinePaths.h"
#include "platform/SharedAccess.h"
#include "platform/SystemError.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

MonitorRecord::~MonitorRecord() { Close(); }

std::string MonitorRecord::Path() { return MachinePaths::RuntimeDir() + "/" + kName; }

uint32_t MonitorRecord::Create()
{
    Close();
    const std::string path = Path();
    // The result is not checked here; a missing directory shows up as the failure of open below.
    MachinePaths::EnsureDirectory(MachinePaths::RuntimeDir(), 0755);
    // Whatever holds the name (a record of an earlier run, or anything else) goes; ours is new.
    if (unlink(path.c_str()) != 0 && errno != ENOENT) {
        return SystemError::FromErrno(errno);
    }
    // O_EXCL with O_NOFOLLOW fails if anything reappeared at the name after the unlink, instead of
    // opening it or following a link.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return SystemError::FromErrno(errno);
    }
    uint32_t code = SystemError::kSuccess;
    // Extending the new, empty file to kSize gives zero-filled fields.
    if (ftruncate(fd, kSize) != 0) {
        code = SystemError::FromErrno(errno);
    } else {
        code = SharedAccess::ApplyFd(fd, SharedItem::MonitorRecord);
    }
    if (code == SystemError::kSuccess) {
        void* map = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            code = SystemError::FromErrno(errno);
        } else {
            data_ = static_cast<int32_t*>(map);
            writable_ = true;
        }
    }
    close(fd);
    if (code != SystemError::kSuccess) {
        // A record that could not be completed is removed, so readers never find a half-made one.
        unlink(path.c_str());
    }
    return code;
}

uint32_t MonitorRecord::OpenReadOnly()
{
    Close();
    const int fd = open(Path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return SystemError::FromErrno(errno);
    }
    struct stat st {};
    uint32_t code = SystemError::kSuccess;
    if (fstat(fd, &st) != 0) {
        code = SystemError::FromErrno(errno);
    } else if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(kSize)) {
        // A record of another size would fault past its end.
        code = SystemError::kInvalidParameter;
    } else {
        void* map = mmap(nullptr, kSize, PROT_READ, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            code = SystemError::FromErrno(errno);
        } else {
            data_ = static_cast<int32_t*>(map);
        }
    }
    close(fd);
    return code;
}

void MonitorRecord::Close()
{
    if (data_ != nullptr) {
        munmap(data_, kSize);
        data_ = nullptr;
        writable_ = false;
    }
}

void MonitorRecord::Set(Field field, int32_t value)
{
    // Writes are ignored on a read-only or closed mapping and for an index past the last field.
    if (data_ != nullptr && writable_ && field < kFields) {
        // atomic_ref stores each field whole; relaxed order suffices because every field stands on
        // its own.
        std::atomic_ref<int32_t>(data_[field]).store(value, std::memory_order_relaxed);
    }
}

int32_t MonitorRecord::Get(Field field) const
{
    if (data_ == nullptr || field >= kFields) {
        return 0;
    }
    return std::atomic_ref<int32_t>(data_[field]).load(std::memory_order_relaxed);
}

}  // namespace platform
