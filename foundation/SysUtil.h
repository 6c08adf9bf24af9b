#pragma once

#include <cstdint>
#include <string>

// Free operations that reach the operating system on behalf of the rest of the system.
namespace SysUtil {

// The data directory of the system, created (outermost missing directory
// first) when missing. The path is returned whether or not creation worked.
std::wstring GetAppDataDir();

// Starts program with arguments as a process of the user logged on at the
// console. The program sees arguments as ONE argument (argv[1]), exactly as
// given; no shell takes part. A privileged caller starts it as the session
// user with that user's environment, and starts nothing when nobody is logged
// on; an unprivileged caller starts it as itself.
void CreateProcessUser(const std::wstring& programPath, const std::wstring& arguments);

// True when a process runs whose executable has this file name (compared
// without regard to case; "Name.exe" also matches a program called "Name").
bool IsAtoRunning(const std::wstring& exeName);

// Program OpenUri starts when the URI launcher is not there; empty restores
// the default ("xdg-open", looked up in PATH).
void SetUriOpener(const std::wstring& program);
// Directory OpenUri looks in for the URI launcher; empty restores the default
// (GetModuleDir). For tests, whose executables share one directory.
void SetUriLauncherDir(const std::wstring& dir);

}  // namespace SysUtil

// Directory of the running executable, without trailing separators.
std::wstring GetModuleDir();

// Starts program hidden, as the desktop user of the active console session,
// in the program's own directory, with arguments as one argument. Returns
// whether the process was started.
bool StartProcessAsConsoleUser(const std::wstring& programPath, const std::wstring& arguments);

// Opens uri for the user: through "NorvaneSystemSupportUriLauncher" beside our
// executable when it exists, else through the desktop's opener. Only a URI with
// a well-formed scheme ("scheme:...") is opened; returns whether a program was started.
bool OpenUri(const std::wstring& uri);

// "MAJOR.MINOR.BUILD.REVISION" of an executable, or an empty text when the file
// has no version information.
std::wstring GetFileVersion(const std::wstring& path);

// True when the console user's "SystemUsesLightTheme" is not 0.
bool IsLightTheme();

// 0 mouse mode, 1 touch (tablet) mode, 255 when the system cannot tell. The
// mode is the machine's; window is accepted for the callers' sake.
int GetInteractionMode(uintptr_t window);

// The machine-wide Bluetooth control-panel "State" value, or 0.
uint32_t GetBluetoothPanelState();

// Brings window (an X11 window id, or a simulated machine's window number) to
// the foreground; nothing when it already is.
void SetForeground(uintptr_t window);
