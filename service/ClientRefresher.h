#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

// After the service carried out a change (a setter) for any client, the open
// settings windows and quick menus of the console user read their views
// again ("Refresh" to their receivers, EventHelper::RefreshClient), so a
// change made by norvanectl, a script or another program shows in them. The
// refresh runs on a thread of its own and requests that come while one is
// pending are merged, so a burst of changes costs one refresh and no client
// ever waits for a window.
class ClientRefresher {
public:
    ClientRefresher() = default;
    ~ClientRefresher();
    ClientRefresher(const ClientRefresher&) = delete;
    ClientRefresher& operator=(const ClientRefresher&) = delete;

    void Request();

private:
    void Run();

    std::mutex mutex_;
    std::condition_variable changed_;
    bool pending_ = false;
    bool stopping_ = false;
    std::thread worker_;
};
