#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <sys/types.h>
#include <vector>

// The times of the frames each process presented lately (monotonic
// nanoseconds), and the frame rates they give. The frame source's thread adds,
// the monitoring tick reads: every operation takes the table's lock.
//
// A process keeps its newest 60 frames of the last 3 seconds. Reading a rate
// drops what is older than 3 seconds against the present time (not against
// the process's own newest frame), so a process that stopped presenting, or a
// source that stopped, reads -1 within 3 seconds; a process left with no
// frames leaves the table.
class FrameRateTable {
public:
    static constexpr size_t kMaxFrames = 60;
    static constexpr uint64_t kWindowNs = 3000000000ull;
    static constexpr uint64_t kFrequency = 1000000000ull;  // ticks per second of the times

    void Add(pid_t pid, uint64_t timeNs);
    // -1 with fewer than 2 frames, -2 when the newest is not after the oldest,
    // else (count - 1) x frequency / (newest - oldest) + 0.9, truncated.
    int Rate(pid_t pid, uint64_t nowNs);
    // The process that presented last; 0 when none.
    pid_t Latest() const;
    // Processes with frames, ascending.
    std::vector<pid_t> Processes() const;
    void Clear();

private:
    static void Drop(std::deque<uint64_t>& frames, uint64_t nowNs);

    mutable std::mutex mutex_;
    std::map<pid_t, std::deque<uint64_t>> frames_;
    pid_t latest_ = 0;
    uint64_t latestTime_ = 0;
};
