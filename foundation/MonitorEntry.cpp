/*
 * Keeps a lazily enumerated monitor list and picks the work area for a screen point from it.
 */
#include "foundation/MonitorEntry.h"

#include "foundation/Logger.h"
#include "platform/SystemError.h"

std::vector<MonitorEntry>& GetMonitors()
{
    // Filled on first use and refilled only by the user-interface thread.
    static std::vector<MonitorEntry> monitors;
    // A list left empty, including after a failed enumeration, is enumerated again on the next
    // call.
    if (monitors.empty()) {
        const uint32_t err = platform::MonitorList::Enumerate(monitors);
        if (err != platform::SystemError::kSuccess) {
            LogErrorErr(L"GetMonitors EnumDisplayMonitors Fail", err);
        }
    }
    return monitors;
}

MonitorRect GetWorkAreaAt(int x, int y)
{
    const auto& monitors = GetMonitors();
    const MonitorEntry* hit = nullptr;
    const MonitorEntry* primary = nullptr;
    for (const auto& m : monitors) {
        if (m.monitor.Contains(x, y)) {
            hit = &m;  // the last one that contains the point
        }
        if (primary == nullptr && m.IsPrimary()) {
            primary = &m;
        }
    }
    // A point on no monitor, such as one in a gap between screens, gets the primary monitor's work
    // area.
    if (hit != nullptr) {
        return hit->work;
    }
    if (primary != nullptr) {
        return primary->work;
    }
    return MonitorRect{};
}
