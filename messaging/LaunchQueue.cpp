/*
 * Runs posted functions in posting order on a single worker thread, which the first Post starts.
 * WaitIdle blocks until the queue is empty and no function is running. The destructor sets
 * stopping_; the worker drains what is left, returns, and is joined.
 */
#include "messaging/LaunchQueue.h"

LaunchQueue::~LaunchQueue()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void LaunchQueue::Post(std::function<void()> launch)
{
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(launch));
    if (!worker_.joinable()) {
        worker_ = std::thread([this] { Run(); });
    }
    changed_.notify_all();
}

bool LaunchQueue::WaitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return queue_.empty() && !busy_; });
}

void LaunchQueue::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Once stopping_ is set the wait still returns with work queued, so queued launches run
        // before the worker leaves.
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;  // stopping, nothing left
        }
        auto launch = std::move(queue_.front());
        queue_.pop_front();
        // busy_ stays set while the lock is released, so WaitIdle cannot report idle during a
        // launch that has already been popped.
        busy_ = true;
        lock.unlock();
        launch();
        lock.lock();
        busy_ = false;
        changed_.notify_all();
    }
}
