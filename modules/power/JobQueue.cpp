/*
 * Runs posted jobs on one worker thread that exists only while the queue has work. Post appends a
 * job under the mutex and starts a worker when none is running. Run pops jobs until the queue is
 * empty, then clears running_ and wakes Drain.
 */
#include "modules/power/JobQueue.h"

JobQueue::~JobQueue() { Drain(); }

void JobQueue::Post(std::function<void()> job)
{
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(std::move(job));
        if (running_) {
            return;
        }
        // The last worker ended (or never ran): collect it before a new one starts.
        finished = std::move(worker_);
        running_ = true;
        worker_ = std::thread(&JobQueue::Run, this);
    }
    if (finished.joinable()) {
        finished.join();
    }
}

void JobQueue::Drain()
{
    std::thread worker;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return !running_; });
        worker = std::move(worker_);
    }
    if (worker.joinable()) {
        worker.join();
    }
}

void JobQueue::Run()
{
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (jobs_.empty()) {
                // This is cleared under the same lock as the emptiness check, so a Post after this
                // point starts a new worker rather than leaving its job unrun.
                running_ = false;
                idle_.notify_all();
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        job();
    }
}
