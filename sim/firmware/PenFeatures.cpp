/*
 * Simulates a profile's pen hardware in three ways: firmware calls registered in the function
 * table, the Linux device files that list the input devices, and a control request that moves the
 * pen in its garage. The firmware handlers and Control share the state under features.penMotion
 * and features.btStylo, so a position set by Control is what the next garage query reports. Which
 * handlers and files exist depends only on the profile's features.
 */
#include "sim/firmware/PenFeatures.h"

#include "platform/MachinePaths.h"
#include "service/FirmwareEventTable.h"
#include "sim/firmware/FirmwareState.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

using platform::MachinePaths;

namespace {

constexpr uint8_t kFeature = 0x82;

// The non-const operator[] creates features.NAME on first use, so callers can assign into the
// returned reference directly.
Json::Value& Feature(Json::Value& state, const char* name) { return state["features"][name]; }

// The one-file writes of a device file; directories made as needed.
void WriteFile(const std::string& machinePath, const std::string& text)
{
    // The parent directories are created first and a directory error is ignored; if fopen then
    // fails, nothing is written and nothing is reported.
    const std::string path = MachinePaths::Resolve(machinePath);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
}

struct InputBlock {
    std::string bus, vendor, product, name, sysfs, prop, ev, key, abs;
};

// Lays out one block of /proc/bus/input/devices: fixed Phys, Uniq and Handlers lines, an ABS line
// only when abs is non-empty, and a trailing blank line that separates it from the next block.
std::string BlockText(const InputBlock& b)
{
    std::string t;
    t += "I: Bus=" + b.bus + " Vendor=" + b.vendor + " Product=" + b.product + " Version=0100\n";
    t += "N: Name=\"" + b.name + "\"\n";
    t += "P: Phys=\n";
    t += "S: Sysfs=" + b.sysfs + "\n";
    t += "U: Uniq=\n";
    t += "H: Handlers=event\n";
    t += "B: PROP=" + b.prop + "\n";
    t += "B: EV=" + b.ev + "\n";
    t += "B: KEY=" + b.key + "\n";
    if (!b.abs.empty()) {
        t += "B: ABS=" + b.abs + "\n";
    }
    return t + "\n";
}

// The position byte of 0x7A 82 88 81; false when the firmware cannot tell.
bool GaragePosition(const Json::Value& pen, uint8_t& d2)
{
    // A record without "garage" counts as having one, and one without "position" counts as in.
    if (!pen.get("garage", true).asBool()) {
        return false;
    }
    const std::string position = pen.get("position", "in").asString();
    if (position == "absent") {
        return false;
    }
    d2 = position == "in" ? 0x01 : 0x00;
    return true;
}

void Raise(Json::Value& state, std::string_view name)
{
    // A name with no route in the event table is ignored; otherwise its numeric code is queued on
    // the state's raise list.
    if (const FirmwareEventRoute* route = FindFirmwareEventRoute(name)) {
        state[FirmwareState::kRaise].append(static_cast<Json::UInt>(route->code));
    }
}

}  // namespace

