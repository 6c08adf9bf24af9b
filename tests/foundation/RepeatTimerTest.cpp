/*
 * Drives RepeatTimer through its worker thread: each test gives StartMilliseconds or Start an
 * action and a period, then uses RunCounter to block, with a five-second bound, until enough runs
 * happen before checking counts, elapsed time or logged errors. LogCapture gathers log lines so a
 * test can match an exact error text.
 */
#include "foundation/RepeatTimer.h"
#include "tests/foundation/SysUtilTestUtil.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <gtest/gtest.h>
#include <mutex>

using namespace sysutiltest;
using Clock = std::chrono::steady_clock;

namespace {

// Counts action runs and lets the test wait for a number of them.
class RunCounter {
public:
    void Hit()
    {
        {
            // The count changes under the lock and the notify comes after the lock is released, so
            // a woken WaitFor can take the mutex at once and see the new count.
            std::lock_guard<std::mutex> lock(mutex_);
            ++count_;
        }
        cv_.notify_all();
    }
    bool WaitFor(int n, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is checked before waiting and after each wakeup, so runs that happened
        // earlier still count and spurious wakeups are ignored; false means the timeout passed
        // with fewer than n runs.
        return cv_.wait_for(lock, timeout, [&] { return count_ >= n; });
    }
    int Count()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return count_;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

}  // namespace

TEST(RepeatTimerTest, ActionThatStopsItsTimerRunsExactlyOnceAfterThePeriod)
{
    RunCounter runs;
    const auto start = Clock::now();
    Clock::duration firstRunAfter{};
    {
        RepeatTimer timer;
        ASSERT_TRUE(timer.StartMilliseconds(
            [&] {
                // Written on the worker thread and read only after the timer's destruction has
                // waited for that worker.
                firstRunAfter = Clock::now() - start;
                timer.Stop();
                runs.Hit();
            },
            300));
        ASSERT_TRUE(runs.WaitFor(1, std::chrono::seconds(5)));
    }  // destruction waits for the worker: no later run can slip in
    EXPECT_EQ(runs.Count(), 1);
    // The first run comes no earlier than one full period after Start was called.
    EXPECT_GE(firstRunAfter, std::chrono::milliseconds(300));
}

TEST(RepeatTimerTest, RepeatsUntilStoppedAndStopWakesTheWorkerAtOnce)
{
    RunCounter runs;
    auto timer = std::make_unique<RepeatTimer>();
    ASSERT_TRUE(timer->StartMilliseconds([&] { runs.Hit(); }, 20));
    ASSERT_TRUE(runs.WaitFor(3, std::chrono::seconds(5)));
    // A ten-second period: stopping must not wait for the period or a full step.
    ASSERT_TRUE(timer->Start([&] { runs.Hit(); }, 10));
    const int before = runs.Count();
    const auto stopAt = Clock::now();
    timer->Stop();
    timer.reset();  // waits for the worker
    EXPECT_LT(Clock::now() - stopAt, std::chrono::milliseconds(RepeatTimer::kStepMilliseconds));
    EXPECT_EQ(runs.Count(), before);
}

TEST(RepeatTimerTest, PeriodZeroDoesNotSpin)
{
    RunCounter runs;
    RepeatTimer timer;
    const auto start = Clock::now();
    ASSERT_TRUE(timer.Start([&] { runs.Hit(); }, 0));
    ASSERT_TRUE(runs.WaitFor(3, std::chrono::seconds(5)));
    timer.Stop();
    // Three runs take at least three steps.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(3 * RepeatTimer::kStepMilliseconds - 10));
}

TEST(RepeatTimerTest, StartFromItsOwnWorkerFailsClearly)
{
    LogCapture log;
    RepeatTimer timer;
    std::promise<bool> restarted;
    ASSERT_TRUE(timer.StartMilliseconds(
        [&] {
            timer.Stop();
            // Stop and then Start run from inside the action, on the worker thread; the promise
            // carries Start's result back to the test thread.
            restarted.set_value(timer.StartMilliseconds([] {}, 10));
        },
        10));
    auto result = restarted.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_FALSE(result.get());
    EXPECT_TRUE(log.Has(L"[ERR]RepeatTimer::Start - called from the timer's own worker thread"));
}

TEST(RepeatTimerTest, DestroyedFromItsOwnWorkerEndsWithoutJoiningItself)
{
    LogCapture log;
    // Made with new so the action can delete it; the test never deletes it itself.
    auto* timer = new RepeatTimer();
    std::promise<void> destroyed;
    ASSERT_TRUE(timer->StartMilliseconds(
        [&] {
            delete timer;
            destroyed.set_value();
        },
        10));
    auto done = destroyed.get_future();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(log.Has(L"[ERR]RepeatTimer::~RepeatTimer - destroyed from its own worker thread"));
}

TEST(RepeatTimerTest, StartReplacesARunningWorker)
{
    RunCounter first;
    RunCounter second;
    RepeatTimer timer;
    ASSERT_TRUE(timer.StartMilliseconds([&] { first.Hit(); }, 10));
    ASSERT_TRUE(first.WaitFor(1, std::chrono::seconds(5)));
    ASSERT_TRUE(timer.StartMilliseconds([&] { second.Hit(); }, 10));
    const int firstRuns = first.Count();  // the first worker has ended when Start returns
    ASSERT_TRUE(second.WaitFor(2, std::chrono::seconds(5)));
    // The replaced worker's action never runs again once the second worker is going.
    EXPECT_EQ(first.Count(), firstRuns);
    EXPECT_TRUE(timer.IsRunning());
}
