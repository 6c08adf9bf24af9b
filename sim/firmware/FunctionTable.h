#pragma once

#include "sim/firmware/MachineProfile.h"

#include <json/json.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

// One firmware request being answered: the buffer holds the request on entry
// and the answer on return (same size: 21 or 256 bytes).
struct FunctionCall {
    std::vector<uint8_t>& bytes;
    Json::Value& state;  // the firmware state, under its lock
    const MachineProfile& profile;

    uint16_t Function() const { return static_cast<uint16_t>(bytes[2] | bytes[3] << 8); }
    // Data byte d<i> (byte 5 + i).
    uint8_t D(size_t i) const { return bytes[5 + i]; }
    void SetD(size_t i, uint8_t value) { bytes[5 + i] = value; }
    // Marks the request as carried out (status 0xAA).
    void Done() { bytes[4] = 0xAA; }
};

// Answers one request; returns false when it does not carry this request,
// which then gets the default answer (echoed with status 0).
using FunctionHandler = std::function<bool(FunctionCall&)>;

// The firmware's function codes. 21-byte requests are looked up by function
// code; 256-byte requests (function 0x91) by the 16-byte feature identifier in
// d0 to d15. A feature adds its handlers in one place (FeatureTable).
class FunctionTable {
public:
    using FeatureId = std::array<uint8_t, 16>;

    void Add21(uint8_t function, FunctionHandler handler);
    void Add256(const FeatureId& feature, FunctionHandler handler);
    // The one-time enable request (d0 0xBB, d1 0xAA) of function is accepted.
    void AddEnable(uint8_t function);

    // Answers call; false when nothing carried it.
    bool Dispatch(FunctionCall& call) const;

    // "{8246028D-8BCA-4A55-BA0F-6F1E6B921B8F}" in the 16-byte layout.
    static FeatureId ParseFeatureId(const char* text);

private:
    std::map<uint8_t, std::vector<FunctionHandler>> by21_;
    std::map<FeatureId, std::vector<FunctionHandler>> by256_;
    std::map<uint8_t, bool> enable_;
};
