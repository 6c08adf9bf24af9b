#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The panel's brightness in percent, one value whatever the power source.
//
// The device is the first of <root>/sys/class/backlight/* by its "type":
// "firmware", then "platform", then "raw". Percent = brightness over
// max_brightness, rounded to the nearest; a percent is written as the nearest
// raw value. The value goes straight into "brightness" when that file opens
// for writing, otherwise through logind (the caller's session,
// Session.SetBrightness("backlight", device, raw)), which is how an
// unprivileged desktop user may change it. The simulated machine has such a
// device under its root. Every exchange with logind ends within kBusTimeoutMs.
//
// Test hook: with NORVANE_TEST_HOOKS=1 and NORVANE_TEST_BACKLIGHT_VIA_LOGIND=1
// "brightness" is taken as not writable, so a test running as root reaches
// the logind path.
class Backlight {
public:
    static constexpr int kBusTimeoutMs = 2000;
    static constexpr const char* kSessionPath = "/org/freedesktop/login1/session/auto";

    // 0 or a system error code (kFileNotFound without a backlight device).
    static uint32_t GetPercent(int& percent);
    // percent 0 to 100 (others: kInvalidParameter); 0 or a system error code.
    static uint32_t SetPercent(int percent);

    // Per power source, as a scheme's AC and battery brightness: the panel
    // shows the value of the source the machine runs on (AC when it shows no
    // line power); the value of the other source is kept in
    // <root>/var/lib/norvane/power/brightness.json ({"ac": n, "dc": n}).
    // Reading the source in use reads the panel; the other reads its kept
    // value, or the panel's when none is kept.
    static uint32_t GetSourcePercent(bool ac, int& percent);
    // Keeps percent for the source and, when it is the source in use, sets the panel.
    static uint32_t SetSourcePercent(bool ac, int percent);
    static std::string SourceStorePath();

    // Why this thread's last failed call failed, for the caller's log; empty after a success.
    static std::wstring LastProblem();

    // The device directory in use (<root>/sys/class/backlight/<name>); empty without one.
    static std::string DevicePath();
    // The rounding both ways, for a device whose max_brightness is max (> 0).
    static int PercentOf(long long raw, long long max);
    static long long RawOf(int percent, long long max);
};

}  // namespace platform
