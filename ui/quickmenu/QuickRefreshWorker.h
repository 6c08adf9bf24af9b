#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// The quick menu's refresh worker: at most one pass runs at a time, on a
// thread of its own. A pass requested while one runs is not lost: it runs
// once more right after (several requests meanwhile make one more pass).
//
// A pass is a row of blocking service calls, each of which can wait up to a
// minute for a hung service, so nothing here ever waits for one on the
// caller's thread: Stop asks the pass to end at its next step and returns.
class QuickRefreshWorker {
public:
    // True once the pass should end; checked by the pass between its steps.
    using Stopping = std::function<bool()>;
    using Pass = std::function<void(const Stopping& stopping)>;

    QuickRefreshWorker();
    // Stops; a pass still inside a step finishes it on its own thread, with
    // the worker's state kept alive for it.
    ~QuickRefreshWorker();
    QuickRefreshWorker(const QuickRefreshWorker&) = delete;
    QuickRefreshWorker& operator=(const QuickRefreshWorker&) = delete;

    // Runs pass now, or after the running one; nothing once stopped.
    void Request(Pass pass);
    // Tells the running pass to end at its next step and drops a waiting one.
    // Never waits; later requests are refused.
    void Stop();
    // Waits up to timeout until no pass runs; true when none does.
    bool WaitIdle(std::chrono::milliseconds timeout);
    // Waits until no pass runs or waits (tests).
    void WaitIdle();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable idle;
        Pass pass;
        bool running = false;
        bool again = false;
        bool stopping = false;
    };
    static void Run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
};
