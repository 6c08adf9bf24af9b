#include "app/AppNorvaneSettingsApp.h"
#include "modules/ModuleSet.h"

// Wires the jobs of the run modes into the application object. Jobs arrive with
// the subsystems that own them; a mode without its job reports so and fails.
int main(int argc, char** argv)
{
    // Program initialisation: every module exists and is registered before the entry runs.
    ModuleSet::CreateAndRegister();
    AppNorvaneSettingsApp::Jobs jobs;
    AppNorvaneSettingsApp app(std::move(jobs));
    app.InitInstance(argc, argv);
    return app.ExitCode();
}
