#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The graphics card's live figures where its kernel driver publishes them
// under <root>/sys/class/drm/card<N>/device: amdgpu's gpu_busy_percent,
// pp_dpm_sclk and pp_dpm_mclk (the level marked "*"), mem_info_vram_total and
// mem_info_vram_used, and its hwmon temp1_input; i915's gt_act_freq_mhz. The
// first card with amdgpu, else the first with i915, is read. Other drivers
// (NVIDIA's among them) publish nothing we can read: every figure stays 0.
class GpuStatus {
public:
    struct Figures {
        bool found = false;
        int temperature = 0;      // degrees Celsius
        int load = 0;             // percent
        int clockMHz = 0;
        int memoryClockMHz = 0;
        uint64_t vramTotalKB = 0;
        uint64_t vramUsedKB = 0;
    };
    static Figures Read();

    // The current level of a pp_dpm_* text ("1: 1200Mhz *"), in MHz; 0 when none is marked.
    static int CurrentLevelMHz(const std::string& text);
};

}  // namespace platform
