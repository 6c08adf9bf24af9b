#include "platform/MachineMutex.h"

#include "platform/Environment.h"
#include "platform/MachinePaths.h"
#include "platform/SharedAccess.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// The content of a mutex file (native byte order; every process of the machine shares it).
struct Record {
    uint32_t magic;
    uint32_t version;
    uint32_t state;
    uint32_t holder;
};

constexpr uint32_t kMagic = 0x584D564Eu;  // "NVMX"
constexpr uint32_t kVersion = 2;
constexpr uint32_t kFree = 0;
constexpr uint32_t kHeld = 1;
// Another process's lock is polled: 1 ms, doubling up to this.
constexpr auto kLongestPause = std::chrono::milliseconds(10);
// A broken mutex is made anew under a lock on its directory, waited for this long.
constexpr auto kRemakeWait = std::chrono::milliseconds(1000);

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

int OpenMutexFile(const std::string& path)
{
    return open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
}

bool IsRegular(int fd)
{
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Takes an exclusive flock on fd within the time; false on time-out or error (errno set).
bool LockWithin(int fd, Clock::time_point deadline)
{
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            errno = ETIMEDOUT;
            return false;
        }
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, kLongestPause);
    }
}

// Makes a new mutex file: built in a private file (content, group and mode set
// through its descriptor) and linked into place, so a process that finds the
// name finds a whole mutex, and of two creators racing only one link wins.
// Only in a directory that belongs to root or to this process's user.
uint32_t MakeFile(int dirFd, const std::string& dir, const std::string& path, bool global)
{
    struct stat ds {};
    if (fstat(dirFd, &ds) != 0) {
        return SystemError::FromErrno(errno);
    }
    if (ds.st_uid != 0 && ds.st_uid != geteuid()) {
        return SystemError::kAccessDenied;
    }
    std::string tmpl = dir + "/.mutex-XXXXXX";
    const int tmp = mkostemp(tmpl.data(), O_CLOEXEC);
    if (tmp < 0) {
        return SystemError::FromErrno(errno);
    }
    const Record record{kMagic, kVersion, kFree, 0};
    uint32_t rc = pwrite(tmp, &record, sizeof(record), 0) == static_cast<ssize_t>(sizeof(record))
                      ? SystemError::kSuccess
                      : SystemError::FromErrno(errno);
    if (rc == SystemError::kSuccess) {
        rc = global ? SharedAccess::ApplyFd(tmp, SharedItem::MachineMutex)
                    : (fchmod(tmp, 0600) == 0 ? SystemError::kSuccess : SystemError::FromErrno(errno));
    }
    if (rc == SystemError::kSuccess && link(tmpl.c_str(), path.c_str()) != 0 && errno != EEXIST) {
        rc = SystemError::FromErrno(errno);  // EEXIST: another creator linked its mutex first
    }
    unlink(tmpl.c_str());
    close(tmp);
    return rc;
}

// A name that holds something other than a regular file: under a lock on the
// directory (so that two repairers do not remove each other's new file), the
// entry is removed and a new mutex made.
uint32_t Remake(const std::string& dir, const std::string& path, bool global)
{
    const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        return SystemError::FromErrno(errno);
    }
    uint32_t rc = SystemError::kSuccess;
    if (!LockWithin(dirFd, Clock::now() + kRemakeWait)) {
        rc = SystemError::FromErrno(errno);
    }
    struct stat st {};
    if (rc == SystemError::kSuccess && lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
        (S_ISDIR(st.st_mode) ? rmdir(path.c_str()) : unlink(path.c_str())) != 0) {
        rc = SystemError::FromErrno(errno);
    }
    if (rc == SystemError::kSuccess) {
        rc = MakeFile(dirFd, dir, path, global);
    }
    close(dirFd);  // releases the directory lock
    return rc;
}

}  // namespace

// The threads of one process meet here first: a gate per mutex file hands the
// mutex from thread to thread at once and knows the holding thread; processes
// meet in the file's flock.
struct MachineMutex::Gate {
    enum class Entry { Entered, Timeout, OwnThread };

    Entry Enter(Clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (busy && owner == std::this_thread::get_id()) {
            return Entry::OwnThread;
        }
        if (!free.wait_until(lock, deadline, [this] { return !busy; })) {
            return Entry::Timeout;
        }
        busy = true;
        owner = std::this_thread::get_id();
        return Entry::Entered;
    }
    void Leave()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            busy = false;
            owner = std::thread::id();
        }
        free.notify_one();
    }

    std::mutex mutex;
    std::condition_variable free;
    bool busy = false;
    std::thread::id owner;
};

