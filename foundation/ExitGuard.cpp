#include "foundation/ExitGuard.h"

#include "foundation/Logger.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<bool> g_armed{false};

void EndWhileArmed(int status, void*)
{
    if (g_armed.load()) {
        Logger::Flush();
        std::_Exit(status);
    }
}

}  // namespace

void ExitGuard::Arm()
{
    static const bool registered = [] {
        Logger::Flush();  // the log writer, when there is one, exists from here on
        return on_exit(EndWhileArmed, nullptr) == 0;
    }();
    g_armed = registered;
}

void ExitGuard::Disarm() { g_armed = false; }
