/*
 * Tests DelegatedRegistryEvent, which watches one registry key directory. On its own thread it
 * calls a callback with the given context and that directory for each change, until the callback
 * answers false or Stop is called. The fixture creates the key, writes values to make changes, and
 * counts callbacks under a mutex so tests can wait for a number of them.
 */
#include "foundation/DelegatedRegistryEvent.h"
#include "platform/RegistryStore.h"
#include "platform/SystemError.h"
#include "tests/support/TestMachineRoot.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

using platform::RegistryStore;
using platform::SystemError;

namespace {

// Bound of every wait here, so a timeout becomes a failed assertion, not a hang.
constexpr auto kTimeout = std::chrono::seconds(10);

// A key of the test's own hive and a counter of callbacks the test can wait on.
class WatchFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // CreateKey fills keyDir_ with the key's directory, which every Start below watches.
        ASSERT_EQ(RegistryStore::CreateKey(platform::RegistryHive::CurrentUser, getuid(), L"Software\\Watched",
                                           keyDir_),
                  SystemError::kSuccess);
    }

    // Each write of Enabled is a change the watch is expected to report.
    void Write(uint32_t number)
    {
        RegistryStore::Value value;
        value.type = RegistryStore::ValueType::Dword;
        value.number = number;
        ASSERT_EQ(RegistryStore::SetValue(keyDir_, L"Enabled", value), SystemError::kSuccess);
    }

    void Hit()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++calls_;
        }
        // Waiters are woken after the lock is released, so they can take it at once.
        changed_.notify_all();
    }
    bool WaitCalls(int n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // False when fewer than n callbacks arrived within the timeout.
        return changed_.wait_for(lock, kTimeout, [&] { return calls_ >= n; });
    }
    int Calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    static bool WaitUntil(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        // The condition is checked before the deadline, so one that is already true returns at
        // once.
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::yield();
        }
        return true;
    }

    testsupport::TestMachineRoot root_;
    std::string keyDir_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int calls_ = 0;
};

}  // namespace

TEST_F(WatchFixture, EveryChangeCallsBackWithContextAndKeyUntilTheCallbackAnswersFalse)
{
    DelegatedRegistryEvent watch;
    int context = 0;
    ASSERT_EQ(watch.Start(
                  [&](void* ctx, const std::string& key) {
                      EXPECT_EQ(ctx, &context);
                      EXPECT_EQ(key, keyDir_);
                      Hit();
                      // On the first call Calls is 1, so the callback answers true and the watch
                      // goes on. On the second call it is 2, so the answer is false and the thread
                      // ends.
                      return Calls() < 2;
                  },
                  keyDir_, &context),
              SystemError::kSuccess);
    Write(1);
    ASSERT_TRUE(WaitCalls(1));
    Write(0);
    ASSERT_TRUE(WaitCalls(2));
    // The second callback answered false: the thread ends and nothing more is called.
    ASSERT_TRUE(WaitUntil([&] { return !watch.IsWatching(); }));
    // Written after the thread ended, this change must not add a call.
    Write(1);
    watch.Stop();
    EXPECT_EQ(Calls(), 2);
}

TEST_F(WatchFixture, StopWhileWaitingEndsTheThreadBeforeItReturnsAndLaterChangesCallNothing)
{
    DelegatedRegistryEvent watch;
    ASSERT_EQ(watch.Start([&](void*, const std::string&) { Hit(); return true; }, keyDir_, nullptr),
              SystemError::kSuccess);
    EXPECT_TRUE(watch.IsWatching());
    watch.Stop();
    // Stop has ended the thread by the time it returns. No write happened before it, so the count
    // is 0.
    EXPECT_FALSE(watch.IsWatching());
    Write(5);
    EXPECT_EQ(Calls(), 0);
}

TEST_F(WatchFixture, StopFromTheCallbackEndsTheLoopAndTheWatchCanBeStartedAgain)
{
    DelegatedRegistryEvent watch;
    ASSERT_EQ(watch.Start(
                  [&](void*, const std::string&) {
                      watch.Stop();  // on the watcher thread: must neither wait for itself nor close the key
                      Hit();
                      return true;
                  },
                  keyDir_, nullptr),
              SystemError::kSuccess);
    Write(1);
    ASSERT_TRUE(WaitCalls(1));
    // Stop from the callback ends the loop although the callback answers true.
    ASSERT_TRUE(WaitUntil([&] { return !watch.IsWatching(); }));
    Write(2);
    EXPECT_EQ(Calls(), 1);

    // The ended thread is joined by the new start, not overwritten.
    std::atomic<int> second {0};
    // Start on the same object after the old thread ended must succeed.
    ASSERT_EQ(watch.Start([&](void*, const std::string&) { ++second; Hit(); return true; }, keyDir_, nullptr),
              SystemError::kSuccess);
    Write(3);
    ASSERT_TRUE(WaitCalls(2));
    // One write may come as more than one change; what counts is that the new watch hears it.
    EXPECT_GE(second.load(), 1);
}

TEST_F(WatchFixture, StopDuringABurstOfWritesDeliversNothingAfterItReturns)
{
    DelegatedRegistryEvent watch;
    std::atomic<bool> stopped {false};
    std::atomic<int> late {0};
    ASSERT_EQ(watch.Start(
                  [&](void*, const std::string&) {
                      if (stopped.load()) {
                          ++late;
                      }
                      Hit();
                      return true;
                  },
                  keyDir_, nullptr),
              SystemError::kSuccess);
    std::atomic<bool> writing {true};
    std::atomic<int> writes {0};
    std::thread writer([&] {
        // Writes without pause until told to stop, so changes keep arriving around the Stop.
        for (uint32_t i = 0; writing.load(); ++i) {
            RegistryStore::Value value;
            value.type = RegistryStore::ValueType::Dword;
            value.number = i;
            RegistryStore::SetValue(keyDir_, L"Enabled", value);
            ++writes;
        }
    });
    // Three callbacks come first, so the watch is known to be delivering when it is stopped.
    ASSERT_TRUE(WaitCalls(3));
    watch.Stop();
    // Set only after Stop returns, so any callback that sees it came after Stop and counts as
    // late.
    stopped.store(true);
    const int atStop = Calls();
    // The writes go on; the stopped watch hears none of them.
    const int writesAtStop = writes.load();
    // At least 100 more writes after the stop give the stopped watch every chance to call.
    ASSERT_TRUE(WaitUntil([&] { return writes.load() >= writesAtStop + 100; }));
    writing.store(false);
    writer.join();
    EXPECT_EQ(late.load(), 0);
    EXPECT_EQ(Calls(), atStop);
}

TEST_F(WatchFixture, StartRefusesASecondWatchAndAKeyThatIsGone)
{
    DelegatedRegistryEvent watch;
    ASSERT_EQ(watch.Start([](void*, const std::string&) { return true; }, keyDir_, nullptr), SystemError::kSuccess);
    // A running watch refuses a second Start with kBusy.
    EXPECT_EQ(watch.Start([](void*, const std::string&) { return true; }, keyDir_, nullptr), SystemError::kBusy);
    watch.Stop();

    DelegatedRegistryEvent missing;
    // A directory that does not exist is refused and leaves nothing watching.
    EXPECT_NE(missing.Start([](void*, const std::string&) { return true; }, keyDir_ + "/Gone", nullptr),
              SystemError::kSuccess);
    EXPECT_FALSE(missing.IsWatching());
}
