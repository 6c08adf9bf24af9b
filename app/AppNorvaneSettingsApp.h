#pragma once

#include "app/CommandLine.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The application object: one per process, one job per process. InitInstance
// sets up logging, reads the command line and runs the job it selects.
//
// The jobs live in the subsystems that own them (toasts, quick menu, settings
// window, service start); the executable's main wires them in through Jobs. A
// mode whose job is not wired in reports that it is not available.
class AppNorvaneSettingsApp {
public:
    struct Jobs {
        // Special modes: receive the trimmed command line, return the exit code.
        std::function<int(const std::wstring&)> toast;
        std::function<int(const std::wstring&)> toastActivated;
        std::function<int(const std::wstring&)> clearToast;
        std::function<int(const std::wstring&)> background;
        std::function<int(const std::wstring&)> initSvc;

        // Settings window path.
        std::function<void()> initToolkit;                 // drawing resources
        std::function<std::optional<int>()> screenDpi;     // horizontal dpi, none without a screen
        std::function<void()> initFonts;                   // user-interface font for the language
        std::function<bool()> checkDuplicated;
        std::function<bool()> checkBMI;
        std::function<bool()> checkResolution;
        std::function<std::vector<std::pair<int, int>>()> viewPages;  // (page, category) in registration order
        std::function<int(int startCategory)> settingsWindow;         // shows the window modally
        std::function<void()> releaseToolkit;
    };

    static constexpr int kExitOk = 0;
    static constexpr int kExitCheckFailed = 1;
    static constexpr int kExitNotAvailable = 3;

    explicit AppNorvaneSettingsApp(Jobs jobs);

    // Runs the whole start-up and the selected job; always returns false.
    bool InitInstance(int argc, const char* const* argv);

    bool CheckDuplicated();
    bool CheckBMI();
    bool CheckResolution();

    int ExitCode() const { return exitCode_; }
    CommandLine::Mode Mode() const { return mode_; }
    const std::wstring& CommandText() const { return commandLine_; }

    // Debug switch of the settings database: on when "Global"/"Debug" holds a
    // non-zero decimal integer (DebugSwitch); a setting that is missing or
    // cannot be read keeps the previous value.
    static bool ReadDebugSwitch(bool previous);

private:
    int RunSpecialMode(const std::function<int(const std::wstring&)>& job);
    int RunSettingsWindow();

    Jobs jobs_;
    int exitCode_ = kExitOk;
    CommandLine::Mode mode_ = CommandLine::Mode::Settings;
    std::wstring commandLine_;
};
