// PairLinkManager: the earphones' companion, started by the earphones module
// with one argument: empty, or "TRAY_OFF" to start without the tray entry.
#include "foundation/DebugSwitch.h"
#include "foundation/Logger.h"
#include "platform/StringConv.h"
#include "sim/pairlink/PairLinkManager.h"

#include <csignal>

namespace {

volatile int g_stop = 0;

void OnSignal(int) { g_stop = 1; }

}  // namespace

int main(int argc, char** argv)
{
    if (DebugSwitch::Read().value_or(false)) {
        Logger::SetLevel(Logger::kLevelDebug);
        EnableFileLog();
    }
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    const std::wstring argument = argc > 1 ? platform::StringConv::Utf8ToWide(argv[1]) : std::wstring();
    PairLinkManager companion;
    const int code = companion.Run(argument, g_stop);
    Logger::Flush();
    return code;
}
