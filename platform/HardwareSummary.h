#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The machine's static hardware, as the kernel and the system describe it
// under the machine root (the original asked the management queries and the
// battery driver):
// - processor: "model name" of proc/cpuinfo;
// - memory modules: SMBIOS type 17 structures in
//   sys/firmware/dmi/entries/17-*/raw: manufacturer, memory type, size
//   (an empty socket, size 0, is no module);
// - display adapters: PCI devices of class 0x03 in sys/bus/pci/devices, named
//   "<vendor> <device>" from the system's pci.ids (usr/share/misc, else
//   usr/share/hwdata), else "vvvv:dddd";
// - disks: sys/block/* except loop, ram, zram and device-mapper devices:
//   device/model, size (512-byte sectors), queue/rotational;
// - battery: energy_full_design of the system batteries in
//   sys/class/power_supply (mWh).
class HardwareSummary {
public:
    struct MemoryModule {
        std::wstring manufacturer;
        int memoryType = 0;       // SMBIOS memory type; 0 when the structure has none
        uint64_t sizeBytes = 0;   // 0 when unknown
    };
    struct Disk {
        std::wstring model;
        uint64_t sizeBytes = 0;
        bool rotational = false;
    };
    struct PciDevice {
        std::string slot;  // "0000:03:00.0"
        unsigned vendor = 0;
        unsigned device = 0;
        unsigned subsystemVendor = 0;
        unsigned subsystemDevice = 0;
        unsigned revision = 0;
        unsigned classCode = 0;
    };

    static std::wstring ProcessorName();
    static std::vector<MemoryModule> MemoryModules();
    // The SMBIOS name of a memory type ("DDR4" for 26); empty for a value without a name.
    static std::wstring MemoryTypeName(int memoryType);
    static std::vector<std::wstring> DisplayAdapters();
    static std::vector<Disk> Disks();
    // The design capacity in mWh of the last battery that reports one; 0 when
    // none does; -1 when the power supply class cannot be listed.
    static int64_t BatteryDesignCapacity();

    static std::vector<PciDevice> PciDevices();
    // The instance id Windows gives a PCI device:
    // "PCI\VEN_1002&DEV_73FF&SUBSYS_1E121043&REV_C3\0000:03:00.0".
    static std::wstring PciInstanceId(const PciDevice& device);
};

}  // namespace platform
