// The refresh worker: one pass at a time, and a pass asked for while one runs
// is not lost.
#include "ui/quickmenu/QuickRefreshWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <condition_variable>
#include <mutex>

TEST(QuickRefreshWorkerTest, RequestsDuringAPassMakeExactlyOneMorePassWithTheLatestWork)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    int started = 0;
    std::atomic<int> running{0};
    std::atomic<int> overlap{0};
    std::vector<int> done;

    QuickRefreshWorker worker;
    auto pass = [&](int id) {
        return [&, id](const QuickRefreshWorker::Stopping&) {
            if (running.fetch_add(1) != 0) {
                overlap.fetch_add(1);
            }
            std::unique_lock<std::mutex> lock(mutex);
            ++started;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            done.push_back(id);
            running.fetch_sub(1);
        };
    };
    worker.Request(pass(1));
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return started == 1; });
    }
    // Three requests while the first pass runs: one more pass, with the newest work.
    worker.Request(pass(2));
    worker.Request(pass(3));
    worker.Request(pass(4));
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    changed.notify_all();
    worker.WaitIdle();
    EXPECT_EQ(done, (std::vector<int>{1, 4}));
    EXPECT_EQ(overlap.load(), 0);

    // Idle again: a new request runs at once; after Stop nothing runs.
    worker.Request(pass(5));
    worker.WaitIdle();
    worker.Stop();
    worker.Request(pass(6));
    EXPECT_EQ(done, (std::vector<int>{1, 4, 5}));
}

// A pass is a row of service calls that can each wait a minute for a hung
// service: Stop never waits for the step in progress, the pass ends at its next
// step, and a worker destroyed meanwhile leaves the step to finish on its own.
TEST(QuickRefreshWorkerTest, StopNeverWaitsForTheStepInProgressAndThePassEndsBeforeItsNextStep)
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        bool inStep = false;
        bool release = false;
        int steps = 0;
        bool ended = false;
    };
    auto shared = std::make_shared<Shared>();
    auto worker = std::make_unique<QuickRefreshWorker>();
    worker->Request([shared](const QuickRefreshWorker::Stopping& stopping) {
        for (int step = 0; step < 5 && !stopping(); ++step) {
            std::unique_lock<std::mutex> lock(shared->mutex);
            ++shared->steps;
            shared->inStep = true;
            shared->changed.notify_all();
            shared->changed.wait(lock, [&] { return shared->release; });  // the hung service call
        }
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->ended = true;
        shared->changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(shared->mutex);
        shared->changed.wait(lock, [&] { return shared->inStep; });
    }
    const auto start = std::chrono::steady_clock::now();
    worker->Stop();
    EXPECT_FALSE(worker->WaitIdle(std::chrono::milliseconds(0)));
    int ran = 0;
    worker->Request([&ran](const QuickRefreshWorker::Stopping&) { ++ran; });  // refused once stopped
    worker.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));

    // The step's call returns: the pass ends without a second step.
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->release = true;
    }
    shared->changed.notify_all();
    std::unique_lock<std::mutex> lock(shared->mutex);
    ASSERT_TRUE(shared->changed.wait_for(lock, std::chrono::seconds(10), [&] { return shared->ended; }));
    EXPECT_EQ(shared->steps, 1);
    EXPECT_EQ(ran, 0);
}
