#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// The running processes, read from /proc.
class ProcFs {
public:
    struct ProcessEntry {
        pid_t pid = 0;
        uid_t uid = 0;
        // Base name of the executable: /proc/<pid>/exe, or argv[0] of
        // /proc/<pid>/cmdline when the link cannot be read (another user's process).
        std::string exeName;
    };

    // Fills out with every process that is readable; returns 0 or a system error code.
    static uint32_t EnumerateProcesses(std::vector<ProcessEntry>& out);

    // The executable base name of one process; empty when it is gone.
    static std::string ExecutableName(pid_t pid);
};

}  // namespace platform
