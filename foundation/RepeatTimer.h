#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Runs an action every period on its own worker thread until stopped. The
// worker waits on a monotonic clock and wakes at once when stopped. An action
// may stop its own timer (a one-shot delay).
class RepeatTimer {
public:
    RepeatTimer();
    // Stops the worker and waits for it. Destroyed from its own worker (inside
    // the action), it logs an error and lets the worker end by itself.
    ~RepeatTimer();
    RepeatTimer(const RepeatTimer&) = delete;
    RepeatTimer& operator=(const RepeatTimer&) = delete;

    // Stops a running worker and waits for it, then starts a new one that runs
    // action every seconds. Fails (false, error logged) when called from the
    // timer's own worker. A period of 0 runs the action once per 100 ms step.
    bool Start(std::function<void()> action, uint32_t seconds);
    // The same with the period in milliseconds.
    bool StartMilliseconds(std::function<void()> action, uint32_t milliseconds);

    // Sets the stop flag; the worker ends without running the action again. Does not wait.
    void Stop();

    bool IsRunning() const;

    // Longest single wait of the worker.
    static constexpr uint32_t kStepMilliseconds = 100;

private:
    struct State;
    void Join();
    std::shared_ptr<State> CurrentState() const;
    static void RunWorker(std::shared_ptr<State> state, std::function<void()> action, uint32_t periodMs);

    bool OnWorker() const;

    // Stop may come from any thread (the action's own, too) while the owner starts.
    // The worker thread is detached: waiting for it is waiting for its state to
    // say it ended, so no worker is left unjoined when the process ends.
    mutable std::mutex stateMutex_;
    std::shared_ptr<State> state_;
};
