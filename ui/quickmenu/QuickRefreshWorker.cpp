#include "ui/quickmenu/QuickRefreshWorker.h"

QuickRefreshWorker::~QuickRefreshWorker() { Stop(); }

void QuickRefreshWorker::Request(Pass pass)
{
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) {
            return;
        }
        pass_ = std::move(pass);
        if (running_) {
            again_ = true;
            return;
        }
        running_ = true;
        finished = std::move(thread_);  // the last worker has ended its pass
        thread_ = std::thread([this] { Run(); });
    }
    if (finished.joinable()) {
        finished.join();
    }
}

void QuickRefreshWorker::Run()
{
    for (;;) {
        Pass pass;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pass = pass_;
        }
        pass();
        std::lock_guard<std::mutex> lock(mutex_);
        if (!again_ || stopping_) {
            running_ = false;
            again_ = false;
            idle_.notify_all();
            return;
        }
        again_ = false;
    }
}

void QuickRefreshWorker::Stop()
{
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        again_ = false;
        worker = std::move(thread_);
    }
    if (worker.joinable()) {
        worker.join();
    }
}

void QuickRefreshWorker::WaitIdle()
{
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return !running_; });
}
