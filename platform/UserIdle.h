#pragma once

#include <cstdint>
#include <string>

namespace platform {

// How long the console user has not touched keyboard or pointer.
// Installed machine (root "/"): the MIT-SCREEN-SAVER extension's idle time
// (XScreenSaverQueryInfo) on the X display of the console session
// (SessionUser), opened with that user's X authority; a session without an X
// display (Wayland) falls back to logind's idle hint of the session
// (IdleHint, IdleSinceHintMonotonic) on the system bus, which is coarse: the
// desktop sets it only after an idle delay of its own, so until then the
// idle time reads 0. Simulated machine: the monotonic time of the last input
// in milliseconds, in <root>/run/norvane/desktop/last_input.
class UserIdle {
public:
    // Milliseconds since the last input; returns 0 or a system error code
    // (kNotReady without a console session or idle source).
    static uint32_t IdleMilliseconds(uint64_t& idleMs);

    // CLOCK_MONOTONIC in milliseconds (the clock of last_input).
    static uint64_t MonotonicMilliseconds();
    // <root>/run/norvane/desktop/last_input.
    static std::string SimulatedInputPath();
    // Records an input of the simulated desktop idleMs ago; returns 0 or a system error code.
    static uint32_t RecordSimulatedInput(uint64_t idleMs);

    // The two real sources, for tests: the X server of display (":1") opened
    // as the console user would, and logind's session (by id) on the system bus.
    static uint32_t X11IdleMilliseconds(const std::string& display, const std::string& authorityFile,
                                        uint64_t& idleMs);
    static uint32_t LogindIdleMilliseconds(const std::string& sessionId, uint64_t& idleMs);
};

}  // namespace platform
