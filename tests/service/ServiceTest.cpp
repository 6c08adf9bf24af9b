// The system-support service, the companion service and the URI launcher as
// real processes on a private machine root.
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "messaging/MsgApp.h"
#include "messaging/MsgEngine.h"
#include "messaging/MsgFrame.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "messaging/SerializeUtil.h"
#include "platform/LocalSocket.h"
#include "platform/MachinePaths.h"
#include "platform/SystemError.h"
#include "tests/framework/SimMachine.h"
#include "tests/service/ServiceUnderTest.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using platform::LocalSocket;
using platform::SystemError;
using testsupport::ReadFileBytes;
using testsupport::ServiceUnderTest;
using testsupport::SimMachine;
using testsupport::TestMachineRoot;
using testsupport::WriteFileBytes;

namespace {

// The service's socket name, built from its receiver name. The companion's name below is built the
// same way.
const std::wstring kServicePipe = PipeName::FromReceiver(L"NorSysSupSvc");
const std::wstring kCompanionPipe = PipeName::FromReceiver(L"{7C4507F6-494A-47DF-9C6E-39F434FE85E2}");

// WifiBooster has no module in any build: the service answers it through ModuleNull.
constexpr int kNullType = 8;

// The reply is read back from the same request object after SendJson, and the tests take reply
// fields from it. When status is given, it receives SendJson's result, and the tests expect 0
// there.
MsgEngine Ask(const std::wstring& module, const std::wstring& function, const std::wstring& value = L"",
              const std::wstring& key = L"", uint32_t* status = nullptr)
{
    MsgEngine request;
    request.module = module;
    request.function = function;
    request.dataValue = value;
    request.dataKey = key;
    const uint32_t s = MsgSender::SendJson(kServicePipe, request);
    if (status != nullptr) {
        *status = s;
    }
    return request;
}

// This gives the four bytes of v, least significant first; for example, 5 gives 05 00 00 00. The
// frame tests below use it as the length prefix they write by hand.
std::string Le32(uint32_t v)
{
    return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
}

// This writes a connected panel with the given dpms state under the machine root. Rewriting it
// later is what makes the service report OnMonitor.
void WriteDisplay(const TestMachineRoot& root, const char* dpms)
{
    WriteFileBytes(root.Resolve("/sys/class/drm/card0-eDP-1/status"), "connected\n");
    WriteFileBytes(root.Resolve("/sys/class/drm/card0-eDP-1/dpms"), std::string(dpms) + "\n");
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The display file is written before the service starts, so its first report sees the
        // display as on.
        ASSERT_TRUE(sim.Start());
        WriteDisplay(root, "On");
        ASSERT_TRUE(service.Start(root.Path()));
    }
    TestMachineRoot root;
    SimMachine sim;
    ServiceUnderTest service;
};

}  // namespace

TEST_F(ServiceTest, AnswersModuleRequestsWithTheRecordAndTheModulesAnswer)
{
    uint32_t status = 0;
    // Received "1" means the request was served. DataValue "0" is the module's own answer that it
    // does not support the feature.
    MsgEngine reply = Ask(L"WifiBooster", L"Support", L"", L"", &status);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(reply.module, L"WifiBooster");
    EXPECT_EQ(reply.function, L"Support");
    EXPECT_EQ(reply.dataValue, L"0");
    EXPECT_EQ(reply.received, L"1");
    // Getters of the null module answer -1.
    EXPECT_EQ(Ask(L"WifiBooster", L"GetOnOff").dataValue, L"-1");
    EXPECT_EQ(Ask(L"WifiBooster", L"GetValue").dataValue, L"-1");
    // A type without a module serves no custom key: the input comes back, "Received" "0".
    reply = Ask(L"WifiBooster", L"CustomData", L"input text", L"Load");
    EXPECT_EQ(reply.dataValue, L"input text");
    EXPECT_EQ(reply.dataKey, L"Load");
    EXPECT_EQ(reply.received, L"0");
    // ... nor a setter.
    EXPECT_EQ(Ask(L"WifiBooster", L"SetOnOff", L"1").received, L"0");

    // The client operations over the same road.
    EventHelper& helper = EventHelper::Instance();
    // These are the client-side wrappers on the same requests. CustomData hands back the value
    // passed in, since the module serves no key.
    EXPECT_FALSE(helper.Support(kNullType));
    EXPECT_FALSE(helper.GetOnOff(kNullType));
    EXPECT_EQ(helper.GetValue(kNullType), -1);
    EXPECT_EQ(helper.CustomData(kNullType, L"Key", L"unchanged"), L"unchanged");
    // The null module logs each call it does not implement.
    EXPECT_TRUE(service.WaitForLog("OnSupport, not implemented"));

    // Every type of the table gets an answer from the module registered for it.
    for (int type = 1; type < 39; ++type) {
        const MsgEngine r = Ask(EventHelper::ModuleTypeName(type), L"Support", L"", L"", &status);
        EXPECT_EQ(status, 0u) << type;
        EXPECT_EQ(r.received, L"1") << type;
        EXPECT_TRUE(r.dataValue == L"0" || r.dataValue == L"1") << type;
    }
}

