/*
 * Reads Global/Debug from the settings store and turns its text into on, off or unreadable.
 */
#include "foundation/DebugSwitch.h"

#include "foundation/SettingsDataBase.h"
#include "platform/SystemError.h"

#include <cwchar>
#include <string>

namespace DebugSwitch {

std::optional<bool> Read()
{
    std::wstring value;
    // Any status other than success gives nullopt, not off.
    if (SettingsDataBase::Get(L"Global", L"Debug", value) != platform::SystemError::kSuccess) {
        return std::nullopt;
    }
    return std::wcstol(value.c_str(), nullptr, 10) != 0;
}

}  // namespace DebugSwitch
