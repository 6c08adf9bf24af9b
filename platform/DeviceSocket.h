#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace platform {

// Unix stream sockets of the simulated devices: connect and listen on a path
// of any length (paths longer than a socket address are reached through the
// directory's descriptor), peer credentials, bounded reads and writes.
// Functions return 0 or an errno value unless said otherwise.
class DeviceSocket {
public:
    struct Peer {
        pid_t pid = 0;
        uid_t uid = 0;
        gid_t gid = 0;
    };

    // How long a connect waits for a listener whose queue is full.
    static constexpr int kDefaultConnectTimeoutMs = 10000;

    // Connected socket (close-on-exec, blocking) in fd, or -1. A listener
    // that stopped accepting (its queue full) is waited for at most
    // timeoutMs; ETIMEDOUT past it.
    static int Connect(const std::string& path, int& fd, int timeoutMs = kDefaultConnectTimeoutMs);
    // Listening socket at path; a stale socket file at path is replaced.
    static int Listen(const std::string& path, int backlog, int& fd);

    static int PeerOf(int fd, Peer& peer);
    // Send and receive time-outs; 0 ms means wait forever.
    static void SetTimeouts(int fd, int timeoutMs);

    // Writes all bytes (no SIGPIPE); EPIPE / EAGAIN on a dead or stuck peer.
    static int WriteAll(int fd, const void* data, size_t size);
    // Reads exactly size bytes; ECONNRESET when the peer closed first.
    static int ReadAll(int fd, void* data, size_t size);
    // Reads whatever is left until the peer closes, at most limit bytes (EMSGSIZE past it).
    static int ReadToEnd(int fd, std::string& out, size_t limit);
};

}  // namespace platform
