// The battery life extender and its battery-protection notices on the
// simulated machine: the notice states driven by the service's events, the
// weekly suggestion on a probe with an injected clock, and the faults the
// notice machine must not trip over.
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "messaging/MsgEngine.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "modules/ModuleSet.h"
#include "modules/framework/ModuleRegistry.h"
#include "modules/power/AbstractBleNotiState.h"
#include "modules/power/BleNotifyHandler.h"
#include "tests/modules/PowerTestRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <thread>

using testsupport::PowerTestRig;
using testsupport::WriteFileBytes;

namespace {

constexpr const wchar_t* kHandler = L"BleNotifyHandler";
constexpr const wchar_t* kModule = L"ModuleBatteryLifeExtenderPlus";

std::wstring CurrentState() { return PowerTestRig::Setting(kHandler, L"CurrentState"); }

// Passes an update to the current notice state, as the firmware's day-count event does; returns when it is done.
int AcInDaysEvent() { return PowerTestRig::Ctl({"custom", "BatteryLifeExtenderPlus", "AcInDaysEvent"}); }

// The same straight on the pipe, without norvanectl's support check first.
uint32_t AskCustom(const std::wstring& key)
{
    MsgEngine request;
    request.module = L"BatteryLifeExtenderPlus";
    request.function = L"CustomData";
    request.dataKey = key;
    return MsgSender::SendJson(PipeName::FromReceiver(EventHelper::kServiceReceiver), request);
}

bool ExtenderOn(PowerTestRig& rig) { return rig.Feature("batteryLifeExtender")["on"].asBool(); }

}  // namespace

TEST(BatteryLifeExtenderTest, DaysOnAcWarnTwiceThenSwitchTheExtenderOnAndUnpluggingUndoesIt)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    ASSERT_TRUE(rig.SimSet("acDays", 1));
    ASSERT_TRUE(rig.StartService());
    // On AC with the extender off the start's refresh moves 0 -> 1 at once.
    ASSERT_TRUE(PowerTestRig::WaitForSetting(kHandler, L"CurrentState", L"1"));
    EXPECT_EQ(rig.CountInServiceLog("EventHelper::ShowToast"), 0);

    ASSERT_TRUE(rig.SimSet("acDays", 3));
    ASSERT_EQ(AcInDaysEvent(), 0);
    EXPECT_EQ(CurrentState(), L"2");
    EXPECT_TRUE(rig.WaitForLaunch("-Toast TOAST_BATTERY_PROTECT_1"));
    EXPECT_FALSE(ExtenderOn(rig));

    // Still 3 days: the machine waits in 2 without a second warning.
    ASSERT_EQ(AcInDaysEvent(), 0);
    EXPECT_EQ(CurrentState(), L"2");

    ASSERT_TRUE(rig.SimSet("acDays", 6));
    ASSERT_EQ(AcInDaysEvent(), 0);
    EXPECT_EQ(CurrentState(), L"3");
    EXPECT_TRUE(ExtenderOn(rig));
    EXPECT_TRUE(rig.WaitForLaunch("-Toast TOAST_BATTERY_PROTECT_2"));
    // The automatic switch passed through state 0 before it completed.
    const std::string log = rig.ServiceLog();
    const size_t toZero = log.find("BleNotifyHandler::SetCurrent = 0", log.find("BleWaitStep2::OnBleOn"));
    EXPECT_NE(toZero, std::string::npos);
    EXPECT_NE(log.find("BleNotifyHandler::SetCurrent = 3", toZero), std::string::npos);
    EXPECT_EQ(rig.CountInServiceLog("EventHelper::ShowToast TOAST_BATTERY_PROTECT_1"), 1);
    EXPECT_EQ(rig.CountInServiceLog("TOAST_BLEPLUS_DISCHARING"), 0);  // the battery is at 80 %

    // Unplugged: the power source watcher raises OnACDCChange; the machine's switch is undone.
    ASSERT_TRUE(rig.SimSet("ac", false));
    EXPECT_TRUE(rig.WaitForServiceLog("NorvaneSystemSupportService OnACDCChange=0"));
    EXPECT_TRUE(PowerTestRig::WaitForSetting(kHandler, L"CurrentState", L"0"));
    EXPECT_TRUE(PowerTestRig::WaitUntil([&] { return !ExtenderOn(rig); }));

    // Plugged in again the count starts over from state 1.
    ASSERT_TRUE(rig.SimSet("ac", true));
    EXPECT_TRUE(PowerTestRig::WaitForSetting(kHandler, L"CurrentState", L"1"));
}

