#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The present interfaces of a device interface class. A device publishes an
// interface by serving a Unix socket in
//   <root>/run/norvane/devices/<class id>/<interface name>
// so the list is the sockets in that directory, in name order. The list form
// mirrors the system's: zero-separated wide paths ending in an extra zero.
class DeviceInterfaceList {
public:
    // Directory of one class, e.g. "{53567919-4A93-414F-9772-7171DA240ECF}".
    static std::string ClassDir(const std::string& classId);

    // Full paths of the present interfaces; empty when none (or no directory).
    static std::vector<std::string> Enumerate(const std::string& classId);

    // Size of the list in wide characters including the final zero (1 when
    // empty). Returns 0 or a system error code.
    static uint32_t GetSize(const std::string& classId, uint32_t& chars);
    // Fills list (resized to the list's length). Returns 0, kInsufficientBuffer
    // when the list grew past maxChars since the size query, or another code.
    static uint32_t Get(const std::string& classId, uint32_t maxChars, std::vector<wchar_t>& list);
};

}  // namespace platform
