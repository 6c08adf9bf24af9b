/*
 * Reads processor and memory figures from the kernel's proc text files. SampleCpuLoad keeps the
 * previous totals in lastTotal_ and lastIdle_, so each instance measures the time between its own
 * calls. ReadMemory keeps no state.
 */
#include "platform/SystemLoad.h"

#include "platform/KernelFile.h"

#include <sstream>
#include <string>

namespace platform {

int SystemLoad::SampleCpuLoad()
{
    std::string text;
    if (!KernelFile::ReadText("/proc/stat", text)) {
        return -1;
    }
    std::istringstream in(text);
    std::string label;
    in >> label;
    // Only the first line is read, the aggregate of all processors.
    if (label != "cpu") {
        return -1;
    }
    // user nice system idle iowait irq softirq steal (guest times are inside user and nice)
    uint64_t v[8] = {};
    for (uint64_t& x : v) {
        if (!(in >> x)) {
            return -1;
        }
    }
    const uint64_t idle = v[3] + v[4];
    uint64_t total = 0;
    for (uint64_t x : v) {
        total += x;
    }
    if (total < lastTotal_ || idle < lastIdle_) {
        // The counters went back (a new boot of a simulated machine): start over.
        lastTotal_ = 0;
        lastIdle_ = 0;
    }
    // Example: from total 1000 and idle 800 to total 1200 and idle 850, the deltas are 200 and 50,
    // so the load is 150 * 100 / 200 = 75, with integer division truncating.
    const uint64_t totalDelta = total - lastTotal_;
    const uint64_t idleDelta = idle - lastIdle_;
    lastTotal_ = total;
    lastIdle_ = idle;
    if (totalDelta == 0 || idleDelta > totalDelta) {
        return -1;
    }
    return static_cast<int>((totalDelta - idleDelta) * 100 / totalDelta);
}

bool SystemLoad::ReadMemory(Memory& memory)
{
    std::string text;
    if (!KernelFile::ReadText("/proc/meminfo", text)) {
        return false;
    }
    std::istringstream in(text);
    std::string line;
    bool total = false;
    bool available = false;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        uint64_t kb = 0;
        if (!(fields >> name >> kb)) {
            continue;
        }
        if (name == "MemTotal:") {
            // The file counts in kB. The fields of memory may already have been written even when
            // the function returns false.
            memory.totalBytes = kb * 1024;
            total = true;
        } else if (name == "MemAvailable:") {
            memory.availableBytes = kb * 1024;
            available = true;
        }
    }
    return total && available && memory.availableBytes <= memory.totalBytes;
}

}  // namespace platform
