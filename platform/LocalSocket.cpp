/*
 * Implements LocalSocket on POSIX calls. SocketAddress builds addresses, reaching over-long paths
 * through a directory descriptor, and WaitFor turns a deadline into poll time-outs. Connect,
 * Listen and Accept move a new owning socket into out. ReadExact and WriteAll use non-blocking
 * recv and send and wait in WaitFor only when the kernel would block. ServeUntilStopped accepts in
 * a loop until a stop descriptor becomes readable.
 */
#include "platform/LocalSocket.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace {

// A socket address for path. A path too long for sun_path is reached as
// /proc/self/fd/<dir>/<name> through an O_PATH descriptor of its directory,
// closed when the address goes.
class SocketAddress {
public:
    ~SocketAddress()
    {
        if (dirFd_ >= 0) {
            close(dirFd_);
        }
    }

    int Make(const std::string& path)
    {
        std::memset(&addr_, 0, sizeof(addr_));
        addr_.sun_family = AF_UNIX;
        std::string target = path;
        // sun_path must also hold the terminating null, hence >=. With Linux's 108-byte sun_path,
        // a 108-character path already takes the detour.
        if (path.size() >= sizeof(addr_.sun_path)) {
            const auto slash = path.rfind('/');
            if (slash == std::string::npos) {
                return ENAMETOOLONG;
            }
            // For "/sock" the slash is at 0, so the directory is "/" rather than an empty string.
            const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
            dirFd_ = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dirFd_ < 0) {
                return errno;
            }
            // The kernel resolves this through the directory opened above. dirFd_ must therefore
            // stay open while connect or bind uses the address; the destructor closes it.
            target = "/proc/self/fd/" + std::to_string(dirFd_) + "/" + path.substr(slash + 1);
            if (target.size() >= sizeof(addr_.sun_path)) {
                return ENAMETOOLONG;
            }
        }
        std::memcpy(addr_.sun_path, target.c_str(), target.size());
        len_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + target.size() + 1);
        return 0;
    }

    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
    socklen_t Length() const { return len_; }

private:
    sockaddr_un addr_ {};
    socklen_t len_ = 0;
    int dirFd_ = -1;
};

int MillisecondsLeft(LocalSocket::Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - LocalSocket::Clock::now());
    if (left.count() <= 0) {
        return 0;
    }
    // A passed deadline gives 0, so poll returns at once. Larger values are clamped to fit poll's
    // int time-out.
    return left.count() > 1000000000 ? 1000000000 : static_cast<int>(left.count());
}

int WaitFor(int fd, short events, LocalSocket::Clock::time_point deadline)
{
    for (;;) {
        pollfd p {fd, events, 0};
        const int rc = poll(&p, 1, MillisecondsLeft(deadline));
        // Any event counts, including POLLHUP or POLLERR; the caller's next recv or send reports
        // the actual error.
        if (rc > 0) {
            return 0;
        }
        if (rc == 0) {
            return ETIMEDOUT;
        }
        // After EINTR the time left is recomputed from the deadline, so a signal never lengthens
        // the wait.
        if (errno != EINTR) {
            return errno;
        }
    }
}

}  // namespace

LocalSocket::~LocalSocket() { Close(); }

