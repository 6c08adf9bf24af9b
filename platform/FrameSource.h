#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <thread>

namespace platform {

// Where the frames a game presents come from. Linux has no system-wide trace
// of present events (the original read DirectX's events from an event trace),
// so programs that know when a frame goes out tell us: a datagram socket,
// <root>/run/norvane/frames.sock (mode 0666), takes 16-byte datagrams
// (little-endian: the presenting process id, 32 bits; 4 bytes zero; its
// CLOCK_MONOTONIC time in nanoseconds, 64 bits) from root, our own user and
// the console user (the kernel's credentials of each datagram); others are
// dropped. The simulated machine presents its game's frames there; on an
// installed machine nothing does yet, so every rate reads -1.
//
// One thread receives; each frame goes to the sink on it. Stop (and the
// destructor) cancel the wait at once and join the thread.
class FrameSource {
public:
    static constexpr size_t kFrameSize = 16;

    enum class Stage {
        Session,     // the socket could not be made or bound
        Open,        // the credentials could not be switched on
        Processing,  // receiving failed; the thread has ended
    };
    using Sink = std::function<void(pid_t pid, uint64_t monotonicNs)>;
    // Called on the receiving thread when it ends by a failure.
    using Failed = std::function<void(Stage stage, uint32_t code)>;

    FrameSource() = default;
    ~FrameSource();
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;

    // Joins a thread that ended by itself, binds the socket and starts
    // receiving. 0, or the system error code with stage set.
    uint32_t Start(Sink sink, Failed failed, Stage& stage);
    // Cancels the receiving and joins its thread; the socket file goes.
    void Stop();
    // True while the receiving thread runs (false after a failure ended it).
    bool IsRunning() const { return running_.load(); }

    static std::string SocketPath();
    // CLOCK_MONOTONIC in nanoseconds: the clock of the frames' times.
    static uint64_t Now();
    // Sends one frame of pid at the given time (the simulated machine, tests).
    static uint32_t Present(pid_t pid, uint64_t monotonicNs);

private:
    void Run(Sink sink, Failed failed);

    int socketFd_ = -1;
    int stopFd_ = -1;
    std::atomic<bool> running_ {false};
    std::thread thread_;
};

}  // namespace platform
