#pragma once

#include "modules/framework/BMIHandler.h"

#include <cstdint>
#include <initializer_list>
#include <memory>

// One firmware operation of a feature module: opens the channel when made,
// sends 21-byte requests on it, closes it when it goes. After a call the
// buffer holds the answer when the call succeeded and the request as it was
// sent otherwise, so a failed call reads back the request's own bytes.
//   FirmwareRequest fw;
//   if (fw.Call(0x7A, {0x82, 0xA3, 0x82}) && fw.Done() && fw.D(2) == 0xAA) ...
class FirmwareRequest {
public:
    FirmwareRequest();
    ~FirmwareRequest();
    FirmwareRequest(const FirmwareRequest&) = delete;
    FirmwareRequest& operator=(const FirmwareRequest&) = delete;

    bool IsOpened() const;

    // Fills a fresh request (magic, function, data from d0 on) and sends it
    // when the channel is open. True when the device answered with all 21 bytes.
    bool Call(uint8_t function, std::initializer_list<uint8_t> data);

    uint8_t Status() const { return buffer_[BMIHandler::kStatusByte]; }
    // The firmware carried the request out (status 0xAA).
    bool Done() const { return Status() == BMIHandler::kStatusDone; }
    // Data byte dN of the buffer.
    uint8_t D(size_t n) const { return buffer_[BMIHandler::kDataByte + n]; }

private:
    std::unique_ptr<BMIHandler> bmi_;
    uint8_t buffer_[BMIHandler::kSize21] = {};
};
