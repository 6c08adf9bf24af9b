#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The settings-window path of the entry: the toolkit's start-up (the
// application object, drawing resources, fonts), the registered views' pages
// for "-Go-", and the window itself, run until it closes.
class SettingsRunMode {
public:
    // The application object and the toolkit's drawing resources. False when
    // there is no display to open a window on (the reason is logged).
    static bool InitToolkit(const char* program);
    // Horizontal logical dots per inch of the primary screen; none without one.
    static std::optional<int> ScreenDpi();
    // User-interface font faces and sizes for the language at the display scale.
    static void InitFonts();
    // (page, category) of every registered view, in registration order.
    static std::vector<std::pair<int, int>> ViewPages();
    // Shows the settings window on startCategory until it closes; returns the exit code.
    static int ShowWindow(int startCategory, const std::wstring& commandLine);
    static void ReleaseToolkit();
    // Ends the application object before the process exits (Qt must go before its own globals do).
    static void Shutdown();
};
