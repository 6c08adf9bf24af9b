// The keyboard backlight and wireless charge lending end to end: simulated
// firmware (its pad, its events), the real system-support service following
// the firmware's event stream, norvanectl, and the recorded on-screen
// displays and toasts.
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "messaging/MsgEngine.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "modules/power/ModuleKeyboardBacklightLevel.h"
#include "tests/modules/PowerTestRig.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

using testsupport::PowerTestRig;
using testsupport::SimMachine;
using testsupport::WriteFileBytes;

namespace {

constexpr const wchar_t* kSection = L"ModuleKeyboardBacklightLevel";
constexpr const char* kWaitEnv = "NORVANE_TEST_CHARGE_LEND_WAIT_MS=";
constexpr const char* kIdleTimes = "NORVANE_TEST_IDLE_TIMES_MS=300,600,900,1200,1500";

// A service request as the pipe carries it; "Received" and "DataValue" of the answer.
struct Answer {
    std::wstring received;
    std::wstring value;
};

Answer Ask(const std::wstring& module, const std::wstring& function, const std::wstring& value = L"",
           const std::wstring& key = L"")
{
    MsgEngine request;
    request.module = module;
    request.function = function;
    request.dataKey = key;
    request.dataValue = value;
    if (MsgSender::SendJson(PipeName::FromReceiver(EventHelper::kServiceReceiver), request) != 0) {
        return {L"<no answer>", L""};
    }
    return {request.received, request.dataValue};
}

std::wstring Custom(const std::wstring& module, const std::wstring& key, const std::wstring& value = L"")
{
    return Ask(module, L"CustomData", value, key).value;
}

int Level(PowerTestRig& rig) { return rig.Feature("keyboardBacklight").get("level", -1).asInt(); }

// The 21-byte request of function with data from d0 on, as the simulator's log writes it.
std::string RequestHex(uint8_t function, std::initializer_list<uint8_t> data)
{
    uint8_t bytes[21] = {0x43, 0x58, function};
    size_t i = 5;
    for (uint8_t b : data) {
        bytes[i++] = b;
    }
    std::string out;
    char buf[4];
    for (size_t k = 0; k < sizeof(bytes); ++k) {
        std::snprintf(buf, sizeof(buf), k == 0 ? "%02x" : " %02x", bytes[k]);
        out += buf;
    }
    return out;
}

int CountRequests(SimMachine& sim, const std::string& request)
{
    int n = 0;
    for (const Json::Value& entry : sim.Log()) {
        n += entry["input"].asString() == request ? 1 : 0;
    }
    return n;
}

bool Event(const std::string& name) { return SimMachine::Cli({"event", name}) == 0; }

bool Lending(PowerTestRig& rig) { return rig.Feature("chargeLend").get("on", false).asBool(); }

void WriteDisplay(const testsupport::TestMachineRoot& root, const char* dpms)
{
    WriteFileBytes(root.Resolve("/sys/class/drm/card0-eDP-1/status"), "connected\n");
    WriteFileBytes(root.Resolve("/sys/class/drm/card0-eDP-1/dpms"), std::string(dpms) + "\n");
}

}  // namespace

