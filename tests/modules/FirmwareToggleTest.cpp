// The firmware toggle modules end to end: norvanectl -> system-support
// service -> module -> simulated firmware and settings file, with the
// service's events and the toasts it starts.
#include "foundation/SettingsDataBase.h"
#include "messaging/MsgEngine.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "tests/modules/PowerTestRig.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

using testsupport::PowerTestRig;
using testsupport::WriteFileBytes;

namespace {

// A service request as the pipe carries it; returns the answer's "DataValue".
std::wstring Ask(const std::wstring& module, const std::wstring& function, const std::wstring& value = L"")
{
    // The answer is read back from the same object that was sent, so SendJson fills it in place; a
    // non-zero result gives a marker string that fails any expectation comparing it with a real
    // value.
    MsgEngine request;
    request.module = module;
    request.function = function;
    request.dataValue = value;
    if (MsgSender::SendJson(PipeName::FromReceiver(L"NorSysSupSvc"), request) != 0) {
        return L"<no answer>";
    }
    return request.dataValue;
}

Json::Value ParseJson(const std::string& text)
{
    // The parse result and the error text are dropped, so a bad or empty reply shows up only when
    // the expectations on the returned value fail.
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errs;
    reader->parse(text.data(), text.data() + text.size(), &value, &errs);
    return value;
}

// norvanectl --json get NAME as JSON (null when it failed to answer).
Json::Value CtlGet(const std::string& name)
{
    std::string out;
    // The exit status is ignored here; only the captured output matters, and CtlGet's callers
    // check the fields they need.
    PowerTestRig::Ctl({"--json", "get", name}, &out);
    return ParseJson(out);
}

// The 21-byte request of function with data from d0 on, as the simulator's log writes it.
std::string RequestHex(uint8_t function, std::initializer_list<uint8_t> data)
{
    // The array initialiser zeroes every byte not given, so bytes 3 and 4 stay 0 and data starts
    // at index 5; RequestHex(0x7A, {0x82, 0xA3, 0x80, 0x01}) gives "43 58 7a 00 00 82 a3 80 01"
    // followed by twelve " 00".
    uint8_t bytes[21] = {0x43, 0x58, function};
    size_t i = 5;
    for (uint8_t b : data) {
        bytes[i++] = b;
    }
    std::string out;
    char buf[4];
    for (size_t k = 0; k < sizeof(bytes); ++k) {
        // Every byte after the first gets a leading space; buf holds the three characters of " xx"
        // plus the terminator, in lowercase hex as the simulator's log writes it.
        std::snprintf(buf, sizeof(buf), k == 0 ? "%02x" : " %02x", bytes[k]);
        out += buf;
    }
    return out;
}

int CountRequests(const std::vector<Json::Value>& log, const std::string& prefix)
{
    int n = 0;
    for (const Json::Value& entry : log) {
        // rfind(prefix, 0) == 0 is a starts-with test, so a logged input that continues past the
        // prefix still counts.
        n += entry["input"].asString().rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
}

// The "threads=N" lines of the probe's output (the device's diagnostic lines come between them).
std::vector<int> ThreadCounts(const std::string& out)
{
    std::vector<int> counts;
    for (size_t at = out.find("threads="); at != std::string::npos; at = out.find("threads=", at + 1)) {
        // The eight characters of "threads=" are skipped and atoi reads the digits that follow;
        // the next search starts one character later so the same match is not found twice.
        counts.push_back(std::atoi(out.c_str() + at + 8));
    }
    return counts;
}

}  // namespace

TEST(FirmwareToggleTest, BootOnLidOpenSwitchedThroughNorvanectlReachesTheFirmwareAndTheSettingsFile)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    ASSERT_TRUE(rig.StartService());
    // A fresh rig starts with boot on lid open off.
    EXPECT_EQ(CtlGet("AutoBoot")["onOff"], Json::Value(false));

    // The log is cleared so that the count below sees only the request the set sends.
    rig.sim.ClearLog();
    ASSERT_EQ(PowerTestRig::Ctl({"set", "AutoBoot", "on"}), 0);
    EXPECT_TRUE(rig.Feature("autoBoot")["on"].asBool());
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleAutoBoot", L"OnOff"), L"1");
    // Exactly one request with these data bytes must reach the firmware for a single set.
    EXPECT_EQ(CountRequests(rig.sim.Log(), RequestHex(0x7A, {0x82, 0xA3, 0x80, 0x01})), 1);
    EXPECT_EQ(CtlGet("AutoBoot")["onOff"], Json::Value(true));

