// The silent, maximum-performance and three-step performance modes on the
// simulated machine: the firmware gets the mode, the power scheme follows and
// comes back afterwards, and the modes switch each other off with their toasts.
#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "messaging/MsgEngine.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "modules/ModuleSet.h"
#include "modules/framework/ModuleRegistry.h"
#include "modules/power/ModulePerformanceMode.h"
#include "modules/power/PowerPlan.h"
#include "platform/PowerScheme.h"
#include "tests/framework/LogCapture.h"
#include "tests/modules/PowerTestRig.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cwctype>
#include <map>
#include <sys/inotify.h>
#include <unistd.h>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

using platform::PowerScheme;
using testsupport::PowerTestRig;
using testsupport::SimMachine;
using testsupport::TestMachineRoot;
using testsupport::WriteFileBytes;

namespace {

const std::wstring kSaver = PowerScheme::kPowerSaver;
const std::wstring kHigh = PowerScheme::kHighPerformance;
const std::wstring kBalanced = PowerScheme::kBalanced;
const std::wstring kMaker = PowerScheme::kMaker;

// A first-generation machine (silent mode and maximum performance) that has
// all four schemes, so a lost original shows as the maker's scheme.
std::string WriteFirstGenerationProfile(const TestMachineRoot& root)
{
    const std::string path = root.Resolve("/gen1-maker.json");
    WriteFileBytes(path, R"({
  "name": "gen1-maker",
  "description": "first performance generation with the maker's scheme",
  "power": { "ac": true, "batteryPercent": 70 },
  "enableCodes": [122],
  "features": { "performanceMode": { "generation": 1 } },
  "powerSchemes": { "available": ["power-saver", "balanced", "high-performance", "maker"], "active": "balanced" }
})");
    return path;
}

std::wstring Active()
{
    std::wstring guid;
    PowerScheme::GetActive(guid);
    return guid;
}

std::wstring Ask(const std::wstring& module, const std::wstring& function, const std::wstring& value,
                 std::wstring* received = nullptr)
{
    MsgEngine request;
    request.module = module;
    request.function = function;
    request.dataValue = value;
    if (MsgSender::SendJson(PipeName::FromReceiver(EventHelper::kServiceReceiver), request) != 0) {
        return L"<no answer>";
    }
    if (received != nullptr) {
        *received = request.received;
    }
    return request.dataValue;
}

// Byte 22 (the mode) of the 0x91 requests in the simulator's log, oldest first.
std::vector<int> PerformanceRequests(SimMachine& sim)
{
    std::vector<int> modes;
    for (const Json::Value& entry : sim.Log()) {
        const std::string input = entry["input"].asString();
        // "43 58 91 00 ..." : three characters per byte.
        if (input.size() >= 23 * 3 && input.compare(6, 2, "91") == 0) {
            modes.push_back(std::stoi(input.substr(22 * 3, 2), nullptr, 16));
        }
    }
    return modes;
}

int CountLines(testsupport::LogCapture& log, const std::wstring& text)
{
    int n = 0;
    for (const std::wstring& line : log.Lines()) {
        n += line.find(text) != std::wstring::npos ? 1 : 0;
    }
    return n;
}

int CountPowerCommands(SimMachine& sim, const std::string& prefix)
{
    int n = 0;
    for (const Json::Value& entry : sim.Log()) {
        n += entry["input"].asString().rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
}

}  // namespace

