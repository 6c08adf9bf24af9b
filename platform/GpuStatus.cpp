/*
 * Samples live GPU figures from the DRM class directory under the machine root. Read lists card<N>
 * entries, sorts them, finds each card's driver from its device/driver link, then reads the first
 * amdgpu card, else the first i915 card. With neither, Figures keeps found false and every figure
 * 0. A single unreadable file reads as 0 rather than failing the whole sample.
 */
#include "platform/GpuStatus.h"

#include "platform/KernelFile.h"
#include "platform/MachinePaths.h"

#include <algorithm>
#include <dirent.h>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// "card" and digits only: a card, not one of its connectors.
bool IsCard(const std::string& name)
{
    // size > 4 rejects a bare "card"; "card0-eDP-1" fails the digit test at '-'.
    return name.size() > 4 && name.compare(0, 4, "card") == 0 &&
           std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string DriverOf(const std::string& deviceDir)
{
    char target[512];
    // readlink does not terminate the buffer, so the returned length builds the string. Failure or
    // an empty link gives an empty driver, which matches neither branch in Read.
    const ssize_t n = readlink((deviceDir + "/driver").c_str(), target, sizeof(target) - 1);
    if (n <= 0) {
        return {};
    }
    std::string link(target, static_cast<size_t>(n));
    // The driver is the link's last component: "../../../bus/pci/drivers/amdgpu" gives "amdgpu".
    // With no slash, npos + 1 wraps to 0 and the whole link is kept.
    return link.substr(link.rfind('/') + 1);
}

int64_t Number(const std::string& path)
{
    int64_t v = 0;
    // A missing or unparsable file reads as 0, the same as a real zero.
    return KernelFile::ReadNumber(path, v, true) ? v : 0;
}

int HwmonTemperature(const std::string& deviceDir)
{
    const std::string hwmon = deviceDir + "/hwmon";
    DIR* d = opendir(hwmon.c_str());
    if (d == nullptr) {
        return 0;
    }
    int temperature = 0;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // The first hwmon* entry in readdir order whose temp1_input reads is used. Its value is in
        // millidegrees, so 45000 becomes 45.
        if (name.compare(0, 5, "hwmon") == 0) {
            int64_t milli = 0;
            if (KernelFile::ReadNumber(hwmon + "/" + name + "/temp1_input", milli, true)) {
                temperature = static_cast<int>(milli / 1000);
                break;
            }
        }
    }
    closedir(d);
    return temperature;
}

}  // namespace

int GpuStatus::CurrentLevelMHz(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Only the line carrying '*' is the active level. For "1: 1200Mhz *", atoi after the colon
        // skips the space and stops at 'M', giving 1200.
        if (line.find('*') == std::string::npos) {
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        return std::atoi(line.c_str() + colon + 1);
    }
    return 0;
}

GpuStatus::Figures GpuStatus::Read()
{
    Figures figures;
    const std::string drm = MachinePaths::Resolve("/sys/class/drm");
    DIR* d = opendir(drm.c_str());
    if (d == nullptr) {
        return figures;
    }
    std::vector<std::string> cards;
    while (dirent* e = readdir(d)) {
        if (IsCard(e->d_name)) {
            cards.push_back(e->d_name);
        }
    }
    closedir(d);
    // Sorting makes the choice of the "first" amdgpu or i915 card independent of readdir order.
    std::sort(cards.begin(), cards.end());
    std::string amd;
    std::string intel;
    for (const std::string& card : cards) {
        const std::string driver = DriverOf(drm + "/" + card + "/device");
        if (driver == "amdgpu" && amd.empty()) {
            amd = card;
        } else if (driver == "i915" && intel.empty()) {
            intel = card;
        }
    }
    if (!amd.empty()) {
        const std::string dev = drm + "/" + amd + "/device";
        figures.found = true;
        figures.load = static_cast<int>(Number(dev + "/gpu_busy_percent"));
        std::string text;
        if (KernelFile::ReadText(dev + "/pp_dpm_sclk", text, true)) {
            figures.clockMHz = CurrentLevelMHz(text);
        }
        if (KernelFile::ReadText(dev + "/pp_dpm_mclk", text, true)) {
            figures.memoryClockMHz = CurrentLevelMHz(text);
        }
        // Negative values clamp to 0 before the unsigned cast, and bytes become KB: 8589934592
        // gives 8388608.
        figures.vramTotalKB = static_cast<uint64_t>(std::max<int64_t>(0, Number(dev + "/mem_info_vram_total"))) / 1024;
        figures.vramUsedKB = static_cast<uint64_t>(std::max<int64_t>(0, Number(dev + "/mem_info_vram_used"))) / 1024;
        figures.temperature = HwmonTemperature(dev);
    } else if (!intel.empty()) {
        figures.found = true;
        // For i915 the frequency file sits in the card directory itself, while its hwmon lives
        // under device.
        figures.clockMHz = static_cast<int>(Number(drm + "/" + intel + "/gt_act_freq_mhz"));
        figures.temperature = HwmonTemperature(drm + "/" + intel + "/device");
    }
    return figures;
}

}  // namespace platform
