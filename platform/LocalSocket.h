#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace platform {

// A Unix stream socket at a file-system path, owned for its lifetime. Paths
// longer than a socket address are reached through a descriptor of their
// directory. Every blocking operation takes a deadline so no peer can hold the
// caller forever. Functions return 0 or an errno value.
class LocalSocket {
public:
    using Clock = std::chrono::steady_clock;

    LocalSocket() = default;
    explicit LocalSocket(int fd) : fd_(fd) {}
    ~LocalSocket();
    LocalSocket(LocalSocket&& other) noexcept;
    LocalSocket& operator=(LocalSocket&& other) noexcept;
    LocalSocket(const LocalSocket&) = delete;
    LocalSocket& operator=(const LocalSocket&) = delete;

    int Fd() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }
    void Close();

    // Connects to the listener at path. A listener whose queue is full is
    // waited for at most waitMs (EAGAIN afterwards). Nobody listening gives
    // ENOENT (no socket file) or ECONNREFUSED (a file left by a dead listener).
    static int Connect(const std::string& path, int waitMs, LocalSocket& out);

    // Listens at path with the file mode given. A socket file left by a dead
    // listener is replaced; a live listener at path gives EADDRINUSE and any
    // other kind of file EEXIST. The listening socket does not block.
    static int Listen(const std::string& path, unsigned mode, int backlog, LocalSocket& out);

    // Takes one pending connection from a listening socket; EAGAIN when none.
    // The connection blocks; its reads and writes are bounded by deadlines.
    int Accept(LocalSocket& out) const;
    // Accepts connections one at a time and hands each to serve until stopFd
    // becomes readable (an eventfd written by the owner) or polling fails.
    void ServeUntilStopped(int stopFd, const std::function<void(LocalSocket&)>& serve) const;

    // Reads exactly size bytes before the deadline: ETIMEDOUT when it passes,
    // ECONNRESET when the peer closed first (got tells how many arrived).
    int ReadExact(void* data, size_t size, Clock::time_point deadline, size_t* got = nullptr) const;
    // Writes all bytes before the deadline (no SIGPIPE): EPIPE on a closed peer.
    int WriteAll(const void* data, size_t size, Clock::time_point deadline) const;
    // Stops reads (both directions with SHUT_RDWR); pending reads see the end.
    void Shutdown(int how) const;

    // Waits until the socket is readable or the deadline passes; ETIMEDOUT then.
    int WaitReadable(Clock::time_point deadline) const;

private:
    int fd_ = -1;
};

}  // namespace platform