TEST(PowerModesTest, SilentAndMaximumPerformanceSwitchEachOtherOffAndGiveTheSchemeBack)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start("classic"));  // first generation, no maker's scheme
    ASSERT_TRUE(rig.StartService());
    ASSERT_EQ(Active(), kBalanced);

    rig.sim.ClearLog();
    ASSERT_EQ(PowerTestRig::Ctl({"set", "SilentMode", "on"}), 0);
    EXPECT_EQ(Active(), kSaver);
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleSlientMode", L"PowerPlanBackup"), kBalanced);
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleSlientMode", L"SilentMode"), L"1");
    EXPECT_TRUE(rig.Feature("performanceMode")["silent"].asBool());
    EXPECT_EQ(CountPowerCommands(rig.sim, "43 58 32 00 00 01 00 81"), 1);

    // Maximum performance on: silent mode goes off first (its toast, its scheme back),
    // so the original maximum performance keeps is Balanced.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "MaxPerformance", "on"}), 0);
    EXPECT_TRUE(rig.WaitForLaunch("-Toast TOAST_SILENTMODE"));
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleSlientMode", L"SilentMode"), L"0");
    EXPECT_FALSE(rig.Feature("performanceMode")["silent"].asBool());
    EXPECT_EQ(Active(), kHigh);
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleMaxPerformance", L"PowerPlanBackup"), kBalanced);
    EXPECT_EQ(rig.Feature("performanceMode")["mode"].asInt(), 1);

    ASSERT_EQ(PowerTestRig::Ctl({"set", "MaxPerformance", "off"}), 0);
    EXPECT_EQ(Active(), kBalanced);
    EXPECT_EQ(rig.Feature("performanceMode")["mode"].asInt(), 2);
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleMaxPerformance", L"PowerPlanBackup"), L"");
    EXPECT_EQ(rig.CountLaunches("-Toast TOAST_MAXPERFORMACNE"), 0);

    // The user's own Power saver is no scheme to go back to, and this machine has
    // no maker's scheme: Balanced, with both lines.
    ASSERT_TRUE(rig.SimSet("scheme", "power-saver"));
    ASSERT_EQ(Active(), kSaver);
    ASSERT_EQ(PowerTestRig::Ctl({"set", "SilentMode", "on"}), 0);
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleSlientMode", L"PowerPlanBackup"), kSaver);
    ASSERT_EQ(PowerTestRig::Ctl({"set", "SilentMode", "off"}), 0);
    EXPECT_EQ(Active(), kBalanced);
    EXPECT_EQ(rig.CountInServiceLog("PowerPlan::RestorePowerScheme Fail #1, Retry Settings => Norvane Mode"), 1);
    EXPECT_EQ(rig.CountInServiceLog("PowerPlan::RestorePowerScheme Fail #2, Retry Settings => Balanced"), 1);
}

TEST(PowerModesTest, MaximumPerformanceGoesOffOnBatteryAndAtServiceStartAndSilentModeAtServiceStart)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start("classic"));
    ASSERT_TRUE(rig.StartService());
    ASSERT_EQ(PowerTestRig::Ctl({"set", "MaxPerformance", "on"}), 0);
    ASSERT_EQ(Active(), kHigh);

    ASSERT_TRUE(rig.SimSet("ac", false));
    EXPECT_TRUE(rig.WaitForLaunch("-Toast TOAST_MAXPERFORMACNE"));
    EXPECT_TRUE(PowerTestRig::WaitForSetting(L"ModuleMaxPerformance", L"MaxPerformanceModeStatus", L"0"));
    EXPECT_TRUE(PowerTestRig::WaitUntil([] { return Active() == kBalanced; }));

    // Neither mode survives a restart of the service; both give their scheme back.
    ASSERT_TRUE(rig.SimSet("ac", true));
    ASSERT_EQ(PowerTestRig::Ctl({"set", "SilentMode", "on"}), 0);
    ASSERT_EQ(Active(), kSaver);
    ASSERT_EQ(rig.StopService(), 0);
    ASSERT_TRUE(rig.StartService());
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleSlientMode", L"SilentMode"), L"0");
    EXPECT_EQ(Active(), kBalanced);
    EXPECT_FALSE(rig.Feature("performanceMode")["silent"].asBool());
}

TEST(PowerModesTest, ASwitchOtherThanOnOrOffIsRefusedAndChangesNothing)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start("classic"));
    ASSERT_TRUE(rig.StartService());
    rig.sim.ClearLog();
    for (const wchar_t* module : {L"SilentMode", L"MaxPerformance"}) {
        SCOPED_TRACE(std::string(module, module + wcslen(module)));
        std::wstring received;
        Ask(module, L"SetOnOff", L"2", &received);
        EXPECT_EQ(received, L"0");
        EXPECT_EQ(Ask(module, L"GetOnOff", L""), L"0");
    }
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleSlientMode", L"SilentMode"), L"");
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleMaxPerformance", L"MaxPerformanceModeStatus"), L"");
    EXPECT_EQ(Active(), kBalanced);
    EXPECT_TRUE(PerformanceRequests(rig.sim).empty());
    EXPECT_EQ(CountPowerCommands(rig.sim, "43 58 32"), 0);
    EXPECT_GE(rig.CountInServiceLog("SetOnOff refused value=2"), 2);
}

