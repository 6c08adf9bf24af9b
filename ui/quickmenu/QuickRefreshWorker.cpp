#include "ui/quickmenu/QuickRefreshWorker.h"

QuickRefreshWorker::QuickRefreshWorker() : state_(std::make_shared<State>()) {}

QuickRefreshWorker::~QuickRefreshWorker()
{
    Stop();
    if (!thread_.joinable()) {
        return;
    }
    bool running = false;
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        running = state_->running;
    }
    // A finished thread is joined; one still inside a step keeps the state
    // through its own reference and ends by itself.
    if (running) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

void QuickRefreshWorker::Request(Pass pass)
{
    std::thread finished;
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
        finished = std::move(thread_);  // the last worker has ended its pass
        thread_ = std::thread([state = state_] { Run(state); });
    }
    if (finished.joinable()) {
        finished.join();
    }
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
