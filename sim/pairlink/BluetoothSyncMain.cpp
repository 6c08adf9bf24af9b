// NorvaneBluetoothSync: the simulated machine's handler of "norvanencloudsync:"
// URIs (a stand-in for the maker's sync app): logs its argument and ends.
#include "foundation/DebugSwitch.h"
#include "foundation/Logger.h"
#include "platform/StringConv.h"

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
    Logger::Flush();
    return 0;
}
