#pragma once

#include <optional>

// The display scale factor s = floor(dpi / 96 * 10) / 10, at most 1.5; 1.0
// without a screen. Every pixel size of a window is a base size times s.
class DisplayScale {
public:
    static float FromDpi(std::optional<int> horizontalDpi);

    // The process-wide value, written once during start-up.
    static float Get();
    static void Set(float scale);
};
