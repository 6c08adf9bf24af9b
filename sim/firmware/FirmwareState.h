#pragma once

#include "sim/firmware/MachineProfile.h"

#include <json/json.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// The simulated firmware's non-volatile state, kept like an embedded
// controller's settings: it survives a restart of the simulator. Saved as
// <root>/var/lib/norvane/firmware/state.json after every change:
//   { "profile": name, "power": { "ac", "batteryPercent", "batteryTemperature" },
//     "enabled": { "<code>": true }, "features": { ... }, "events": [ ... ], "eventSeq": n }
// The power values are mirrored into <root>/sys/class/power_supply (AC/type,
// AC/online, BAT0/type, BAT0/capacity, BAT0/temp in tenths of a degree,
// BAT0/status) and <root>/sys/power/mem_sleep ("[s2idle]" selected on a
// modern-standby machine) as the kernel shows them, for the processes that
// read the power source. The profile's enclosure type goes to
// <root>/sys/class/dmi/id/chassis_type. A fresh start also seeds the power
// scheme store (SchemeStore) and the panel's brightness (BacklightDevice).
class FirmwareState {
public:
    static constexpr int kMaxEvents = 64;
    // A change may queue firmware events under this member (an array of
    // codes); Update raises them, in order, once the change is made.
    static constexpr const char* kRaise = "raise";

    static std::string StatePath();
    static std::string PowerSupplyDir();
    static std::string EventsPath();
    // Name of the profile the saved state belongs to; empty when there is none.
    static std::string SavedProfileName();

    // Takes the saved state when it belongs to profile, else starts afresh
    // from the profile's values. Writes the power files either way.
    void Init(const MachineProfile& profile);

    Json::Value Snapshot() const;
    // Runs change under the state lock; saves and mirrors when the state changed.
    void Update(const std::function<void(Json::Value&)>& change);

    bool IsEnabled(uint8_t code) const;
    // Appends a firmware event (also to the events file, one JSON line each).
    Json::Value RaiseEvent(uint32_t code, uint32_t data);

private:
    Json::Value AppendEventLocked(uint32_t code, uint32_t data);
    static void WriteEventLine(const Json::Value& event);
    void SaveLocked();
    void MirrorPowerLocked();

    mutable std::mutex mutex_;
    Json::Value state_;
};
