/*
 * Reads a Unix socket peer's pid, uid and gid through SO_PEERCRED. It checks that peer against a
 * named group, first by its primary gid and then by the account's group list. It also reports the
 * owner uid of a path.
 */
#include "platform/PeerCredentials.h"

#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

int PeerCredentials::Of(int fd, PeerCredentials& out)
{
    ucred cred {};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        return errno;
    }
    out.pid = cred.pid;
    out.uid = cred.uid;
    out.gid = cred.gid;
    return 0;
}

bool PeerCredentials::IsInGroup(const char* group) const
{
    std::vector<char> buf(16384);
    struct group gr {};
    struct group* grp = nullptr;
    // An unknown group name or a failed lookup answers false rather than an error.
    if (getgrnam_r(group, &gr, buf.data(), buf.size(), &grp) != 0 || grp == nullptr) {
        return false;
    }
    const gid_t wanted = grp->gr_gid;
    if (gid == wanted) {
        return true;
    }
    std::vector<char> pwBuf(16384);
    struct passwd pw {};
    struct passwd* pwp = nullptr;
    if (getpwuid_r(uid, &pw, pwBuf.data(), pwBuf.size(), &pwp) != 0 || pwp == nullptr) {
        return false;
    }
    // With 64 slots too few, getgrouplist returns -1 and sets count to the number it needs. One
    // resize to that count and a second call then fit the whole list.
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (getgrouplist(pwp->pw_name, pwp->pw_gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(pwp->pw_name, pwp->pw_gid, groups.data(), &count) < 0) {
            return false;
        }
    }
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<size_t>(i)] == wanted) {
            return true;
        }
    }
    return false;
}

uid_t PeerCredentials::OwnerOf(const char* path)
{
    struct stat st {};
    if (stat(path, &st) != 0) {
        return static_cast<uid_t>(-1);
    }
    return st.st_uid;
}

}  // namespace platform
