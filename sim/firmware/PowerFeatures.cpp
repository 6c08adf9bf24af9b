/*
 * Joins each power, battery and input feature the profile lists to the function table as a handler
 * that matches its exact request pattern. Each handler reads or writes its own object under the
 * firmware state's features; battery temperature reads the power object instead. Several handlers
 * share function 0x7A or the 256-byte call, so each returns false on a pattern it does not own and
 * the table can try another. The 0x32 power command is added at most once, even when both the
 * first-generation performance mode and batteryPlus want it.
 */
#include "sim/firmware/PowerFeatures.h"

#include <cmath>

namespace {

// First data byte of every 0x7A request handled here.
constexpr uint8_t kFeature = 0x82;

// The non-const operator[] creates the feature's object on first use, so a fresh state reads the
// defaults passed to get().
Json::Value& Feature(FunctionCall& call, const char* name) { return call.state["features"][name]; }

// 0x7A 0x82 <d1> requests of one feature.
bool Is7A(const FunctionCall& call, uint8_t d1) { return call.D(0) == kFeature && call.D(1) == d1; }

void RegisterAutoBoot(FunctionTable& table)
{
    table.Add21(0x7A, [](FunctionCall& call) {
        if (!Is7A(call, 0xA3)) {
            return false;
        }
        Json::Value& f = Feature(call, "autoBoot");
        switch (call.D(2)) {
        // d2 selects the step: 0x80 stores whether d3 is 1, 0x81 answers the stored flag in d2,
        // and 0x82 answers 0xAA. Any other d2 is left to other handlers.
        case 0x80: f["on"] = call.D(3) == 1; break;
        case 0x81: call.SetD(2, f.get("on", false).asBool() ? 1 : 0); break;
        case 0x82: call.SetD(2, 0xAA); break;
        default: return false;
        }
        call.Done();
        return true;
    });
}

void RegisterUsbCharging(FunctionTable& table)
{
    table.Add21(0x67, [](FunctionCall& call) {
        Json::Value& f = Feature(call, "usbCharging");
        // A kind with no probe answer, including a missing kind, leaves the call unclaimed.
        if (call.D(0) == 0x81) {
            const uint8_t answer = PowerFeatures::UsbChargingProbeAnswer(f.get("kind", "").asString());
            if (answer == 0) {
                return false;
            }
            call.SetD(0, answer);
        } else if (call.D(0) == 0x80) {
            call.SetD(0, f.get("on", false).asBool() ? 1 : 0);
        } else {
            return false;
        }
        call.Done();
        return true;
    });
    table.Add21(0x68, [](FunctionCall& call) {
        if (call.D(0) != 0x80 && call.D(0) != 0x81) {
            return false;
        }
        // 0x81 switches on and 0x80 off; the call only writes state and sets no data byte.
        Feature(call, "usbCharging")["on"] = call.D(0) == 0x81;
        call.Done();
        return true;
    });
}

void RegisterKeyboardConfig(FunctionTable& table)
{
    table.Add21(0x86, [](FunctionCall& call) {
        if (call.D(0) != 0x80 || call.D(1) != 0x02) {
            return false;
        }
        Json::Value& f = Feature(call, "keyboardConfig");
        // Counts accepted 0x86 80 02 commands; a missing counter starts at 0, so the first command
        // stores 1.
        f["commands"] = f.get("commands", 0).asUInt() + 1;
        call.Done();
        return true;
    });
}

void RegisterExternalBattery(FunctionTable& table)
{
    table.Add21(0x7A, [](FunctionCall& call) {
        if (!Is7A(call, 0x88) || call.D(2) != 0x4C) {
            return false;
        }
        // Only the low eight bits of the stored value reach d2, so 0x1C0 would answer 0xC0.
        call.SetD(2, static_cast<uint8_t>(Feature(call, "externalBattery").get("bits", 0).asUInt() & 0xFF));
        call.Done();
        return true;
    });
}

void RegisterBatteryTemperature(FunctionTable& table)
{
    table.Add21(0x4F, [](FunctionCall& call) {
        if (call.D(0) != 0x08) {
            return false;
        }
        // The default 30 °C gives 300 + 2730 = 3030 = 0x0BD6, sent low byte first: d0 0xD6, d1
        // 0x0B.
        const int t = PowerFeatures::TemperatureTenthsKelvin(call.state["power"]);
        call.SetD(0, static_cast<uint8_t>(t & 0xFF));
        call.SetD(1, static_cast<uint8_t>((t >> 8) & 0xFF));
        call.Done();
        return true;
    });
}

void RegisterBatteryLifeExtender(FunctionTable& table)
{
    table.Add21(0x7A, [](FunctionCall& call) {
        if (!Is7A(call, 0xE9)) {
            return false;
        }
        Json::Value& f = Feature(call, "batteryLifeExtender");
        switch (call.D(2)) {
        // Only d3 0x55 switches on, and any other d3 switches off; the state answer mirrors this
        // with 0x55 or 0x00.
        case 0x90: f["on"] = call.D(3) == 0x55; break;
        case 0x91: call.SetD(2, f.get("on", false).asBool() ? 0x55 : 0x00); break;
        case 0x92: call.SetD(2, 0xAA); break;
        default: return false;
        }
        call.Done();
        return true;
    });
}

void RegisterAcDayCounter(FunctionTable& table)
{
    table.Add21(0x7A, [](FunctionCall& call) {
        // 0x82 0xA6 is shared by several features: the counter is 0x39 with 0x80 or 0x81.
        if (!Is7A(call, 0xA6) || call.D(2) != 0x39) {
            return false;
        }
        if (call.D(3) == 0x80) {
            call.SetD(2, 0xAA);
        } else if (call.D(3) == 0x81) {
            // The day count is masked to one byte, so values above 255 wrap.
            call.SetD(2, static_cast<uint8_t>(Feature(call, "acDayCounter").get("days", 0).asUInt() & 0xFF));
        } else {
            return false;
        }
        call.Done();
        return true;
    });
}

// The performance feature of the 256-byte function 0x91: byte 21 0x50, byte 22
// the mode (0 asks which steps the machine has, in bytes 23 to 27).
void RegisterPerformanceMode(FunctionTable& table)
{
    table.Add256(FunctionTable::ParseFeatureId(PowerFeatures::kPerformanceFeatureId), [](FunctionCall& call) {
        if (call.bytes[21] != 0x50) {
            return false;
        }
        Json::Value& f = Feature(call, "performanceMode");
        const uint8_t mode = call.bytes[22];
        switch (mode) {
        case 0: {
            // The first generation has the full-power step only; the second all five.
            const bool all = f.get("generation", 2).asInt() >= 2;
            for (size_t i = 23; i <= 27; ++i) {
                // Byte 23 is always 1. Bytes 24 to 27 follow the generation, giving 1 0 0 0 0 for
                // generation 1 or lower, and 1 1 1 1 1 for a missing or higher generation.
                call.bytes[i] = i == 23 || all ? 1 : 0;
            }
            break;
        }
        case 1:
        case 2:
        // Modes 1, 2 and 4 are recorded as given; mode 3 and modes above 4 stay unclaimed.
        case 4: f["mode"] = static_cast<Json::UInt>(mode); break;
        default: return false;
        }
        call.Done();
        return true;
    });
    // Whether the performance step may run now (the firmware withdraws it, for
    // example on a weak charger): 0x7A 82 EE 83 answers d2 = 1 while it may.
    table.Add21(0x7A, [](FunctionCall& call) {
        if (!Is7A(call, 0xEE) || call.D(2) != 0x83) {
            return false;
        }
        // A missing available member counts as true, so d2 answers 1 until the state holds false.
        call.SetD(2, Feature(call, "performanceMode").get("available", true).asBool() ? 1 : 0);
        call.Done();
        return true;
    });
}

// The older quiet mode of the first generation: 0x31 BB AA asks whether it is
// there (d0 0xDD, d1 0xCC; on these machines 0x31 takes no enable request),
// 0x32 switches the power mode (d0 1, d2 0x81 quiet; all zero normal).
void RegisterSilentMode(FunctionTable& table)
{
    table.Add21(0x31, [](FunctionCall& call) {
        if (call.D(0) != 0xBB || call.D(1) != 0xAA) {
            return false;
        }
        call.SetD(0, 0xDD);
        call.SetD(1, 0xCC);
        call.Done();
        return true;
    });
}

// The power-mode command of the quiet mode and of Vadeder Uzar (d0 1, d2 0x81 saving; all zero normal).
void RegisterPowerCommand(FunctionTable& table)
{
    table.Add21(0x32, [](FunctionCall& call) {
        Json::Value& f = Feature(call, "performanceMode");
        // Every 0x32 call is claimed and its first four data bytes are kept in powerCommand.
        // silent changes only for the two recognised patterns, so any other command leaves it as
        // it was.
        Json::Value command(Json::arrayValue);
        for (size_t i = 0; i < 4; ++i) {
            command.append(static_cast<Json::UInt>(call.D(i)));
        }
        f["powerCommand"] = command;
        if (call.D(0) == 1 && call.D(2) == 0x81) {
            f["silent"] = true;
        } else if (call.D(0) == 0 && call.D(1) == 0 && call.D(2) == 0 && call.D(3) == 0) {
            f["silent"] = false;
        }
        call.Done();
        return true;
    });
}

// Vadeder Uzar's feature of the 256-byte function 0x91: byte 21 0x50 answers byte 23 = 1 (present).
void RegisterBatteryPlus(FunctionTable& table)
{
    table.Add256(FunctionTable::ParseFeatureId(PowerFeatures::kBatteryPlusFeatureId), [](FunctionCall& call) {
        if (call.bytes[21] != 0x50) {
            return false;
        }
        call.bytes[23] = 1;
        call.Done();
        return true;
    });
}

}  // namespace

