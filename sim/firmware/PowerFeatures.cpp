#include "sim/firmware/PowerFeatures.h"

#include <cmath>

namespace {

constexpr uint8_t kFeature = 0x82;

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
            call.SetD(2, static_cast<uint8_t>(Feature(call, "acDayCounter").get("days", 0).asUInt() & 0xFF));
        } else {
            return false;
        }
        call.Done();
        return true;
    });
}

}  // namespace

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
}