TEST_F(ServiceTest, TrayUpdateIsKeptAndLogged)
{
    // An action message, as opposed to a module request. Its Received field is "1" once the
    // service has taken it.
    MsgApp message;
    message.action = L"TrayUpdate";
    message.data = L"TRAY_QUICK_ON";
    ASSERT_EQ(MsgSender::SendJson(kServicePipe, message), 0u);
    EXPECT_EQ(message.received, L"1");
    // The same update is sent through EventHelper's TrayUpdate, and the service must log both.
    EventHelper::Instance().TrayUpdate(L"TRAY_WCL_WAIT");
    EXPECT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService TrayUpdate: TRAY_QUICK_ON"));
    EXPECT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService TrayUpdate: TRAY_WCL_WAIT"));
}

TEST_F(ServiceTest, RaisesTheServiceEventsOnItsModules)
{
    // These lines only show that each start event was raised at some point.
    EXPECT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService OnServiceStart"));
    EXPECT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService OnServiceRefresh"));
    EXPECT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService OnServiceNotice"));
    EXPECT_TRUE(service.WaitForLog("power source: AC, display: on"));

    // The simulated machine is unplugged and plugged in again.
    ASSERT_EQ(SimMachine::Cli({"set", "ac", "off"}), 0);
    EXPECT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService OnACDCChange=0"));
    ASSERT_EQ(SimMachine::Cli({"set", "ac", "on"}), 0);
    EXPECT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService OnACDCChange=1"));

    WriteDisplay(root, "Off");
    EXPECT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService OnMonitor=0"));
    WriteDisplay(root, "On");
    EXPECT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService OnMonitor=1"));

    // SIGUSR1 raises a second Refresh and Notice. SIGUSR2 raises a Resume followed by a third
    // Refresh. The counts given to WaitForLog are totals since the start.
    service.Signal(SIGUSR1);
    EXPECT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService OnServiceRefresh", 2));
    EXPECT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService OnServiceNotice", 2));
    service.Signal(SIGUSR2);
    EXPECT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService OnServiceResume"));
    EXPECT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService OnServiceRefresh", 3));

    // Stop returns the service's exit code.
    EXPECT_EQ(service.Stop(), 0);
    const std::string log = service.Log();
    EXPECT_EQ(ServiceUnderTest::Count(log, "OnServiceStop"), 1);
    // Comparing log positions checks the order: start before the AC change, and the last monitor
    // event before the stop.
    EXPECT_LT(log.find("OnServiceStart"), log.find("OnACDCChange=0"));
    EXPECT_LT(log.find("OnMonitor=1"), log.find("OnServiceStop"));
    EXPECT_NE(log.find(">>>>> NorvaneSystemSupportService Finish <<<<<"), std::string::npos);
    // The socket is gone with the service.
    struct stat st {};
    // stat fails once the socket file is gone.
    EXPECT_NE(stat(PipeName::ConnectPaths(kServicePipe).front().c_str(), &st), 0);
}

