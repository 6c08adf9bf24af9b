#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The quick menu's refresh worker: at most one pass runs at a time, on a
// thread of its own. A pass requested while one runs is not lost: it runs
// once more right after (several requests meanwhile make one more pass).
class QuickRefreshWorker {
public:
    using Pass = std::function<void()>;

    QuickRefreshWorker() = default;
    ~QuickRefreshWorker();
    QuickRefreshWorker(const QuickRefreshWorker&) = delete;
    QuickRefreshWorker& operator=(const QuickRefreshWorker&) = delete;

    // Runs pass now, or after the running one.
    void Request(Pass pass);
    // Lets the running pass finish, drops a waiting one and joins the thread.
    void Stop();
    // Waits until no pass runs or waits (tests).
    void WaitIdle();

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable idle_;
    Pass pass_;
    bool running_ = false;
    bool again_ = false;
    bool stopping_ = false;
    std::thread thread_;
};
