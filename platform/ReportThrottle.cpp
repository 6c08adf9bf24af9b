/*
 * Rate-limits log reports per 64-bit key. Each key's entry holds when it was last reported and how
 * many occurrences were held back since then, all under one mutex. Count decides for each
 * occurrence, and TakeHeldBack drains whatever is still pending.
 */
#include "platform/ReportThrottle.h"

namespace platform {

namespace {

// Past this many keys, keys with nothing held back and an interval gone are forgotten.
constexpr size_t kPruneAbove = 1024;

}  // namespace

ReportThrottle::ReportThrottle(Clock::duration interval) : interval_(interval) {}

uint64_t ReportThrottle::Count(uint64_t key)
{
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    // Pruning runs on every call while the map is over the limit. Entries with pending counts
    // survive, so TakeHeldBack still sees them.
    if (entries_.size() > kPruneAbove) {
        for (auto it = entries_.begin(); it != entries_.end();) {
            it = it->second.held == 0 && now - it->second.reported >= interval_ ? entries_.erase(it) : std::next(it);
        }
    }
    const auto [it, added] = entries_.try_emplace(key);
    Entry& entry = it->second;
    // A new key is reported at once. With a 10 s interval, calls at 0, 2, 5 and 11 s return 1, 0,
    // 0 and 3.
    if (!added && now - entry.reported < interval_) {
        ++entry.held;
        return 0;
    }
    const uint64_t count = entry.held + 1;
    entry.held = 0;
    entry.reported = now;
    return count;
}

std::vector<std::pair<uint64_t, uint64_t>> ReportThrottle::TakeHeldBack()
{
    std::vector<std::pair<uint64_t, uint64_t>> out;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [key, entry] : entries_) {
        if (entry.held > 0) {
            out.emplace_back(key, entry.held);
            entry.held = 0;
        }
    }
    return out;
}

}  // namespace platform
