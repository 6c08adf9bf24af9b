#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The machine's input devices as a device manager lists them, read from the
// kernel's files under the machine root:
//   proc/bus/input/devices                   input devices (HID ones: "Sysfs=" passes a HID node)
//   sys/bus/acpi/devices/*/modalias          "acpi:HID:CID1:CID2:..."
//   sys/bus/hid/devices/*/uevent             HID_ID, HID_NAME, HID_PHYS
class InputDeviceList {
public:
    struct HidInput {
        std::string name;                      // "Name=" of the input device
        std::vector<std::string> descriptions; // driver descriptions: the name, and
                                               // "HID-compliant touch pad" for a touchpad
    };
    struct AcpiDevice {
        std::string hardwareId;
        std::vector<std::string> compatibleIds;  // in the order the firmware lists them
    };

    // The description a precision touchpad's HID collection gets.
    static constexpr const char* kTouchPadDescription = "HID-compliant touch pad";

    // Input devices behind a HID node; empty when the file cannot be read.
    static std::vector<HidInput> HidInputs();
    static std::vector<AcpiDevice> AcpiDevices();
    // Instance ids of the HID devices in the form the device manager shows them:
    //   Bluetooth (bus 0005)  HID\{00001124-0000-1000-8000-00805F9B34FB}_VID&01vvvv_PID&pppp\<node>
    //   I2C (bus 0018)        HID\<ACPI id of the I2C parent>\<node>
    //   USB (bus 0003)        HID\VID_vvvv&PID_pppp\<node>
    //   other                 HID\<HID_NAME>\<node>
    static std::vector<std::string> HidInstanceIds();

    // Parsers of the files' contents (what the readers above use).
    static std::vector<HidInput> ParseInputDevices(const std::string& text);
    static AcpiDevice ParseModalias(const std::string& modalias);
    static std::string HidInstanceId(const std::string& uevent, const std::string& node);
};

}  // namespace platform
