#pragma once

#include "platform/DBusClient.h"

#include <functional>

// logind's word on sleeps and session unlocks, from the system bus: the
// Manager's PrepareForSleep(false) after a resume, a Session's Unlock. The
// signals arrive on the D-Bus client's thread. A machine without a system bus
// or without logind (the simulated machine) simply has no such signals.
class LogindSleepWatcher {
public:
    LogindSleepWatcher(std::function<void()> onResume, std::function<void()> onUnlock);
    ~LogindSleepWatcher();
    LogindSleepWatcher(const LogindSleepWatcher&) = delete;
    LogindSleepWatcher& operator=(const LogindSleepWatcher&) = delete;

    // Connects to the system bus (waiting at most a few seconds for it); true
    // when the signals are subscribed.
    bool Start();
    void Stop();

private:
    void OnPrepareForSleep(platform::DBusSignal& signal);
    void OnUnlock();

    std::function<void()> onResume_;
    std::function<void()> onUnlock_;
    platform::DBusClient bus_;
};
