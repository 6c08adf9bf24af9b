#pragma once

#include "sim/firmware/MachineProfile.h"

#include <json/json.h>

#include <string>

// The panel's backlight of the simulated machine as the kernel shows it:
// <root>/sys/class/backlight/norvane_backlight/ with "type" (firmware),
// "max_brightness", "brightness" and "actual_brightness".
class BacklightDevice {
public:
    static constexpr const char* kName = "norvane_backlight";

    static std::string Dir();
    // Writes the device at the simulator's start; its brightness (the
    // profile's percent) only when the machine starts afresh or has none yet.
    static void Init(const MachineProfile& profile, bool fresh);
    // Sets the brightness to percent (0 to 100) as the kernel would show it; "" or the reason it failed.
    static std::string SetPercent(const MachineProfile& profile, int percent);
    // { "device": dir, "max": n, "brightness": n, "percent": n }.
    static Json::Value Show();
};
