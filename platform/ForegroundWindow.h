#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The window that has the user's input. A simulated machine keeps its id in
// <root>/run/norvane/desktop/foreground (decimal); without that directory the X
// server is asked, when one is present.
class ForegroundWindow {
public:
    // Returns 0 with the window (0 for none), or a system error code.
    static uint32_t Get(uintptr_t& window);
    // Makes window the foreground window and raises it; returns 0 or a system error code.
    static uint32_t Set(uintptr_t window);

    static std::string SimulatedFile();
};

}  // namespace platform