    // Any value but 1 switches it off in the firmware, and the value asked for is what is kept.
    EXPECT_EQ(Ask(L"AutoBoot", L"SetOnOff", L"5"), L"5");
    // The firmware is off although "5" is stored, and the getter answers from the firmware, hence
    // "0" and not the stored value.
    EXPECT_FALSE(rig.Feature("autoBoot")["on"].asBool());
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleAutoBoot", L"OnOff"), L"5");
    EXPECT_EQ(Ask(L"AutoBoot", L"GetOnOff"), L"0");
}

TEST(FirmwareToggleTest, WithoutTheFirmwareDeviceTheGetterAnswers0x81AndTheRefreshSwitchesNothingOn)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    // The device is made absent before the setting is written and the service started, so the
    // start's refresh already runs without it.
    ASSERT_TRUE(rig.sim.SetFault("absent"));
    SettingsDataBase::Set(L"ModuleAutoBoot", L"OnOff", L"1");
    ASSERT_TRUE(rig.StartService());
    // The start's refresh ran with the device gone: OnOff stays "1", the firmware stays off.
    ASSERT_TRUE(rig.WaitForServiceLog("NorvaneSystemSupportService OnServiceNotice"));
    // 129 is 0x81 written in decimal, the getter's answer when the device is missing.
    EXPECT_EQ(Ask(L"AutoBoot", L"GetOnOff"), L"129");
    EXPECT_EQ(Ask(L"AutoBoot", L"Support"), L"0");
    // With the device absent no request reached the simulator at all.
    EXPECT_TRUE(rig.sim.Log().empty());

    // The setting asked for earlier is retried once the firmware answers again.
    ASSERT_TRUE(rig.sim.ClearFault("absent"));
    // Clearing the fault alone applies nothing; only the refresh below sends the stored setting.
    EXPECT_FALSE(rig.Feature("autoBoot")["on"].asBool());
    ASSERT_TRUE(rig.RefreshService());
    EXPECT_TRUE(rig.Feature("autoBoot")["on"].asBool());
}

TEST(FirmwareToggleTest, UsbChargingSupportFollowsTheMachineKind)
{
    PowerTestRig rig;
    struct Kind {
        const char* kind;
        uint8_t probeAnswer;
        bool offCharging;  // ModuleUSBCharging
        bool sleepCharging;  // ModuleUSBChargingS3
        int sleepProbes;  // requests of function 0x67 for the S3 support answer
    };
    const Kind kinds[] = {
        {"s3s4s5", 0xB0, true, false, 1},
        {"s3", 0xB8, false, true, 1},
        {"s3-legacy", 0xFF, false, true, 2},
    };
    // The service is started once and keeps running while the simulator is stopped and restarted
    // with each kind's profile.
    bool serviceStarted = false;
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.kind);
        // Each kind gets its own profile file, whose only feature entry names the USB charging
        // kind.
        const std::string profile = rig.root.Resolve(std::string("/profiles/usb-") + k.kind + ".json");
        WriteFileBytes(profile, std::string("{\"name\": \"usb-") + k.kind +
                                    "\", \"features\": {\"usbCharging\": {\"kind\": \"" + k.kind + "\"}}}");
        // A positive Pid means the previous kind's simulator is still running and must stop before
        // the new profile loads.
        if (rig.sim.Pid() > 0) {
            ASSERT_TRUE(rig.sim.Stop());
        }
        ASSERT_TRUE(rig.sim.Start(profile));
        if (!serviceStarted) {
            ASSERT_TRUE(rig.StartService());
            serviceStarted = true;
        }
        // Clearing here leaves only the requests made by the Support question below in the log.
        rig.sim.ClearLog();
        EXPECT_EQ(Ask(L"USBChargingS3", L"Support"), k.sleepCharging ? L"1" : L"0");
        const auto log = rig.sim.Log();
        std::vector<Json::Value> probes;
        for (const Json::Value& entry : log) {
            if (entry["input"].asString().rfind("43 58 67", 0) == 0) {
                probes.push_back(entry);
            }
        }
        // The legacy kind is expected to be asked twice, the others once, as the table's
        // sleepProbes says.
        ASSERT_EQ(static_cast<int>(probes.size()), k.sleepProbes);
        char answer[4];
        // The expected byte in the log's form, e.g. 0xB8 becomes "b8".
        std::snprintf(answer, sizeof(answer), "%02x", k.probeAnswer);
        // Each byte takes three characters ("xx "), so byte 5, d0, starts at 3 * 5 = 15.
        EXPECT_EQ(probes.front()["output"].asString().substr(15, 2), answer);  // d0 of the first answer
        EXPECT_EQ(Ask(L"USBCharging", L"Support"), k.offCharging ? L"1" : L"0");

        // Whichever module the machine has switches the one firmware setting.
        const char* module = k.offCharging ? "USBCharging" : "USBChargingS3";
        // Either module drives the same usbCharging feature in the simulator.
        ASSERT_EQ(PowerTestRig::Ctl({"set", module, "on"}), 0);
        EXPECT_TRUE(rig.Feature("usbCharging")["on"].asBool());
        EXPECT_EQ(CtlGet(module)["onOff"], Json::Value(true));
        ASSERT_EQ(PowerTestRig::Ctl({"set", module, "off"}), 0);
        EXPECT_FALSE(rig.Feature("usbCharging")["on"].asBool());
    }
}

