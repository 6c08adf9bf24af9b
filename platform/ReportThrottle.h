#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

// Decides when something that can happen at a peer's will (a refused
// connection, a request that never came) is written to a log: the first time
// at once, then at most once per interval for the same key, with the number
// of times it happened since it was last written. Keeps a peer from filling
// the disk with one line per connection. Thread-safe.
class ReportThrottle {
public:
    using Clock = std::chrono::steady_clock;

    explicit ReportThrottle(Clock::duration interval);

    // The key of what happened (kind) to whom (a user id).
    static uint64_t Key(uint32_t uid, uint32_t kind) { return (static_cast<uint64_t>(uid) << 32) | kind; }

    // Counts one occurrence of key. Returns how many occurrences to report now
    // (this one and those held back since the key's last report), or 0 when
    // this one is held back.
    uint64_t Count(uint64_t key);

    // The occurrences held back and not reported yet, per key (for a last
    // line when the server ends); they count as reported afterwards.
    std::vector<std::pair<uint64_t, uint64_t>> TakeHeldBack();

private:
    struct Entry {
        Clock::time_point reported;
        uint64_t held = 0;
    };

    const Clock::duration interval_;
    std::mutex mutex_;
    std::unordered_map<uint64_t, Entry> entries_;
};

}  // namespace platform