TEST_F(ServiceTest, BadRequestsAreRefusedAndTheServiceKeepsAnswering)
{
    // Texts that are no request it can serve come back unserved.
    const std::wstring deep = std::wstring(2000, L'[') + std::wstring(2000, L']');  // past the reader's limit
    // Each of these is a different kind of text: not JSON, too deeply nested, an array, an unknown
    // function, a non-numeric on/off value, a value out of range, and an unknown action.
    const wchar_t* unserved[] = {
        L"garbage {",
        deep.c_str(),
        L"[1,2]",
        L"{\"Module\":\"AutoBoot\",\"Function\":\"Format\"}",
        L"{\"Module\":\"AutoBoot\",\"Function\":\"SetOnOff\",\"DataValue\":\"on\"}",
        L"{\"Module\":\"AutoBoot\",\"Function\":\"SetValue\",\"DataValue\":\"99999999999\"}",
        L"{\"Action\":\"Explode\"}",
    };
    for (const wchar_t* text : unserved) {
        std::wstring reply = text;
        // Send still returns 0 because the exchange itself worked. The reply overwrites the text
        // and must be a JSON object whose Received field is empty.
        ASSERT_EQ(MsgSender::Send(kServicePipe, reply), 0u) << text;
        const Json::Value value = SerializeUtil::ToJson(reply);
        EXPECT_TRUE(value.isObject()) << reply;
        EXPECT_EQ(SerializeUtil::StringOf(value["Received"]), L"") << text;
    }
    EXPECT_TRUE(service.WaitForLog("[ERR]NorvaneSystemSupportService unknown function: Format"));
    EXPECT_TRUE(service.WaitForLog("[ERR]NorvaneSystemSupportService refused SetOnOff value: on"));
    // A tile list nested past the reader's limit is garbage to the module like any other.
    EXPECT_EQ(Ask(L"QuickSettings", L"CustomData", deep, L"Save").received, L"0");
    EXPECT_TRUE(service.WaitForLog("[ERR]ModuleQuickSettings tile list: "));
    EXPECT_EQ(ServiceUnderTest::Count(service.Log(), "handler failed"), 0) << service.Log();

    // Frames that are no request at all, and a client that sends nothing.
    const std::string path = PipeName::ConnectPaths(kServicePipe).front();
    // Each case gives the raw bytes to send, whether to close the write side afterwards, and the
    // result MsgFrame::Read must give when it reads the service's answer.
    struct Case {
        const char* name;
        std::string bytes;
        bool closeWrite;
        uint32_t code;
    };
    // A declared length of 5 followed by 5 bytes, a 64 MiB length with nothing after it, 64
    // declared but only 3 sent before closing, and nothing at all, which runs into the 10 s
    // deadline.
    const Case frames[] = {
        {"odd length", Le32(5) + "abcde", false, MsgFrame::kInvalidData},
        {"huge", Le32(64u * 1024 * 1024), false, SystemError::kInsufficientBuffer},
        {"truncated", Le32(64) + "abc", true, SystemError::kBrokenPipe},
        {"silent", std::string(), false, SystemError::kTimeout},
    };
    for (const Case& c : frames) {
        SCOPED_TRACE(c.name);
        LocalSocket socket;
        ASSERT_EQ(LocalSocket::Connect(path, 1000, socket), 0);
        socket.WriteAll(c.bytes.data(), c.bytes.size(), LocalSocket::Clock::now() + std::chrono::seconds(2));
        if (c.closeWrite) {
            socket.Shutdown(SHUT_WR);
        }
        std::wstring reply;
        bool refused = false;
        // This reads with a 1024 limit and a 10 s deadline. Only the status code is compared.
        EXPECT_EQ(MsgFrame::Read(socket, 1024, LocalSocket::Clock::now() + std::chrono::seconds(10), reply, &refused),
                  c.code);
        // After each bad frame the service must still serve an ordinary request.
        EXPECT_EQ(Ask(L"WifiBooster", L"Support").received, L"1");
    }

    // A silent client does not hold up the others meanwhile.
    LocalSocket silent;
    // This connection stays open and sends nothing until the test ends.
    ASSERT_EQ(LocalSocket::Connect(path, 1000, silent), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask(L"WifiBooster", L"Support").received, L"1");
    // An ordinary request is served in under 500 ms while the silent connection is still open.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(ServiceTest, RefusesAPeerOfAnotherUser)
{
    // Running a peer under another uid needs root, so the test is skipped otherwise.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to start a peer with another user id";
    }
    // Opening the machine root lets uid 65534 reach the socket, so that only the service's own
    // peer check refuses it.
    ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
    std::string err;
    const int code = testsupport::RunAsUser(65534, 65534, TestMachineRoot::BinDir() + "/norvanectl",
                                            {"get", "AutoBoot"}, nullptr, &err);
    // The control tool exits with 4 and reports "permission denied" when the service refuses it.
    EXPECT_EQ(code, 4) << err;
    EXPECT_NE(err.find("permission denied"), std::string::npos) << err;
    EXPECT_TRUE(service.WaitForLog("[ERR]MsgReceiver peer refused: "));
    // The refusal is logged with the peer's uid and the pipe name.
    EXPECT_TRUE(service.WaitForLog(", uid=65534, pipe={BE50E34E-8040-46CF-BE8A-38E81400B8B6}_NorSysSupSvc"));
    // The refusal does not stop the service from answering others.
    EXPECT_EQ(Ask(L"WifiBooster", L"Support").received, L"1");
}

