#include "messaging/EventHelper.h"
#include "messaging/MsgApp.h"
#include "messaging/MsgEngine.h"
#include "messaging/SerializeUtil.h"
#include "modules/framework/ModuleNameTable.h"
#include "tests/messaging/MessagingTestUtil.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

using msgtest::LogRecorder;
using msgtest::RunningReceiver;
using testsupport::ChildProcess;
using testsupport::ReadFileBytes;
using testsupport::TestMachineRoot;
using testsupport::WriteFileBytes;

namespace {

// A stand-in for the system-support service: records every request and
// answers with a fixed "DataValue".
class FakeService {
public:
    // The initializer list follows declaration order, and receiver_ is declared last, so its
    // listening thread starts only after the mutex, the answer and the request list exist.
    explicit FakeService(std::wstring answer = L"1")
        : answer_(std::move(answer)), receiver_(L"NorSysSupSvc", [this](std::wstring& text) { Handle(text); })
    {
    }
    // Takes the same lock as Handle, so a new answer applies from the next request on and never
    // races with a request being answered on the receiver thread.
    void SetAnswer(const std::wstring& answer)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        answer_ = answer;
    }
    // Returns a copy under the lock, so the caller can index it while the receiver thread may
    // still append.
    std::vector<std::wstring> Requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }

private:
    // The reply is the request itself parsed as a MsgEngine with only dataValue and received
    // replaced, so module, function and dataKey come back as sent; the raw request is stored
    // before text, which is also the reply the sender gets, is overwritten.
    void Handle(std::wstring& text)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(text);
        MsgEngine record;
        record.FromJson(SerializeUtil::ToJson(text));
        record.dataValue = answer_;
        record.received = L"1";
        text = SerializeUtil::ToText(record.ToJson());
    }

    std::mutex mutex_;
    std::wstring answer_;
    std::vector<std::wstring> requests_;
    // Declared last so it is destroyed first: its destructor stops and joins the listening thread
    // before the members Handle uses go away.
    RunningReceiver receiver_;
};

MsgEngine Parse(const std::wstring& text)
{
    MsgEngine record;
    record.FromJson(SerializeUtil::ToJson(text));
    return record;
}

class EventHelperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Logger::SetLevel(Logger::kLevelDebug);
        // A test below sets the singleton's own receiver name; clearing it keeps that rerouting
        // from reaching later tests.
        EventHelper::Instance().SetOwnReceiverName(L"");
    }
    TestMachineRoot root;
    LogRecorder log;
};

}  // namespace

TEST_F(EventHelperTest, OnOffAndSupportAreTrueOnlyForTheInteger1)
{
    FakeService service;
    struct Case {
        const wchar_t* answer;
        bool on;
    };
    // An answer counts as on when its leading sign and digits read as 1, as TextToInt reads them
    // below: "01", "+1" and "1abc" read 1, while "true" and "" read 0 and "-1" reads -1.
    const Case cases[] = {{L"1", true}, {L"01", true}, {L"+1", true}, {L"1abc", true}, {L"true", false},
                          {L"0", false}, {L"2", false}, {L"", false}, {L"-1", false}};
    for (const Case& c : cases) {
        service.SetAnswer(c.answer);
        EXPECT_EQ(EventHelper::Instance().GetOnOff(1), c.on) << c.answer;
        EXPECT_EQ(EventHelper::Instance().Support(1), c.on) << c.answer;
    }
    service.SetAnswer(L"42");
    EXPECT_EQ(EventHelper::Instance().GetValue(5), 42);
    // Only the leading signed number counts, so "-7 levels" gives -7.
    service.SetAnswer(L"-7 levels");
    EXPECT_EQ(EventHelper::Instance().GetValue(5), -7);

    // The first request is the first GetOnOff(1): module type 1 goes out as "AutoBoot", with
    // dataValue and received empty for the service to fill in.
    const MsgEngine first = Parse(service.Requests().front());
    EXPECT_EQ(first.module, L"AutoBoot");
    EXPECT_EQ(first.function, L"GetOnOff");
    EXPECT_EQ(first.dataValue, L"");
    EXPECT_EQ(first.received, L"");
    EXPECT_GE(log.Find(L"[DBG]EventHelper::GetOnOff, Err=The operation completed successfully."), 0);
    EXPECT_GE(log.Find(L"[DBG]EventHelper::Support, Err=The operation completed successfully."), 0);
    EXPECT_GE(log.Find(L"[DBG]EventHelper::GetValue, Err=The operation completed successfully."), 0);
}

