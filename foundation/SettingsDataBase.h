#pragma once

#include <cstdint>
#include <string>

// The settings file "SettingsREZ.ini" in the data directory: the only store of
// state that survives a restart. Every call goes to the file; nothing is cached.
namespace SettingsDataBase {

// Returns 0 with the stored text, or 1168 with an empty value when the key is
// missing or holds "null". Values longer than 5119 characters are cut. A file
// that exists but cannot be opened or read whole fails with its system error
// code and an error line (never read as empty).
uint32_t Get(const std::wstring& section, const std::wstring& key, std::wstring& value);

// Stores value under section/key; returns 0 or the system error code of the
// failed read or write (a file that cannot be read is left as it is). Names or values that would break the file are refused (87).
uint32_t Set(const std::wstring& section, const std::wstring& key, const std::wstring& value);

// Full path of the settings file.
std::wstring FilePath();

// Forgets that this process has checked the file (tests only).
void ResetFileCheckForTesting();

}  // namespace SettingsDataBase
