#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A rectangle in desktop pixels; right and bottom are exclusive.
struct ScreenRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const ScreenRect&) const = default;
};

// One monitor as the desktop reports it.
struct MonitorInfo {
    static constexpr uint32_t kPrimary = 1;  // flag bit of the primary monitor

    uintptr_t handle = 0;  // stable for one enumeration: the output id, or the line number
    ScreenRect monitor;
    ScreenRect work;       // the monitor minus panels and docks
    uint32_t flags = 0;
    std::string deviceName;

    bool IsPrimary() const { return (flags & kPrimary) != 0; }
};

// The monitors of the desktop, in the desktop's order. A simulated machine
// describes them in <root>/run/norvane/desktop/monitors, one per line:
//   NAME LEFT TOP RIGHT BOTTOM WORKLEFT WORKTOP WORKRIGHT WORKBOTTOM [primary]
// ('#' starts a comment). Without that file the X server of DISPLAY is asked
// (XRandR outputs, work area from _NET_WORKAREA), when one is present.
class MonitorList {
public:
    // Returns 0 with the list (possibly empty), or a system error code.
    static uint32_t Enumerate(std::vector<MonitorInfo>& out);

    // Path of the simulated monitor file.
    static std::string SimulatedFile();
};

}  // namespace platform