TEST_F(EventHelperTest, SettersSendTheirValuesAndCustomDataReturnsTheReply)
{
    FakeService service(L"output");
    EventHelper& helper = EventHelper::Instance();
    // As the expected requests show, SetOnOff sends the low byte of its value: 257 is 0x101 and
    // goes out as "1", and -1 goes out as "255", while SetValue sends -2 as it is.
    helper.SetOnOff(3, 257);
    helper.SetOnOff(3, -1);
    helper.SetValue(38, -2);
    // CustomData returns the dataValue of the service's reply, here the fixed answer "output", not
    // its input.
    EXPECT_EQ(helper.CustomData(12, L"Load", L"input"), L"output");

    const auto requests = service.Requests();
    // One request per call, in call order, so index 3 is the CustomData request.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(Parse(requests[0]).dataValue, L"1");
    EXPECT_EQ(Parse(requests[0]).module, L"SilentMode");
    EXPECT_EQ(Parse(requests[0]).function, L"SetOnOff");
    EXPECT_EQ(Parse(requests[1]).dataValue, L"255");
    EXPECT_EQ(Parse(requests[2]).dataValue, L"-2");
    EXPECT_EQ(Parse(requests[2]).function, L"SetValue");
    EXPECT_EQ(Parse(requests[2]).module, L"PerformanceMode");
    const MsgEngine custom = Parse(requests[3]);
    EXPECT_EQ(custom.module, L"QuickSettings");
    EXPECT_EQ(custom.function, L"CustomData");
    EXPECT_EQ(custom.dataKey, L"Load");
    EXPECT_EQ(custom.dataValue, L"input");
    EXPECT_GE(log.Find(L"[DBG]EventHelper::SetOnOff, Err="), 0);
    EXPECT_GE(log.Find(L"[DBG]EventHelper::SetValue, Err="), 0);
    EXPECT_GE(log.Find(L"[DBG]EventHelper::CustomData, Err="), 0);
}

TEST_F(EventHelperTest, WithoutTheServiceEveryOperationFallsBackAtOnce)
{
    // No receiver named NorSysSupSvc runs here, so each call meets a missing socket; the 1000 ms
    // bound checks that none of them waits or retries.
    EventHelper& helper = EventHelper::Instance();
    const auto start = std::chrono::steady_clock::now();
    // The fallbacks are false, 0, and CustomData handing back its own input text.
    EXPECT_FALSE(helper.Support(1));
    EXPECT_FALSE(helper.GetOnOff(1));
    EXPECT_EQ(helper.GetValue(5), 0);
    EXPECT_EQ(helper.CustomData(12, L"Load", L"the input"), L"the input");
    helper.SetOnOff(1, 1);
    helper.SetValue(5, 2);
    helper.TrayUpdate(L"TRAY_QUICK_ON");
    helper.RefreshClient();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_GE(log.Find(L"[DBG]EventHelper::CustomData, Err=The system cannot find the file specified."), 0);
    EXPECT_GE(log.Find(L"[DBG]EventHelper::TrayUpdate:TRAY_QUICK_ON, Err=The system cannot find the file specified."),
              0);
}

