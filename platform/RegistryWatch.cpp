/*
 * Watches a key directory and every directory below it with one inotify descriptor, mapping each
 * watch descriptor to its path in dirs_. Arm opens the inotify and eventfd descriptors and adds
 * the watches recursively. Wait polls both: a signalled eventfd gives Cancelled, otherwise Drain
 * reads all queued events, watches new subkey directories and drops watches the kernel reports
 * ignored. Only the values file being replaced, written or removed, a non-hidden subdirectory
 * changing, the loss of a watched directory or a queue overflow count as changes, so lock and
 * temporary files never end a wait.
 */
#include "platform/RegistryWatch.h"

#include "platform/RegistryStore.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// IN_ONLYDIR and IN_DONT_FOLLOW make adding a watch fail on anything but a real directory, so
// symbolic links inside a key are never watched.
constexpr uint32_t kDirMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                              IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;

// Writes of a value end in a rename onto ".values"; temporaries and the lock file are noise.
bool IsRelevant(const inotify_event& ev)
{
    // Loss of a watched directory or a kernel queue overflow always counts, since events may have
    // been missed.
    if ((ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_Q_OVERFLOW)) != 0) {
        return true;
    }
    if (ev.len == 0) {
        return false;
    }
    const char* name = ev.name;
    // A subdirectory appearing, vanishing or moving is a subkey change unless its name is hidden.
    if ((ev.mask & IN_ISDIR) != 0) {
        return name[0] != '.';
    }
    return std::strcmp(name, RegistryStore::kValuesFile) == 0 &&
           (ev.mask & (IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_CLOSE_WRITE)) != 0;
}

}  // namespace

RegistryWatch::~RegistryWatch() { Close(); }

void RegistryWatch::Close()
{
    // Closing the inotify descriptor drops all its watches, so dirs_ is simply cleared; Wait fails
    // after Close.
    if (inotifyFd_ >= 0) {
        close(inotifyFd_);
        inotifyFd_ = -1;
    }
    if (cancelFd_ >= 0) {
        close(cancelFd_);
        cancelFd_ = -1;
    }
    dirs_.clear();
}

uint32_t RegistryWatch::Arm(const std::string& keyDir)
{
    // Re-arming closes and recreates the eventfd, so a Cancel made before Arm no longer applies.
    Close();
    struct stat st {};
    if (lstat(keyDir.c_str(), &st) != 0) {
        return SystemError::SetLastFromErrno(errno);
    }
    inotifyFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotifyFd_ < 0) {
        return SystemError::SetLastFromErrno(errno);
    }
    cancelFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (cancelFd_ < 0) {
        const int err = errno;
        Close();
        return SystemError::SetLastFromErrno(err);
    }
    int wd = inotify_add_watch(inotifyFd_, keyDir.c_str(), kDirMask);
    if (wd < 0) {
        const int err = errno;
        Close();
        return SystemError::SetLastFromErrno(err);
    }
    dirs_[wd] = keyDir;
    // Subdirectories that cannot be opened or watched are skipped without failing Arm.
    AddTree(keyDir);
    return SystemError::kSuccess;
}

void RegistryWatch::AddTree(const std::string& dir)
{
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return;
    }
    // Names are gathered and the directory closed before recursing, so one directory stream is
    // open at a time.
    std::vector<std::string> children;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        const std::string path = dir + "/" + e->d_name;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            children.push_back(path);
        }
    }
    closedir(d);
    for (const auto& child : children) {
        int wd = inotify_add_watch(inotifyFd_, child.c_str(), kDirMask);
        if (wd >= 0) {
            dirs_[wd] = child;
            AddTree(child);
        }
    }
}

// Reads every queued event; watches new subkeys. True when one of them is a change.
bool RegistryWatch::Drain()
{
    bool changed = false;
    // The descriptor is non-blocking, so the loop ends when read returns -1 once the queue is
    // empty.
    alignas(inotify_event) char buf[8192];
    while (true) {
        ssize_t n = read(inotifyFd_, buf, sizeof(buf));
        if (n <= 0) {
            break;
        }
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            // Each record is the header plus len name bytes, padding included.
            p += sizeof(inotify_event) + ev->len;
            if (IsRelevant(*ev)) {
                changed = true;
            }
            // A subkey made after Arm gets its own watch and its subtree is scanned, since entries
            // created inside it before the watch existed raise no event.
            if ((ev->mask & IN_ISDIR) != 0 && (ev->mask & (IN_CREATE | IN_MOVED_TO)) != 0 && ev->len > 0 &&
                ev->name[0] != '.') {
                auto it = dirs_.find(ev->wd);
                if (it != dirs_.end()) {
                    const std::string child = it->second + "/" + ev->name;
                    int wd = inotify_add_watch(inotifyFd_, child.c_str(), kDirMask);
                    if (wd >= 0) {
                        dirs_[wd] = child;
                        AddTree(child);
                    }
                }
            }
            // IN_IGNORED follows removal of a watched directory; its path mapping goes with it.
            if ((ev->mask & IN_IGNORED) != 0) {
                dirs_.erase(ev->wd);
            }
        }
    }
    return changed;
}

RegistryWatch::WaitResult RegistryWatch::Wait(int timeoutMs)
{
    if (inotifyFd_ < 0) {
        return WaitResult::Failed;
    }
    while (true) {
        pollfd fds[2] = {{cancelFd_, POLLIN, 0}, {inotifyFd_, POLLIN, 0}};
        // The full timeout restarts on every pass, so events that are only noise can stretch a
        // wait past timeoutMs.
        int rc = poll(fds, 2, timeoutMs);
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            SystemError::SetLastFromErrno(errno);
            return WaitResult::Failed;
        }
        if (rc == 0) {
            return WaitResult::Timeout;
        }
        // Cancellation is tested before draining, so it wins over a change pending at the same
        // time.
        if ((fds[0].revents & POLLIN) != 0) {
            return WaitResult::Cancelled;  // the counter stays set: later waits end at once too
        }
        if (Drain()) {
            return WaitResult::Changed;
        }
        // Only noise (a lock file, a temporary): keep waiting.
    }
}

void RegistryWatch::Cancel()
{
    if (cancelFd_ >= 0) {
        uint64_t one = 1;
        // Adds 1 to the eventfd counter; the result is ignored because a failed write leaves the
        // counter already nonzero and readable.
        ssize_t n = write(cancelFd_, &one, sizeof(one));
        (void)n;
    }
}

}  // namespace platform
