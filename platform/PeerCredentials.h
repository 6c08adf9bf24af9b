#pragma once

#include <sys/types.h>

namespace platform {

// Who is at the other end of a connected Unix socket, as the kernel recorded
// it when the peer connected (it cannot be forged by the peer).
class PeerCredentials {
public:
    pid_t pid = 0;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);

    // Reads the credentials of the peer of socket fd; returns 0 or an errno value.
    static int Of(int fd, PeerCredentials& out);

    // True when the peer's primary group is the named group or its account is
    // a member of it in the group database.
    bool IsInGroup(const char* group) const;

    // Owner of a file or directory; -1 when it cannot be read.
    static uid_t OwnerOf(const char* path);
};

}  // namespace platform