TEST(FirmwareToggleTest, ExternalBatteryBitsDecodeAndTheRefreshTellsTheUser)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    ASSERT_TRUE(rig.StartService());
    struct Case {
        unsigned bits;
        int value;
    };
    // Expected decoding: 0x80 reads as 2, 0xC0 as 1, and 0x40 and 0x00 both as 0.
    for (const Case& c : {Case {0x80, 2}, Case {0xC0, 1}, Case {0x40, 0}, Case {0x00, 0}}) {
        SCOPED_TRACE(c.bits);
        ASSERT_TRUE(rig.SimSet("externalBattery", c.bits));
        EXPECT_EQ(CtlGet("ExternalBattery")["value"], Json::Value(c.value));
    }
    // The line only has to appear at some point during the cases above.
    EXPECT_TRUE(rig.WaitForServiceLog("[INF]ModuleExternalBattery SubPowerDevice=1, EasyCharing=0"));

    ASSERT_TRUE(rig.SimSet("externalBattery", 0xC0));
    // The refresh reports the 0xC0 state with the low-power toast.
    ASSERT_TRUE(rig.RefreshService());
    EXPECT_TRUE(rig.WaitForLaunch("-Toast TOAST_EXTERNALBATTERY_LOWPOWER"));
    ASSERT_TRUE(rig.SimSet("externalBattery", 0x80));
    rig.SignalService(SIGUSR2);  // a resume tells the user as the refresh does
    EXPECT_TRUE(rig.WaitForLaunch("-Toast TOAST_EXTERNALBATTERY"));
    // The resume at 0x80 must not launch the low-power toast again; it stays at the one from the
    // refresh.
    EXPECT_EQ(rig.CountLaunches("-Toast TOAST_EXTERNALBATTERY_LOWPOWER"), 1);
}

TEST(FirmwareToggleTest, BatteryTemperatureWarnsAtAndBeyondItsLimits)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    ASSERT_TRUE(rig.StartService());
    struct Case {
        double celsius;
        const char* kelvinTenths;
        const char* toast;  // nullptr: none
    };
    // Celsius is turned into tenths of a kelvin: 0.0 gives 2730 and 45.2 gives 3182; 0.0 and 45.2
    // warn, while 0.1 and 45.1 just inside the limits do not.
    const Case cases[] = {
        {0.0, "2730", "TOAST_STOPCHARGING_LOW"},
        {0.1, "2731", nullptr},
        {45.1, "3181", nullptr},
        {45.2, "3182", "TOAST_STOPCHARGING_HIGH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kelvinTenths);
        ASSERT_TRUE(rig.SimSet("batteryTemperature", c.celsius));
        // Counts taken before the set, so each case checks only the toast its own set asks for.
        const int lowBefore = rig.CountInServiceLog("EventHelper::ShowToast TOAST_STOPCHARGING_LOW");
        const int highBefore = rig.CountInServiceLog("EventHelper::ShowToast TOAST_STOPCHARGING_HIGH");
        // The set returns once the module has decided: its toast, if any, is asked for by then.
        ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryTemperature", "on"}), 0);
        // Each case uses a different temperature, so its value must appear in the log exactly
        // once.
        EXPECT_EQ(rig.CountInServiceLog(std::string("Temperature=") + c.kelvinTenths), 1);
        const std::string low = "EventHelper::ShowToast TOAST_STOPCHARGING_LOW";
        const std::string high = "EventHelper::ShowToast TOAST_STOPCHARGING_HIGH";
        // A null toast means neither flag is set; any other toast than LOW is taken as HIGH.
        const bool isLow = c.toast != nullptr && std::string(c.toast) == "TOAST_STOPCHARGING_LOW";
        const bool isHigh = c.toast != nullptr && !isLow;
        EXPECT_EQ(rig.CountInServiceLog(low), lowBefore + (isLow ? 1 : 0));
        EXPECT_EQ(rig.CountInServiceLog(high), highBefore + (isHigh ? 1 : 0));
        // Switched off after each case, so the next case's on starts from the off state.
        ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryTemperature", "off"}), 0);
    }
    EXPECT_TRUE(rig.WaitForLaunch("-Toast TOAST_STOPCHARGING_LOW"));
    EXPECT_TRUE(rig.WaitForLaunch("-Toast TOAST_STOPCHARGING_HIGH"));
    // (The service's start clears the performance mode's toast: that launch is not counted here.)
    EXPECT_EQ(rig.CountLaunches("-Toast TOAST_STOPCHARGING_LOW"), 1);
    EXPECT_EQ(rig.CountLaunches("-Toast TOAST_STOPCHARGING_HIGH"), 1);
}