TEST(KeyboardBacklightTest, LevelsFromNorvanectlAndTheFnKeyReachFirmwareSettingsAndOsd)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    ASSERT_TRUE(rig.StartService());

    // A fresh settings file: level 3 (applied again at the start), idle-off on, 60 s.
    EXPECT_EQ(Ask(L"KeyboardBacklightLevel", L"GetValue").value, L"3");
    EXPECT_EQ(Level(rig), 3);
    EXPECT_EQ(Custom(L"KeyboardBacklightLevel", L"GetIdleOnOff"), L"1");
    EXPECT_EQ(Custom(L"KeyboardBacklightLevel", L"GetIdleTime"), L"1");
    EXPECT_EQ(Custom(L"KeyboardBacklightLevel", L"SupportALS"), L"1");

    for (int level : {0, 1, 2, 3}) {
        ASSERT_EQ(PowerTestRig::Ctl({"set", "KeyboardBacklightLevel", std::to_string(level)}), 0) << level;
        EXPECT_EQ(Level(rig), level);
        EXPECT_EQ(PowerTestRig::Setting(kSection, L"SetValue"), std::to_wstring(level));
    }

    // The Fn key at level 3 wraps to 0 and shows its display.
    ASSERT_TRUE(Event("keyboard-backlight-key"));
    ASSERT_TRUE(rig.WaitForLaunch("OSD_KEYBOARDBACKLIGHT_0"));
    EXPECT_EQ(Level(rig), 0);
    EXPECT_EQ(PowerTestRig::Setting(kSection, L"SetValue"), L"0");
    ASSERT_TRUE(Event("keyboard-backlight-key"));
    ASSERT_TRUE(rig.WaitForLaunch("OSD_KEYBOARDBACKLIGHT_1"));
    EXPECT_EQ(Level(rig), 1);

    // A level is taken modulo 4.
    EXPECT_EQ(Ask(L"KeyboardBacklightLevel", L"SetValue", L"6").received, L"1");
    EXPECT_EQ(Level(rig), 2);
    EXPECT_EQ(PowerTestRig::Setting(kSection, L"SetValue"), L"2");

    // A negative level is refused: nothing sent, nothing stored.
    rig.sim.ClearLog();
    EXPECT_EQ(Ask(L"KeyboardBacklightLevel", L"SetValue", L"-1").received, L"0");
    EXPECT_EQ(Level(rig), 2);
    EXPECT_EQ(PowerTestRig::Setting(kSection, L"SetValue"), L"2");
    EXPECT_EQ(CountRequests(rig.sim, RequestHex(0x78, {0x82, 0xFF})), 0);
    EXPECT_TRUE(rig.WaitForServiceLog("SetValue refused value=-1"));

    // A stored level outside 0 to 3 reads as 3.
    SettingsDataBase::Set(kSection, L"SetValue", L"-1");
    EXPECT_EQ(Ask(L"KeyboardBacklightLevel", L"GetValue").value, L"3");
    EXPECT_TRUE(rig.WaitForServiceLog("stored level out of range: -1"));

    // Idle times are the indexes 0 to 4; others are refused and leave the stored one.
    EXPECT_EQ(Ask(L"KeyboardBacklightLevel", L"CustomData", L"4", L"SetIdleTime").received, L"1");
    for (const wchar_t* wrong : {L"5", L"-1", L"x"}) {
        EXPECT_EQ(Ask(L"KeyboardBacklightLevel", L"CustomData", wrong, L"SetIdleTime").received, L"0") << wrong;
    }
    EXPECT_EQ(PowerTestRig::Setting(kSection, L"IdleTime"), L"4");

    std::string out;
    ASSERT_EQ(PowerTestRig::Ctl({"list"}, &out), 0);
    EXPECT_NE(out.find("KeyboardBacklightLevel"), std::string::npos) << out;
    EXPECT_NE(out.find("WirelessChargeLend"), std::string::npos) << out;
}

