// The service's tray entry in a user session on a private X server and
// session bus: without a tray host it waits quietly; with a
// StatusNotifierItem host a click on it opens the quick menu, and the tray
// state the real service receives becomes the item's tool tip.
#include "tests/framework/SimMachine.h"
#include "tests/notify/PrivateSessionBus.h"
#include "tests/notify/X11TestClient.h"
#include "tests/notify/XvfbServer.h"
#include "tests/quickmenu/FakeSystemSupportService.h"
#include "tests/service/ServiceUnderTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestMachineRoot.h"

#include "foundation/LocalizedString.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "platform/StringConv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>
#include <unistd.h>

using testsupport::ChildProcess;
using testsupport::FakeSystemSupportService;
using testsupport::TestMachineRoot;
using testsupport::X11TestClient;
using testsupport::XvfbServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The condition is tested before the deadline, so it runs at least once even with a zero timeout.
// The function returns true as soon as the condition holds and false only once the deadline has
// passed. Between tries it polls every 10 ms.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The first line of a process's output.
std::string FirstLine(std::string text)
{
    // If there is no newline, the whole text is the first line.
    const size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end);
}

// The English text the tray shows for key.
std::string Text(const std::wstring& key)
{
    // This points the string lookup at the directory that holds the test binaries, resolved
    // through links, so the text compared is read from the same string file the tray binary uses.
    // It is set again on every call.
    LocalizedString::SetStringDirectoryForTesting(LocalizedString::StringDirectoryFor(
        platform::StringConv::Utf8ToWide(std::filesystem::canonical(TestMachineRoot::BinDir()).string())));
    return platform::StringConv::WideToUtf8(GetLocalizedString(key));
}

// Members are constructed in declaration order: root_ first, then the X server and bus on its
// path, then the client on x_.Display(). Reordering them would hand later members paths or
// displays that are not there yet. SetUp only checks that they came up.
class TrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x_.IsRunning());
        ASSERT_TRUE(bus_.IsRunning());
        ASSERT_TRUE(service_.IsListening());
        // Set returns 0 on success. The tray reads the language and the quick-settings switch from
        // these settings.
        ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Lang", L"0409"), 0u);
        ASSERT_EQ(SettingsDataBase::Set(L"ModuleQuickSettings", L"OnOff", L"1"), 0u);
        // The console session, on our X server: what the entry starts runs there.
        testsupport::WriteFileBytes(root_.Resolve("/run/systemd/sessions/c1"),
                                    "UID=" + std::to_string(geteuid()) + "\nSTATE=active\nCLASS=user\nTYPE=x11\nDISPLAY=" +
                                        x_.Display() + "\n");
        // Seat0's active session is c1, the session written above: an active x11 user session of
        // this test's uid on the private display.
        testsupport::WriteFileBytes(root_.Resolve("/run/systemd/seats/seat0"), "ACTIVE=c1\n");
        // The fake service answers the tray's queries: QuickSettings is supported and on, AutoBoot
        // is supported, and the tile list holds one entry.
        service_.SetSupported(L"QuickSettings", true);
        service_.SetValue(L"QuickSettings", 1);
        service_.SetSupported(L"AutoBoot", true);
        service_.SetTileList(L"[\"1\"]");
    }

    void TearDown() override
    {
        // Both tests start tray_, so it is ended and reaped here. After that, any process still
        // running under the machine root is killed.
        tray_.Kill(SIGTERM);
        tray_.Wait();
        testsupport::KillProcessesOfRoot(root_.Path());
    }

    TestMachineRoot root_;
    XvfbServer x_{root_.Path()};
    testsupport::PrivateSessionBus bus_{root_.Path(), root_.Path() + "/dbus-services"};
    X11TestClient client_{x_.Display()};
    FakeSystemSupportService service_;
    ChildProcess tray_;
};

}  // namespace

