#pragma once

#include <optional>

// The debug switch "Global"/"Debug" of the settings file, read the same way by
// every program of the system: on when the value is a decimal number other
// than 0 as the C library converts it (blanks, a sign, then digits; the first
// other character ends it), so "1", " 2" and "-1" are on and "0", "00", "0x1",
// "abc" and "" are off.
namespace DebugSwitch {

// Whether the switch is on; nothing when the setting is missing or cannot be read.
std::optional<bool> Read();

}  // namespace DebugSwitch