TEST(KeyboardBacklightTest, IdleTurnsTheLightOffOnceAndInputBringsTheStoredLevelBack)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    SettingsDataBase::Set(kSection, L"SetValue", L"2");
    SettingsDataBase::Set(kSection, L"IdleTime", L"2");  // 900 ms with the test's times
    ASSERT_EQ(SimMachine::Cli({"input"}), 0);
    ASSERT_TRUE(rig.StartService({kIdleTimes}));
    // The stored level, unless the 900 ms already ran out while the service
    // started (a slow build under load).
    const int first = Level(rig);
    EXPECT_TRUE(first == 2 || (first == 0 && rig.CountInServiceLog("ModuleKeyboardBacklightLevel OnIdle=1") == 1))
        << first;

    // No input: the light goes off once, however long the user stays away.
    ASSERT_TRUE(rig.WaitForServiceLog("ModuleKeyboardBacklightLevel OnIdle=1"));
    // The line comes before the firmware call.
    EXPECT_TRUE(PowerTestRig::WaitUntil([&] { return Level(rig) == 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // two more idle polls
    EXPECT_EQ(rig.CountInServiceLog("ModuleKeyboardBacklightLevel OnIdle=1"), 1);
    EXPECT_EQ(CountRequests(rig.sim, RequestHex(0x78, {0x82, 0x00})), 1);
    EXPECT_EQ(PowerTestRig::Setting(kSection, L"SetValue"), L"2");

    // The next input: the stored level again.
    ASSERT_EQ(SimMachine::Cli({"input"}), 0);
    ASSERT_TRUE(rig.WaitForServiceLog("ModuleKeyboardBacklightLevel OnIdle=0"));
    EXPECT_TRUE(PowerTestRig::WaitUntil([&] { return Level(rig) == 2; }));

    // Idle-off switched off: no more idle periods.
    EXPECT_EQ(Ask(L"KeyboardBacklightLevel", L"CustomData", L"0", L"SetIdleOnOff").received, L"1");
    ASSERT_EQ(SimMachine::Cli({"set", "idle-seconds", "3600"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(rig.CountInServiceLog("ModuleKeyboardBacklightLevel OnIdle=1"), 1);
    EXPECT_EQ(Level(rig), 2);
}

TEST(KeyboardBacklightTest, EventsFromBeforeTheServiceStartedAreNotRaisedAgain)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    // Pressed while no service ran: history, not news.
    ASSERT_TRUE(Event("keyboard-backlight-key"));
    ASSERT_TRUE(Event("keyboard-backlight-key"));
    ASSERT_TRUE(rig.StartService());
    EXPECT_TRUE(rig.WaitForServiceLog("FirmwareEventWatcher following"));
    // An event the table does not route is logged and dropped.
    ASSERT_EQ(SimMachine::Cli({"event", "16", "7"}), 0);
    ASSERT_TRUE(rig.WaitForServiceLog("FirmwareEventWatcher event 16 not routed"));
    ASSERT_TRUE(Event("keyboard-backlight-key"));
    ASSERT_TRUE(rig.WaitForLaunch("OSD_KEYBOARDBACKLIGHT_0"));
    EXPECT_EQ(Level(rig), 0);
    EXPECT_EQ(rig.CountInServiceLog("-> 5, FnKey"), 1);
    EXPECT_EQ(rig.CountLaunches("OSD_KEYBOARDBACKLIGHT_1"), 0);
}

TEST(KeyboardBacklightTest, SwitchingIdleOffOffEndsTheWatcherWithinAStep)
{
    // In this process, on a machine without the firmware device: only the watcher matters here.
    testsupport::TestMachineRoot root;
    ModuleKeyboardBacklightLevel module;
    auto custom = [&](const wchar_t* key, const wchar_t* input) {
        std::wstring value = input;
        return module.CustomData(key, value);
    };
    for (int round = 0; round < 5; ++round) {
        ASSERT_TRUE(custom(L"SetIdleOnOff", L"1"));
        ASSERT_TRUE(module.IsWatching());
        // Another time-out restarts the watcher: the old one is joined first.
        ASSERT_TRUE(custom(L"SetIdleTime", L"4"));
        ASSERT_TRUE(module.IsWatching());
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(custom(L"SetIdleOnOff", L"0"));
        EXPECT_FALSE(module.IsWatching());
        // The service's stop joins the watcher: it has ended by then.
        module.OnServiceStop();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100)) << round;
    }
    EXPECT_EQ(PowerTestRig::Setting(kSection, L"IdleOnOff"), L"0");
}

class ChargeLendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(rig.sim.Start());
        WriteDisplay(rig.root, "On");
    }

    // The service, with the wait for a device shortened to waitMs.
    void StartService(int waitMs) { ASSERT_TRUE(rig.StartService({kWaitEnv + std::to_string(waitMs)})); }

    // Battery level and power source of the machine.
    void Power(bool ac, int percent)
    {
        ASSERT_TRUE(rig.SimSet("ac", ac));
        ASSERT_TRUE(rig.SimSet("batteryPercent", percent));
    }

    bool Device(const std::string& device) { return rig.SimSet("chargeLendDevice", device); }

    PowerTestRig rig;
};

