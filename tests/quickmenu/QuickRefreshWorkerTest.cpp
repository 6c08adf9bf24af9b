// The refresh worker: one pass at a time, and a pass asked for while one runs
// is not lost.
#include "ui/quickmenu/QuickRefreshWorker.h"

#include <gtest/gtest.h>

#include <atomic>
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
        return [&, id] {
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
