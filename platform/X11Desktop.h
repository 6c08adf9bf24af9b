#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/MonitorList.h"

namespace platform {

// The X server of DISPLAY: monitors through XRandR, the work area from the
// window manager's _NET_WORKAREA, and the active window through _NET_ACTIVE_WINDOW.
// Every call opens and closes its own connection. Without a display, or in a
// build without X11, the calls answer kNotSupported.
class X11Desktop {
public:
    static bool Available();
    static uint32_t Monitors(std::vector<MonitorInfo>& out);
    // The active top-level window (0 when none); returns 0 or a system error code.
    static uint32_t ActiveWindow(uintptr_t& window);
    // Asks the window manager to activate window and raises it.
    static uint32_t Activate(uintptr_t window);
    // The title of a window on a caller's own connection (an Xlib Display*):
    // _NET_WM_NAME, else WM_NAME; empty when it has none.
    static std::string WindowTitle(void* display, unsigned long window);
};

}  // namespace platform