TEST_F(ChargeLendTest, FnKeyFollowsTheBatteryAndPowerSourceRule)
{
    struct Case {
        bool ac;
        int percent;
        unsigned externalBattery;
        bool on;
    };
    const Case cases[] = {
        {false, 31, 0, true},      // enough battery
        {false, 30, 0, false},     // at 30 % on battery: refused
        {true, 20, 0, true},       // low, but on AC without an external battery
        {true, 20, 0x80, false},   // on AC with an external battery attached
    };
    StartService(30000);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.percent) + (c.ac ? " % on AC" : " % on battery"));
        Power(c.ac, c.percent);
        ASSERT_TRUE(rig.SimSet("externalBattery", c.externalBattery));
        const int onBefore = rig.CountLaunches("OSD_WCL_ON");
        const int disabledBefore = rig.CountLaunches("OSD_WCL_DISABLED");
        const int lowBefore = rig.CountLaunches("-Toast TOAST_WCL_OFF_LOWPOWER");
        ASSERT_TRUE(Event("charge-lend-key"));
        if (c.on) {
            ASSERT_TRUE(rig.WaitForLaunch("OSD_WCL_ON", onBefore + 1));
            EXPECT_TRUE(Lending(rig));
            // Switched on, the pad looks for a device: the service starts the wait.
            EXPECT_TRUE(rig.WaitForServiceLog("TrayUpdate: TRAY_WCL_WAIT"));
            // The Fn key again switches off.
            const int offBefore = rig.CountLaunches("OSD_WCL_OFF");
            ASSERT_TRUE(Event("charge-lend-key"));
            ASSERT_TRUE(rig.WaitForLaunch("OSD_WCL_OFF", offBefore + 1));
            EXPECT_FALSE(Lending(rig));
        } else {
            ASSERT_TRUE(rig.WaitForLaunch("OSD_WCL_DISABLED", disabledBefore + 1));
            EXPECT_TRUE(rig.WaitForLaunch("-Toast TOAST_WCL_OFF_LOWPOWER", lowBefore + 1));
            EXPECT_FALSE(Lending(rig));
        }
    }
}

TEST_F(ChargeLendTest, WithoutADeviceTheWaitSwitchesOffOnceAndADeviceStopsIt)
{
    StartService(700);
    // Nothing on the pad: the wait ends with lending off and one display.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "WirelessChargeLend", "on"}), 0);
    ASSERT_TRUE(rig.WaitForServiceLog("ModuleWirelessChargeLend::StartTimer"));
    EXPECT_TRUE(rig.WaitForLaunch("-Toast TOAST_WCL_WAIT"));
    ASSERT_TRUE(rig.WaitForLaunch("OSD_WCL_OFF1M"));
    EXPECT_FALSE(Lending(rig));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // longer than another period
    EXPECT_EQ(rig.CountLaunches("OSD_WCL_OFF1M"), 1);
    EXPECT_EQ(Ask(L"WirelessChargeLend", L"GetValue").value, L"0");

    // A device that starts charging during the wait stops it.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "WirelessChargeLend", "on"}), 0);
    ASSERT_TRUE(rig.WaitForServiceLog("ModuleWirelessChargeLend::StartTimer", 2));
    ASSERT_TRUE(Device("charging"));
    ASSERT_TRUE(rig.WaitForLaunch("OSD_WCL_CHARGING"));
    EXPECT_TRUE(rig.WaitForServiceLog("TrayUpdate: TRAY_WCL_CHARGING"));
    EXPECT_EQ(Ask(L"WirelessChargeLend", L"GetValue").value, L"2");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(rig.CountLaunches("OSD_WCL_OFF1M"), 1);
    EXPECT_TRUE(Lending(rig));

    // Full (0x92): lending goes off.
    ASSERT_TRUE(Device("full"));
    ASSERT_TRUE(rig.WaitForLaunch("OSD_WCL_OFFFULL"));
    EXPECT_FALSE(Lending(rig));

    // Misaligned and back: the two toasts.
    ASSERT_TRUE(Device("none"));
    ASSERT_EQ(PowerTestRig::Ctl({"set", "WirelessChargeLend", "on"}), 0);
    ASSERT_TRUE(Device("misaligned"));
    ASSERT_TRUE(rig.WaitForLaunch("-Toast TOAST_WCL_MISALIGN"));
    ASSERT_TRUE(Device("charging"));
    ASSERT_TRUE(rig.WaitForLaunch("-Toast TOAST_WCL_REALIGN"));

    // Low power: the toast, and lending off.
    ASSERT_TRUE(rig.SimSet("chargeLendLowPower", true));
    ASSERT_TRUE(rig.WaitForLaunch("-Toast TOAST_WCL_OFF_LOWPOWER"));
    EXPECT_TRUE(PowerTestRig::WaitUntil([&] { return !Lending(rig); }));
}

