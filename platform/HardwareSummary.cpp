/*
 * Gathers static hardware facts from procfs, sysfs, SMBIOS entries and pci.ids text. Each public
 * method reads its sources afresh on every call and returns plain value structs; unreadable
 * sources give empty results or zero fields, not errors. Small helpers share the parsing of sorted
 * directory listings, whitespace, SMBIOS string sets and pci.ids lines. DisplayAdapters filters
 * PciDevices by class and names them from pci.ids.
 */
#include "platform/HardwareSummary.h"

#include "platform/KernelFile.h"
#include "platform/MachinePaths.h"
#include "platform/StringConv.h"

#include <algorithm>
#include <cstdio>
#include <dirent.h>
#include <sstream>

namespace platform {

namespace {

std::vector<std::string> List(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return names;
    }
    while (dirent* e = readdir(d)) {
        // Skipping every dot-name drops "." and ".." as well as hidden entries; sorting gives
        // every caller a stable order.
        if (e->d_name[0] != '.') {
            names.push_back(e->d_name);
        }
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string Trim(std::string text)
{
    const auto notSpace = [](unsigned char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    // The reverse find_if's base() points one past the last non-space character, so erasing from
    // there drops trailing whitespace. An all-space string was already emptied by the first erase.
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

unsigned Hex(const std::string& path)
{
    int64_t v = 0;
    // Negative or unreadable values become 0, which PciDevices treats as no device.
    return KernelFile::ReadNumber(path, v, true) && v >= 0 ? static_cast<unsigned>(v) : 0;
}

// String number n of an SMBIOS structure (1-based), from the strings after its formatted area.
std::string StructureString(const std::string& raw, size_t formatted, unsigned n)
{
    if (n == 0) {
        return {};
    }
    // The strings follow the formatted area, each NUL-terminated, and an empty string ends the
    // set. For "A\0B\0\0" from offset 0, string 2 is "B" and string 3 is empty.
    size_t at = formatted;
    for (unsigned i = 1; at < raw.size(); ++i) {
        const size_t end = raw.find('\0', at);
        if (end == std::string::npos || end == at) {
            return {};
        }
        if (i == n) {
            return raw.substr(at, end - at);
        }
        at = end + 1;
    }
    return {};
}

// The name of vendor:device in a pci.ids text: "<vendor> <device>"; empty when not listed.
std::string PciName(const std::string& ids, unsigned vendor, unsigned device)
{
    std::istringstream in(ids);
    std::string line;
    char key[8];
    std::snprintf(key, sizeof(key), "%04x", vendor);
    std::string vendorName;
    bool inVendor = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] != '\t') {
            if (inVendor) {
                break;
            }
            // A vendor line is the four-digit id followed by its name; Trim drops the separating
            // spaces. The first unindented line after the matched vendor ends the search, since
            // its device lines follow it directly.
            if (line.compare(0, 4, key) == 0 && line.size() > 6) {
                inVendor = true;
                vendorName = Trim(line.substr(4));
            }
            continue;
        }
        // Two tabs mark a subsystem line, which is skipped. A device line has one tab and its id
        // in columns 1 to 4, matched in lowercase hex, so device 0x73FF looks for "73ff".
        if (!inVendor || line.size() < 2 || line[1] == '\t') {
            continue;
        }
        char dev[8];
        std::snprintf(dev, sizeof(dev), "%04x", device);
        if (line.compare(1, 4, dev) == 0) {
            return vendorName + " " + Trim(line.substr(5));
        }
    }
    return {};
}

}  // namespace

std::wstring HardwareSummary::ProcessorName()
{
    std::string text;
    if (!KernelFile::ReadText("/proc/cpuinfo", text)) {
        return {};
    }
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t colon = line.find(':');
        // Only the first "model name" line is used; the key is trimmed because cpuinfo pads it
        // with tabs. This path is read as given, not resolved under the machine root.
        if (colon != std::string::npos && Trim(line.substr(0, colon)) == "model name") {
            return StringConv::Utf8ToWide(Trim(line.substr(colon + 1)));
        }
    }
    return {};
}