void PenFeatures::Register(const MachineProfile& profile, FunctionTable& table)
{
    const bool penMotion = profile.HasFeature("penMotion");
    const bool btStylo = profile.HasFeature("btStylo");
    if (penMotion || btStylo) {
        // One handler serves both pen kinds, and byte 22 picks the sub-request per call.
        // Sub-request 0x02 checks btStylo again, so a machine with only penMotion declines it.
        table.Add256(FunctionTable::ParseFeatureId(kFeatureId), [](FunctionCall& call) {
            if (call.bytes[21] != 0x50) {
                return false;
            }
            if (call.bytes[22] == 0x02) {
                if (!call.profile.HasFeature("btStylo")) {
                    return false;
                }
                // Bytes 23 to 26 are read little-endian: 0x34 0x12 0x00 0x00 gives 0x1234, stored
                // as the text "0x1234". The top byte is cast first so its shift is done unsigned.
                const uint32_t code = call.bytes[23] | call.bytes[24] << 8 | call.bytes[25] << 16 |
                                      static_cast<uint32_t>(call.bytes[26]) << 24;
                char text[16];
                std::snprintf(text, sizeof(text), "0x%X", code);
                Json::Value& f = Feature(call.state, "btStylo");
                f["code"] = text;
                Json::Value& codes = f["codes"];
                if (!codes.isArray()) {
                    codes = Json::Value(Json::arrayValue);
                }
                codes.append(text);
                // Only the newest kMaxCodes entries are kept, dropped from the front, while "code"
                // always holds the latest.
                while (codes.size() > kMaxCodes) {
                    Json::Value removed;
                    codes.removeIndex(0, &removed);
                }
            } else if (call.bytes[22] == 0x00) {
                call.bytes[25] = 1;
            } else {
                return false;
            }
            call.Done();
            return true;
        });
    }
    // Every machine answers the garage question; one without a garage says so with d0 0xFF.
    table.Add21(0x7A, [](FunctionCall& call) {
        if (call.D(0) != kFeature || call.D(1) != 0x88 || call.D(2) != 0x81) {
            return false;
        }
        uint8_t d2 = 0;
        // A machine without penMotion, a pen record with garage false, and a position of absent
        // all answer with d0 0xFF.
        if (call.profile.HasFeature("penMotion") && GaragePosition(Feature(call.state, "penMotion"), d2)) {
            call.SetD(2, d2);
        } else {
            call.SetD(0, 0xFF);
        }
        call.Done();
        return true;
    });
}

std::string PenFeatures::InputDevicesText(const MachineProfile& profile)
{
    // The keyboard block is always written. The touchpad, garage pen and Bluetooth pen blocks
    // follow, in that order, when their features are present.
    std::string text = BlockText({"0011", "0001", "0001", "AT Translated Set 2 keyboard",
                                  "/devices/platform/i8042/serio0/input/input0", "0", "120013",
                                  "402000000 3803078f800d001 feffffdfffefffff fffffffffffffffe", ""});
    if (profile.HasFeature("touchpad")) {
        const Json::Value& tp = profile.features["touchpad"];
        // precision defaults to true; false swaps the touchpad's PROP, KEY and ABS bitmaps, and
        // "name" in the profile overrides the device name.
        const bool precision = tp.get("precision", true).asBool();
        text += BlockText({"0018", "04F3", "3195", tp.get("name", "NRV0001:00 04F3:3195 Touchpad").asString(),
                           "/devices/platform/AMDI0010:01/i2c-1/i2c-NRV0001:00/0018:04F3:3195.0001/input/input5",
                           precision ? "5" : "0", "1b", precision ? "2420 10000 0 0 0 0" : "10000 0 0 0 0",
                           precision ? "260800000000003" : "3"});
    }
    if (profile.HasFeature("penMotion")) {
        text += BlockText({"0018", "2D1F", "0120", "WCOM0120:00 2D1F:0120",
                           "/devices/platform/AMDI0010:00/i2c-0/i2c-WCOM0120:00/0018:2D1F:0120.0002/input/input7",
                           "2", "1b", "1c03 0 0 0 0 0", "3000003"});
    }
    if (profile.HasFeature("btStylo")) {
        text += BlockText({"0005", "00D2", "0580", "Norvane Stylo Pen",
                           "/devices/virtual/misc/uhid/0005:00D2:0580.0003/input/input9", "0", "100013",
                           "1f0000 0 0 0 0", ""});
    }
    return text;
}

