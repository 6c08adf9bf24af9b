// power_module_probe: hosts the module set of the product in a process of its
// own and drives it with the commands given as arguments, in order, so a test
// can raise service events with an injected clock and watch what the modules
// start (toasts, the application) through stand-ins beside this program.
//   clock SECONDS              the battery life extender's clock from now on
//   temp-period MS             the battery temperature toast's repetition
//   event TYPE NAME [FLAG]     start|refresh|notice|resume|firmware-init|acdc|monitor
//   support|get|value TYPE     prints "<command> TYPE=<answer>"
//   set TYPE V                 SetOnOff through the logging operation
//   custom TYPE KEY [VALUE]    CustomData; prints the output
//   dc EPP SAVER CRITICAL      PowerPlan::SetDcPowerValues; prints "dc=<result>"
//   threads                    prints this process's thread count
//   wait-thread-end            waits (at most 5 s) until fewer threads run than the last
//                              "threads" printed; prints the count
//   wait-lines FILE N          waits (at most 10 s) until FILE has N lines
//   settle                     waits until the launches asked for so far were made
#include "foundation/Logger.h"
#include "messaging/EventHelper.h"
#include "modules/ModuleSet.h"
#include "modules/framework/IModule.h"
#include "modules/framework/ModuleRegistry.h"
#include "modules/power/ModuleBatteryLifeExtenderPlus.h"
#include "modules/power/ModuleBatteryTemperature.h"
#include "modules/power/PowerPlan.h"
#include "platform/Backlight.h"
#include "platform/StringConv.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using platform::StringConv;

namespace {

int ThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            n += e->d_name[0] != '.' ? 1 : 0;
        }
        closedir(d);
    }
    return n;
}

int LineCount(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
    }
    return n;
}

template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

int Fail(const std::string& what)
{
    std::fprintf(stderr, "power_module_probe: %s\n", what.c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    Logger::SetLevel(Logger::kLevelDebug);
    ModuleSet::CreateAndRegister();
    // A sanitizer may start a thread of its own at the first thread made:
    // make that happen before any count.
    std::thread([] {}).join();
    const std::vector<std::string> args(argv + 1, argv + argc);
    auto arg = [&](size_t i) { return i < args.size() ? args[i] : std::string(); };
    int lastThreads = 0;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& cmd = args[i];
        if (cmd == "clock") {
            const int64_t seconds = std::atoll(arg(++i).c_str());
            auto* module = dynamic_cast<ModuleBatteryLifeExtenderPlus*>(GetModule(ModuleBatteryLifeExtenderPlus::kType));
            if (module == nullptr) {
                return Fail("no battery life extender module");
            }
            module->SetClock([seconds] { return seconds; });
        } else if (cmd == "temp-period") {
            const int ms = std::atoi(arg(++i).c_str());
            auto* module = dynamic_cast<ModuleBatteryTemperature*>(GetModule(ModuleBatteryTemperature::kType));
            if (module == nullptr) {
                return Fail("no battery temperature module");
            }
            module->SetRepeatPeriod(std::chrono::milliseconds(ms));
        } else if (cmd == "event") {
            IModule* module = GetModule(std::atoi(arg(++i).c_str()));
            const std::string name = arg(++i);
            if (name == "start") {
                module->OnServiceStart();
            } else if (name == "refresh") {
                module->OnServiceRefresh();
            } else if (name == "notice") {
                module->OnServiceNotice();
            } else if (name == "resume") {
                module->OnServiceResume();
            } else if (name == "firmware-init") {
                module->OnFirmwareInit();
            } else if (name == "acdc") {
                module->OnACDCChange(arg(++i) == "1");
            } else if (name == "monitor") {
                module->OnMonitor(arg(++i) == "1");
            } else {
                return Fail("unknown event " + name);
            }
        } else if (cmd == "support" || cmd == "get" || cmd == "value") {
            const int type = std::atoi(arg(++i).c_str());
            IModule* module = GetModule(type);
            const int answer = cmd == "support" ? (module->Support() ? 1 : 0)
                               : cmd == "get"   ? module->GetOnOff()
                                                : module->GetValue();
            std::printf("%s %d=%d\n", cmd.c_str(), type, answer);
        } else if (cmd == "set") {
            const int type = std::atoi(arg(++i).c_str());
            GetModule(type)->SetOnOff(std::atoi(arg(++i).c_str()));
        } else if (cmd == "custom") {
            const int type = std::atoi(arg(++i).c_str());
            const std::wstring key = StringConv::Utf8ToWide(arg(++i));
            std::wstring value;
            if (i + 1 < args.size() && args[i + 1].rfind("value=", 0) == 0) {
                value = StringConv::Utf8ToWide(args[++i].substr(6));
            }
            GetModule(type)->CustomData(key, value);
            std::printf("custom %d=%s\n", type, StringConv::WideToUtf8(value).c_str());
        } else if (cmd == "dc") {
            const int epp = std::atoi(arg(++i).c_str());
            const int saver = std::atoi(arg(++i).c_str());
            const int critical = std::atoi(arg(++i).c_str());
            std::printf("dc=%u\n", PowerPlan::SetDcPowerValues(epp, saver, critical));
        } else if (cmd == "keep-brightness") {
            // keep-brightness ac|dc PERCENT: one source's panel brightness.
            const bool ac = arg(++i) == "ac";
            const int percent = std::atoi(arg(++i).c_str());
            std::printf("keep=%u\n", platform::Backlight::SetSourcePercent(ac, percent));
        } else if (cmd == "threads") {
            lastThreads = ThreadCount();
            std::printf("threads=%d\n", lastThreads);
        } else if (cmd == "wait-thread-end") {
            const int n = lastThreads;
            WaitUntil([n] { return ThreadCount() < n; }, std::chrono::seconds(5));
            std::printf("threads=%d\n", ThreadCount());
        } else if (cmd == "wait-lines") {
            const std::string file = arg(++i);
            const int n = std::atoi(arg(++i).c_str());
            WaitUntil([&] { return LineCount(file) >= n; }, std::chrono::seconds(10));
            std::printf("lines=%d\n", LineCount(file));
        } else if (cmd == "settle") {
            EventHelper::Instance().WaitForLaunches(std::chrono::seconds(10));
        } else {
            return Fail("unknown command " + cmd);
        }
        std::fflush(stdout);
    }
    EventHelper::Instance().WaitForLaunches(std::chrono::seconds(10));
    return 0;
}