TEST(CompanionTest, AnswersTheProbeLogsCommandsAndRunsOnce)
{
    TestMachineRoot root;
    ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Debug", L"1"), 0u);
    testsupport::ChildProcess companion;
    ASSERT_TRUE(companion.Start(TestMachineRoot::BinDir() + "/NorvaneSettingsCompanion", {}, {}, root.Path()));
    std::wstring text;
    // The probe is an empty text, and the companion answers "success" once it listens. The loop
    // makes up to 500 tries, each waiting 10 ms on the companion, and fails at once if the
    // companion exits.
    for (int i = 0; i < 500 && !(MsgSender::Send(kCompanionPipe, text) == 0 && text == L"success"); ++i) {
        text.clear();
        int code = 0;
        ASSERT_FALSE(companion.WaitFor(10, code)) << companion.Stderr();
    }
    EXPECT_EQ(text, L"success");
    text = L"CopyBLE";
    // The companion sends the command text back unchanged.
    ASSERT_EQ(MsgSender::Send(kCompanionPipe, text), 0u);
    EXPECT_EQ(text, L"CopyBLE");

    // A second companion leaves the name to the first.
    std::string err;
    // A second instance exits with 0 and a message on stderr, leaving the socket to the first one.
    EXPECT_EQ(testsupport::ChildProcess::Run(TestMachineRoot::BinDir() + "/NorvaneSettingsCompanion", {}, nullptr,
                                             &err),
              0);
    EXPECT_NE(err.find("NorvaneSettingsCompanion already runs"), std::string::npos);

    const std::string pidFile = root.Resolve("/run/norvane/NorvaneSettingsCompanion.pid");
    // The pid file holds the running companion's pid followed by a newline.
    EXPECT_EQ(ReadFileBytes(pidFile), std::to_string(companion.Pid()) + "\n");
    companion.Kill(SIGTERM);
    // SIGTERM ends the companion with exit code 0. The command it received appears in its stderr,
    // and the pid file is removed.
    EXPECT_EQ(companion.Wait(), 0);
    EXPECT_NE(companion.Stderr().find("[INF]NorvaneSettingsCompanion command: CopyBLE"), std::string::npos);
    struct stat st {};
    EXPECT_NE(stat(pidFile.c_str(), &st), 0);
}

