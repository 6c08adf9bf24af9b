#include "platform/DeviceSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// Fills addr for path. A path too long for sun_path is reached as
// /proc/self/fd/<dir>/<name> through an O_PATH descriptor of its directory,
// which the caller closes after the connect or bind.
int MakeAddress(const std::string& path, sockaddr_un& addr, socklen_t& len, int& dirFd)
{
    dirFd = -1;
    std::memset(&addr, 0, sizeof(addr));
    addr.sun_family = AF_UNIX;
    std::string target = path;
    if (path.size() >= sizeof(addr.sun_path)) {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos) {
            return ENAMETOOLONG;
        }
        const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
        dirFd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) {
            return errno;
        }
        target = "/proc/self/fd/" + std::to_string(dirFd) + "/" + path.substr(slash + 1);
        if (target.size() >= sizeof(addr.sun_path)) {
            close(dirFd);
            dirFd = -1;
            return ENAMETOOLONG;
        }
    }
    std::memcpy(addr.sun_path, target.c_str(), target.size());
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + target.size() + 1);
    return 0;
}

// A blocking connect that waits at most timeoutMs for room in the listener's
// queue; ETIMEDOUT past it. The socket is left with no send time-out.
int WaitForRoom(int s, const sockaddr_un& addr, socklen_t len, int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 1));
    if (fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK) != 0) {
        return errno;
    }
    int err = ETIMEDOUT;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            err = ETIMEDOUT;
            break;
        }
        timeval tv {};
        tv.tv_sec = static_cast<time_t>(left / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(left % 1000000);
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
        if (connect(s, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
            err = 0;
            break;
        }
        err = errno;
        if (err == EAGAIN) {
            err = ETIMEDOUT;  // the time-out passed with the queue still full
            break;
        }
        if (err != EINTR) {
            break;
        }
    }
    const timeval none {};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof(none));
    return err;
}

}  // namespace

int DeviceSocket::Connect(const std::string& path, int& fd, int timeoutMs)
{
    fd = -1;
    sockaddr_un addr {};
    socklen_t len = 0;
    int dirFd = -1;
    if (int err = MakeAddress(path, addr, len, dirFd); err != 0) {
        return err;
    }
    // First without waiting: a listener with room in its queue takes the
    // connection at once, one without a listener refuses it at once.
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int err = 0;
    if (s < 0) {
        err = errno;
    } else {
        int rc;
        do {
            rc = connect(s, reinterpret_cast<sockaddr*>(&addr), len);
        } while (rc != 0 && errno == EINTR);
        err = rc == 0 ? 0 : errno;
        if (err == EAGAIN) {
            // The listener's queue is full: a device that stopped accepting,
            // or a busy one. A Unix socket's connect never goes "in progress"
            // (there is no completion to poll for); the kernel waits for room
            // in the queue for as long as the socket's send time-out, so the
            // wait is bounded by that.
            err = WaitForRoom(s, addr, len, timeoutMs);
        }
        if (err == 0 && fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK) != 0) {
            err = errno;
        }
        if (err != 0) {
            close(s);
            s = -1;
        }
    }
    if (dirFd >= 0) {
        close(dirFd);
    }
    fd = s;
    return err;
}

int DeviceSocket::Listen(const std::string& path, int backlog, int& fd)
{
    fd = -1;
    sockaddr_un addr {};
    socklen_t len = 0;
    int dirFd = -1;
    if (int err = MakeAddress(path, addr, len, dirFd); err != 0) {
        return err;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        unlink(path.c_str());
    }
    int err = 0;
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        err = errno;
    } else if (bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(s, backlog) != 0) {
        err = errno;
        close(s);
        s = -1;
    }
    if (dirFd >= 0) {
        close(dirFd);
    }
    fd = s;
    return err;
}

int DeviceSocket::PeerOf(int fd, Peer& peer)
{
    ucred cred {};
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        return errno;
    }
    peer.pid = cred.pid;
    peer.uid = cred.uid;
    peer.gid = cred.gid;
    return 0;
}

void DeviceSocket::SetTimeouts(int fd, int timeoutMs)
{
    timeval tv {};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = (timeoutMs % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

int DeviceSocket::WriteAll(int fd, const void* data, size_t size)
{
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int DeviceSocket::ReadAll(int fd, void* data, size_t size)
{
    auto* p = static_cast<uint8_t*>(data);
    while (size > 0) {
        ssize_t n = recv(fd, p, size, 0);
        if (n == 0) {
            return ECONNRESET;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int DeviceSocket::ReadToEnd(int fd, std::string& out, size_t limit)
{
    char buf[4096];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n == 0) {
            return 0;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (out.size() + static_cast<size_t>(n) > limit) {
            return EMSGSIZE;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace platform
