/*
 * Reads the kernel's power supply entries and selected sleep mode, each as the first line of a
 * small text file under the machine root. GetStatus sorts each supply into line power or battery
 * by its type file, or by which files exist. Files that are missing or unreadable count as absent
 * rather than as errors.
 */
#include "platform/PowerSupply.h"

#include "platform/MachinePaths.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace platform {

namespace {

// Returns the first line with trailing CR, spaces and tabs removed. It is nullopt when the file
// cannot be opened or is empty, so a caller's comparison with a value simply comes out false.
std::optional<std::string> ReadLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) {
        return std::nullopt;
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.pop_back();
    }
    return line;
}

bool Exists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> Supplies()
{
    std::vector<std::string> out;
    const std::string dir = MachinePaths::Resolve("/sys/class/power_supply");
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                out.push_back(dir + "/" + name);
            }
        }
        closedir(d);
    }
    // Name order, so the first battery is always the same one.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

bool PowerSupply::GetStatus(Status& status)
{
    status = Status();
    bool anySupply = false;
    bool linePower = false;
    bool online = false;
    for (const std::string& supply : Supplies()) {
        // Peripheral batteries (a mouse, a pen) are not the machine's.
        if (ReadLine(supply + "/scope") == std::optional<std::string>("Device")) {
            continue;
        }
        const auto type = ReadLine(supply + "/type");
        const bool hasCapacity = Exists(supply + "/capacity");
        // Without a type file, a supply that has online but no capacity counts as line power, and
        // one that has capacity counts as a battery.
        const bool isLine = type ? (*type == "Mains" || *type == "USB") : (!hasCapacity && Exists(supply + "/online"));
        const bool isBattery = type ? *type == "Battery" : hasCapacity;
        if (isLine) {
            anySupply = true;
            linePower = true;
            online = online || ReadLine(supply + "/online") == std::optional<std::string>("1");
        } else if (isBattery) {
            anySupply = true;
            // Only the first battery in name order whose capacity parses is used: if BAT0 reads
            // "abc" and BAT1 reads "87", the result is 87.
            if (status.batteryLifePercent != kUnknown) {
                continue;
            }
            if (const auto capacity = ReadLine(supply + "/capacity")) {
                char* end = nullptr;
                const long percent = std::strtol(capacity->c_str(), &end, 10);
                // The whole line must be a number from 0 to 100: "87" gives 87, while "101" or
                // "87%" leaves the value unknown.
                if (end != capacity->c_str() && *end == '\0' && percent >= 0 && percent <= 100) {
                    status.batteryLifePercent = static_cast<uint8_t>(percent);
                }
            }
        }
    }
    if (linePower) {
        status.acLineStatus = online ? 1 : 0;
    }
    return anySupply;
}

bool PowerSupply::IsModernStandby()
{
    const auto modes = ReadLine(MachinePaths::Resolve("/sys/power/mem_sleep"));
    return modes && modes->find("[s2idle]") != std::string::npos;
}

}  // namespace platform
