#pragma once

#include "sim/firmware/FunctionTable.h"
#include "sim/firmware/MachineProfile.h"

#include <json/json.h>

#include <cstdint>
#include <string>

// The firmware functions of the keyboard backlight and the wireless charging
// pad, each joined to the function table when the machine profile lists it:
//   "keyboardBacklight" {"level", "als"}   0x78 BB AA: d0 0xDD d1 0xCC, status 0xAA (the support
//                                          question); 0x78 82 L records "level" = L as sent;
//                                          0x7A 82 88 89: d2 = 1 with "als"
//   "chargeLend"        {"on", "device", "lowPower"}
//                                          0x7A 82 BA 8A: d2 0xAA (probe); 0x7A 82 A6 25 d3 1/0
//                                          switches, d3 2 answers the status byte in d2
// The pad's "device" is "none", "placed", "charging", "full" or "misaligned".
// Changes of the pad (SetChargeLend) and a switch on raise the status event,
// a change of the misalignment the misalignment event (FirmwareEventTable).
class InputFeatures {
public:
    static void Register(const MachineProfile& profile, FunctionTable& table);

    // The status byte of the pad's state: bit 7 on, 6 misaligned, 5 engaged
    // (a device lies on the pad, not charging yet), 4 full, 3 low power, 1 charging.
    static uint8_t ChargeLendStatus(const Json::Value& chargeLend);
    static bool IsChargeLendDevice(const std::string& device);

    // Changes the pad's device or low-power flag in the firmware state (under
    // its lock) and queues the events the change raises (FirmwareState::kRaise).
    static void SetChargeLendDevice(Json::Value& state, const std::string& device);
    static void SetChargeLendLowPower(Json::Value& state, bool lowPower);
};
