#pragma once

#include "sim/firmware/FunctionTable.h"
#include "sim/firmware/MachineProfile.h"

#include <json/json.h>

#include <cstdint>

// The firmware functions of the power, battery and input features, each
// joined to the function table when the machine profile lists it:
//   "autoBoot"            {"on": bool}       0x7A 82 A3 80 (switch, d3) / 81 (state) / 82 (probe)
//   "usbCharging"         {"kind", "on"}     0x67 81 (probe: kind "s3s4s5" 0xB0, "s3" 0xB8,
//                                            "s3-legacy" 0xFF) / 80 (state); 0x68 81 on, 80 off
//   "keyboardConfig"      {"commands": n}    0x86 80 02, counted
//   "externalBattery"     {"bits": n}        0x7A 82 88 4C: d2 = bits (7 attached, 6 not easy charging)
//   "batteryTemperature"  {}                 0x4F 08: d0 d1 = battery temperature in tenths of a kelvin
//   "batteryLifeExtender" {"on": bool}       0x7A 82 E9 90 (switch, d3 0x55 on) / 91 (0x55 on) / 92 (probe)
//   "acDayCounter"        {"days": n}        0x7A 82 A6 39 80 (probe) / 81 (days on AC in a row)
//   "performanceMode"     {"generation": 1|2, "available": bool, "mode": n}
//                                            0x91 (256 bytes, kPerformanceFeatureId, byte 21 0x50):
//                                            byte 22 0 answers the steps in bytes 23-27 (generation 1:
//                                            1 0 0 0 0, 2: all 1), 1/2/4 record "mode";
//                                            0x7A 82 EE 83: d2 = 1 while "available";
//                                            generation 1 only: 0x31 BB AA answers d0 0xDD d1 0xCC,
//                                            0x32 records "powerCommand" [d0..d3] ("silent": d0 1 d2 0x81
//                                            on, all zero off)
//   "batteryPlus"         {}                 0x91 (256 bytes, kBatteryPlusFeatureId, byte 21 0x50): byte 23 = 1;
//                                            0x32 as above (also without the first generation)
// Requests that share the function code (and 0x82 0xA6) but not the whole
// pattern fall through to the next handler or the default answer.
class PowerFeatures {
public:
    static constexpr const char* kPerformanceFeatureId = "{8246028D-8BCA-4A55-BA0F-6F1E6B921B8F}";
    static constexpr const char* kBatteryPlusFeatureId = "{415784C7-8236-45AC-BA08-8D5DFA86D094}";

    static void Register(const MachineProfile& profile, FunctionTable& table);

    // The USB charging probe's answer of a machine kind; 0 for an unknown kind.
    static uint8_t UsbChargingProbeAnswer(const std::string& kind);
    // The battery temperature of the power state in tenths of a kelvin (0 °C = 2730).
    static int TemperatureTenthsKelvin(const Json::Value& power);
    // Tenths of a degree Celsius of the power state's temperature.
    static int TemperatureTenthsCelsius(const Json::Value& power);
};
