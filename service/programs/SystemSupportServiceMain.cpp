// NorvaneSystemSupportService: hosts the modules for the features that must
// keep working while no window is open, and serves them on "NorSysSupSvc".
//   SIGTERM, SIGINT, SIGHUP  stop cleanly (OnServiceStop on every module)
//   SIGUSR1                  raise OnServiceRefresh and OnServiceNotice now
//   SIGUSR2                  with NORVANE_TEST_HOOKS=1: behave as after a resume
#include "foundation/Logger.h"
#include "messaging/EventHelper.h"
#include "messaging/PipeName.h"
#include "modules/ModuleSet.h"
#include "modules/framework/BMIDevice.h"
#include "platform/Environment.h"
#include "platform/LocalSocket.h"
#include "platform/MachineMutex.h"
#include "service/ServiceProcess.h"
#include "service/SystemSupportService.h"

#include <csignal>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc > 1) {
        const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
        std::fputs("usage: NorvaneSystemSupportService   (runs in the foreground; machine root: NORVANE_ROOT)\n"
                   "  SIGTERM stops it, SIGUSR1 raises the refresh and notice events\n",
                   help ? stdout : stderr);
        return help ? 0 : 2;
    }
    ServiceProcess::Init();
    // One service per machine: a second one would only wait for the name forever.
    platform::LocalSocket running;
    const std::wstring pipe = PipeName::FromReceiver(EventHelper::kServiceReceiver);
    if (platform::LocalSocket::Connect(PipeName::ConnectPaths(pipe).front(), 0, running) == 0) {
        LogError(L"NorvaneSystemSupportService already runs");
        return 1;
    }
    running.Close();
    // The machine-wide firmware lock is made by root at start (in the shared
    // mutex directory, for the group): a desktop program that calls the
    // firmware before the service ever did must find it, as it cannot make
    // the directory in root's runtime directory itself.
    {
        platform::MachineMutex lock;
        if (const uint32_t rc = lock.Create(BMIDevice::kLockName); rc != 0) {
            LogErrorErr(L"NorvaneSystemSupportService firmware lock", rc);
        }
    }
    ModuleSet::CreateAndRegister();

    SystemSupportService service(SystemSupportService::DefaultOptions());
    service.Start();
    LogInfo(L">>>>> NorvaneSystemSupportService Start <<<<<");
    for (;;) {
        const int sig = ServiceProcess::WaitForSignal();
        if (sig == SIGUSR1) {
            service.RaiseRefreshAndNotice();
        } else if (sig == SIGUSR2) {
            if (platform::Environment::TestHooksEnabled()) {
                service.RaiseResume();
            }
        } else {
            break;
        }
    }
    service.Stop();
    LogInfo(L">>>>> NorvaneSystemSupportService Finish <<<<<");
    return 0;
}
