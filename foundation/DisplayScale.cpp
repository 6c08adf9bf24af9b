/*
 * Derives a scale in whole tenths from a dpi and holds one process-wide factor, which stays 1.0
 * until Set.
 */
#include "foundation/DisplayScale.h"

#include <atomic>

namespace {
std::atomic<float> g_scale{1.0f};
}

float DisplayScale::FromDpi(std::optional<int> horizontalDpi)
{
    if (!horizontalDpi || *horizontalDpi <= 0) {
        return 1.0f;
    }
    // Integer steps of 0.1 avoid the float rounding of dpi / 96 * 10.
    const int tenths = (*horizontalDpi * 10) / 96;
    if (tenths >= 15) {
        return 1.5f;
    }
    return static_cast<float>(tenths) / 10.0f;
}

float DisplayScale::Get() { return g_scale.load(std::memory_order_relaxed); }

void DisplayScale::Set(float scale) { g_scale.store(scale, std::memory_order_relaxed); }
