#include "app/AppNorvaneSettingsApp.h"

#include "foundation/DebugSwitch.h"
#include "foundation/DisplayScale.h"
#include "foundation/Logger.h"
#include "foundation/SysUtil.h"
#include "platform/MachinePaths.h"
#include "platform/SystemError.h"

#include <unistd.h>

namespace {

bool g_debugSwitch = false;

}  // namespace

AppNorvaneSettingsApp::AppNorvaneSettingsApp(Jobs jobs) : jobs_(std::move(jobs)) {}

bool AppNorvaneSettingsApp::ReadDebugSwitch(bool previous)
{
    return DebugSwitch::Read().value_or(previous);
}

bool AppNorvaneSettingsApp::InitInstance(int argc, const char* const* argv)
{
    // 1. Debug switch: debug level and the log file.
    g_debugSwitch = ReadDebugSwitch(g_debugSwitch);
    if (g_debugSwitch) {
        Logger::SetLevel(Logger::kLevelDebug);
        EnableFileLog();
    }

    // 2. The framework's own initialisation belongs to each job: the toast runs
    //    need no display, so the application object is chosen after the mode.

    // 3. Working directory: the executable's directory.
    const std::string exeDir = platform::MachinePaths::ExecutableDir();
    if (!exeDir.empty() && chdir(exeDir.c_str()) != 0) {
        LogErrorErr(L"AppNorvaneSettingsApp::InitInstance SetCurrentDirectory fail",
                    platform::SystemError::FromErrno(errno));
    }

    // 4. The command line.
    commandLine_ = CommandLine::FromArgv(argc, argv);
    LogDebug(L"Command = " + commandLine_);

    // 5. Special modes.
    mode_ = CommandLine::Detect(commandLine_);
    switch (mode_) {
    case CommandLine::Mode::Toast: exitCode_ = RunSpecialMode(jobs_.toast); break;
    case CommandLine::Mode::ToastActivated: exitCode_ = RunSpecialMode(jobs_.toastActivated); break;
    case CommandLine::Mode::ClearToast: exitCode_ = RunSpecialMode(jobs_.clearToast); break;
    case CommandLine::Mode::Background: exitCode_ = RunSpecialMode(jobs_.background); break;
    case CommandLine::Mode::InitSvc: exitCode_ = RunSpecialMode(jobs_.initSvc); break;
    case CommandLine::Mode::Settings: exitCode_ = RunSettingsWindow(); break;
    }
    Logger::Flush();
    return false;
}

int AppNorvaneSettingsApp::RunSpecialMode(const std::function<int(const std::wstring&)>& job)
{
    if (!job) {
        LogError(std::wstring(L"AppNorvaneSettingsApp::InitInstance mode ") + CommandLine::ModeName(mode_) +
                 L" is not available in this build");
        return kExitNotAvailable;
    }
    return job(commandLine_);
}

int AppNorvaneSettingsApp::RunSettingsWindow()
{
    if (!jobs_.settingsWindow) {
        LogError(L"AppNorvaneSettingsApp::InitInstance the settings window is not available in this build");
        return kExitNotAvailable;
    }
    // 6. Drawing resources of the control toolkit.
    if (jobs_.initToolkit) {
        jobs_.initToolkit();
    }
    // 7. Display scale from the primary screen.
    DisplayScale::Set(DisplayScale::FromDpi(jobs_.screenDpi ? jobs_.screenDpi() : std::nullopt));
    // 8. Font for the current language.
    if (jobs_.initFonts) {
        jobs_.initFonts();
    }
    // 9. The window class is the settings window's own identity (its mailbox).
    // 10.
    LogInfo(L">>>>> NorvaneSettings Start <<<<<");
    // 11. Start-up checks, then the window.
    if (!CheckDuplicated() || !CheckBMI() || !CheckResolution()) {
        return kExitCheckFailed;
    }
    const auto pages = jobs_.viewPages ? jobs_.viewPages() : std::vector<std::pair<int, int>>();
    int rc = jobs_.settingsWindow(CommandLine::StartCategory(commandLine_, pages));
    if (jobs_.releaseToolkit) {
        jobs_.releaseToolkit();
    }
    LogInfo(L">>>>> NorvaneSettings Finish <<<<<");
    return rc;
}

bool AppNorvaneSettingsApp::CheckDuplicated() { return jobs_.checkDuplicated ? jobs_.checkDuplicated() : true; }

bool AppNorvaneSettingsApp::CheckBMI() { return jobs_.checkBMI ? jobs_.checkBMI() : true; }

bool AppNorvaneSettingsApp::CheckResolution() { return jobs_.checkResolution ? jobs_.checkResolution() : true; }