std::vector<HardwareSummary::MemoryModule> HardwareSummary::MemoryModules()
{
    std::vector<MemoryModule> modules;
    const std::string base = MachinePaths::Resolve("/sys/firmware/dmi/entries");
    for (const std::string& name : List(base)) {
        if (name.compare(0, 3, "17-") != 0) {
            continue;
        }
        std::string raw;
        if (!KernelFile::ReadText(base + "/" + name + "/raw", raw, true) || raw.size() < 4 ||
            static_cast<uint8_t>(raw[0]) != 17) {
            continue;
        }
        // Byte 1 is the formatted area's length, and the string set starts right after it. The
        // byte and word lambdas read 0 past that length, so fields that a shorter structure lacks
        // come out as 0.
        const size_t length = static_cast<uint8_t>(raw[1]);
        if (length > raw.size()) {
            continue;
        }
        const auto byte = [&](size_t at) { return at < length ? static_cast<uint8_t>(raw[at]) : 0; };
        const auto word = [&](size_t at) { return static_cast<unsigned>(byte(at) | byte(at + 1) << 8); };
        MemoryModule module;
        // Byte 0x17 holds the manufacturer's string number; number 0 gives an empty name.
        module.manufacturer = StringConv::Utf8ToWide(Trim(StructureString(raw, length, byte(0x17))));
        module.memoryType = byte(0x12);
        const unsigned size = word(0x0C);
        if (size == 0) {
            // An empty socket: no module installed.
            continue;
        }
        // A size word of 0x7FFF defers to the 32-bit size in MB at 0x1C, present only when the
        // area is at least 0x20 bytes long. Its top bit is masked, so 32768 MB gives 32768 << 20
        // bytes.
        if (size == 0x7FFF && length >= 0x20) {
            const uint64_t mb = word(0x1C) | static_cast<uint64_t>(word(0x1E)) << 16;
            module.sizeBytes = (mb & 0x7FFFFFFF) << 20;
        } else if (size != 0xFFFF) {
            // Bit 15 set: the size is in KB.
            module.sizeBytes = (size & 0x8000) ? static_cast<uint64_t>(size & 0x7FFF) << 10
                                               : static_cast<uint64_t>(size) << 20;
        }
        modules.push_back(module);
    }
    return modules;
}

std::wstring HardwareSummary::MemoryTypeName(int memoryType)
{
    // SMBIOS 3.x, type 17 offset 0x12.
    static const wchar_t* const kNames[] = {
        L"",       L"Other",  L"Unknown", L"DRAM",   L"EDRAM",  L"VRAM",   L"SRAM",    L"RAM",
        L"ROM",    L"FLASH",  L"EEPROM",  L"FEPROM", L"EPROM",  L"CDRAM",  L"3DRAM",   L"SDRAM",
        L"SGRAM",  L"RDRAM",  L"DDR",     L"DDR2",   L"DDR2 FB-DIMM", L"", L"",       L"",
        L"DDR3",   L"FBD2",   L"DDR4",    L"LPDDR",  L"LPDDR2", L"LPDDR3", L"LPDDR4",  L"Logical non-volatile device",
        L"HBM",    L"HBM2",   L"DDR5",    L"LPDDR5", L"HBM3"};
    // Covers negative values and any value past the 37 names. The table's gaps are empty strings,
    // so in-range values without a name also give an empty name.
    if (memoryType < 0 || memoryType >= static_cast<int>(sizeof(kNames) / sizeof(kNames[0]))) {
        return {};
    }
    return kNames[memoryType];
}

std::vector<HardwareSummary::PciDevice> HardwareSummary::PciDevices()
{
    std::vector<PciDevice> devices;
    const std::string base = MachinePaths::Resolve("/sys/bus/pci/devices");
    for (const std::string& slot : List(base)) {
        const std::string dir = base + "/" + slot;
        PciDevice d;
        d.slot = slot;
        d.vendor = Hex(dir + "/vendor");
        d.device = Hex(dir + "/device");
        d.subsystemVendor = Hex(dir + "/subsystem_vendor");
        d.subsystemDevice = Hex(dir + "/subsystem_device");
        d.revision = Hex(dir + "/revision");
        d.classCode = Hex(dir + "/class");
        // A device whose vendor reads as 0 is left out.
        if (d.vendor != 0) {
            devices.push_back(d);
        }
    }
    return devices;
}

