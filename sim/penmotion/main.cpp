// NorvanePenMotion: the pen remote's companion, started by the pen module with
// one argument (-PENIN, -PENOUT or -PENFAIL: where the pen was at the start).
#include "foundation/DebugSwitch.h"
#include "foundation/Logger.h"
#include "platform/StringConv.h"
#include "sim/penmotion/PenCompanion.h"

#include <csignal>

namespace {

volatile int g_stop = 0;

void OnSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv)
{
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // The system's debug switch, as every program of it reads it.
    if (DebugSwitch::Read().value_or(false)) {
        Logger::SetLevel(Logger::kLevelDebug);
        EnableFileLog();
    }
    const std::wstring argument = argc > 1 ? platform::StringConv::Utf8ToWide(argv[1]) : std::wstring();
    PenCompanion companion;
    return companion.Run(argument, g_stop);
}
