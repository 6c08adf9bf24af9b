#pragma once

#include <string>

// Free operations that reach the operating system on behalf of the rest of the system.
namespace SysUtil {

// The data directory of the system, created (outermost missing directory
// first) when missing. The path is returned whether or not creation worked.
std::wstring GetAppDataDir();

}  // namespace SysUtil

// Directory of the running executable, without trailing separators.
std::wstring GetModuleDir();