TEST_F(TrayTest, WithoutATrayHostTheEntryWaitsQuietly)
{
    ASSERT_TRUE(tray_.Start(TestMachineRoot::BinDir() + "/NorvaneSystemSupportTray", {}, {}, root_.Path()));
    // The entry logs this info line once it finds no host. Its stderr is printed if the line never
    // comes.
    EXPECT_TRUE(WaitFor([&] { return tray_.Stderr().find("[INF]NorvaneSystemSupportTray: no tray host") != std::string::npos; },
                        10s))
        << tray_.Stderr();
    int code = 0;
    // WaitFor returning false means the process was still running after 500 ms, so the entry did
    // not exit.
    EXPECT_FALSE(tray_.WaitFor(500, code)) << "the entry ended: " << tray_.Stderr();
}

TEST_F(TrayTest, AClickOnTheEntryOpensTheQuickMenu)
{
    const std::string watcher = TestMachineRoot::BinDir() + "/FakeStatusNotifierWatcher";
    const std::string record = root_.Path() + "/tray-items.txt";
    ChildProcess host;
    // The watcher acts as the tray host. With --record it appends a line of the form "service
    // path" for each registered item, and the test waits for the .ready file beside the record.
    ASSERT_TRUE(host.Start(watcher, {"--record", record}, {}, root_.Path()));
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(record + ".ready"); }, 10s)) << host.Stderr();

    ASSERT_TRUE(tray_.Start(TestMachineRoot::BinDir() + "/NorvaneSystemSupportTray", {}, {}, root_.Path()));
    std::string item;
    ASSERT_TRUE(WaitFor(
        [&] {
            item = testsupport::ReadFileBytes(record);
            return item.find('\n') != std::string::npos;
        },
        10s))
        << tray_.Stderr();
    // The first line is split at its first space: the service comes before the space, and the
    // object path runs up to the newline. For example, "a.b /x\n" gives "a.b" and "/x".
    const std::string service = item.substr(0, item.find(' '));
    const std::string path = item.substr(item.find(' ') + 1, item.find('\n') - item.find(' ') - 1);

    // --activate makes the watcher activate the item the way a click would. The watcher must exit
    // with 0.
    EXPECT_EQ(ChildProcess::Run(watcher, {"--activate", service, path}), 0);
    // The test waits up to 15 s for exactly one window that matches this name, which is the open
    // quick menu.
    const auto menus = client_.WaitForWindows("{5A68050E-D9A4-4804-B5BA-CE696290F5FE}", 1, 15s);
    EXPECT_EQ(menus.size(), 1u) << tray_.Stderr();
    // The host is local to this test, not a fixture member, so it is ended here rather than in
    // TearDown.
    host.Kill(SIGTERM);
    host.Wait();
}

