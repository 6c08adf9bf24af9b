/*
 * Lists the desktop's monitors, preferring the simulated monitor file whenever it can be opened
 * and otherwise asking the X server; with neither, the list is empty and the call succeeds.
 */
#include "platform/MonitorList.h"

#include "platform/MachinePaths.h"
#include "platform/SystemError.h"
#include "platform/X11Desktop.h"

#include <cerrno>
#include <fstream>
#include <sstream>

namespace platform {

std::string MonitorList::SimulatedFile() { return MachinePaths::Resolve("/run/norvane/desktop/monitors"); }

uint32_t MonitorList::Enumerate(std::vector<MonitorInfo>& out)
{
    out.clear();
    std::ifstream in(SimulatedFile());
    if (!in) {
        if (X11Desktop::Available()) {
            return X11Desktop::Monitors(out);
        }
        return SystemError::kSuccess;  // no desktop: no monitors
    }
    std::string line;
    uintptr_t number = 0;
    while (std::getline(in, line)) {
        auto hash = line.find('#');
        // Everything from '#' on is dropped, so a line may end in a comment or be one.
        if (hash != std::string::npos) {
            line.resize(hash);
        }
        std::istringstream fields(line);
        MonitorInfo m;
        if (!(fields >> m.deviceName)) {
            continue;  // blank line
        }
        ScreenRect& r = m.monitor;
        ScreenRect& w = m.work;
        if (!(fields >> r.left >> r.top >> r.right >> r.bottom >> w.left >> w.top >> w.right >> w.bottom)) {
            continue;  // a damaged line describes no monitor
        }
        std::string flag;
        // Only a tenth word "primary" marks the primary monitor; any other word, and any words
        // after it, are ignored.
        if (fields >> flag && flag == "primary") {
            m.flags |= MonitorInfo::kPrimary;
        }
        // Handles count accepted monitors from 1, so blank and damaged lines take no number: a
        // comment line followed by two monitors gives handles 1 and 2.
        m.handle = ++number;
        out.push_back(std::move(m));
    }
    return SystemError::kSuccess;
}

}  // namespace platform
