#pragma once

#include <cstdint>
#include <vector>

namespace platform {

// The framing of one device control call over a device socket, both
// directions little-endian:
//   request  "NVDQ" u32 control code, u32 input size, u32 output size, input bytes
//   answer   "NVDA" u32 result (0 or a system error code), u32 returned size, bytes
// Sizes are bounded so neither side can be made to allocate without limit.
class DeviceFrame {
public:
    static constexpr uint32_t kRequestMagic = 0x5144564Eu;  // "NVDQ"
    static constexpr uint32_t kAnswerMagic = 0x4144564Eu;   // "NVDA"
    static constexpr uint32_t kMaxData = 4096;

    struct Request {
        uint32_t controlCode = 0;
        uint32_t outputSize = 0;
        std::vector<uint8_t> input;
    };
    struct Answer {
        uint32_t result = 0;
        std::vector<uint8_t> output;
    };

    // Each returns 0 or an errno value (EPROTO for a malformed frame).
    static int WriteRequest(int fd, const Request& request);
    static int ReadRequest(int fd, Request& request);
    static int WriteAnswer(int fd, const Answer& answer);
    static int ReadAnswer(int fd, Answer& answer);
};

}  // namespace platform
