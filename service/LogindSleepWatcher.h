#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class QCoreApplication;

// logind's word on sleeps and session unlocks, from the system bus: the
// Manager's PrepareForSleep(false) after a resume, a Session's Unlock. Runs a
// Qt event loop on a thread of its own. A machine without a system bus or
// without logind (the simulated machine) simply has no such signals.
class LogindSleepWatcher {
public:
    LogindSleepWatcher(std::function<void()> onResume, std::function<void()> onUnlock);
    ~LogindSleepWatcher();
    LogindSleepWatcher(const LogindSleepWatcher&) = delete;
    LogindSleepWatcher& operator=(const LogindSleepWatcher&) = delete;

    // Connects to the system bus; true when the signals are subscribed.
    bool Start();
    void Stop();

private:
    void Run();

    std::function<void()> onResume_;
    std::function<void()> onUnlock_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool connected_ = false;
    QCoreApplication* app_ = nullptr;
};
