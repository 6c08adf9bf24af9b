#pragma once

#include "modules/framework/BMIDevice.h"

#include <cstdint>
#include <initializer_list>
#include <memory>

// One firmware operation's view of the device: owns the device object, knows
// whether its open succeeded, and makes the 21- and 256-byte calls under the
// machine-wide lock. Destroying it closes and frees the device.
//
// Typical module operation:
//   auto bmi = BMIHandler::Open();
//   uint8_t req[BMIHandler::kSize21] = {};
//   BMIHandler::Fill(req, 0x7A, {0x01});
//   if (bmi->CallFunc_21(req) && req[4] == BMIHandler::kStatusDone) { ... }
class BMIHandler {
public:
    static constexpr size_t kSize21 = 21;
    static constexpr size_t kSize256 = 256;
    static constexpr uint16_t kMagic = 0x5843;
    static constexpr uint8_t kStatusDone = 0xAA;
    static constexpr size_t kStatusByte = 4;
    static constexpr size_t kDataByte = 5;  // d0

    BMIHandler(std::unique_ptr<BMIDevice> device, bool opened);
    ~BMIHandler();
    BMIHandler(const BMIHandler&) = delete;
    BMIHandler& operator=(const BMIHandler&) = delete;

    // Creates a device object, opens it and wraps it; "opened" when the
    // open's status is not negative.
    static std::unique_ptr<BMIHandler> Open();

    bool IsOpened() const { return opened_; }
    BMIDevice& Device() { return *device_; }

    // request: 21 bytes, in and out. True when the device answered with all
    // 21 bytes (whatever the status byte); the buffer then holds the answer.
    bool CallFunc_21(uint8_t* request);
    // request: 256 bytes, in and out. True when 256 bytes came back and the
    // status byte is 0xAA; the buffer holds the answer whenever 256 came back.
    bool CallFunc_256(uint8_t* request);

    // Zeroes size bytes of buffer and writes magic, function code and data from d0 on.
    static void Fill(uint8_t* buffer, size_t size, uint16_t function, std::initializer_list<uint8_t> data);
    static void Fill(uint8_t (&buffer)[kSize21], uint16_t function, std::initializer_list<uint8_t> data)
    {
        Fill(buffer, kSize21, function, data);
    }

private:
    bool Call(uint8_t* request, size_t size, uint32_t controlCode, size_t logBytes, const wchar_t* inputLabel,
              const wchar_t* outputLabel);

    std::unique_ptr<BMIDevice> device_;
    bool opened_ = false;
};