std::shared_ptr<MachineMutex::Gate> MachineMutex::GateFor(uint64_t device, uint64_t inode)
{
    // Never destroyed: objects may still be closed during static destruction.
    static auto* guard = new std::mutex;
    static auto* gates = new std::map<std::pair<uint64_t, uint64_t>, std::weak_ptr<Gate>>;
    std::lock_guard<std::mutex> lock(*guard);
    if (gates->size() > 64) {
        std::erase_if(*gates, [](const auto& entry) { return entry.second.expired(); });
    }
    auto& slot = (*gates)[{device, inode}];
    auto gate = slot.lock();
    if (!gate) {
        gate = std::make_shared<Gate>();
        slot = gate;
    }
    return gate;
}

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
    if (fd_ >= 0) {
        return SystemError::kSuccess;
    }
    const std::string path = PathForName(name);
    if (path.empty()) {
        return SystemError::kInvalidParameter;
    }
    const std::string dir = path.substr(0, path.rfind('/'));
    const bool global = dir == MachinePaths::RuntimeDir() + "/mutex";
    // The common case: the mutex exists already; directories are made only for a new one.
    int fd = OpenMutexFile(path);
    if (fd < 0 && errno == ENOENT) {
        if (global) {
            MachinePaths::EnsureDirectory(MachinePaths::RuntimeDir(), 0755);
            if (mkdir(dir.c_str(), 0755) == 0) {
                SharedAccess::Apply(dir, SharedItem::MutexDirectory);
            } else if (errno != EEXIST) {
                return SystemError::FromErrno(errno);
            }
        } else {
            if (MachinePaths::EnsureUserRuntimeDir().empty()) {
                return SystemError::GetLast();
            }
            if (int err = MachinePaths::EnsureDirectory(dir, 0700); err != 0) {
                return SystemError::FromErrno(err);
            }
        }
        const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) {
            return SystemError::FromErrno(errno);
        }
        const uint32_t rc = MakeFile(dirFd, dir, path, global);
        close(dirFd);
        if (rc != SystemError::kSuccess) {
            return rc;
        }
        fd = OpenMutexFile(path);
    }
    bool broken = fd >= 0 && !IsRegular(fd);
    if (fd < 0) {
        const int err = errno;
        struct stat st {};
        broken = lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
        if (!broken) {
            return SystemError::FromErrno(err);
        }
    }
    if (broken) {
        if (fd >= 0) {
            close(fd);
        }
        if (const uint32_t rc = Remake(dir, path, global); rc != SystemError::kSuccess) {
            return rc;
        }
        fd = OpenMutexFile(path);
        if (fd < 0) {
            return SystemError::FromErrno(errno);
        }
        if (!IsRegular(fd)) {
            close(fd);
            return SystemError::kInvalidHandle;
        }
    }
    if (global && geteuid() == 0) {
        // A file a group member made first, with another group or mode, is mended by root.
        SharedAccess::ApplyFd(fd, SharedItem::MachineMutex);
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        const uint32_t rc = SystemError::FromErrno(errno);
        close(fd);
        return rc;
    }
    gate_ = GateFor(st.st_dev, st.st_ino);
    fd_ = fd;
    return SystemError::kSuccess;
}

void MachineMutex::Close()
{
    if (held_) {
        Release();
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    gate_.reset();
}

MachineMutex::WaitResult MachineMutex::Wait(uint32_t timeoutMs)
{
    if (fd_ < 0 || held_) {
        return WaitResult::Failed;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    switch (gate_->Enter(deadline)) {
    case Gate::Entry::Timeout:
        return WaitResult::Timeout;
    case Gate::Entry::OwnThread:
        SystemError::SetLast(SystemError::FromErrno(EDEADLK));
        return WaitResult::Failed;
    case Gate::Entry::Entered:
        break;
    }
    if (!LockWithin(fd_, deadline)) {
        const int err = errno;
        gate_->Leave();
        if (err == ETIMEDOUT) {
            return WaitResult::Timeout;
        }
        SystemError::SetLast(SystemError::FromErrno(err));
        return WaitResult::Failed;
    }
    // A record still saying "held" was left by a holder that died inside its
    // call. A short or unknown record (someone wrote the file) counts as free.
    Record found {};
    const bool abandoned = pread(fd_, &found, sizeof(found), 0) == static_cast<ssize_t>(sizeof(found)) &&
                           found.magic == kMagic && found.version == kVersion && found.state == kHeld;
    const Record mine{kMagic, kVersion, abandoned ? kFree : kHeld,
                      abandoned ? 0u : static_cast<uint32_t>(getpid())};
    if (pwrite(fd_, &mine, sizeof(mine), 0) != static_cast<ssize_t>(sizeof(mine))) {
        const int err = errno;
        flock(fd_, LOCK_UN);
        gate_->Leave();
        SystemError::SetLast(SystemError::FromErrno(err));
        return WaitResult::Failed;
    }
    if (abandoned) {
        // Made consistent and let go again, so the next waiter proceeds; this caller's call fails.
        flock(fd_, LOCK_UN);
        gate_->Leave();
        return WaitResult::Abandoned;
    }
    held_ = true;
    return WaitResult::Acquired;
}

void MachineMutex::Release()
{
    if (fd_ >= 0 && held_) {
        const Record free{kMagic, kVersion, kFree, 0};
        if (pwrite(fd_, &free, sizeof(free), 0) != static_cast<ssize_t>(sizeof(free))) {
            // The next holder finds what is there; a short record counts as free.
        }
        flock(fd_, LOCK_UN);
        gate_->Leave();
    }
    held_ = false;
}

}  // namespace platform