void PenFeatures::MirrorDeviceFiles(const MachineProfile& profile)
{
    WriteFile("/proc/bus/input/devices", InputDevicesText(profile));
    // The ACPI namespace: the embedded controller always, the touchpad's I2C device when there is one.
    WriteFile("/sys/bus/acpi/devices/PNP0C09:00/modalias", "acpi:PNP0C09:\n");
    if (profile.HasFeature("touchpad")) {
        std::string modalias = "acpi:";
        const Json::Value& acpi = profile.features["touchpad"]["acpi"];
        // Each id in the profile's acpi array is followed by a colon, so ["X", "Y"] gives
        // "acpi:X:Y:"; an empty or missing array falls back to the built-in pair.
        if (acpi.isArray() && !acpi.empty()) {
            for (const Json::Value& id : acpi) {
                modalias += id.asString() + ":";
            }
        } else {
            modalias += "NRV0001:PNP0C50:";
        }
        WriteFile("/sys/bus/acpi/devices/NRV0001:00/modalias", modalias + "\n");
        WriteFile("/sys/bus/hid/devices/0018:04F3:3195.0001/uevent",
                  "DRIVER=hid-multitouch\nHID_ID=0018:000004F3:00003195\nHID_NAME=NRV0001:00 04F3:3195\n"
                  "HID_PHYS=i2c-NRV0001:00\nHID_UNIQ=\nMODALIAS=hid:b0018g0004v000004F3p00003195\n");
    }
    if (profile.HasFeature("penMotion")) {
        WriteFile("/sys/bus/acpi/devices/WCOM0120:00/modalias", "acpi:WCOM0120:PNP0C50:\n");
        WriteFile("/sys/bus/hid/devices/0018:2D1F:0120.0002/uevent",
                  "DRIVER=hid-generic\nHID_ID=0018:00002D1F:00000120\nHID_NAME=WCOM0120:00 2D1F:0120\n"
                  "HID_PHYS=i2c-WCOM0120:00\nHID_UNIQ=\nMODALIAS=hid:b0018g0004v00002D1Fp00000120\n");
    }
    if (profile.HasFeature("btStylo")) {
        WriteFile("/sys/bus/hid/devices/0005:00D2:0580.0003/uevent",
                  "DRIVER=hid-generic\nHID_ID=0005:000000D2:00000580\nHID_NAME=Norvane Stylo Pen\n"
                  "HID_PHYS=00:1a:7d:da:71:13\nHID_UNIQ=e4:5f:01:0a:0b:0c\nMODALIAS=hid:b0005g0001v000000D2p00000580\n");
    }
}

bool PenFeatures::Control(FirmwareState& state, const MachineProfile& profile, const Json::Value& request,
                          Json::Value& answer)
{
    // A request with any other cmd returns false for the caller to handle; from here on the answer
    // is always filled and true returned.
    if (!request.isObject() || request.get("cmd", "").asString() != "pen") {
        return false;
    }
    answer = Json::Value(Json::objectValue);
    if (!profile.HasFeature("penMotion")) {
        answer["ok"] = false;
        answer["error"] = "this machine has no pen garage";
        return true;
    }
    const Json::Value& position = request["position"];
    // The request must hold exactly cmd and position, so an extra member is refused with the same
    // message as a bad position.
    if (!position.isString() || (position.asString() != "in" && position.asString() != "out" &&
                                 position.asString() != "absent") || request.size() != 2) {
        answer["ok"] = false;
        answer["error"] = "pen takes \"position\": \"in\", \"out\" or \"absent\"";
        return true;
    }
    state.Update([&](Json::Value& s) {
        Json::Value& pen = Feature(s, "penMotion");
        const std::string before = pen.get("position", "in").asString();
        pen["position"] = position.asString();
        // Events fire only on a change: a move to in raises pen-in, a move to out raises pen-out,
        // a move to absent raises nothing, and repeating the current position raises nothing.
        if (before != position.asString()) {
            if (position.asString() == "in") {
                Raise(s, "pen-in");
            } else if (position.asString() == "out") {
                Raise(s, "pen-out");
            }
        }
    });
    answer["ok"] = true;
    return true;
}
