/*
 * Decides the permissions of shared files, directories and sockets. Mode gives each SharedItem a
 * permission mode, and GroupItem says which items also belong to the system group. SystemGroup
 * returns that group only on the system root, or on a private root whose data directory already
 * has it. ApplyFd and Apply change the group and then the mode, each only when it differs.
 * IsSystemGroupMember checks a uid against the same group.
 */
#include "platform/SharedAccess.h"

#include "platform/MachinePaths.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

bool GroupItem(SharedItem item)
{
    // Items listed here are shared through the system group; every other item keeps its owner's
    // group.
    switch (item) {
    case SharedItem::DataDirectory:
    case SharedItem::SettingsFile:
    case SharedItem::SettingsLock:
    case SharedItem::MutexDirectory:
    case SharedItem::MachineMutex:
    case SharedItem::DeviceSocket:
    case SharedItem::PowerDirectory:
    case SharedItem::PowerStore:
    case SharedItem::PowerStoreLock:
    case SharedItem::MachineBusSocket:
    case SharedItem::MonitorRecord:
        return true;
    default:
        return false;
    }
}

std::optional<gid_t> LookUpGroup()
{
    std::vector<char> buf(4096);
    struct group gr {};
    struct group* found = nullptr;
    // Doubles the buffer while the entry does not fit, stopping at 1 MiB. If it still does not
    // fit, found stays null and nullopt is returned.
    while (getgrnam_r(SharedAccess::kSystemGroup, &gr, buf.data(), buf.size(), &found) == ERANGE &&
           buf.size() < (1u << 20)) {
        buf.resize(buf.size() * 2);
    }
    if (found == nullptr) {
        return std::nullopt;
    }
    return found->gr_gid;
}

}  // namespace

std::optional<gid_t> SharedAccess::SystemGroup()
{
    const auto gid = LookUpGroup();
    if (!gid) {
        return std::nullopt;
    }
    if (MachinePaths::IsSystemRoot()) {
        return gid;
    }
    // A private root laid out as the install step does it: the data directory
    // belongs to the group.
    struct stat st {};
    // A stat failure or a directory owned by another group also gives nullopt, so private roots
    // keep their current groups.
    if (stat(MachinePaths::DataDir().c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_gid == *gid) {
        return gid;
    }
    return std::nullopt;
}

unsigned SharedAccess::Mode(SharedItem item)
{
    const bool installed = InstalledLayout();
    switch (item) {
    case SharedItem::DataDirectory:
        // The setgid bit makes files created inside take the directory's group.
        return installed ? 02775 : 0755;
    case SharedItem::SettingsFile:
        return 0664;
    case SharedItem::SettingsLock:
        // Whoever can open the lock can hold it (flock needs no write access),
        // so only those who may write the settings can open it.
        return 0660;
    case SharedItem::MutexDirectory:
        // Setgid plus the sticky bit: new entries get the group, and only an entry's owner can
        // delete it.
        return installed ? 03775 : 0755;
    case SharedItem::MachineMutex:
        return 0660;
    case SharedItem::DeviceSocket:
        return installed ? 0660 : 0600;
    case SharedItem::RuntimeFile:
        return 0644;
    case SharedItem::UserRuntimeDirectory:
        return 0700;
    case SharedItem::UserFile:
        return 0600;
    case SharedItem::PowerDirectory:
        return installed ? 02775 : 0755;
    case SharedItem::PowerStore:
        return 0664;
    case SharedItem::PowerStoreLock:
        return 0660;
    case SharedItem::DeviceDirectory:
        return 0755;
    case SharedItem::MachineBusSocket:
        return installed ? 0660 : 0600;
    case SharedItem::FrameSocket:
        return 0666;
    case SharedItem::MonitorRecord:
        return installed ? 0640 : 0600;
    case SharedItem::UserSocket:
        return 0600;
    }
    // Reached only for a value outside the listed enumerators.
    return 0600;
}

uint32_t SharedAccess::ApplyFd(int fd, SharedItem item)
{
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        return SystemError::FromErrno(errno);
    }
    const unsigned mode = Mode(item);
    const std::optional<gid_t> group = GroupItem(item) ? SystemGroup() : std::nullopt;
    // A uid of -1 leaves the owner as it is. Nothing changes when the group already matches or the
    // item is not a group item.
    if (group && st.st_gid != *group && fchown(fd, static_cast<uid_t>(-1), *group) != 0) {
        return SystemError::FromErrno(errno);
    }
    // Masking with 07777 drops the file type bits, so only permissions and the set-id and sticky
    // bits are compared.
    if ((st.st_mode & 07777) != mode && fchmod(fd, mode) != 0) {
        return SystemError::FromErrno(errno);
    }
    return SystemError::kSuccess;
}

uint32_t SharedAccess::Apply(const std::string& path, SharedItem item)
{
    // O_PATH would not allow fchmod; sockets cannot be opened, so they are
    // changed by name after a check that the name is not a symbolic link.
    struct stat st {};
    // lstat does not follow links, so a symbolic link is seen as itself and refused below.
    if (lstat(path.c_str(), &st) != 0) {
        return SystemError::FromErrno(errno);
    }
    if (S_ISLNK(st.st_mode)) {
        return SystemError::kAccessDenied;
    }
    if (S_ISSOCK(st.st_mode)) {
        const unsigned mode = Mode(item);
        const std::optional<gid_t> group = GroupItem(item) ? SystemGroup() : std::nullopt;
        // lchown changes the name itself, and lstat above showed it is not a link, so chmod next
        // acts on the same socket.
        if (group && st.st_gid != *group && lchown(path.c_str(), static_cast<uid_t>(-1), *group) != 0) {
            return SystemError::FromErrno(errno);
        }
        if ((st.st_mode & 07777) != mode && chmod(path.c_str(), mode) != 0) {
            return SystemError::FromErrno(errno);
        }
        return SystemError::kSuccess;
    }
    // O_NOFOLLOW refuses a link swapped in after lstat, and O_NONBLOCK keeps a FIFO or device from
    // blocking the open.
    const int flags = (S_ISDIR(st.st_mode) ? O_DIRECTORY : 0) | O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    int fd = open(path.c_str(), flags);
    if (fd < 0) {
        return SystemError::FromErrno(errno);
    }
    const uint32_t rc = ApplyFd(fd, item);
    close(fd);
    return rc;
}

bool SharedAccess::IsSystemGroupMember(uid_t uid, gid_t gid)
{
    // uid 0 counts as a member even when the group does not exist.
    if (uid == 0) {
        return true;
    }
    const auto group = SystemGroup();
    if (!group) {
        return false;
    }
    // The caller's primary gid is enough on its own; the account database is read only when it
    // differs.
    if (gid == *group) {
        return true;
    }
    std::vector<char> buf(4096);
    struct passwd pw {};
    struct passwd* found = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
        return false;
    }
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // On a short array getgrouplist sets count to the size needed; a second failure counts as not
    // a member.
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
            return false;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<size_t>(i)] == *group) {
            return true;
        }
    }
    return false;
}

}  // namespace platform
