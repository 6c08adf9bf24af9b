#pragma once

#include "service/ServiceEventQueue.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

// Watches the machine for the service events:
// - the power source, from the line-power supplies under
//   <root>/sys/class/power_supply ("Mains" or "USB" type, or a supply with
//   "online" and no battery "capacity", as the simulated machine's AC):
//   OnACDCChange(true on AC) when it changes;
// - the display, from the connected connectors under <root>/sys/class/drm
//   ("status" "connected", "dpms" "On"): OnMonitor(true when on) when it changes;
// - a resume from sleep, seen as the boot-time clock running ahead of the
//   monotonic clock (the latter stops while the machine sleeps): OnServiceResume
//   and then OnServiceRefresh, unless logind reports sleeps (UseSleepSignal);
// - the refresh tick (every hour) and the notice tick (every day).
// Sysfs files cannot be watched for changes, so they are read once a second.
class MachineStateWatcher {
public:
    struct Periods {
        std::chrono::milliseconds poll{1000};
        std::chrono::milliseconds refresh{std::chrono::hours(1)};
        std::chrono::milliseconds notice{std::chrono::hours(24)};
    };

    MachineStateWatcher(ServiceEventQueue& events, Periods periods);
    ~MachineStateWatcher();
    MachineStateWatcher(const MachineStateWatcher&) = delete;
    MachineStateWatcher& operator=(const MachineStateWatcher&) = delete;

    void Start();
    void Stop();
    // Resumes come from the sleep signal; the clock comparison stands down.
    void UseSleepSignal(bool on);

    // true on AC, false on battery, nullopt when the machine shows no line power supply.
    static std::optional<bool> ReadAcPower();
    // true when a connected display is on, nullopt when none is connected.
    static std::optional<bool> ReadDisplayOn();

private:
    void Run();

    ServiceEventQueue& events_;
    const Periods periods_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool sleepSignal_ = false;
    std::thread worker_;
};
