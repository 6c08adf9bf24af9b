/*
 * Lists input-related devices from procfs and sysfs under the machine root. HidInputs parses the
 * blank-line-separated records of /proc/bus/input/devices, keeps those whose sysfs path passes
 * through a HID node, and tags touchpads by three capability bits. AcpiDevices splits each ACPI
 * modalias into a hardware id and compatible ids. HidInstanceIds builds a "HID\..." id from each
 * HID node's uevent. The Parse and HidInstanceId functions take text; the three listing functions
 * read it from files.
 */
#include "platform/InputDeviceList.h"

#include "platform/MachinePaths.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

constexpr unsigned kPropPointer = 0;          // INPUT_PROP_POINTER
constexpr unsigned kAbsMtPositionX = 0x35;    // ABS_MT_POSITION_X
constexpr unsigned kBtnToolFinger = 0x145;    // BTN_TOOL_FINGER
// The width of one word in the kernel's bitmap text: 64 on an LP64 build, where bit 0x145 (325)
// lies in word 5 counted from the right.
constexpr unsigned kBitsPerWord = sizeof(unsigned long) * 8;

std::string ReadFile(const std::string& path)
{
    // A missing file gives empty text, which the parsers turn into no entries.
    std::ifstream in(path);
    if (!in) {
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> ListDir(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') {
                names.emplace_back(e->d_name);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A kernel bitmap: hex words, the most significant first.
bool BitSet(const std::string& words, unsigned bit)
{
    std::vector<std::string> parts;
    std::istringstream in(words);
    // Words are split on whitespace, so for a bitmap of just "1" any bit at or above one word's
    // width reads as unset.
    for (std::string w; in >> w;) {
        parts.push_back(w);
    }
    const size_t index = bit / kBitsPerWord;
    if (index >= parts.size()) {
        return false;
    }
    // Words are indexed from the right: in "1 0", bit 64 falls in parts[0], the leading word, and
    // reads as set.
    const std::string& word = parts[parts.size() - 1 - index];
    unsigned long value = 0;
    try {
        value = std::stoul(word, nullptr, 16);
    } catch (...) {
        return false;
    }
    return ((value >> (bit % kBitsPerWord)) & 1UL) != 0;
}

// A HID node's name: bus:vendor:product.instance, "0018:04F3:3195.0001".
bool IsHidNode(const std::string& part)
{
    // Needs exactly 19 characters, with separators at 4, 9 and 14 and hex digits everywhere else.
    // A path segment such as "0018:04F3:3195.0001" passes, while "input12" does not.
    if (part.size() != 19 || part[4] != ':' || part[9] != ':' || part[14] != '.') {
        return false;
    }
    for (size_t i = 0; i < part.size(); ++i) {
        if (i == 4 || i == 9 || i == 14) {
            continue;
        }
        if (!std::isxdigit(static_cast<unsigned char>(part[i]))) {
            return false;
        }
    }
    return true;
}

bool PassesHidNode(const std::string& sysfsPath)
{
    std::istringstream in(sysfsPath);
    for (std::string part; std::getline(in, part, '/');) {
        if (IsHidNode(part)) {
            return true;
        }
    }
    return false;
}

std::string Upper(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

std::vector<InputDeviceList::HidInput> InputDeviceList::ParseInputDevices(const std::string& text)
{
    std::vector<HidInput> out;
    // The two extra newlines make sure the last record is flushed even when the text does not end
    // with a blank line.
    std::istringstream in(text + "\n\n");
    std::string name, sysfs, prop, abs, key;
    auto flush = [&] {
        // Records without a name, or not under a HID node, are dropped. Each kept device lists its
        // name as its first description.
        if (!name.empty() && PassesHidNode(sysfs)) {
            HidInput device;
            device.name = name;
            device.descriptions.push_back(name);
            // A touchpad needs all three bits: the pointer property, the multitouch X axis and the
            // finger tool key; a missing bitmap line reads as unset.
            if (BitSet(prop, kPropPointer) && BitSet(abs, kAbsMtPositionX) && BitSet(key, kBtnToolFinger)) {
                device.descriptions.emplace_back(kTouchPadDescription);
            }
            out.push_back(std::move(device));
        }
        name.clear();
        sysfs.clear();
        prop.clear();
        abs.clear();
        key.clear();
    };
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) {
            flush();
        } else if (line.rfind("N: Name=", 0) == 0) {
            name = line.substr(8);
            // Surrounding quotes are stripped: N: Name="Foo Pad" gives Foo Pad.
            if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
                name = name.substr(1, name.size() - 2);
            }
        } else if (line.rfind("S: Sysfs=", 0) == 0) {
            sysfs = line.substr(9);
        } else if (line.rfind("B: PROP=", 0) == 0) {
            prop = line.substr(8);
        } else if (line.rfind("B: ABS=", 0) == 0) {
            abs = line.substr(7);
        } else if (line.rfind("B: KEY=", 0) == 0) {
            key = line.substr(7);
        }
    }
    return out;
}

InputDeviceList::AcpiDevice InputDeviceList::ParseModalias(const std::string& modalias)
{
    AcpiDevice device;
    std::string text = modalias;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    // Only ACPI modaliases are parsed; anything else returns an empty hardwareId, which
    // AcpiDevices skips.
    if (text.rfind("acpi:", 0) != 0) {
        return device;
    }
    std::istringstream in(text.substr(5));
    bool first = true;
    // "acpi:ABC0001:XYZ0002:" gives hardwareId ABC0001 and one compatible id, XYZ0002; the empty
    // piece after the trailing colon is skipped.
    for (std::string id; std::getline(in, id, ':');) {
        if (id.empty()) {
            continue;
        }
        if (first) {
            device.hardwareId = id;
            first = false;
        } else {
            device.compatibleIds.push_back(id);
        }
    }
    return device;
}

std::string InputDeviceList::HidInstanceId(const std::string& uevent, const std::string& node)
{
    std::string hidId, hidName, hidPhys;
    std::istringstream in(uevent);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("HID_ID=", 0) == 0) {
            hidId = line.substr(7);
        } else if (line.rfind("HID_NAME=", 0) == 0) {
            hidName = line.substr(9);
        } else if (line.rfind("HID_PHYS=", 0) == 0) {
            hidPhys = line.substr(9);
        }
    }
    unsigned bus = 0;
    unsigned long vendor = 0;
    unsigned long product = 0;
    // HID_ID must hold three hex fields, or the result is an empty id that HidInstanceIds drops.
    // Vendor and product are masked to 16 bits below.
    if (std::sscanf(hidId.c_str(), "%x:%lx:%lx", &bus, &vendor, &product) != 3) {
        return {};
    }
    char ids[96];
    std::string device;
    switch (bus) {
    case 0x0005:
        std::snprintf(ids, sizeof(ids), "{00001124-0000-1000-8000-00805F9B34FB}_VID&01%04lX_PID&%04lX",
                      vendor & 0xFFFF, product & 0xFFFF);
        device = ids;
        break;
    case 0x0018: {
        // "i2c-WCOM0120:00": the I2C parent is named after its ACPI id.
        std::string parent = hidPhys.rfind("i2c-", 0) == 0 ? hidPhys.substr(4) : hidPhys;
        // Takes the text before the first colon and uppercases it: "i2c-abcd0001:00" gives
        // ABCD0001.
        device = Upper(parent.substr(0, parent.find(':')));
        break;
    }
    case 0x0003:
        std::snprintf(ids, sizeof(ids), "VID_%04lX&PID_%04lX", vendor & 0xFFFF, product & 0xFFFF);
        device = ids;
        break;
    // Any other bus uses HID_NAME as written, spaces included.
    default: device = hidName; break;
    }
    // The node is the HID directory name: bus 0x0003 with vendor 0x1234 and product 0x5678 at node
    // "0003:1234:5678.0002" gives HID\VID_1234&PID_5678\0003:1234:5678.0002.
    return "HID\\" + device + "\\" + node;
}

std::vector<InputDeviceList::HidInput> InputDeviceList::HidInputs()
{
    return ParseInputDevices(ReadFile(MachinePaths::Resolve("/proc/bus/input/devices")));
}

std::vector<InputDeviceList::AcpiDevice> InputDeviceList::AcpiDevices()
{
    std::vector<AcpiDevice> out;
    const std::string dir = MachinePaths::Resolve("/sys/bus/acpi/devices");
    for (const std::string& name : ListDir(dir)) {
        AcpiDevice device = ParseModalias(ReadFile(dir + "/" + name + "/modalias"));
        if (!device.hardwareId.empty()) {
            out.push_back(std::move(device));
        }
    }
    return out;
}

std::vector<std::string> InputDeviceList::HidInstanceIds()
{
    std::vector<std::string> out;
    const std::string dir = MachinePaths::Resolve("/sys/bus/hid/devices");
    for (const std::string& node : ListDir(dir)) {
        std::string id = HidInstanceId(ReadFile(dir + "/" + node + "/uevent"), node);
        if (!id.empty()) {
            out.push_back(std::move(id));
        }
    }
    return out;
}

}  // namespace platform
