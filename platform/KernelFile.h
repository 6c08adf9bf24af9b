#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Reads the small text files the kernel publishes (procfs, sysfs) under the
// machine root. Their size is not known beforehand (procfs says 0), so they
// are read to their end, up to a limit; links are followed (sysfs is made of
// them), but only a regular file is read, never a FIFO or a device.
class KernelFile {
public:
    static constexpr size_t kLimit = 1 << 20;

    // path is a path on the machine ("/proc/stat"), or an absolute path under
    // the root already when resolved is true.
    static bool ReadText(const std::string& path, std::string& text, bool resolved = false);
    // The first line's decimal (or "0x" hexadecimal) number.
    static bool ReadNumber(const std::string& path, int64_t& value, bool resolved = false);
    // The first line without its line feed.
    static bool ReadLine(const std::string& path, std::string& line, bool resolved = false);
};

}  // namespace platform
