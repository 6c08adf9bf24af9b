/*
 * Sets up a service process's signal handling and logging, and waits for its signals.
 */
#include "service/ServiceProcess.h"

#include "foundation/Logger.h"
#include "foundation/DebugSwitch.h"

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
    // Blocked before other threads exist, the mask is inherited by each of them, so these signals
    // stay pending until sigwait takes them.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    if (DebugSwitch::Read().value_or(false)) {
        Logger::SetLevel(Logger::kLevelDebug);
        EnableFileLog();
    }
}

int ServiceProcess::WaitForSignal()
{
    const sigset_t set = HandledSignals();
    for (;;) {
        int sig = 0;
        // A failing sigwait is simply retried.
        if (sigwait(&set, &sig) == 0) {
            return sig;
        }
    }
}
