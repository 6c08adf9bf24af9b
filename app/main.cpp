#include "app/AppNorvaneSettingsApp.h"
#include "app/StartupChecks.h"
#include "foundation/Logger.h"
#include "foundation/SysUtil.h"
#include "modules/ModuleSet.h"
#include "notify/ToastRunMode.h"
#include "platform/FileVersionInfo.h"
#include "ui/quickmenu/QuickMenuRunMode.h"
#include "ui/settings/SettingsRunMode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

NORVANE_FILE_VERSION("1.0.0.0");

// Wires the jobs of the run modes into the application object. Jobs arrive with
// the subsystems that own them; a mode without its job reports so and fails.
int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs("usage: NorvaneSettings [-Go-<page>]     the settings window (-Go-BatteryLifeExt: the Power page)\n"
                   "       NorvaneSettings -Background       the quick menu\n"
                   "       NorvaneSettings \"-Toast <id>\"     show a toast (started by the service)\n"
                   "       NorvaneSettings \"-ClearToast [group]\"  remove our toasts of a group, or all\n"
                   "       NorvaneSettings -ToastActivated   serve a click on a toast (started by the desktop)\n"
                   "       NorvaneSettings -InitSvc          start the settings companion service\n"
                   "The machine root is NORVANE_ROOT (\"/\" when unset); scripts/run starts a simulated machine.\n"
                   "Exit codes of the window: 0 closed, 1 another window runs or a start-up check failed.\n",
                   stdout);
        return 0;
    }
    // Program initialisation: every module exists and is registered before the entry runs.
    ModuleSet::CreateAndRegister();
    AppNorvaneSettingsApp::Jobs jobs;
    const char* program = argc > 0 ? argv[0] : "NorvaneSettings";
    jobs.toast = [program](const std::wstring& cmd) { return ToastRunMode::Toast(program, cmd); };
    jobs.toastActivated = [program](const std::wstring& cmd) { return ToastRunMode::ToastActivated(program, cmd); };
    jobs.clearToast = [program](const std::wstring& cmd) { return ToastRunMode::ClearToast(program, cmd); };
    // Windows need a desktop that answers; Qt would end the process with a
    // fatal error (an abort) when it cannot connect to one.
    jobs.background = [program](const std::wstring& cmd) {
        if (!StartupChecks::DesktopReachable()) {
            return AppNorvaneSettingsApp::kExitNotAvailable;
        }
        return QuickMenuRunMode::Background(program, cmd);
    };
    // The settings companion service starts through its URI (the URI launcher beside us).
    jobs.initSvc = [](const std::wstring&) { return OpenUri(L"settings-service12:") ? 0 : 1; };
    // The settings window.
    jobs.initToolkit = [program] {
        if (!StartupChecks::DesktopReachable() || !SettingsRunMode::InitToolkit(program)) {
            Logger::Flush();
            std::exit(AppNorvaneSettingsApp::kExitNotAvailable);
        }
    };
    jobs.screenDpi = [] { return SettingsRunMode::ScreenDpi(); };
    jobs.initFonts = [] { SettingsRunMode::InitFonts(); };
    jobs.checkDuplicated = [] { return StartupChecks::CheckDuplicated(); };
    jobs.checkBMI = [] { return StartupChecks::CheckBMI(); };
    jobs.checkResolution = [] { return StartupChecks::CheckResolution(); };
    jobs.viewPages = [] { return SettingsRunMode::ViewPages(); };
    const std::wstring commandLine = CommandLine::FromArgv(argc, argv);
    jobs.settingsWindow = [commandLine](int startCategory) {
        return SettingsRunMode::ShowWindow(startCategory, CommandLine::Trim(commandLine));
    };
    jobs.releaseToolkit = [] { SettingsRunMode::ReleaseToolkit(); };
    AppNorvaneSettingsApp app(std::move(jobs));
    app.InitInstance(argc, argv);
    SettingsRunMode::Shutdown();
    return app.ExitCode();
}
