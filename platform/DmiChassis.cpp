/*
 * Reads the chassis type number from the DMI sysfs file as resolved by MachinePaths; a missing
 * file or a first line that is not one to three digits fails.
 */
#include "platform/DmiChassis.h"

#include "platform/MachinePaths.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <fstream>
#include <string>

namespace platform {

uint32_t DmiChassis::ReadChassisType(int& type)
{
    std::ifstream in(MachinePaths::Resolve("/sys/class/dmi/id/chassis_type"));
    if (!in) {
        return SystemError::kFileNotFound;
    }
    std::string text;
    std::getline(in, text);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\r')) {
        text.pop_back();
    }
    // At most three digits, so stoi cannot throw: "10\n" trims to "10" and gives 10.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) {
        return SystemError::kInvalidParameter;
    }
    type = std::stoi(text);
    return SystemError::kSuccess;
}

}  // namespace platform
