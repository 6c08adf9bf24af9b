/*
 * Coalesces refresh requests into EventHelper::RefreshClient calls on a worker thread that the
 * first Request starts. The pending_ and stopping_ flags under mutex_ drive it.
 */
#include "service/ClientRefresher.h"

#include "messaging/EventHelper.h"

#include <chrono>

namespace {

// Changes that come close together (a client switching several features) are
// merged into one refresh.
constexpr std::chrono::milliseconds kMerge{50};

}  // namespace

ClientRefresher::~ClientRefresher()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void ClientRefresher::Request()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = true;
        if (!worker_.joinable() && !stopping_) {
            worker_ = std::thread([this] { Run(); });
        }
    }
    changed_.notify_all();
}

void ClientRefresher::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_ || stopping_; });
        if (stopping_) {
            return;
        }
        // Holds 50 ms before refreshing, so requests that arrive meanwhile only set pending_
        // again. A request that arrives during RefreshClient, which runs without the lock, yields
        // one more cycle.
        changed_.wait_for(lock, kMerge, [this] { return stopping_; });
        if (stopping_) {
            return;
        }
        pending_ = false;
        lock.unlock();
        EventHelper::Instance().RefreshClient();
        lock.lock();
    }
}