TEST(CompanionTest, StartsThroughInitSvcAndTheUriLauncher)
{
    TestMachineRoot root;
    ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Debug", L"1"), 0u);
    // The application is installed, and the console user is this test's user.
    WriteFileBytes(root.Resolve("/usr/share/applications/com.norvane.NorvaneSettings.desktop"),
                   "[Desktop Entry]\nType=Application\nName=NorvaneSettings\n");
    // The session file gives this test's uid as the active console user.
    WriteFileBytes(root.Resolve("/run/systemd/sessions/c1"),
                   "UID=" + std::to_string(geteuid()) + "\nSTATE=active\nCLASS=user\n");
    WriteFileBytes(root.Resolve("/run/systemd/seats/seat0"), "ACTIVE=c1\n");

    // The test process is beside NorvaneSettings, so EventHelper starts that one with "-InitSvc".
    EventHelper::Instance().InitAppSvc();
    // The probes give up after a second; on a busy machine the chain may take longer.
    std::wstring text;
    // Up to 1000 probes, 10 ms apart, give the start chain about ten seconds plus the time of each
    // probe.
    for (int i = 0; i < 1000 && !(MsgSender::Send(kCompanionPipe, text) == 0 && text == L"success"); ++i) {
        text.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(text, L"success") << "the companion did not start";
    EventHelper::Instance().SendToAppService(L"RegisterBackgroundTask");

    const std::string pidFile = root.Resolve("/run/norvane/NorvaneSettingsCompanion.pid");
    // The companion was started by the chain, not by the test, so its pid is taken from the pid
    // file.
    const pid_t pid = static_cast<pid_t>(std::stol(ReadFileBytes(pidFile)));
    kill(pid, SIGTERM);
    // The test waits up to 10 s for the companion to end.
    EXPECT_TRUE(testsupport::WaitForProcessEnd(pid, 10000));

    const std::string dataDir = root.Resolve("/var/lib/norvane/NorvaneSettings");
    // The command sent after the probe is in the companion's log in the data directory.
    const std::string log = ReadFileBytes(dataDir + "/NorvaneSettingsCompanion.log");
    EXPECT_NE(log.find("[INF]NorvaneSettingsCompanion command: RegisterBackgroundTask"), std::string::npos) << log;
    const std::string appLog = ReadFileBytes(dataDir + "/NorvaneSettings.log");
    // The application's log shows the command line it was started with, which includes -InitSvc.
    EXPECT_NE(appLog.find("Command = "), std::string::npos) << appLog;
    EXPECT_NE(appLog.find("-InitSvc"), std::string::npos) << appLog;
}

TEST(UriLauncherTest, OpensOnlyTheCompanionUri)
{
    TestMachineRoot root;
    std::string err;
    const std::string launcher = TestMachineRoot::BinDir() + "/NorvaneSystemSupportUriLauncher";
    // An unknown URI makes the launcher exit with 2 and log the URI. Calling it without an
    // argument also exits with 2.
    EXPECT_EQ(testsupport::ChildProcess::Run(launcher, {"https://example.invalid/"}, nullptr, &err), 2);
    EXPECT_NE(err.find("[ERR]NorvaneSystemSupportUriLauncher unknown URI: https://example.invalid/"), std::string::npos);
    EXPECT_EQ(testsupport::ChildProcess::Run(launcher, {}, nullptr, &err), 2);
}

TEST(LogindTest, ResumeAndUnlockReportedByLogindRaiseTheirEvents)
{
    TestMachineRoot root;
    const std::string busPath = root.Resolve("/bus");
    const std::string config = root.Resolve("/system-bus.conf");
    // A system bus configuration that listens on a socket inside the machine root and allows any
    // user to own names, send messages and receive them.
    WriteFileBytes(config,
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>system</type><listen>unix:path=" + busPath + "</listen>\n"
                   "<auth>EXTERNAL</auth><policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>\n"
                   "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow receive_sender=\"*\"/></policy></busconfig>\n");
    testsupport::ChildProcess bus;
    ASSERT_TRUE(bus.Start("/usr/bin/dbus-daemon", {"--config-file=" + config, "--nofork", "--nopidfile"}, {},
                          root.Path()));
    struct stat st {};
    // The test waits up to about five seconds for dbus-daemon to create its socket.
    for (int i = 0; i < 500 && stat(busPath.c_str(), &st) != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(stat(busPath.c_str(), &st), 0) << bus.Stderr();
    // Both the fake logind and the service are pointed at this bus through the environment.
    const std::vector<std::string> env = {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + busPath};

    testsupport::ChildProcess logind;
    ASSERT_TRUE(logind.Start(TestMachineRoot::BinDir() + "/fake_logind", {}, env, root.Path()));
    // The test waits for fake_logind to print "ready", which it does after taking its name. It
    // fails at once if fake_logind exits.
    for (int i = 0; i < 1000 && logind.Stdout().find("ready") == std::string::npos; ++i) {
        int code = 0;
        ASSERT_FALSE(logind.WaitFor(10, code)) << logind.Stderr();
    }

    ServiceUnderTest service;
    ASSERT_TRUE(service.Start(root.Path(), env));
    // The service logs which source of sleep signals it uses, and here it must be logind.
    ASSERT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService sleep signals: logind"));
    ASSERT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService OnServiceRefresh"));

    // SIGUSR1 makes fake_logind send PrepareForSleep true and then false. The false one leads to a
    // Resume and a second Refresh.
    logind.Kill(SIGUSR1);
    EXPECT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService logind PrepareForSleep false"));
    EXPECT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService OnServiceResume"));
    EXPECT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService OnServiceRefresh", 2));
    // SIGUSR2 sends Unlock on session c1. That raises a third Refresh but no second Resume.
    logind.Kill(SIGUSR2);
    EXPECT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService logind session unlocked"));
    EXPECT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService OnServiceRefresh", 3));
    EXPECT_EQ(ServiceUnderTest::Count(service.Log(), "NorvaneSystemSupportService OnServiceResume"), 1);
    // The signals come through the platform's sd-bus client: the service loads no Qt.
    const std::string maps = ReadFileBytes("/proc/" + std::to_string(service.Pid()) + "/maps");
    ASSERT_FALSE(maps.empty());
    EXPECT_EQ(maps.find("libQt"), std::string::npos);

    EXPECT_EQ(service.Stop(), 0);
    logind.Kill(SIGTERM);
    logind.Wait();
    bus.Kill(SIGTERM);
    bus.Wait();
}

// A system bus that takes the connection and never answers: the service
// serves at once, gives the bus a bounded wait, then sees resumes by the clock.
TEST(LogindTest, ASystemBusThatNeverAnswersHoldsNothingUp)
{
    TestMachineRoot root;
    const std::string busPath = root.Resolve("/silent-bus");
    LocalSocket silent;
    // The socket listens but is never accepted or answered, so the service's connection to the bus
    // hangs.
    ASSERT_EQ(LocalSocket::Listen(busPath, 0600, 8, silent), 0);
    ServiceUnderTest service;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(service.Start(root.Path(), {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + busPath}));
    // Requests are served right away, while the bus attempt is still pending.
    EXPECT_EQ(Ask(L"WifiBooster", L"Support").received, L"1");
    ASSERT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService sleep signals: no system bus",
                                   1, std::chrono::seconds(20)));
    // The bus attempt must give up within 15 s of the start.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_EQ(service.Stop(), 0);
}

TEST_F(ServiceTest, ASecondServiceLeavesTheNameToTheFirst)
{
    std::string err;
    // The fixture's service already runs, so a second one exits with 1 and the first one keeps
    // answering.
    EXPECT_EQ(testsupport::ChildProcess::Run(TestMachineRoot::BinDir() + "/NorvaneSystemSupportService", {}, nullptr,
                                             &err),
              1);
    EXPECT_NE(err.find("[ERR]NorvaneSystemSupportService already runs"), std::string::npos) << err;
    EXPECT_EQ(Ask(L"WifiBooster", L"Support").received, L"1");
}