LocalSocket::LocalSocket(LocalSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

LocalSocket& LocalSocket::operator=(LocalSocket&& other) noexcept
{
    if (this != &other) {
        Close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

void LocalSocket::Close()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

int LocalSocket::Connect(const std::string& path, int waitMs, LocalSocket& out)
{
    out.Close();
    SocketAddress addr;
    if (int err = addr.Make(path); err != 0) {
        return err;
    }
    // With waitMs of zero or less the socket does not block, so a full listen queue fails at once
    // instead of waiting.
    const bool noWait = waitMs <= 0;
    LocalSocket s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (noWait ? SOCK_NONBLOCK : 0), 0));
    if (!s.IsOpen()) {
        return errno;
    }
    if (!noWait) {
        // The send time-out bounds how long connect waits for room in a full listen queue.
        timeval tv {waitMs / 1000, (waitMs % 1000) * 1000};
        setsockopt(s.fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (connect(s.fd_, addr.Get(), addr.Length()) == 0) {
            break;
        }
        const int err = errno;
        // For noWait the deadline is already reached, so an interrupted connect is not retried and
        // reports EAGAIN.
        if (err == EINTR && Clock::now() < deadline) {
            continue;
        }
        return err == EINPROGRESS || err == EINTR ? EAGAIN : err;
    }
    // Either way the returned socket blocks and has no send time-out, because later reads and
    // writes rely on per-call deadlines instead.
    if (noWait) {
        fcntl(s.fd_, F_SETFL, fcntl(s.fd_, F_GETFL) & ~O_NONBLOCK);
    } else {
        timeval none {0, 0};
        setsockopt(s.fd_, SOL_SOCKET, SO_SNDTIMEO, &none, sizeof(none));
    }
    out = std::move(s);
    return 0;
}

int LocalSocket::Listen(const std::string& path, unsigned mode, int backlog, LocalSocket& out)
{
    out.Close();
    SocketAddress addr;
    if (int err = addr.Make(path); err != 0) {
        return err;
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link at path counts as another kind of file and
    // gives EEXIST.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            return EEXIST;
        }
        LocalSocket probe;
        // A zero-wait probe: both a connection and a full queue (EAGAIN) prove a live listener.
        const int err = Connect(path, 0, probe);
        if (err == 0 || err == EAGAIN) {
            return EADDRINUSE;
        }
        // Nobody answers at the file: a listener that died left it behind.
        unlink(path.c_str());
    }
    LocalSocket s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s.IsOpen()) {
        return errno;
    }
    if (bind(s.fd_, addr.Get(), addr.Length()) != 0) {
        return errno;
    }
    // On failure the file just bound is removed, so no socket file without a listener stays at
    // path.
    if (chmod(path.c_str(), mode) != 0 || listen(s.fd_, backlog) != 0) {
        const int err = errno;
        unlink(path.c_str());
        return err;
    }
    out = std::move(s);
    return 0;
}

int LocalSocket::Accept(LocalSocket& out) const
{
    out.Close();
    for (;;) {
        // The flags omit SOCK_NONBLOCK, so the accepted connection blocks even though the listener
        // does not.
        const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            out = LocalSocket(fd);
            return 0;
        }
        if (errno != EINTR) {
            return errno == EWOULDBLOCK ? EAGAIN : errno;
        }
    }
}

int LocalSocket::ReadExact(void* data, size_t size, Clock::time_point deadline, size_t* got) const
{
    auto* p = static_cast<unsigned char*>(data);
    size_t done = 0;
    int result = 0;
    while (done < size) {
        // MSG_DONTWAIT makes each call non-blocking whatever the descriptor's mode, so waiting
        // happens only in WaitFor.
        ssize_t n = recv(fd_, p + done, size - done, MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            result = ECONNRESET;
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            result = errno;
            break;
        }
        if (int err = WaitFor(fd_, POLLIN, deadline); err != 0) {
            result = err;
            break;
        }
    }
    // got is set on every path, showing how far a timed-out or reset read came.
    if (got != nullptr) {
        *got = done;
    }
    return result;
}

int LocalSocket::WriteAll(const void* data, size_t size, Clock::time_point deadline) const
{
    const auto* p = static_cast<const unsigned char*>(data);
    size_t done = 0;
    while (done < size) {
        ssize_t n = send(fd_, p + done, size - done, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n >= 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return errno;
        }
        if (int err = WaitFor(fd_, POLLOUT, deadline); err != 0) {
            return err;
        }
    }
    return 0;
}

void LocalSocket::Shutdown(int how) const
{
    if (fd_ >= 0) {
        shutdown(fd_, how);
    }
}

int LocalSocket::WaitReadable(Clock::time_point deadline) const { return WaitFor(fd_, POLLIN, deadline); }

void LocalSocket::ServeUntilStopped(int stopFd, const std::function<void(LocalSocket&)>& serve) const
{
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Stop is checked first, so it wins even when connections are pending.
        if (fds[1].revents != 0) {
            return;
        }
        // Accepting continues until Accept fails, EAGAIN included, before polling again. serve
        // runs on this thread, so connections are handled one at a time.
        for (;;) {
            LocalSocket connection;
            if (Accept(connection) != 0) {
                break;
            }
            serve(connection);
        }
    }
}

}  // namespace platform