TEST(FirmwareToggleTest, ATemperatureRequestTheFirmwareDidNotCarryOutRaisesNoToast)
{
    // The bare board echoes 0x4F 0x08 with status 0: read as a temperature that would be 0.8 K.
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start("bare"));
    ASSERT_TRUE(rig.StartService());
    ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryTemperature", "on"}), 0);
    // Neither a toast nor a Temperature line: the echoed request is not read as a reading.
    EXPECT_EQ(rig.CountInServiceLog("EventHelper::ShowToast"), 0);
    EXPECT_EQ(rig.CountInServiceLog("Temperature="), 0);

    // A machine that carries it out but says it did not (status 0x55): the same.
    ASSERT_TRUE(rig.sim.Stop());
    ASSERT_TRUE(rig.sim.Start("default"));
    // -5 °C is below the low limit, so a carried-out request would warn.
    ASSERT_TRUE(rig.SimSet("batteryTemperature", -5));
    // The test relies on the fault covering only the first answer: the second set below gets a
    // normal status and toasts.
    ASSERT_TRUE(rig.sim.SetFault("status", 0x55, 1));
    ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryTemperature", "on"}), 0);
    EXPECT_EQ(rig.CountInServiceLog("EventHelper::ShowToast"), 0);
    ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryTemperature", "on"}), 0);
    EXPECT_EQ(rig.CountInServiceLog("EventHelper::ShowToast TOAST_STOPCHARGING_LOW"), 1);
    ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryTemperature", "off"}), 0);
}

TEST(FirmwareToggleTest, TheTemperatureToastRepeatsOnOneWorkerUntilSwitchedOff)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    // 50 °C is above the high limit, so switching on starts the repeating high toast.
    ASSERT_TRUE(rig.SimSet("batteryTemperature", 50));

    // Switched on twice: still one repeating worker, which ends when switched off.
    std::string out;
    std::string err;
    // The probe runs the steps in order, printing a thread count at each "threads" step: before,
    // after the first on, after the second on, and after off once the worker has ended.
    ASSERT_EQ(rig.Probe({"temp-period", "600000", "threads", "set", "21", "1", "settle", "threads", "set", "21", "1",
                         "settle", "threads", "set", "21", "0", "wait-thread-end"},
                        &out, &err),
              0)
        << err;
    const std::vector<int> counts = ThreadCounts(out);
    ASSERT_EQ(counts.size(), 4u) << out;
    const int start = counts[0], first = counts[1], second = counts[2], stopped = counts[3];
    EXPECT_EQ(first, start + 2);  // the timer's worker and the launch queue's
    EXPECT_EQ(second, first);
    // Switching off ends the timer's worker only; the launch queue's thread stays.
    EXPECT_EQ(stopped, first - 1);
    EXPECT_TRUE(rig.WaitForLaunch("-Toast TOAST_STOPCHARGING_HIGH", 2));

    // The repetition itself, at a test's pace.
    const int before = rig.CountLaunches("-Toast TOAST_STOPCHARGING_HIGH");
    // With a 100 ms period the probe waits until the launch record holds four more lines before
    // switching off.
    ASSERT_EQ(rig.Probe({"temp-period", "100", "set", "21", "1", "wait-lines", rig.LaunchRecord(),
                         std::to_string(before + 4), "set", "21", "0"},
                        &out, &err),
              0)
        << err;
    EXPECT_TRUE(rig.WaitForLaunch("-Toast TOAST_STOPCHARGING_HIGH", before + 4));
    // A resume ends the repetition as well.
    ASSERT_EQ(rig.Probe({"temp-period", "600000", "set", "21", "1", "settle", "threads", "event", "21", "resume",
                         "wait-thread-end"},
                        &out, &err),
              0)
        << err;
    const std::vector<int> resumed = ThreadCounts(out);
    ASSERT_EQ(resumed.size(), 2u) << out;
    const int running = resumed[0], afterResume = resumed[1];
    // The resume event ends the worker, one thread fewer.
    EXPECT_EQ(afterResume, running - 1);

    // The display coming on ends it on a modern-standby machine only.
    ASSERT_EQ(rig.Probe({"temp-period", "600000", "set", "21", "1", "settle", "threads", "event", "21", "monitor", "1",
                         "wait-thread-end"},
                        &out, &err),
              0)
        << err;
    const std::vector<int> modern = ThreadCounts(out);
    ASSERT_EQ(modern.size(), 2u) << out;
    EXPECT_EQ(modern[1], modern[0] - 1);
    // On a machine without modern standby, display events on and off must leave the worker
    // running.
    ASSERT_TRUE(rig.SimSet("modernStandby", false));
    ASSERT_EQ(rig.Probe({"temp-period", "600000", "set", "21", "1", "settle", "event", "21", "monitor", "1", "threads",
                         "event", "21", "monitor", "0", "threads"},
                        &out, &err),
              0)
        << err;
    const std::vector<int> classic = ThreadCounts(out);
    ASSERT_EQ(classic.size(), 2u) << out;
    // No change in the thread count between display on and display off.
    EXPECT_EQ(classic[1], classic[0]);
    // The probe switched it on but never off, and nothing else logged an off.
    EXPECT_NE(err.find("[BatteryTemperature] SetOnOff=1"), std::string::npos);
    EXPECT_EQ(err.find("[BatteryTemperature] SetOnOff=0"), std::string::npos) << err;
}

