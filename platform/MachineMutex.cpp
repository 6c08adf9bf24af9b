#include "platform/MachineMutex.h"

#include "platform/Environment.h"
#include "platform/MachinePaths.h"
#include "platform/SharedAccess.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

struct MachineMutex::Shared {
    uint32_t magic;
    uint32_t version;
    pthread_mutex_t mutex;
};

namespace {

constexpr uint32_t kMagic = 0x584D564Eu;  // "NVMX"
constexpr uint32_t kVersion = 1;

bool ValidName(const std::string& name)
{
    if (name.empty() || name.size() > 200 || name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        if (c == '/' || c == '\0' || c == '\\') {
            return false;
        }
    }
    return true;
}

uint32_t InitMutex(pthread_mutex_t* m)
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    int err = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    return err == 0 ? 0 : SystemError::FromErrno(err);
}

}  // namespace

MachineMutex::~MachineMutex() { Close(); }

std::string MachineMutex::PathForName(const std::wstring& name)
{
    const std::string utf8 = StringConv::WideToUtf8(name);
    const auto sep = utf8.find('\\');
    if (sep == std::string::npos) {
        return std::string();
    }
    const std::string scope = utf8.substr(0, sep);
    const std::string base = utf8.substr(sep + 1);
    if (!ValidName(base)) {
        return std::string();
    }
    if (scope == "Global") {
        return MachinePaths::RuntimeDir() + "/mutex/" + base;
    }
    if (scope == "Local") {
        return MachinePaths::UserRuntimeDir() + "/mutex/" + base;
    }
    return std::string();
}

uint32_t MachineMutex::WaitTimeFor(uint32_t productMs)
{
    if (!Environment::TestHooksEnabled()) {
        return productMs;
    }
    auto value = Environment::Get(Environment::kFirmwareLockWaitMs);
    if (!value) {
        return productMs;
    }
    uint32_t ms = 0;
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), ms);
    return (ec == std::errc() && end == value->data() + value->size()) ? ms : productMs;
}

uint32_t MachineMutex::Create(const std::wstring& name)
{
    if (shared_ != nullptr) {
        return SystemError::kSuccess;
    }
    const std::string path = PathForName(name);
    if (path.empty()) {
        return SystemError::kInvalidParameter;
    }
    const std::string dir = path.substr(0, path.rfind('/'));
    const bool global = dir == MachinePaths::RuntimeDir() + "/mutex";
    // The common case: the mutex exists already; directories are made only for a new one.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno != ENOENT) {
        return SystemError::FromErrno(errno);
    }
    if (fd < 0 && global) {
        MachinePaths::EnsureDirectory(MachinePaths::RuntimeDir(), 0755);
        if (mkdir(dir.c_str(), 0755) == 0) {
            SharedAccess::Apply(dir, SharedItem::MutexDirectory);
        } else if (errno != EEXIST) {
            return SystemError::FromErrno(errno);
        }
    } else if (fd < 0) {
        if (MachinePaths::EnsureUserRuntimeDir().empty()) {
            return SystemError::GetLast();
        }
        if (int err = MachinePaths::EnsureDirectory(dir, 0700); err != 0) {
            return SystemError::FromErrno(err);
        }
    }
    if (fd < 0) {
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0 && errno == ENOENT) {
        // Build the mutex in a private file and link it into place: a process
        // that finds the name sees a fully initialised mutex, and of two
        // creators racing only one link wins.
        std::string tmpl = dir + "/.mutex-XXXXXX";
        int tmp = mkostemp(tmpl.data(), O_CLOEXEC);
        if (tmp < 0) {
            return SystemError::FromErrno(errno);
        }
        uint32_t rc = SystemError::kSuccess;
        void* mem = MAP_FAILED;
        if (ftruncate(tmp, sizeof(Shared)) != 0) {
            rc = SystemError::FromErrno(errno);
        } else {
            mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, tmp, 0);
            if (mem == MAP_FAILED) {
                rc = SystemError::FromErrno(errno);
            }
        }
        if (rc == SystemError::kSuccess) {
            auto* shared = static_cast<Shared*>(mem);
            rc = InitMutex(&shared->mutex);
            shared->version = kVersion;
            shared->magic = kMagic;
            munmap(mem, sizeof(Shared));
        }
        if (rc == SystemError::kSuccess) {
            if (global) {
                SharedAccess::ApplyFd(tmp, SharedItem::MachineMutex);
            } else {
                fchmod(tmp, 0600);
            }
            if (link(tmpl.c_str(), path.c_str()) != 0) {
                // Another creator linked its mutex first: that one is used.
            }
        }
        unlink(tmpl.c_str());
        close(tmp);
        if (rc != SystemError::kSuccess) {
            return rc;
        }
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        return SystemError::FromErrno(errno);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(sizeof(Shared))) {
        close(fd);
        return SystemError::kInvalidHandle;
    }
    void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mem == MAP_FAILED) {
        uint32_t rc = SystemError::FromErrno(errno);
        close(fd);
        return rc;
    }
    auto* shared = static_cast<Shared*>(mem);
    if (shared->magic != kMagic || shared->version != kVersion) {
        munmap(mem, sizeof(Shared));
        close(fd);
        return SystemError::kInvalidHandle;
    }
    shared_ = shared;
    fd_ = fd;
    return SystemError::kSuccess;
}

void MachineMutex::Close()
{
    if (held_) {
        Release();
    }
    if (shared_ != nullptr) {
        munmap(shared_, sizeof(Shared));
        shared_ = nullptr;
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

MachineMutex::WaitResult MachineMutex::Wait(uint32_t timeoutMs)
{
    if (shared_ == nullptr || held_) {
        return WaitResult::Failed;
    }
    timespec deadline {};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int rc;
    do {
        rc = pthread_mutex_clocklock(&shared_->mutex, CLOCK_MONOTONIC, &deadline);
    } while (rc == EINTR);
    switch (rc) {
    case 0:
        held_ = true;
        return WaitResult::Acquired;
    case EOWNERDEAD:
        // The holder died inside its call: mark the mutex usable and let it go
        // again, so the next waiter proceeds; this caller's call fails.
        pthread_mutex_consistent(&shared_->mutex);
        pthread_mutex_unlock(&shared_->mutex);
        return WaitResult::Abandoned;
    case ETIMEDOUT:
        return WaitResult::Timeout;
    default:
        SystemError::SetLast(SystemError::FromErrno(rc));
        return WaitResult::Failed;
    }
}

void MachineMutex::Release()
{
    if (shared_ != nullptr && held_) {
        pthread_mutex_unlock(&shared_->mutex);
    }
    held_ = false;
}

}  // namespace platform
