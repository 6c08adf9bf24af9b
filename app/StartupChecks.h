#pragma once

#include <string>

// The start-up checks of the settings window, in the order the entry runs
// them: one settings window per user, the firmware call device present, the
// primary screen large enough. A failed check ends the process.
class StartupChecks {
public:
    static constexpr const char* kInstanceLockName = "{F057E180-CF97-4CA9-825C-C5574A160CE4}.lock";
    static constexpr int kMinScreenSide = 700;

    // True when this is the only instance; the lock is then held until the
    // process ends. Otherwise the running window (if it has one yet) is
    // restored and raised.
    static bool CheckDuplicated();
    // True when the firmware call device opens; else a notice and false.
    static bool CheckBMI();
    // True when the primary monitor's smaller side is at least 700; else a notice and false.
    static bool CheckResolution();
    // Whether the windowing system Qt will use answers, checked before the
    // application object is made (Qt ends the process with a fatal error when
    // it cannot connect): with X11 (QT_QPA_PLATFORM unset or "xcb") an X
    // server on DISPLAY, or for an unset platform a Wayland display; with
    // "wayland" WAYLAND_DISPLAY; other platforms (offscreen) need none. Logs
    // an error line with the reason when not.
    static bool DesktopReachable();

    // The smaller side of the primary monitor (the one holding the desktop's
    // origin, the last one when several do); 0 without one.
    static int PrimaryMinSide();
    // The lock file of the single-instance check.
    static std::string InstanceLockPath();

private:
    static void ShowNotice(const wchar_t* titleKey, const wchar_t* textKey);
};
