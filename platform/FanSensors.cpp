/*
 * Finds the first hardware monitor, in sorted directory-name order, that reports fan1_input, and
 * returns up to two fans from it with negative readings clamped to zero.
 */
#include "platform/FanSensors.h"

#include "platform/KernelFile.h"
#include "platform/MachinePaths.h"

#include <algorithm>
#include <dirent.h>
#include <string>

namespace platform {

bool FanSensors::Read(std::vector<Fan>& fans)
{
    fans.clear();
    const std::string base = MachinePaths::Resolve("/sys/class/hwmon");
    DIR* d = opendir(base.c_str());
    if (d == nullptr) {
        return false;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        if (std::string(e->d_name).compare(0, 5, "hwmon") == 0) {
            names.push_back(e->d_name);
        }
    }
    closedir(d);
    // readdir order is arbitrary, so sorting makes the choice stable, though as text "hwmon10"
    // sorts before "hwmon2".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string dir = base + "/" + name;
        int64_t rpm = 0;
        if (!KernelFile::ReadNumber(dir + "/fan1_input", rpm, true)) {
            continue;
        }
        for (int i = 1; i <= 2; ++i) {
            const std::string prefix = dir + "/fan" + std::to_string(i);
            int64_t input = 0;
            int64_t max = 0;
            if (!KernelFile::ReadNumber(prefix + "_input", input, true)) {
                // A missing fan2_input ends the list, so a monitor with one fan gives one entry.
                break;
            }
            // A missing maximum leaves max at 0.
            KernelFile::ReadNumber(prefix + "_max", max, true);
            fans.push_back(Fan {static_cast<int>(std::max<int64_t>(0, input)), static_cast<int>(std::max<int64_t>(0, max))});
        }
        // Only the first monitor with a fan is used; later ones are not looked at.
        return true;
    }
    return false;
}

}  // namespace platform