TEST(BatteryLifeExtenderTest, SwitchingTheExtenderByHandRestartsTheCount)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    ASSERT_TRUE(rig.SimSet("acDays", 3));
    ASSERT_TRUE(rig.StartService());
    // 3 days at the start: 0 -> 1, and the count warns at once (1 -> 2).
    ASSERT_TRUE(PowerTestRig::WaitForSetting(kHandler, L"CurrentState", L"2"));
    EXPECT_TRUE(rig.WaitForLaunch("-Toast TOAST_BATTERY_PROTECT_1"));

    // On by hand in state 2: back to 0, and it stays there while the extender is on.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryLifeExtenderPlus", "on"}), 0);
    EXPECT_EQ(CurrentState(), L"0");
    ASSERT_EQ(AcInDaysEvent(), 0);
    EXPECT_EQ(CurrentState(), L"0");
    // Off again: 0 -> 1 -> 2 with a second first warning.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryLifeExtenderPlus", "off"}), 0);
    EXPECT_EQ(CurrentState(), L"2");
    EXPECT_TRUE(rig.WaitForLaunch("-Toast TOAST_BATTERY_PROTECT_1", 2));

    ASSERT_TRUE(rig.SimSet("acDays", 6));
    ASSERT_EQ(AcInDaysEvent(), 0);
    ASSERT_EQ(CurrentState(), L"3");
    // Off by hand after completion waits from state 1 again; with the count still at
    // 6 days the machine warns and completes once more at once, so norvanectl
    // reads it back on and says the change did not take.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryLifeExtenderPlus", "off"}), 1);
    EXPECT_EQ(CurrentState(), L"3");
    EXPECT_TRUE(ExtenderOn(rig));
    EXPECT_EQ(rig.CountInServiceLog("EventHelper::ShowToast TOAST_BATTERY_PROTECT_2"), 2);
}

TEST(BatteryLifeExtenderTest, WithoutTheDayCounterTheMachineStaysInStateZero)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start("classic"));  // extender, no AC-day counter
    SettingsDataBase::Set(kHandler, L"CurrentState", L"2");
    ASSERT_TRUE(rig.StartService());
    ASSERT_TRUE(PowerTestRig::WaitForSetting(kHandler, L"CurrentState", L"0"));
    ASSERT_EQ(AcInDaysEvent(), 0);
    ASSERT_TRUE(rig.RefreshService());
    EXPECT_EQ(CurrentState(), L"0");
    EXPECT_EQ(rig.CountInServiceLog("BleNotifyHandler::Support = 1"), 0);
    EXPECT_EQ(rig.CountInServiceLog("EventHelper::ShowToast"), 0);
}

TEST(BatteryLifeExtenderTest, SwitchingOnAboveEightyFivePercentOnAcSaysTheBatteryRunsDownFirst)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    ASSERT_TRUE(rig.StartService());
    struct Case {
        int percent;
        bool ac;
        bool toast;
    };
    int expected = 0;
    for (const Case& c : {Case {90, true, true}, Case {85, true, false}, Case {86, true, true}, Case {90, false, false}}) {
        SCOPED_TRACE(c.percent);
        ASSERT_TRUE(rig.SimSet("batteryPercent", c.percent));
        ASSERT_TRUE(rig.SimSet("ac", c.ac));
        ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryLifeExtenderPlus", "on"}), 0);
        EXPECT_TRUE(ExtenderOn(rig));
        expected += c.toast ? 1 : 0;
        EXPECT_EQ(rig.CountInServiceLog("EventHelper::ShowToast TOAST_BLEPLUS_DISCHARING"), expected);
        ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryLifeExtenderPlus", "off"}), 0);
        EXPECT_FALSE(ExtenderOn(rig));
    }
    EXPECT_TRUE(rig.WaitForLaunch("-Toast TOAST_BLEPLUS_DISCHARING", expected));
}