// Repeated switches and restores, with the modules in this process: what
// comes back is the original when it was Balanced or the maker's scheme,
// the maker's scheme otherwise, and a switch that changes nothing leaves the
// scheme alone.
TEST(PowerModesTest, RestoreCases)
{
    struct Step {
        int type;  // 3 silent, 13 maximum performance
        int onOff;
    };
    struct Case {
        const char* name;
        std::wstring start;
        std::vector<Step> steps;
        std::wstring end;
        int fallbacks;  // "Fail #1" lines
    };
    const std::vector<Case> cases = {
        {"silent on, off from Balanced", kBalanced, {{3, 1}, {3, 0}}, kBalanced, 0},
        {"silent on, on, off keeps the original", kBalanced, {{3, 1}, {3, 1}, {3, 0}}, kBalanced, 0},
        {"maximum on, on, off from the maker's scheme", kMaker, {{13, 1}, {13, 1}, {13, 0}}, kMaker, 0},
        {"off while off leaves the user's Power saver", kSaver, {{3, 0}, {13, 0}}, kSaver, 0},
        {"a user's High performance gives way to the maker's scheme", kHigh, {{3, 1}, {3, 0}}, kMaker, 1},
        {"on, off, off restores once", kBalanced, {{13, 1}, {13, 0}, {13, 0}}, kBalanced, 0},
    };
    ModuleSet::CreateAndRegister();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestMachineRoot root;
        SimMachine sim;
        ASSERT_TRUE(sim.Start(WriteFirstGenerationProfile(root)));
        ASSERT_EQ(PowerScheme::SetActive(c.start), 0u);
        testsupport::LogCapture log;
        for (const Step& step : c.steps) {
            ASSERT_TRUE(GetModule(step.type)->SetOnOff(step.onOff));
        }
        EXPECT_EQ(Active(), c.end);
        EXPECT_EQ(CountLines(log, L"RestorePowerScheme Fail #1"), c.fallbacks);
    }
}

TEST(PowerModesTest, BackupAndRestoreOfThePowerPlan)
{
    TestMachineRoot root;
    SimMachine sim;
    ASSERT_TRUE(sim.Start(WriteFirstGenerationProfile(root)));
    const PowerPlan::BackupRecord record {L"ModuleTest", PowerPlan::kBackupKey, 0};

    // A type without a scheme changes nothing, not even the backup.
    SettingsDataBase::Set(L"ModuleTest", PowerPlan::kBackupKey, L"kept");
    for (int type : {0, 5, -1}) {
        PowerPlan::BackupPowerScheme(type, record);
    }
    std::wstring stored;
    SettingsDataBase::Get(L"ModuleTest", PowerPlan::kBackupKey, stored);
    EXPECT_EQ(stored, L"kept");
    EXPECT_EQ(Active(), kBalanced);

    // A backup in lower case is not the same text: not put back, the maker's scheme instead.
    std::wstring lower = kBalanced;
    for (wchar_t& ch : lower) {
        ch = static_cast<wchar_t>(std::towlower(ch));
    }
    ASSERT_EQ(PowerScheme::SetActive(kSaver), 0u);
    SettingsDataBase::Set(L"ModuleTest", PowerPlan::kBackupKey, lower);
    PowerPlan::RestorePowerScheme(record);
    EXPECT_EQ(Active(), kMaker);
    SettingsDataBase::Get(L"ModuleTest", PowerPlan::kBackupKey, stored);
    EXPECT_EQ(stored, L"");

    // No backup at all with fallback type 3: Balanced.
    ASSERT_EQ(PowerScheme::SetActive(kHigh), 0u);
    PowerPlan::RestorePowerScheme({L"ModuleNothing", PowerPlan::kBackupKey, PowerPlan::kBalanced});
    EXPECT_EQ(Active(), kBalanced);

    // An active scheme that cannot be read is no original: the backup keeps what it held.
    const std::string store = PowerScheme::StorePath();
    const std::string kept = testsupport::ReadFileBytes(store);
    WriteFileBytes(store, "{ damaged");
    SettingsDataBase::Set(L"ModuleTest", PowerPlan::kBackupKey, kBalanced);
    PowerPlan::BackupPowerScheme(PowerPlan::kPowerSaver, record);
    SettingsDataBase::Get(L"ModuleTest", PowerPlan::kBackupKey, stored);
    EXPECT_EQ(stored, kBalanced);
    WriteFileBytes(store, kept);

    // The battery-side record round trip; missing members read as 0.
    EXPECT_TRUE(PowerPlan::SavePowerPlanRecord({33, 20, 5}));
    PowerPlan::PowerPlanRecord loaded;
    ASSERT_TRUE(PowerPlan::LoadPowerPlanRecord(loaded));
    EXPECT_EQ(loaded.preEPP, 33);
    EXPECT_EQ(loaded.preBatterySaver, 20);
    EXPECT_EQ(loaded.preCriticalBattery, 5);
    SettingsDataBase::Set(L"ModuleBatteryPlus", L"PowerPlanRecord", L"{\"preEPP\":\"7\"}");
    ASSERT_TRUE(PowerPlan::LoadPowerPlanRecord(loaded));
    EXPECT_EQ(loaded.preEPP, 7);
    EXPECT_EQ(loaded.preBatterySaver, 0);
    EXPECT_EQ(PowerPlan::SetDcPowerValues(40, 15, 4), 0u);
    uint32_t value = 0;
    ASSERT_EQ(PowerScheme::ReadValue(kBalanced, PowerScheme::kBatterySaverThreshold, false, value), 0u);
    EXPECT_EQ(value, 15u);
}

