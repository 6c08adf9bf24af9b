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
    // The machine changes its power source (toAc; called before it does): as the
    // operating system does with a scheme's AC and battery brightness, the
    // panel's value is kept for the source left and the new source's is shown.
    static std::string SwitchSource(const MachineProfile& profile, bool toAc);
    // { "device": dir, "max": n, "brightness": n, "percent": n }.
    static Json::Value Show();
};