TEST(BatteryLifeExtenderTest, TheWeeklySuggestionFollowsItsClockAndStopsAfterFour)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start("classic"));
    const long long t0 = 1700000000;
    const long long week = 7 * 24 * 3600;
    auto notice = [&](long long at) {
        std::string err;
        EXPECT_EQ(rig.Probe({"clock", std::to_string(at), "event", "6", "notice"}, nullptr, &err), 0) << err;
    };
    const std::string toast = "-Toast TOAST_BLEPLUS_NOTI";

    // The first check only starts the week.
    notice(t0);
    EXPECT_EQ(PowerTestRig::Setting(kModule, L"PrevNoti"), std::to_wstring(t0));
    EXPECT_EQ(PowerTestRig::Setting(kModule, L"ToastShowCount"), L"");
    // 6 days 23 hours, and one second short of a week: nothing.
    notice(t0 + 6 * 24 * 3600 + 23 * 3600);
    notice(t0 + week - 1);
    EXPECT_EQ(PowerTestRig::Setting(kModule, L"PrevNoti"), std::to_wstring(t0));
    EXPECT_EQ(rig.CountLaunches(toast), 0);
    // A week: the suggestion, counted, and the next week starts.
    notice(t0 + week);
    EXPECT_TRUE(rig.WaitForLaunch(toast, 1));
    EXPECT_EQ(PowerTestRig::Setting(kModule, L"ToastShowCount"), L"1");
    EXPECT_EQ(PowerTestRig::Setting(kModule, L"PrevNoti"), std::to_wstring(t0 + week));
    // Three more weeks bring the fourth and last; a fifth week shows nothing.
    for (int w = 2; w <= 5; ++w) {
        notice(t0 + w * week);
    }
    EXPECT_TRUE(rig.WaitForLaunch(toast, 4));
    EXPECT_EQ(PowerTestRig::Setting(kModule, L"ToastShowCount"), L"4");
    EXPECT_EQ(PowerTestRig::Setting(kModule, L"PrevNoti"), std::to_wstring(t0 + 4 * week));
    notice(t0 + 10 * week);
    EXPECT_EQ(rig.CountLaunches(toast), 4);
}

TEST(BatteryLifeExtenderTest, TheWeeklySuggestionKeepsQuietWhenDeclinedSwitchedOnOrServedByTheDayCounter)
{
    PowerTestRig rig;
    const long long t0 = 1700000000;
    const long long week = 7 * 24 * 3600;
    std::string err;
    ASSERT_TRUE(rig.sim.Start("classic"));
    // Declined through the toast's action.
    ASSERT_EQ(rig.Probe({"clock", std::to_string(t0), "event", "6", "notice", "custom", "6", "DoNotShowAgain", "clock",
                         std::to_string(t0 + week), "event", "6", "notice"},
                        nullptr, &err),
              0)
        << err;
    EXPECT_EQ(PowerTestRig::Setting(kModule, L"DoNotShowAgain"), L"1");
    EXPECT_EQ(PowerTestRig::Setting(kModule, L"PrevNoti"), std::to_wstring(t0));

    // Not declined, but the extender is on.
    SettingsDataBase::Set(kModule, L"DoNotShowAgain", L"0");
    ASSERT_EQ(rig.Probe({"set", "6", "1", "clock", std::to_string(t0 + 2 * week), "event", "6", "notice"}, nullptr,
                        &err),
              0)
        << err;
    EXPECT_EQ(PowerTestRig::Setting(kModule, L"PrevNoti"), std::to_wstring(t0));

    // A machine with the day counter never suggests: not even the first check is kept.
    ASSERT_TRUE(rig.sim.Stop());
    ASSERT_TRUE(rig.sim.Start("default"));
    SettingsDataBase::Set(kModule, L"PrevNoti", L"");
    ASSERT_EQ(rig.Probe({"clock", std::to_string(t0), "event", "6", "notice"}, nullptr, &err), 0) << err;
    EXPECT_EQ(PowerTestRig::Setting(kModule, L"PrevNoti"), L"");
    EXPECT_EQ(rig.CountLaunches("-Toast TOAST_BLEPLUS_NOTI"), 0);
}

