/*
 * Checks touchpad detection against a fake machine built from files under a per-case
 * TestMachineRoot. Each case writes an input-device list and ACPI modalias files, then asks
 * ModuleTouchpad::SupportTouchpad for a yes or no. A second test feeds uevent text and a HID node
 * name to InputDeviceList::HidInstanceId and compares the instance-id string it builds.
 */
#include "modules/devices/ModuleTouchpad.h"
#include "platform/InputDeviceList.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

using platform::InputDeviceList;
using testsupport::WriteFileBytes;

namespace {

// One input device block as the kernel writes it.
std::string Block(const std::string& name, const std::string& sysfs, const std::string& prop, const std::string& abs,
                  const std::string& key)
{
    // Only the name, sysfs path and the PROP, KEY and ABS bit masks vary; the bus, vendor and
    // product line is fixed. The trailing blank line ends the block, as between devices in the
    // list.
    return "I: Bus=0018 Vendor=04f3 Product=3195 Version=0100\nN: Name=\"" + name + "\"\nP: Phys=\nS: Sysfs=" +
           sysfs + "\nU: Uniq=\nH: Handlers=event5\nB: PROP=" + prop + "\nB: EV=1b\nB: KEY=" + key +
           "\nB: ABS=" + abs + "\n\n";
}

// The HID path runs through an i2c-ELAN0001:00 node; the PS/2 path runs through i8042/serio1 and
// has no HID node.
const std::string kHidTouchpad = "/devices/platform/AMDI0010:01/i2c-1/i2c-ELAN0001:00/0018:04F3:3195.0001/input/input5";
const std::string kPs2Mouse = "/devices/platform/i8042/serio1/input/input3";

struct Case {
    const char* what;
    std::string devices;
    std::string acpiModalias;  // empty: no ACPI device besides the embedded controller
    bool supported;
};

}  // namespace

TEST(TouchpadDetectionTest, APrecisionTouchpadNeedsTheHidDescriptionAndPnp0c50AsFirstCompatibleId)
{
    const std::string ptp = Block("ELAN0001:00 04F3:3195 Touchpad", kHidTouchpad, "5", "260800000000003",
                                  "2420 10000 0 0 0 0");
    // The modalias lists ids after "acpi:". ELAN0001:PNP0C50 counts, but with ACPI0C50 placed
    // before PNP0C50 detection fails. One name-only case and the ELAN filter name pass even
    // without the touchpad PROP/KEY bits; a name ending in "Mouse" fails.
    const Case cases[] = {
        {"touchpad capabilities and PNP0C50 first", ptp, "acpi:ELAN0001:PNP0C50:\n", true},
        {"PNP0C50 only as the second compatible id", ptp, "acpi:ELAN0001:ACPI0C50:PNP0C50:\n", false},
        {"no ACPI device", ptp, "", false},
        {"the name in another letter case", Block("Norvane ptp component device", kHidTouchpad, "0", "3", "10000 0 0 0 0"),
         "acpi:NRV0001:PNP0C50:\n", true},
        {"an ELAN filter name, no capabilities", Block("ELAN PTP Filter Driver", kHidTouchpad, "0", "3", "0"),
         "acpi:ELAN0001:PNP0C50:\n", true},
        {"a mouse-like HID device", Block("ELAN0001:00 04F3:3195 Mouse", kHidTouchpad, "0", "3", "70000 0 0 0 0"),
         "acpi:ELAN0001:PNP0C50:\n", false},
        {"touchpad capabilities not behind a HID node", Block("SynPS/2 Touchpad", kPs2Mouse, "5", "260800000000003",
         "2420 10000 0 0 0 0"), "acpi:ELAN0001:PNP0C50:\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh root per case keeps files from an earlier case out of the next one.
        testsupport::TestMachineRoot root;
        WriteFileBytes(root.Resolve("/proc/bus/input/devices"), c.devices);
        // The embedded controller's modalias is written every time, so "no ACPI device" still has
        // one ACPI device, just not the touchpad's.
        WriteFileBytes(root.Resolve("/sys/bus/acpi/devices/PNP0C09:00/modalias"), "acpi:PNP0C09:\n");
        if (!c.acpiModalias.empty()) {
            WriteFileBytes(root.Resolve("/sys/bus/acpi/devices/ELAN0001:00/modalias"), c.acpiModalias);
        }
        EXPECT_EQ(ModuleTouchpad::SupportTouchpad(), c.supported);
    }
}

TEST(TouchpadDetectionTest, HidInstanceIdsTakeTheFormsTheDeviceManagerShows)
{
    struct IdCase {
        const char* uevent;
        const char* node;
        const char* id;
    } cases[] = {
        {"HID_ID=0005:000000D2:00000580\nHID_NAME=Stylo\nHID_PHYS=00:1a:7d:da:71:13\n", "0005:00D2:0580.0003",
         "HID\\{00001124-0000-1000-8000-00805F9B34FB}_VID&0100D2_PID&0580\\0005:00D2:0580.0003"},
        {"HID_ID=0018:00002D1F:00000120\nHID_NAME=WCOM0120:00 2D1F:0120\nHID_PHYS=i2c-WCOM0120:00\n",
         "0018:2D1F:0120.0002", "HID\\WCOM0120\\0018:2D1F:0120.0002"},
        {"HID_ID=0003:0000046D:0000C52B\nHID_NAME=Logitech USB Receiver\n", "0003:046D:C52B.0004",
         "HID\\VID_046D&PID_C52B\\0003:046D:C52B.0004"},
        {"HID_NAME=no id\n", "x", ""},
    };
    for (const IdCase& c : cases) {
        SCOPED_TRACE(c.node);
        EXPECT_EQ(InputDeviceList::HidInstanceId(c.uevent, c.node), c.id);
    }
}
