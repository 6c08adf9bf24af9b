#pragma once

#include <string>

// Application launch and lookup by application id. What the original platform
// calls a package family name is a desktop application id here: our own is
// kOwnAppId, installed as <root>/usr/share/applications/<id>.desktop.
namespace AppUtil {

inline constexpr const wchar_t* kOwnAppId = L"com.norvane.NorvaneSettings";

// Logs the request and starts the application with arguments on a new
// detached thread; the caller does not wait.
void LaunchApp(const std::wstring& packageFamilyName, const std::wstring& arguments);

// The same launch on the caller's thread, for callers that must keep launches
// in order; returns whether the program was started.
bool LaunchAppSync(const std::wstring& packageFamilyName, const std::wstring& arguments);

// True when the application's desktop entry is installed (machine-wide, or
// for the console user).
bool ExistApp(const std::wstring& packageFamilyName);

}  // namespace AppUtil
