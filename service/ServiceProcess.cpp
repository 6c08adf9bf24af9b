#include "service/ServiceProcess.h"

#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <csignal>

namespace {

sigset_t HandledSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2}) {
        sigaddset(&set, sig);
    }
    return set;
}

}  // namespace

void ServiceProcess::Init()
{
    const sigset_t set = HandledSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::wstring value;
    if (SettingsDataBase::Get(L"Global", L"Debug", value) == platform::SystemError::kSuccess && !value.empty() &&
        value != L"0") {
        Logger::SetLevel(Logger::kLevelDebug);
        EnableFileLog();
    }
}

int ServiceProcess::WaitForSignal()
{
    const sigset_t set = HandledSignals();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) == 0) {
            return sig;
        }
    }
}
