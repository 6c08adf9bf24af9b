#pragma once

#include <array>
#include <cstdint>

// The firmware's performance feature: a 256-byte request with function 0x91,
// the feature identifier {8246028D-8BCA-4A55-BA0F-6F1E6B921B8F} in bytes 5 to
// 20 (in memory order), 0x50 in byte 21 and the mode in byte 22. Mode 0 only
// asks: the answer's bytes 23 to 27 say which steps the machine has (1 each).
class PerformanceRequest {
public:
    static constexpr uint8_t kQuery = 0;
    static constexpr uint8_t kPerformance = 1;
    static constexpr uint8_t kOptimised = 2;
    static constexpr uint8_t kQuiet = 4;
    static constexpr uint8_t kFunction = 0x91;
    static constexpr std::array<uint8_t, 16> kFeatureId = {0x8D, 0x02, 0x46, 0x82, 0xCA, 0x8B, 0x55, 0x4A,
                                                           0xBA, 0x0F, 0x6F, 0x1E, 0x6B, 0x92, 0x1B, 0x8F};

    using Steps = std::array<uint8_t, 5>;

    // Sends mode; true when the firmware answered in full with status 0xAA.
    // steps, when given, receives answer bytes 23 to 27 (all 0 after a failure).
    static bool Send(uint8_t mode, Steps* steps = nullptr);

    // Whether the performance step may run now: 0x7A 82 EE 83 answers d2 = 1
    // (the status byte is not looked at; a failed call reads as no).
    static bool Available();
};