TEST(BatteryLifeExtenderTest, ADayCountTheFirmwareDidNotGiveMakesNoTransition)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    ASSERT_TRUE(rig.SimSet("acDays", 6));
    SettingsDataBase::Set(kHandler, L"CurrentState", L"2");
    // Every answer says "not carried out": the count (6 days) must not be taken.
    ASSERT_TRUE(rig.sim.SetFault("status", 0x00));
    ASSERT_TRUE(rig.StartService());
    ASSERT_TRUE(rig.WaitForServiceLog("NorvaneSystemSupportService OnServiceNotice"));
    EXPECT_TRUE(rig.WaitForServiceLog("BleNotifyHandler::GetAcInDays - the firmware did not answer the day count"));
    EXPECT_EQ(CurrentState(), L"2");
    EXPECT_EQ(rig.CountInServiceLog("EventHelper::ShowToast"), 0);
    EXPECT_FALSE(ExtenderOn(rig));

    // A call that fails outright (the extender's state, then the day count) reads nothing either.
    ASSERT_TRUE(rig.sim.ClearFault("status"));
    ASSERT_TRUE(rig.sim.SetFault("error", 31, 2));
    ASSERT_EQ(AskCustom(L"AcInDaysEvent"), 0u);
    EXPECT_EQ(CurrentState(), L"2");
    EXPECT_TRUE(rig.sim.Control([] {
        Json::Value show;
        show["cmd"] = "show";
        return show;
    }())["faults"].empty());

    // Once the firmware answers, the same count completes the protection.
    ASSERT_TRUE(rig.sim.ClearFault());
    ASSERT_EQ(AcInDaysEvent(), 0);
    EXPECT_EQ(CurrentState(), L"3");
    EXPECT_TRUE(ExtenderOn(rig));
}

TEST(BatteryLifeExtenderTest, AStoredStateOutsideZeroToThreeStartsFromZeroWithAnErrorLine)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    for (const wchar_t* stored : {L"7", L"-1", L"abc"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(stored)));
        SettingsDataBase::Set(kHandler, L"CurrentState", stored);
        std::string err;
        // State 0 at first use; on AC with the extender off the update then moves on to 1.
        ASSERT_EQ(rig.Probe({"event", "6", "refresh"}, nullptr, &err), 0) << err;
        EXPECT_NE(err.find("[ERR]BleNotifyHandler::GetStatue - Invalid State"), std::string::npos) << err;
        EXPECT_NE(err.find("BleDisable::OnUpdate"), std::string::npos) << err;
        EXPECT_EQ(CurrentState(), L"1");
    }
}

// The service reaches the handler from pipe workers, power events and ticks
// at once; every path holds the handler's lock, so the stored state always
// names the state that is current.
TEST(BatteryLifeExtenderTest, EventsFromManyThreadsLeaveTheStoredStateConsistent)
{
    testsupport::TestMachineRoot root;
    testsupport::SimMachine sim;
    ASSERT_TRUE(sim.Start());
    ModuleSet::CreateAndRegister();
    IModule* module = GetModule(6);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            while (!go) {
                std::this_thread::yield();
            }
            for (int i = 0; i < 15; ++i) {
                switch ((t + i) % 4) {
                case 0: module->OnACDCChange(true); break;
                case 1: module->OnServiceRefresh(); break;
                case 2: module->OnACDCChange(false); break;
                default: module->CustomData(L"AcInDaysEvent"); break;
                }
            }
        });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }
    BleNotifyHandler& handler = BleNotifyHandler::Instance();
    std::lock_guard<std::recursive_mutex> lock(handler.Lock());
    handler.Current().OnUpdate();
    EXPECT_EQ(CurrentState(), std::to_wstring(handler.Current().Number()));
}
