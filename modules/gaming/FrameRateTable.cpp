/*
 * Keeps a deque of frame times per process under one mutex. Add trims, appends and tracks the
 * newest presenter. Rate trims against the caller's clock before computing. Latest, Processes and
 * Clear read or reset the same map.
 */
#include "modules/gaming/FrameRateTable.h"

void FrameRateTable::Drop(std::deque<uint64_t>& frames, uint64_t nowNs)
{
    // The nowNs > front check keeps the unsigned subtraction from wrapping when a stored frame is
    // later than nowNs; such frames stay.
    while (!frames.empty() &&
           (frames.size() > kMaxFrames || (nowNs > frames.front() && nowNs - frames.front() > kWindowNs))) {
        frames.pop_front();
    }
}

void FrameRateTable::Add(pid_t pid, uint64_t timeNs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto& frames = frames_[pid];
    Drop(frames, timeNs);
    // One place for the 61st frame: the oldest goes.
    if (frames.size() >= kMaxFrames) {
        frames.pop_front();
    }
    frames.push_back(timeNs);
    // With >=, a frame at the same time as the current newest makes this pid the latest.
    if (timeNs >= latestTime_) {
        latestTime_ = timeNs;
        latest_ = pid;
    }
}

int FrameRateTable::Rate(pid_t pid, uint64_t nowNs)
{
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = frames_.find(pid);
    if (it == frames_.end()) {
        return -1;
    }
    auto& frames = it->second;
    Drop(frames, nowNs);
    if (frames.empty()) {
        frames_.erase(it);
        return -1;
    }
    if (frames.size() < 2) {
        return -1;
    }
    if (frames.back() <= frames.front()) {
        return -2;
    }
    // Example: 31 frames spread over 0.5 s give 30 x 1e9 / 5e8 + 0.9 = 60.9, returned as 60.
    const double rate = static_cast<double>(frames.size() - 1) * static_cast<double>(kFrequency) /
                            static_cast<double>(frames.back() - frames.front()) +
                        0.9;
    return static_cast<int>(rate);
}

pid_t FrameRateTable::Latest() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.count(latest_) != 0 ? latest_ : 0;
}

std::vector<pid_t> FrameRateTable::Processes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<pid_t> pids;
    for (const auto& [pid, frames] : frames_) {
        pids.push_back(pid);
    }
    return pids;
}

void FrameRateTable::Clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
    latest_ = 0;
    latestTime_ = 0;
}