// The real service on the simulated machine: the tray state it receives
// reaches a running tray entry at once, and an entry started later asks for it.
TEST(TrayServiceTest, TheServicesTrayStateBecomesTheToolTipOfARunningAndALateEntry)
{
    TestMachineRoot root;
    XvfbServer x(root.Path());
    ASSERT_TRUE(x.IsRunning());
    testsupport::PrivateSessionBus bus(root.Path(), root.Path() + "/dbus-services");
    ASSERT_TRUE(bus.IsRunning());
    testsupport::SimMachine sim;
    ASSERT_TRUE(sim.Start());
    ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Lang", L"0409"), 0u);
    ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Debug", L"1"), 0u);
    ASSERT_EQ(SettingsDataBase::Set(L"System", L"SkuType", L"1"), 0u);
    ASSERT_EQ(SettingsDataBase::Set(L"ModuleQuickSettings", L"OnOff", L"1"), 0u);
    // The expected texts are read before the service starts.
    const std::string quickOn = Text(L"TRAY_QUICK_ON");
    const std::string wclWait = Text(L"TRAY_WCL_WAIT");
    const std::string penConnecting = Text(L"TRAY_PENMOT_CONNECTING");
    // rfind("__", 0) is 0 only for a string that starts with "__", so this requires a real text.
    // The next line requires two different texts, so that the change between the two updates can
    // be seen in the tool tip.
    ASSERT_NE(wclWait.rfind("__", 0), 0u) << "the string file lacks the key";
    ASSERT_NE(penConnecting, wclWait);

    testsupport::ServiceUnderTest service;
    ASSERT_TRUE(service.Start(root.Path()));
    const std::string watcher = TestMachineRoot::BinDir() + "/FakeStatusNotifierWatcher";
    const std::string record = root.Path() + "/tray-items.txt";
    ChildProcess host;
    ASSERT_TRUE(host.Start(watcher, {"--record", record}, {}, root.Path()));
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(record + ".ready"); }, 10s)) << host.Stderr();

    // The item the n-th entry registered, and its tool tip.
    auto item = [&](size_t n) {
        std::string line;
        WaitFor(
            [&] {
                const std::string items = testsupport::ReadFileBytes(record);
                size_t start = 0;
                // Each pass moves start just past the next newline. npos means there are fewer
                // lines than n so far.
                for (size_t i = 1; i < n && start != std::string::npos; ++i) {
                    start = items.find('\n', start);
                    start = start == std::string::npos ? start : start + 1;
                }
                // A last line with no newline yet may still be being written, so it is not taken.
                if (start == std::string::npos || items.find('\n', start) == std::string::npos) {
                    return false;
                }
                line = items.substr(start, items.find('\n', start) - start);
                return true;
            },
            15s);
        return line;
    };
    auto toolTip = [&](const std::string& line) {
        std::string out;
        // --tooltip asks the watcher for the tool tip of the item given by service and path. Only
        // the first line of its output is compared.
        ChildProcess::Run(watcher, {"--tooltip", line.substr(0, line.find(' ')), line.substr(line.find(' ') + 1)}, &out);
        return FirstLine(out);
    };

    ChildProcess tray;
    ASSERT_TRUE(tray.Start(TestMachineRoot::BinDir() + "/NorvaneSystemSupportTray", {}, {}, root.Path()));
    const std::string first = item(1);
    ASSERT_FALSE(first.empty()) << tray.Stderr();
    // Before any update, the tool tip already shows the quick-settings state.
    EXPECT_TRUE(WaitFor([&] { return toolTip(first) == quickOn; }, 10s)) << toolTip(first);
    // The quick-settings module names its state once, ten seconds after the
    // service's start; our state comes after it, so nothing overwrites it.
    ASSERT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService TrayUpdate: TRAY_QUICK_ON", 1, 30s)) << service.Log();

    // The update goes to the service, and the running entry must show its text within 10 s.
    EventHelper::Instance().TrayUpdate(L"TRAY_WCL_WAIT");
    EXPECT_TRUE(WaitFor([&] { return toolTip(first) == wclWait; }, 10s)) << toolTip(first) << tray.Stderr();
    EXPECT_TRUE(service.WaitForLog("[INF]NorvaneSystemSupportService TrayUpdate: TRAY_WCL_WAIT"));
    // The entry logs the key it received, not the text.
    EXPECT_NE(tray.Stderr().find("[DBG]NorvaneSystemSupportTray text: TRAY_WCL_WAIT\n"), std::string::npos);
    // A key no string file has is shown as it is.
    EventHelper::Instance().TrayUpdate(L"TRAY_NOT_IN_THE_STRINGS");
    EXPECT_TRUE(WaitFor([&] { return toolTip(first) == "TRAY_NOT_IN_THE_STRINGS"; }, 10s)) << toolTip(first);
    EventHelper::Instance().TrayUpdate(L"TRAY_PENMOT_CONNECTING");
    EXPECT_TRUE(WaitFor([&] { return toolTip(first) == penConnecting; }, 10s)) << toolTip(first);

    // An entry that starts now was not there for the update: it asks the service.
    tray.Kill(SIGTERM);
    tray.Wait();
    ChildProcess late;
    ASSERT_TRUE(late.Start(TestMachineRoot::BinDir() + "/NorvaneSystemSupportTray", {}, {}, root.Path()));
    const std::string second = item(2);
    ASSERT_FALSE(second.empty()) << late.Stderr();
    // The late entry missed every update, so this text can only come from asking the service for
    // its last state.
    EXPECT_TRUE(WaitFor([&] { return toolTip(second) == penConnecting; }, 10s)) << toolTip(second) << late.Stderr();

    late.Kill(SIGTERM);
    late.Wait();
    host.Kill(SIGTERM);
    host.Wait();
    // This ends anything else still running under the machine root, such as processes the service
    // started.
    testsupport::KillProcessesOfRoot(root.Path());
}