TEST(FirmwareToggleTest, KeyboardSetUpIsSentAtServiceStartAndAfterAResume)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    ASSERT_TRUE(rig.StartService());
    // The start sends the keyboard set-up once, counted by the simulator.
    EXPECT_TRUE(PowerTestRig::WaitUntil([&] { return rig.Feature("keyboardConfig")["commands"].asInt() == 1; }));
    EXPECT_TRUE(rig.sim.State()["enabled"]["134"].asBool());
    // The resume sends it again, raising the count to 2.
    rig.SignalService(SIGUSR2);
    EXPECT_TRUE(PowerTestRig::WaitUntil([&] { return rig.Feature("keyboardConfig")["commands"].asInt() == 2; }));
}

TEST(FirmwareToggleTest, NorvanectlListShowsThePowerFeaturesWithTheirStates)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start());
    // Set before the service starts so the list reports ExternalBattery's value as 2.
    ASSERT_TRUE(rig.SimSet("externalBattery", 0x80));
    ASSERT_TRUE(rig.StartService());
    ASSERT_EQ(PowerTestRig::Ctl({"set", "AutoBoot", "on"}), 0);

    std::string out;
    ASSERT_EQ(PowerTestRig::Ctl({"--json", "list"}, &out), 0);
    const Json::Value list = ParseJson(out);
    ASSERT_TRUE(list.isArray()) << out;
    std::map<std::string, Json::Value> byName;
    // Indexed by name; a name missing from the list reads as a null entry, so its row's
    // expectations fail rather than crash.
    for (const Json::Value& entry : list) {
        byName[entry["name"].asString()] = entry;
    }
    struct Row {
        const char* name;
        bool supported;
        Json::Value onOff;
        Json::Value value;
    };
    // A null Json::Value means the field must be null or absent in that feature's entry.
    const Row rows[] = {
        {"AutoBoot", true, true, Json::Value()},
        {"USBCharging", true, false, Json::Value()},
        {"USBChargingS3", false, Json::Value(), Json::Value()},
        {"BatteryLifeExtenderPlus", true, false, Json::Value()},
        {"ExternalBattery", true, Json::Value(), 2},
        {"BatteryTemperature", true, Json::Value(), Json::Value()},
        {"KeyboardConfig", true, Json::Value(), Json::Value()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Json::Value& entry = byName[row.name];
        EXPECT_EQ(entry["supported"], Json::Value(row.supported));
        EXPECT_EQ(entry["onOff"], row.onOff);
        EXPECT_EQ(entry["value"], row.value);
    }
    // The table a person reads.
    ASSERT_EQ(PowerTestRig::Ctl({"list"}, &out), 0);
    // The plain table pads columns to fixed widths, so the expected rows include the exact
    // spacing.
    EXPECT_NE(out.find("AutoBoot                 yes       on     -"), std::string::npos) << out;
    EXPECT_NE(out.find("ExternalBattery          yes       -      2"), std::string::npos) << out;
}
