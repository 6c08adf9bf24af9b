#pragma once

#include <cstdint>

namespace platform {

// The processors' load and the memory in use, as the kernel counts them:
// <root>/proc/stat and <root>/proc/meminfo (the real files on an installed
// machine; the simulated machine writes its own).
class SystemLoad {
public:
    // Percent of the time the processors were busy since the previous sample
    // (the first sample: since boot): 100 x (1 - (idle + iowait) delta / total
    // delta). -1 when proc/stat cannot be read or no time passed.
    int SampleCpuLoad();

    struct Memory {
        uint64_t totalBytes = 0;
        uint64_t availableBytes = 0;
    };
    // MemTotal and MemAvailable of proc/meminfo; false when either is missing.
    static bool ReadMemory(Memory& memory);

private:
    uint64_t lastIdle_ = 0;
    uint64_t lastTotal_ = 0;
};

}  // namespace platform
