// A process that makes EventHelper launches, so a test can run it from a
// directory holding stand-ins for the programs EventHelper starts.
//   eventhelper_probe toasts N     ClearToast/ShowToast pairs TOAST_0 .. TOAST_<N-1>
//   eventhelper_probe osd KEY      ShowOSD KEY
//   eventhelper_probe initsvc      InitAppSvc
#include "foundation/Logger.h"
#include "messaging/EventHelper.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        return 2;
    }
    Logger::SetLevel(Logger::kLevelDebug);
    const std::string command = argv[1];
    EventHelper& helper = EventHelper::Instance();
    if (command == "toasts" && argc == 3) {
        const int n = std::atoi(argv[2]);
        for (int i = 0; i < n; ++i) {
            helper.ClearToast(L"TOAST_" + std::to_wstring(i));
            helper.ShowToast(L"TOAST_" + std::to_wstring(i));
        }
    } else if (command == "osd" && argc == 3) {
        const std::string key = argv[2];
        helper.ShowOSD(std::wstring(key.begin(), key.end()));
    } else if (command == "initsvc") {
        helper.InitAppSvc();
        return 0;
    } else {
        return 2;
    }
    return helper.WaitForLaunches(std::chrono::seconds(20)) ? 0 : 1;
}