// Two clients switch silent mode and maximum performance at the same time,
// over and over: the service runs them side by side, yet no switch takes the
// other mode's scheme for the original.
TEST(PowerModesTest, TwoClientsSwitchingBothModesAtOnceNeverLoseTheOriginal)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start(WriteFirstGenerationProfile(rig.root)));
    ASSERT_TRUE(rig.StartService());
    ASSERT_EQ(Active(), kBalanced);
    constexpr int kRounds = 15;
    auto client = [](const wchar_t* module) {
        for (int i = 0; i < kRounds; ++i) {
            Ask(module, L"SetOnOff", L"1");
            Ask(module, L"SetOnOff", L"0");
        }
    };
    std::thread silent(client, L"SilentMode");
    std::thread maximum(client, L"MaxPerformance");
    silent.join();
    maximum.join();
    EXPECT_EQ(Ask(L"SilentMode", L"GetOnOff", L""), L"0");
    EXPECT_EQ(Ask(L"MaxPerformance", L"GetOnOff", L""), L"0");
    EXPECT_EQ(Active(), kBalanced);
    EXPECT_EQ(rig.CountInServiceLog("RestorePowerScheme Fail #1"), 0);
}

TEST(PowerModesTest, TheThreeStepSelectorReplacesTheOlderModesAndTellsTheFirmwareItsCode)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());  // second generation
    ASSERT_TRUE(rig.StartService());
    // Optimised (the value never chosen reads as 1) is applied at the start without a toast.
    EXPECT_TRUE(rig.WaitForLaunch("-ClearToast TOAST_PERFORMANCE_MODE"));
    std::string out;
    ASSERT_EQ(PowerTestRig::Ctl({"--json", "list"}, &out), 0);
    Json::Value list;
    ASSERT_TRUE(Json::Reader().parse(out, list));
    std::map<std::string, bool> supported;
    for (const Json::Value& feature : list) {
        supported[feature["name"].asString()] = feature["supported"].asBool();
    }
    EXPECT_FALSE(supported["SilentMode"]);
    EXPECT_FALSE(supported["MaxPerformance"]);
    EXPECT_TRUE(supported["PerformanceMode"]);

    struct Choice {
        int value;
        bool available;
        int code;
    };
    for (const Choice& c : std::vector<Choice>{{0, true, 4}, {1, true, 2}, {2, true, 1}, {2, false, 2}, {3, true, 0}}) {
        SCOPED_TRACE(c.value);
        ASSERT_TRUE(rig.SimSet("performanceAvailable", c.available));
        rig.sim.ClearLog();
        EXPECT_EQ(PowerTestRig::Ctl({"set", "PerformanceMode", std::to_string(c.value)}), 0);
        EXPECT_EQ(PerformanceRequests(rig.sim), std::vector<int> {c.code});
        EXPECT_EQ(PowerTestRig::Setting(L"ModulePerformanceMode", L"Value"), std::to_wstring(c.value));
    }

    // "TableOn" applies performance again, with the firmware's say on whether it may run.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "PerformanceMode", "2"}), 0);
    rig.sim.ClearLog();
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "PerformanceMode", "TableOn"}), 0);
    EXPECT_EQ(PerformanceRequests(rig.sim), std::vector<int> {1});
    ASSERT_EQ(PowerTestRig::Ctl({"set", "PerformanceMode", "1"}), 0);
    rig.sim.ClearLog();
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "PerformanceMode", "TableOff"}), 0);
    EXPECT_TRUE(PerformanceRequests(rig.sim).empty());

    // A service start applies the stored mode again and says so for quiet and performance.
    for (const auto& [value, toast] : std::vector<std::pair<std::string, std::string>>{
             {"2", "-Toast TOAST_PERFORMANCE_MODE3"}, {"0", "-Toast TOAST_PERFORMANCE_MODE1"}}) {
        ASSERT_EQ(PowerTestRig::Ctl({"set", "PerformanceMode", value}), 0);
        ASSERT_EQ(rig.StopService(), 0);
        rig.sim.ClearLog();
        ASSERT_TRUE(rig.StartService());
        EXPECT_TRUE(rig.WaitForLaunch(toast));
        EXPECT_EQ(PerformanceRequests(rig.sim).back(), value == "2" ? 1 : 4);
    }
    EXPECT_TRUE(rig.WaitForLaunch("-ClearToast TOAST_PERFORMANCE_MODE", 3));
    EXPECT_EQ(rig.CountLaunches("-Toast TOAST_PERFORMANCE_MODE1"), 1);
    EXPECT_EQ(rig.CountLaunches("-Toast TOAST_PERFORMANCE_MODE3"), 1);
}

