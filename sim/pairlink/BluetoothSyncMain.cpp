// NorvaneBluetoothSync: the simulated machine's handler of "norvanencloudsync:"
// URIs (a stand-in for the maker's sync app): logs its argument, syncs for a
// moment (one second, so that those who wait for it see it run) and ends.
#include "foundation/DebugSwitch.h"
#include "foundation/Logger.h"
#include "platform/StringConv.h"

#include <chrono>
#include <thread>

int main(int argc, char** argv)
{
    if (DebugSwitch::Read().value_or(false)) {
        Logger::SetLevel(Logger::kLevelDebug);
        EnableFileLog();
    }
    std::wstring argument;
    for (int i = 1; i < argc; ++i) {
        argument += (i > 1 ? L" " : L"") + platform::StringConv::Utf8ToWide(argv[i]);
    }
    LogInfo(L"NorvaneBluetoothSync " + argument);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Logger::Flush();
    return 0;
}
