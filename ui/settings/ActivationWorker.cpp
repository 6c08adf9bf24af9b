/*
 * Runs view activation queries on one background thread, started by the first Start and kept until
 * Stop. Start replaces the pending views and bumps the generation under the mutex. Run copies that
 * request, queries the views with the mutex released, and drops its results once a newer
 * generation or Stop appears.
 */
#include "ui/settings/ActivationWorker.h"

#include "ui/settings/SettingsMessages.h"
#include "ui/settings/ViewBase.h"
#include "ui/toolkit/WtsMessageEvent.h"

ActivationWorker::ActivationWorker() = default;

ActivationWorker::~ActivationWorker() { Stop(); }

uint64_t ActivationWorker::Start(const std::vector<ViewBase*>& views, QObject* target)
{
    std::lock_guard<std::mutex> lock(mutex_);
    views_ = views;
    target_ = target;
    pending_ = true;
    const uint64_t generation = ++generation_;
    // Once stopped, no thread is made again, so later Starts only bump the generation.
    if (!thread_.joinable() && !stopping_) {
        thread_ = std::thread([this] { Run(); });
    }
    wake_.notify_one();
    return generation;
}

uint64_t ActivationWorker::Generation() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

void ActivationWorker::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        wake_.notify_one();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ActivationWorker::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return pending_ || stopping_; });
        if (stopping_) {
            return;
        }
        pending_ = false;
        const uint64_t generation = generation_;
        const std::vector<ViewBase*> views = views_;
        QObject* target = target_;
        lock.unlock();

        Results results;
        bool superseded = false;
        for (ViewBase* view : views) {
            results.push_back(view->ActiveQuery());
            std::lock_guard<std::mutex> check(mutex_);
            // Checked after each query, so a superseded request still finishes the view it is in
            // before it ends.
            if (generation != generation_ || stopping_) {
                superseded = true;
                break;
            }
        }
        if (!superseded) {
            Wts::WtsMessageEvent::Post(target, SETTINGS_MSG_ACTIVATION_DONE, static_cast<uintptr_t>(generation), 0,
                                       results);
        }
        // Relocked before the wait; a Start during the work left pending_ set, so the loop runs
        // again at once with the newest views.
        lock.lock();
    }
}
