/*
 * Runs an action repeatedly on a detached worker thread, with a fixed pause between runs. The
 * timer and its worker share a State through shared_ptr: the stop and running flags, the worker's
 * id, and the mutex and condition that Stop and Join use. The worker's own copy of the State keeps
 * it alive if the timer is destroyed inside the action. Start stops and waits for any previous
 * worker before launching a new one. Calls made from the worker itself are refused or skip the
 * wait.
 */
#include "foundation/RepeatTimer.h"

#include "foundation/Logger.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

// Shared by the timer and its worker, so a worker whose timer was destroyed
// from inside the action can still finish safely.
struct RepeatTimer::State {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<bool> running{false};
    std::thread::id worker;

    void RequestStop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop.store(true);
        }
        wake.notify_all();
    }
};

void RepeatTimer::RunWorker(std::shared_ptr<RepeatTimer::State> state, std::function<void()> action, uint32_t periodMs)
{
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(periodMs);
    const auto step = std::chrono::milliseconds(kStepMilliseconds);
    while (true) {
        // The deadline is taken after the previous action returned, so the period is the gap
        // between runs: a 1000 ms period with a 300 ms action starts runs about 1300 ms apart.
        const auto due = Clock::now() + period;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            // Waits in steps of at most 100 ms; Stop wakes it at once.
            while (!state->stop.load() && Clock::now() < due) {
                state->wake.wait_until(lock, std::min(due, Clock::now() + step));
            }
        }
        // Checked again after the wait, so a stop requested during the pause ends the loop before
        // another run.
        if (state->stop.load()) {
            break;
        }
        action();
    }
    {
        // running is cleared under the mutex Join waits with, so Join cannot miss the change
        // between its check and its wait.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->running.store(false);
    }
    state->wake.notify_all();
}

RepeatTimer::RepeatTimer() = default;

RepeatTimer::~RepeatTimer()
{
    auto state = CurrentState();
    if (!state) {
        return;
    }
    state->RequestStop();
    if (OnWorker()) {
        // Waiting for ourselves would never return: the worker ends after the action.
        LogError(L"RepeatTimer::~RepeatTimer - destroyed from its own worker thread; the worker ends by itself");
        return;
    }
    Join();
}

bool RepeatTimer::Start(std::function<void()> action, uint32_t seconds)
{
    // Computed in 64 bits and clamped: 5,000,000 seconds is 5,000,000,000 ms, above 4,294,967,295,
    // so the period becomes 4,294,967,295 ms.
    const uint64_t ms = static_cast<uint64_t>(seconds) * 1000u;
    return StartMilliseconds(std::move(action), ms > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(ms));
}

bool RepeatTimer::StartMilliseconds(std::function<void()> action, uint32_t milliseconds)
{
    if (OnWorker()) {
        LogError(L"RepeatTimer::Start - called from the timer's own worker thread, not started");
        return false;
    }
    if (auto previous = CurrentState()) {
        previous->RequestStop();
    }
    Join();
    // The previous worker is already stopped, so an empty action ends the old timer without
    // starting a new one.
    if (!action) {
        LogError(L"RepeatTimer::Start - no action, not started");
        return false;
    }
    // A period of 0 would run the action without pause; it runs once per step instead.
    const uint32_t period = milliseconds == 0 ? kStepMilliseconds : milliseconds;
    auto state = std::make_shared<State>();
    state->running.store(true);
    std::thread worker(RunWorker, state, std::move(action), period);
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // The id is set under the state mutex because OnWorker reads it under that lock from other
        // threads.
        state->worker = worker.get_id();
    }
    worker.detach();
    {
        std::lock_guard<std::mutex> lock(stateMutex_);
        state_ = state;
    }
    return true;
}

void RepeatTimer::Stop()
{
    if (auto state = CurrentState()) {
        state->RequestStop();
    }
}

bool RepeatTimer::IsRunning() const
{
    auto state = CurrentState();
    return state && state->running.load();
}

std::shared_ptr<RepeatTimer::State> RepeatTimer::CurrentState() const
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return state_;
}

void RepeatTimer::Join()
{
    auto state = CurrentState();
    if (!state) {
        return;
    }
    std::unique_lock<std::mutex> lock(state->mutex);
    state->wake.wait(lock, [&] { return !state->running.load(); });
}

bool RepeatTimer::OnWorker() const
{
    auto state = CurrentState();
    if (!state) {
        return false;
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->running.load() && state->worker == std::this_thread::get_id();
}
