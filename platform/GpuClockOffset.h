#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The graphics clock offset of the GPU's performance-state table.
//
// Linux has no vendor-neutral, safe kernel interface for a clock offset
// (amdgpu's pp_od_clk_voltage and NVIDIA's tools are per vendor, per
// generation, and can make a machine unstable), so on an installed machine
// (root "/") the table reads as not editable and nothing is ever written to
// the hardware. A simulated machine keeps its table in
// <root>/run/norvane/gpu/pstates.json: {"editable", "maxOffsetKHz", "offsetKHz"}.
class GpuClockOffset {
public:
    struct Table {
        bool editable = false;
        int maxOffsetKHz = 0;  // the largest offset the graphics domain allows
        int offsetKHz = 0;
    };

    // 0 with the table; kFileNotFound when the machine has no table at all (no
    // GPU library to ask), another system error code when it cannot be read.
    static uint32_t Read(Table& table);
    // Sets the offset of the first performance state's graphics domain: 0,
    // kNotSupported (not editable), kInvalidParameter (beyond the maximum) or
    // the code of a failed write.
    static uint32_t SetOffset(int offsetKHz);

    static std::string SimulatedTablePath();
};

}  // namespace platform
