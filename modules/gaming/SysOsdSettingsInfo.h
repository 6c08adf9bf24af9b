#pragma once

#include <array>

// The game overlay's settings: an integer (its position), five on/off flags
// (frame rate, CPU, GPU, memory, fans), then three integers (transparency in
// percent, size, colour). Stored as comma-separated decimal text.
struct SysOsdSettingsInfo {
    static constexpr int kCount = 9;
    static constexpr std::array<int, kCount> kDefaults = {0, 1, 1, 1, 1, 1, 50, 2, 0};
    std::array<int, kCount> values = kDefaults;
};