TEST_F(EventHelperTest, MessagesToTheProcessOwnReceiverGoToItsSubReceiver)
{
    std::mutex mutex;
    std::vector<std::pair<std::wstring, MsgApp>> got;
    // Builds one handler per receiver that records which receiver got which message; mutex and got
    // are declared before the receivers, so they outlive them.
    auto recorder = [&](const wchar_t* name) {
        return [&, name](std::wstring& text) {
            MsgApp message;
            message.FromJson(SerializeUtil::ToJson(text));
            std::lock_guard<std::mutex> lock(mutex);
            got.emplace_back(name, message);
        };
    };
    RunningReceiver quickSub(L"NorSysSupQuickSub", recorder(L"NorSysSupQuickSub"));
    RunningReceiver settingsSub(L"NorvaneSettingsSub", recorder(L"NorvaneSettingsSub"));
    RunningReceiver quick(L"NorSysSupQuick", recorder(L"NorSysSupQuick"));

    EventHelper& helper = EventHelper::Instance();
    // With its own name set to NorSysSupQuick, QuickMenuUpdate goes to NorSysSupQuickSub instead,
    // and the redirect is logged before the completion line.
    helper.SetOwnReceiverName(L"NorSysSupQuick");
    helper.QuickMenuUpdate(L"TileChanged", L"12");
    const int subLine = log.Find(L"[DBG]EventHelper - Message Reciver will be changed to sub: NorSysSupQuick");
    const int doneLine = log.Find(L"[DBG]EventHelper::QuickMenuUpdate, Err=The operation completed successfully.");
    EXPECT_GE(subLine, 0);
    EXPECT_GT(doneLine, subLine);

    // With the own name NorvaneSettings, RefreshClient reaches NorvaneSettingsSub in its place and
    // NorSysSupQuick directly, in that order.
    helper.SetOwnReceiverName(L"NorvaneSettings");
    helper.RefreshClient();
    EXPECT_GE(log.Find(L"[DBG]EventHelper::RefreshClient, Err=The operation completed successfully."), 0);

    // Each send waits for its reply, so all three handlers have run by now; the lock is still
    // taken because the receiver threads share got.
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].first, L"NorSysSupQuickSub");
    EXPECT_EQ(got[0].second.action, L"TileChanged");
    EXPECT_EQ(got[0].second.data, L"12");
    EXPECT_EQ(got[1].first, L"NorvaneSettingsSub");
    EXPECT_EQ(got[1].second.action, L"Refresh");
    EXPECT_EQ(got[2].first, L"NorSysSupQuick");
    EXPECT_EQ(got[2].second.action, L"Refresh");
}

TEST_F(EventHelperTest, TrayUpdateReachesTheService)
{
    std::wstring seen;
    // seen is written on the receiver thread and read only after TrayUpdate has returned with the
    // reply.
    RunningReceiver service(L"NorSysSupSvc", [&](std::wstring& text) { seen = text; });
    EventHelper::Instance().TrayUpdate(L"TRAY_WCL_WAIT");
    MsgApp message;
    message.FromJson(SerializeUtil::ToJson(seen));
    EXPECT_EQ(message.action, L"TrayUpdate");
    EXPECT_EQ(message.data, L"TRAY_WCL_WAIT");
    EXPECT_GE(log.Find(L"[DBG]EventHelper::TrayUpdate:TRAY_WCL_WAIT, Err=The operation completed successfully."), 0);
}