TEST_F(ChargeLendTest, TheDisplayGoingOffEndsAWaitButNotACharge)
{
    // A long wait, so only the display can end it.
    StartService(30000);
    ASSERT_EQ(PowerTestRig::Ctl({"set", "WirelessChargeLend", "on"}), 0);
    ASSERT_TRUE(Device("charging"));
    ASSERT_TRUE(rig.WaitForLaunch("OSD_WCL_CHARGING"));
    WriteDisplay(rig.root, "Off");
    ASSERT_TRUE(rig.WaitForServiceLog("OnMonitor=0"));
    EXPECT_TRUE(Lending(rig));
    EXPECT_EQ(rig.CountInServiceLog("ModuleWirelessChargeLend::OnMonitor OFF"), 0);

    WriteDisplay(rig.root, "On");
    ASSERT_TRUE(rig.WaitForServiceLog("OnMonitor=1"));
    ASSERT_TRUE(Device("none"));
    ASSERT_TRUE(rig.WaitForServiceLog("ModuleWirelessChargeLend::StartTimer", 2));
    WriteDisplay(rig.root, "Off");
    ASSERT_TRUE(rig.WaitForServiceLog("ModuleWirelessChargeLend::OnMonitor OFF"));
    EXPECT_TRUE(PowerTestRig::WaitUntil([&] { return !Lending(rig); }));
}

TEST_F(ChargeLendTest, StatusEventsAndFnKeysRacingTheWaitsEndNeitherHangNorRepeatIt)
{
    // Each round: lending on (a wait starts), then a status event and an Fn key from two
    // threads just as the wait ends. Every round must end within the deadline, and no wait
    // may switch off twice.
    StartService(700);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int waits = 0;
    for (int round = 0; round < 8 && std::chrono::steady_clock::now() < deadline; ++round) {
        ASSERT_TRUE(Device("none"));
        ASSERT_EQ(PowerTestRig::Ctl({"set", "WirelessChargeLend", "on"}), 0);
        ++waits;
        ASSERT_TRUE(rig.WaitForServiceLog("ModuleWirelessChargeLend::StartTimer", waits));
        std::this_thread::sleep_for(std::chrono::milliseconds(640 + 15 * round));
        auto status = std::async(std::launch::async, [] { return Event("charge-lend-status"); });
        auto key = std::async(std::launch::async, [] { return Event("charge-lend-key"); });
        ASSERT_TRUE(status.get());
        ASSERT_TRUE(key.get());
        // The service still answers, and the round's events are behind it.
        ASSERT_EQ(Ask(L"WirelessChargeLend", L"Support").value, L"1");
        waits = rig.CountInServiceLog("ModuleWirelessChargeLend::StartTimer");
        ASSERT_EQ(PowerTestRig::Ctl({"set", "WirelessChargeLend", "off"}), 0);
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(900));  // a wait left running ends
    EXPECT_LE(rig.CountLaunches("OSD_WCL_OFF1M"), rig.CountInServiceLog("ModuleWirelessChargeLend::StartTimer"));
    // Every wait that ended shows its display once (launches are made in order, a little later).
    const int over = rig.CountInServiceLog("wait for a device over");
    EXPECT_TRUE(rig.WaitForLaunch("OSD_WCL_OFF1M", over));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(rig.CountLaunches("OSD_WCL_OFF1M"), over);
}
