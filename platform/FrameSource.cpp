/*
 * Carries frame-present notices from local programs to a sink over a Unix datagram socket in the
 * runtime directory. Present packs a pid and a CLOCK_MONOTONIC time into a 16-byte little-endian
 * frame and sends it without blocking; Start binds the socket, turns on sender credentials, makes
 * an eventfd for stopping and runs Run on its own thread. Run drops frames of the wrong size,
 * without credentials or from other users, and hands the rest to the sink. Stop signals the
 * eventfd, joins the thread and closes and unlinks everything.
 */
#include "platform/FrameSource.h"

#include "platform/MachinePaths.h"
#include "platform/SessionUser.h"
#include "platform/SharedAccess.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

// The socket's address through its directory, so a deep machine root fits.
struct Address {
    int dirFd = -1;
    sockaddr_un addr {};
    ~Address()
    {
        if (dirFd >= 0) {
            close(dirFd);
        }
    }
    bool Make()
    {
        dirFd = open(MachinePaths::RuntimeDir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0) {
            return false;
        }
        addr.sun_family = AF_UNIX;
        // sun_path holds only about 108 bytes; naming the socket through the directory
        // descriptor's /proc entry keeps the address short whatever the root's depth.
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "/proc/self/fd/%d/frames.sock", dirFd);
        return true;
    }
};

}  // namespace

FrameSource::~FrameSource() { Stop(); }

std::string FrameSource::SocketPath() { return MachinePaths::RuntimeDir() + "/frames.sock"; }

uint64_t FrameSource::Now()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint32_t FrameSource::Present(pid_t pid, uint64_t monotonicNs)
{
    uint8_t frame[kFrameSize] = {};
    // Bytes 0-3 carry the pid low byte first, bytes 4-7 stay zero and bytes 8-15 carry the time;
    // Run decodes the same layout.
    for (int i = 0; i < 4; ++i) {
        frame[i] = static_cast<uint8_t>(static_cast<uint32_t>(pid) >> (8 * i));
    }
    for (int i = 0; i < 8; ++i) {
        frame[8 + i] = static_cast<uint8_t>(monotonicNs >> (8 * i));
    }
    Address address;
    if (!address.Make()) {
        return SystemError::FromErrno(errno);
    }
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return SystemError::FromErrno(errno);
    }
    // MSG_DONTWAIT makes a full receive queue fail with an error instead of stalling the
    // presenting program.
    const ssize_t n = sendto(fd, frame, sizeof(frame), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address.addr),
                             sizeof(address.addr));
    const int err = errno;
    close(fd);
    return n == static_cast<ssize_t>(sizeof(frame)) ? SystemError::kSuccess : SystemError::FromErrno(err);
}

uint32_t FrameSource::Start(Sink sink, Failed failed, Stage& stage)
{
    // Calling Stop first lets Start run again on the same object without leaving an earlier
    // socket, eventfd or thread behind.
    Stop();
    stage = Stage::Session;
    MachinePaths::EnsureDirectory(MachinePaths::RuntimeDir(), 0755);
    Address address;
    if (!address.Make()) {
        return SystemError::FromErrno(errno);
    }
    socketFd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socketFd_ < 0) {
        return SystemError::FromErrno(errno);
    }
    // A socket file left by an earlier run of ours is replaced (the directory is ours).
    unlinkat(address.dirFd, "frames.sock", 0);
    if (bind(socketFd_, reinterpret_cast<sockaddr*>(&address.addr), sizeof(address.addr)) != 0) {
        const int err = errno;
        Stop();
        return SystemError::FromErrno(err);
    }
    // Anyone may send; the credentials of each datagram decide whether it counts.
    fchmodat(address.dirFd, "frames.sock", SharedAccess::Mode(SharedItem::FrameSocket), 0);
    stage = Stage::Open;
    const int on = 1;
    // Without SO_PASSCRED the kernel attaches no SCM_CREDENTIALS, and Run would drop every frame.
    if (setsockopt(socketFd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof(on)) != 0) {
        const int err = errno;
        Stop();
        return SystemError::FromErrno(err);
    }
    stopFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd_ < 0) {
        const int err = errno;
        Stop();
        return SystemError::FromErrno(err);
    }
    running_ = true;
    // running_ is set before the thread starts, so IsRunning is true as soon as Start returns
    // success.
    thread_ = std::thread([this, sink = std::move(sink), failed = std::move(failed)] { Run(sink, failed); });
    return SystemError::kSuccess;
}

void FrameSource::Stop()
{
    if (stopFd_ >= 0) {
        const uint64_t one = 1;
        // This wakes the poll in Run through the second descriptor, so the join below does not
        // wait for a datagram.
        ssize_t n = write(stopFd_, &one, sizeof(one));
        (void)n;
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    running_ = false;
    if (socketFd_ >= 0) {
        close(socketFd_);
        socketFd_ = -1;
        // The socket file is removed only when a socket was open, so a Stop with nothing started
        // leaves the path alone.
        unlink(SocketPath().c_str());
    }
    if (stopFd_ >= 0) {
        close(stopFd_);
        stopFd_ = -1;
    }
}

void FrameSource::Run(Sink sink, Failed failed)
{
    const uid_t self = geteuid();
    uid_t console = static_cast<uid_t>(-1);
    auto consoleAt = std::chrono::steady_clock::time_point {};
    for (;;) {
        pollfd fds[2] = {{socketFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            const uint32_t code = SystemError::FromErrno(errno);
            running_ = false;
            failed(Stage::Processing, code);
            return;
        }
        // The stop signal wins over pending datagrams, so Stop never waits for the queue to drain.
        if (fds[1].revents != 0) {
            return;
        }
        // One spare byte lets an oversize datagram arrive as longer than kFrameSize and be dropped
        // below, instead of being cut to a size that would pass.
        uint8_t frame[kFrameSize + 1];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        iovec iov {frame, sizeof(frame)};
        msghdr msg {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        const ssize_t n = recvmsg(socketFd_, &msg, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                continue;
            }
            const uint32_t code = SystemError::FromErrno(errno);
            running_ = false;
            failed(Stage::Processing, code);
            return;
        }
        const ucred* cred = nullptr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
                cred = reinterpret_cast<const ucred*>(CMSG_DATA(c));
            }
        }
        if (n != static_cast<ssize_t>(kFrameSize) || cred == nullptr) {
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        // The console user is looked up at most once every 2 s; consoleAt starts at the clock's
        // epoch, so the first frame normally triggers a lookup.
        if (now - consoleAt > std::chrono::seconds(2)) {
            const auto user = SessionUser::FindActive();
            console = user ? user->uid : static_cast<uid_t>(-1);
            consoleAt = now;
        }
        // With no active session console is (uid_t)-1, which matches no sender, leaving only root
        // and our own user.
        if (cred->uid != 0 && cred->uid != self && cred->uid != console) {
            continue;
        }
        uint32_t pid = 0;
        uint64_t ns = 0;
        for (int i = 0; i < 4; ++i) {
            pid |= static_cast<uint32_t>(frame[i]) << (8 * i);
        }
        for (int i = 0; i < 8; ++i) {
            ns |= static_cast<uint64_t>(frame[8 + i]) << (8 * i);
        }
        // A pid of 0 or above 0x7FFFFFFF is not a positive pid_t, so such frames are dropped.
        if (pid == 0 || pid > 0x7FFFFFFF) {
            continue;
        }
        sink(static_cast<pid_t>(pid), ns);
    }
}

}  // namespace platform
