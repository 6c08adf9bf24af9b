#pragma once

#include "platform/MonitorList.h"

#include <vector>

// A monitor: handle, monitor rectangle, work-area rectangle, flags with the
// primary bit, device name.
using MonitorEntry = platform::MonitorInfo;
using MonitorRect = platform::ScreenRect;

// The process-wide monitor list in the desktop's order, enumerated when found
// empty. It is not refreshed by itself: a window that follows display changes
// clears it (GetMonitors().clear()) and calls GetMonitors again. User-interface
// thread only.
std::vector<MonitorEntry>& GetMonitors();

// Work area of the last monitor whose rectangle contains the point; else the
// primary monitor's; an empty rectangle without monitors.
MonitorRect GetWorkAreaAt(int x, int y);