std::wstring HardwareSummary::PciInstanceId(const PciDevice& device)
{
    char text[128];
    // The ids are printed as fixed-width uppercase hex. SUBSYS puts the subsystem device before
    // the subsystem vendor, and the slot is appended as given.
    std::snprintf(text, sizeof(text), "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X\\%s", device.vendor,
                  device.device, device.subsystemDevice, device.subsystemVendor, device.revision, device.slot.c_str());
    return StringConv::Utf8ToWide(text);
}

std::vector<std::wstring> HardwareSummary::DisplayAdapters()
{
    std::string ids;
    // The first file that reads and is nonempty wins; these paths are not resolved under the
    // machine root.
    for (const char* path : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
        if (KernelFile::ReadText(path, ids) && !ids.empty()) {
            break;
        }
    }
    std::vector<std::wstring> names;
    for (const PciDevice& d : PciDevices()) {
        // The class is 24 bits with the base class in the top byte: 0x030000 shifts down to 0x03.
        if ((d.classCode >> 16) != 0x03) {
            continue;
        }
        std::string name = PciName(ids, d.vendor, d.device);
        if (name.empty()) {
            char id[16];
            // The fallback uses lowercase hex, for example "1002:73ff".
            std::snprintf(id, sizeof(id), "%04x:%04x", d.vendor, d.device);
            name = id;
        }
        names.push_back(StringConv::Utf8ToWide(name));
    }
    return names;
}

std::vector<HardwareSummary::Disk> HardwareSummary::Disks()
{
    std::vector<Disk> disks;
    const std::string base = MachinePaths::Resolve("/sys/block");
    for (const std::string& name : List(base)) {
        // Devices are excluded by name prefix alone.
        if (name.compare(0, 4, "loop") == 0 || name.compare(0, 3, "ram") == 0 || name.compare(0, 4, "zram") == 0 ||
            name.compare(0, 3, "dm-") == 0) {
            continue;
        }
        const std::string dir = base + "/" + name;
        Disk disk;
        std::string model;
        KernelFile::ReadLine(dir + "/device/model", model, true);
        disk.model = StringConv::Utf8ToWide(Trim(model));
        int64_t sectors = 0;
        KernelFile::ReadNumber(dir + "/size", sectors, true);
        // The size file always counts 512-byte sectors: 1953525168 sectors give 1000204886016
        // bytes.
        disk.sizeBytes = sectors > 0 ? static_cast<uint64_t>(sectors) * 512 : 0;
        int64_t rotational = 0;
        KernelFile::ReadNumber(dir + "/queue/rotational", rotational, true);
        disk.rotational = rotational != 0;
        disks.push_back(disk);
    }
    return disks;
}

int64_t HardwareSummary::BatteryDesignCapacity()
{
    const std::string base = MachinePaths::Resolve("/sys/class/power_supply");
    // Opened only to tell an absent class, which gives -1, from a class with no battery, which
    // gives 0.
    DIR* d = opendir(base.c_str());
    if (d == nullptr) {
        return -1;
    }
    closedir(d);
    int64_t capacity = 0;
    for (const std::string& name : List(base)) {
        std::string type;
        KernelFile::ReadLine(base + "/" + name + "/type", type, true);
        int64_t microWh = 0;
        if (type == "Battery" && KernelFile::ReadNumber(base + "/" + name + "/energy_full_design", microWh, true) &&
            microWh > 0) {
            // A later battery overwrites an earlier one, so with several the last in name order
            // wins. µWh divided by 1000 gives mWh: 57000000 becomes 57000.
            capacity = microWh / 1000;
        }
    }
    return capacity;
}

}  // namespace platform
