#pragma once

#include "sim/firmware/FirmwareState.h"
#include "sim/firmware/FunctionTable.h"
#include "sim/firmware/MachineProfile.h"

#include <json/json.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

// The gaming laptop of the simulated machine: its firmware (beast mode, the
// Windows key lock, fans, a temperature reading) and the files a monitoring
// program reads from the kernel.
//
// Firmware, joined when the profile lists "gaming":
//   0x7A 82 BA A3: d2 0xAA (the machine has the gaming features)
//   0x91 {CB923A9E-87E4-407A-A84E-94D993EDAACC}, byte 21 0x50, byte 22 1 on / 2 off:
//       beast mode, recorded as "beast"
//   0x7A 82 A6 10: d3 1 locks the Windows key, 0 unlocks ("winLock")
//   0x7A 82 BA A1: d2 0xAA; 0x7A 82 A6 17: d2 2 fans, d3 d4 their maximum divisors
//   0x60 d0 = fan: d0 1, d1 the fan's divisor (rpm = 245760 / divisor; 0 stopped)
//   0x29: d0 the firmware's temperature reading
// 0x82 0xA6 is shared: the lock is d2 0x10, the fan maxima 0x17 (the day
// counter 0x39); 0x82 0xBA d2 0xA3 and 0xA1.
//
// Files under the machine root, from the profile and the control front end:
// proc/stat (advanced every 100 ms at the set CPU load), proc/meminfo,
// proc/cpuinfo, the GPU (amdgpu's files under sys/bus/pci/devices, linked from
// sys/class/drm/card1/device, with its hwmon temperature), sys/block disks,
// sys/firmware/dmi/entries/17-*/raw memory modules, BAT0/energy_full_design,
// usr/share/misc/pci.ids, the registry value "SupportDevice" of
// SYSTEM\CurrentControlSet\Services\NorvaneVoyantControl and the GPU's clock
// offset table run/norvane/gpu/pstates.json.
//
// Control {"cmd":"gaming", ...}: "cpuLoad" N, "gpu" {"load"|"temp"|"clock": N},
// "fan" {"index", "rpm"}, "frames" {"pid", "fps"} (fps 0 stops): the machine
// presents frames of that process to run/norvane/frames.sock, as a game would.
class GamingFeatures {
public:
    static constexpr const char* kBeastFeatureId = "{CB923A9E-87E4-407A-A84E-94D993EDAACC}";
    static constexpr uint32_t kFanClock = 245760;

    static void Register(const MachineProfile& profile, FunctionTable& table);

    // Writes the files and starts the machine's clock (CPU counters, frames).
    GamingFeatures(FirmwareState& state, const MachineProfile& profile);
    ~GamingFeatures();
    GamingFeatures(const GamingFeatures&) = delete;
    GamingFeatures& operator=(const GamingFeatures&) = delete;

    // The control request "gaming"; false (answer untouched) for other requests.
    bool Control(const Json::Value& request, Json::Value& answer);

    // The divisor the firmware answers for a fan turning at rpm (0 stopped, at most 255).
    static uint8_t DivisorForRpm(int rpm);

private:
    void Tick();
    void WriteStat();
    void WriteGpu();
    void SendFrame();

    FirmwareState& state_;
    const MachineProfile& profile_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    int cpuLoad_ = 0;
    uint64_t busy_ = 0;
    uint64_t idle_ = 0;
    pid_t framePid_ = 0;
    int fps_ = 0;
    std::thread clock_;
};
