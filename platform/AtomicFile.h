#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Whole-file reads and crash-safe replacement: the new content is written to a
// temporary file in the same directory, flushed, and renamed over the target,
// so a reader sees either the old or the new file, never a part of one.
class AtomicFile {
public:
    // Reads the whole file; returns 0, or a system error code (kFileNotFound when absent).
    static uint32_t ReadAll(const std::string& path, std::vector<uint8_t>& out);
    // Replaces path with bytes. A new file gets newFileMode; an existing file's
    // mode and group are kept. Returns 0 or a system error code.
    static uint32_t Replace(const std::string& path, const std::vector<uint8_t>& bytes,
                            unsigned newFileMode = 0664);
};

}  // namespace platform