TEST(PowerModesTest, AnEmptyOrMissingPerformanceValueReadsAsOptimised)
{
    TestMachineRoot root;
    ModulePerformanceMode module;
    EXPECT_EQ(module.GetValue(), 1);
    SettingsDataBase::Set(ModulePerformanceMode::kSection, ModulePerformanceMode::kKey, L"");
    EXPECT_EQ(module.GetValue(), 1);
    SettingsDataBase::Set(ModulePerformanceMode::kSection, ModulePerformanceMode::kKey, L"0");
    EXPECT_EQ(module.GetValue(), 0);
}

// The nudge steps a dim panel up and back so that a changed behaviour shows at
// once; a panel whose brightness cannot be read is left alone (not set to 1
// and then 0).
TEST(PowerModesTest, TheBrightnessNudge)
{
    struct Case {
        const char* brightness;  // raw, of 100
        int writes;
        const char* after;
    };
    const std::vector<Case> cases = {{"19", 2, "19"}, {"20", 0, "20"}, {"0", 2, "0"}, {"dim", 0, "dim"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.brightness);
        TestMachineRoot root;
        const std::string dir = root.Resolve("/sys/class/backlight/panel");
        WriteFileBytes(dir + "/type", "firmware\n");
        WriteFileBytes(dir + "/max_brightness", "100\n");
        WriteFileBytes(dir + "/brightness", std::string(c.brightness) + "\n");
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // Opens are watched too: the kernel folds identical events that follow each other.
        ASSERT_GE(inotify_add_watch(watch, (dir + "/brightness").c_str(), IN_OPEN | IN_CLOSE_WRITE), 0);
        PowerPlan::NudgeDisplayBrightness();
        int writes = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(watch, buffer, sizeof(buffer))) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                writes += (event->mask & IN_CLOSE_WRITE) != 0 ? 1 : 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        close(watch);
        EXPECT_EQ(writes, c.writes);
        std::string after = testsupport::ReadFileBytes(dir + "/brightness");
        while (!after.empty() && after.back() == '\n') {
            after.pop_back();
        }
        EXPECT_EQ(after, c.after);
    }
}