TEST_F(EventHelperTest, TextToIntReadsASignAndLeadingDigitsOnly)
{
    struct Case {
        const wchar_t* text;
        int value;
    };
    // A sign is read, then digits up to the first non-digit: "3.9" stops at the dot, a lone "-" or
    // a leading letter gives 0, and values past the int range clamp to 2147483647 and -2147483648.
    const Case cases[] = {{L"01", 1}, {L"true", 0}, {L"", 0}, {L"-12x", -12}, {L"+7", 7}, {L"-", 0},
                          {L"3.9", 3}, {L"x1", 0}, {L"99999999999", 2147483647}, {L"-99999999999", -2147483647 - 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(EventHelper::TextToInt(c.text), c.value) << c.text;
    }
}

TEST_F(EventHelperTest, ModuleTypeNamesAreTheFrameworkTable)
{
    // Runs from -1 to kModuleTypeCount inclusive, one step past each end, so out-of-range types
    // must match whatever the framework table returns too.
    for (int type = -1; type <= ModuleNameTable::kModuleTypeCount; ++type) {
        EXPECT_EQ(EventHelper::ModuleTypeName(type), ModuleNameTable::ModuleTypeName(type)) << type;
    }
}

TEST_F(EventHelperTest, CompanionRequestsProbeFirstAndPassTheTextUnchanged)
{
    std::mutex mutex;
    std::vector<std::wstring> got;
    // The receiver answers "success" only to an empty request and leaves any other text as it
    // came.
    RunningReceiver companion(L"{7C4507F6-494A-47DF-9C6E-39F434FE85E2}", [&](std::wstring& text) {
        std::lock_guard<std::mutex> lock(mutex);
        got.push_back(text);
        if (text.empty()) {
            text = L"success";
        }
    });
    EventHelper::Instance().SendToAppService(L"RegisterBackgroundTask");
    std::lock_guard<std::mutex> lock(mutex);
    // The empty probe arrives before the real text, which is passed unchanged; with the probe
    // answered, no InitAppSvc call follows.
    EXPECT_EQ(got, (std::vector<std::wstring>{L"", L"RegisterBackgroundTask"}));
    EXPECT_LT(log.Find(L"EventHelper::InitAppSvc"), 0);
}

TEST_F(EventHelperTest, InitAppSvcWithoutTheApplicationInstalledActivatesNothing)
{
    // The settings application is not installed under the test machine root, so InitAppSvc logs
    // that and never reaches AppUtil::LaunchApp.
    EventHelper::Instance().InitAppSvc();
    const int line = log.Find(L"[DBG]EventHelper::InitAppSvc");
    EXPECT_GE(line, 0);
    EXPECT_GT(log.Find(L"[INF]Settings App not instelled"), line);
    EXPECT_LT(log.Find(L"AppUtil::LaunchApp"), 0);
}

// Launches run from a copy of a probe program placed beside stand-ins of the
// programs EventHelper starts; the stand-ins record their pid and argument.
class EventHelperLaunchTest : public EventHelperTest {
protected:
    void SetUp() override
    {
        EventHelperTest::SetUp();
        dir = root.Resolve("/opt/norvane");
        std::filesystem::create_directories(dir);
        std::filesystem::copy_file(TestMachineRoot::BinDir() + "/eventhelper_probe", dir + "/eventhelper_probe");
        record = root.Resolve("/launches.txt");
        const std::string script = "#!/bin/sh\necho \"$$ $1\" >> '" + record + "'\n";
        for (const char* name : {"NorvaneSettings", "NorvaneSystemSupportOSD"}) {
            WriteFileBytes(dir + "/" + name, script);
            chmod((dir + "/" + name).c_str(), 0755);
        }
        // A privileged process starts programs for the console user only.
        WriteFileBytes(root.Resolve("/run/systemd/sessions/c1"),
                       "UID=" + std::to_string(geteuid()) + "\nSTATE=active\nCLASS=user\n");
        // Session c1 belongs to the test's effective uid and is the active session of seat0, so
        // the console user is the one running the test.
        WriteFileBytes(root.Resolve("/run/systemd/seats/seat0"), "ACTIVE=c1\n");
    }

    // The recorded launches, in the order the programs were started.
    std::vector<std::string> WaitForLaunches(size_t count)
    {
        std::vector<std::pair<long, std::string>> entries;
        // Rereads the whole file each pass, up to 500 passes 20 ms apart, about 10 s, and stops
        // once count lines are there; on timeout it returns what it has, so the comparison shows
        // what is missing.
        for (int i = 0; i < 500 && entries.size() < count; ++i) {
            entries.clear();
            std::istringstream in(ReadFileBytes(record));
            std::string line;
            while (std::getline(in, line)) {
                const auto space = line.find(' ');
                entries.emplace_back(std::stol(line.substr(0, space)), line.substr(space + 1));
            }
            if (entries.size() < count) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        std::sort(entries.begin(), entries.end());
        std::vector<std::string> out;
        for (auto& e : entries) {
            out.push_back(e.second);
        }
        return out;
    }

    std::string dir;
    std::string record;
};

TEST_F(EventHelperLaunchTest, ClearAndShowOfAToastAreStartedInCallOrder)
{
    std::string out;
    std::string err;
    // The probe exits 0 only after its own wait for the launches succeeds; err collects its debug
    // output.
    ASSERT_EQ(ChildProcess::Run(dir + "/eventhelper_probe", {"toasts", "4"}, &out, &err), 0) << err;
    std::vector<std::string> expected;
    // Each of the four toasts is a ClearToast launch followed by a ShowToast launch, eight in all.
    for (int i = 0; i < 4; ++i) {
        expected.push_back("-ClearToast TOAST_" + std::to_string(i));
        expected.push_back("-Toast TOAST_" + std::to_string(i));
    }
    EXPECT_EQ(WaitForLaunches(expected.size()), expected);
    EXPECT_NE(err.find("[DBG]EventHelper::ClearToast - TOAST_0"), std::string::npos);
    EXPECT_NE(err.find("[DBG]EventHelper::ShowToast TOAST_0"), std::string::npos);
}

TEST_F(EventHelperLaunchTest, ShowOsdStartsTheDisplayProgramWithTheKeyAsItsOneArgument)
{
    std::string err;
    ASSERT_EQ(ChildProcess::Run(dir + "/eventhelper_probe", {"osd", "OSD_TOUCHPAD_ON"}, nullptr, &err), 0) << err;
    EXPECT_EQ(WaitForLaunches(1), std::vector<std::string>{"OSD_TOUCHPAD_ON"});
    EXPECT_NE(err.find("[DBG]EventHelper::ShowOSD: OSD_TOUCHPAD_ON"), std::string::npos);
}
