#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Runs launches one after another on one worker thread, in the order they
// were posted, so a toast cleared and then shown reaches the system in that
// order. The caller never waits. Destruction runs what is queued, then ends.
class LaunchQueue {
public:
    LaunchQueue() = default;
    ~LaunchQueue();
    LaunchQueue(const LaunchQueue&) = delete;
    LaunchQueue& operator=(const LaunchQueue&) = delete;

    void Post(std::function<void()> launch);
    // True once everything posted so far has run; waits at most timeout.
    bool WaitIdle(std::chrono::milliseconds timeout);

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;
};
