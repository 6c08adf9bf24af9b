#pragma once

#include <string>

namespace platform {

// Whether the machine is folded into tablet mode. A simulated machine writes
// "0" or "1" into <root>/run/norvane/desktop/tablet_mode; an installed machine
// answers through the SW_TABLET_MODE switch of its input devices.
class TabletMode {
public:
    static constexpr int kMouse = 0;
    static constexpr int kTablet = 1;
    static constexpr int kUnknown = 255;

    // kMouse, kTablet, or kUnknown when no source can tell.
    static int Query();

    static std::string SimulatedFile();
};

}  // namespace platform
