// NorvaneSettingsCompanion: the settings companion service. Runs in the
// foreground until SIGTERM, SIGINT or SIGHUP; a second one exits at once.
#include "foundation/Logger.h"
#include "service/CompanionService.h"
#include "service/ServiceProcess.h"

#include <csignal>

int main()
{
    ServiceProcess::Init();
    CompanionService companion;
    if (!companion.Start()) {
        LogInfo(L"NorvaneSettingsCompanion already runs");
        return 0;
    }
    LogInfo(L">>>>> NorvaneSettingsCompanion Start <<<<<");
    for (;;) {
        const int sig = ServiceProcess::WaitForSignal();
        if (sig != SIGUSR1 && sig != SIGUSR2) {
            break;
        }
    }
    companion.Stop();
    LogInfo(L">>>>> NorvaneSettingsCompanion Finish <<<<<");
    return 0;
}
