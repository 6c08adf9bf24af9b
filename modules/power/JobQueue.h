#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// One worker that runs posted jobs one after another, in the order they were
// posted. The worker starts with the first job and ends when the queue is
// empty; Drain waits until every job posted before it has run and the worker
// has ended. The destructor drains, so no job is lost and no thread outlives
// its owner.
class JobQueue {
public:
    JobQueue() = default;
    ~JobQueue();
    JobQueue(const JobQueue&) = delete;
    JobQueue& operator=(const JobQueue&) = delete;

    void Post(std::function<void()> job);
    // Runs what is queued to its end and joins the worker. Not from a job.
    void Drain();

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool running_ = false;
    std::thread worker_;
};
