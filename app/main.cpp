#include "app/AppNorvaneSettingsApp.h"
#include "foundation/SysUtil.h"
#include "modules/ModuleSet.h"
#include "notify/ToastRunMode.h"
#include "ui/quickmenu/QuickMenuRunMode.h"

// Wires the jobs of the run modes into the application object. Jobs arrive with
// the subsystems that own them; a mode without its job reports so and fails.
int main(int argc, char** argv)
{
    // Program initialisation: every module exists and is registered before the entry runs.
    ModuleSet::CreateAndRegister();
    AppNorvaneSettingsApp::Jobs jobs;
    const char* program = argc > 0 ? argv[0] : "NorvaneSettings";
    jobs.toast = [program](const std::wstring& cmd) { return ToastRunMode::Toast(program, cmd); };
    jobs.toastActivated = [program](const std::wstring& cmd) { return ToastRunMode::ToastActivated(program, cmd); };
    jobs.clearToast = [program](const std::wstring& cmd) { return ToastRunMode::ClearToast(program, cmd); };
    jobs.background = [program](const std::wstring& cmd) { return QuickMenuRunMode::Background(program, cmd); };
    // The settings companion service starts through its URI (the URI launcher beside us).
    jobs.initSvc = [](const std::wstring&) { return OpenUri(L"settings-service12:") ? 0 : 1; };
    AppNorvaneSettingsApp app(std::move(jobs));
    app.InitInstance(argc, argv);
    return app.ExitCode();
}
