#include "ui/quickmenu/QuickRefreshWorker.h"

QuickRefreshWorker::QuickRefreshWorker() : state_(std::make_shared<State>()) {}

// The pass threads are detached: each keeps the state through its own
// reference, so one still inside a step (a hung service call) ends by itself
// after the worker is gone, and none is left unjoined when the process ends.
QuickRefreshWorker::~QuickRefreshWorker() { Stop(); }

void QuickRefreshWorker::Request(Pass pass)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->stopping) {
        return;
    }
    state_->pass = std::move(pass);
    if (state_->running) {
        state_->again = true;
        return;
    }
    state_->running = true;
    std::thread([state = state_] { Run(state); }).detach();
}

void QuickRefreshWorker::Run(const std::shared_ptr<State>& state)
{
    const Stopping stopping = [raw = state.get()] {
        std::lock_guard<std::mutex> lock(raw->mutex);
        return raw->stopping;
    };
    for (;;) {
        Pass pass;
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            pass = state->pass;
        }
        pass(stopping);
        std::lock_guard<std::mutex> lock(state->mutex);
        if (!state->again || state->stopping) {
            state->running = false;
            state->again = false;
            state->pass = nullptr;
            state->idle.notify_all();
            return;
        }
        state->again = false;
    }
}

void QuickRefreshWorker::Stop()
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->stopping = true;
    state_->again = false;
}

bool QuickRefreshWorker::WaitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->idle.wait_for(lock, timeout, [this] { return !state_->running; });
}

void QuickRefreshWorker::WaitIdle()
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->idle.wait(lock, [this] { return !state_->running; });
}