// Maps the profile's kind to the 0x67 81 probe byte; 0 stands for no answer, which the handler
// turns into an unclaimed call.
uint8_t PowerFeatures::UsbChargingProbeAnswer(const std::string& kind)
{
    if (kind == "s3s4s5") {
        return 0xB0;
    }
    if (kind == "s3") {
        return 0xB8;
    }
    if (kind == "s3-legacy") {
        return 0xFF;
    }
    return 0;
}

int PowerFeatures::TemperatureTenthsCelsius(const Json::Value& power)
{
    // A missing batteryTemperature counts as 30 °C. lround rounds halves away from zero, so 45.25
    // gives 453.
    return static_cast<int>(std::lround(power.get("batteryTemperature", 30).asDouble() * 10.0));
}

int PowerFeatures::TemperatureTenthsKelvin(const Json::Value& power)
{
    // The firmware counts from 273.0 K: 0 °C is 2730.
    return TemperatureTenthsCelsius(power) + 2730;
}

void PowerFeatures::Register(const MachineProfile& profile, FunctionTable& table)
{
    if (profile.HasFeature("autoBoot")) {
        RegisterAutoBoot(table);
    }
    if (profile.HasFeature("usbCharging")) {
        RegisterUsbCharging(table);
    }
    if (profile.HasFeature("keyboardConfig")) {
        RegisterKeyboardConfig(table);
    }
    if (profile.HasFeature("externalBattery")) {
        RegisterExternalBattery(table);
    }
    if (profile.HasFeature("batteryTemperature")) {
        RegisterBatteryTemperature(table);
    }
    if (profile.HasFeature("batteryLifeExtender")) {
        RegisterBatteryLifeExtender(table);
    }
    if (profile.HasFeature("acDayCounter")) {
        RegisterAcDayCounter(table);
    }
    if (profile.HasFeature("performanceMode")) {
        RegisterPerformanceMode(table);
        // The quiet-mode probe is added only for a first-generation performance mode; a missing
        // generation counts as 2.
        if (profile.features["performanceMode"].get("generation", 2).asInt() == 1) {
            RegisterSilentMode(table);
        }
    }
    const bool silentMode = profile.HasFeature("performanceMode") &&
                            profile.features["performanceMode"].get("generation", 2).asInt() == 1;
    // One 0x32 handler serves both features and is added at most once, even when a
    // first-generation performance mode and batteryPlus are both listed.
    if (silentMode || profile.HasFeature("batteryPlus")) {
        RegisterPowerCommand(table);
    }
    if (profile.HasFeature("batteryPlus")) {
        RegisterBatteryPlus(table);
    }
}
