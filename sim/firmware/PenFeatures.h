#pragma once

#include "sim/firmware/FunctionTable.h"
#include "sim/firmware/MachineProfile.h"

#include <json/json.h>

#include <string>

class FirmwareState;

// The pens and the touchpad of the simulated machine.
//
// Firmware, joined to the function table when the profile lists the feature:
//   "penMotion" {"position": "in"|"out"|"absent", "battery", "link", "garage"}
//       0x91 {FF22C420-2225-45DD-A0B5-A6272366D77E}, byte 21 0x50, byte 22 0:
//       answer byte 25 = 1 (the machine has a pen; "btStylo" alone answers so too)
//       0x7A 82 88 81: d2 bit 0 = the pen sits in the garage; d0 0xFF when the
//       machine has no garage ("garage": false) or the position is "absent"
//   "btStylo" {"codes": [..], "code"}
//       0x91 the same feature, byte 22 0x02: bytes 23 to 26 (32 bits, little-endian)
//       are the button codes for the foreground application; recorded as "code"
//       (hex text) and appended to "codes" (the last 16)
//   "touchpad" {"name", "precision", "acpi": ["HID", "CID1", ...]}
//
// Device files under the machine root, written from the profile at start
// (MirrorDeviceFiles): proc/bus/input/devices, sys/bus/acpi/devices/*/modalias,
// sys/bus/hid/devices/*/uevent for the touchpad, the garage pen's digitizer
// (I2C, "WCOM0120") and the Bluetooth pen ("VID&0100D2_PID&0580").
//
// Control: {"cmd":"pen", "position"|"battery"|"link"|"gesture": ...} changes
// "penMotion"; a move in or out of the garage raises "pen-in" / "pen-out".
class PenFeatures {
public:
    static constexpr const char* kFeatureId = "{FF22C420-2225-45DD-A0B5-A6272366D77E}";
    static constexpr int kMaxCodes = 16;

    static void Register(const MachineProfile& profile, FunctionTable& table);
    static void MirrorDeviceFiles(const MachineProfile& profile);

    // The control front end's "pen" command; false (answer untouched) for other requests.
    static bool Control(FirmwareState& state, const MachineProfile& profile, const Json::Value& request,
                        Json::Value& answer);

    // Contents of the device files for a profile (tests write their own variants).
    static std::string InputDevicesText(const MachineProfile& profile);
};
