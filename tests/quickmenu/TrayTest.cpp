// The service's tray entry in a user session on a private X server and
// session bus: without a tray host it waits quietly; with a
// StatusNotifierItem host a click on it opens the quick menu.
#include "tests/notify/PrivateSessionBus.h"
#include "tests/notify/X11TestClient.h"
#include "tests/notify/XvfbServer.h"
#include "tests/quickmenu/FakeSystemSupportService.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestMachineRoot.h"

#include "foundation/SettingsDataBase.h"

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

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x_.IsRunning());
        ASSERT_TRUE(bus_.IsRunning());
        ASSERT_TRUE(service_.IsListening());
        ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Lang", L"0409"), 0u);
        ASSERT_EQ(SettingsDataBase::Set(L"ModuleQuickSettings", L"OnOff", L"1"), 0u);
        // The console session, on our X server: what the entry starts runs there.
        testsupport::WriteFileBytes(root_.Resolve("/run/systemd/sessions/c1"),
                                    "UID=" + std::to_string(geteuid()) + "\nSTATE=active\nCLASS=user\nTYPE=x11\nDISPLAY=" +
                                        x_.Display() + "\n");
        testsupport::WriteFileBytes(root_.Resolve("/run/systemd/seats/seat0"), "ACTIVE=c1\n");
        service_.SetSupported(L"QuickSettings", true);
        service_.SetValue(L"QuickSettings", 1);
        service_.SetSupported(L"AutoBoot", true);
        service_.SetTileList(L"[\"1\"]");
    }

    void TearDown() override
    {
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
    EXPECT_TRUE(WaitFor([&] { return tray_.Stderr().find("[INF]NorvaneSystemSupportTray: no tray host") != std::string::npos; },
                        10s))
        << tray_.Stderr();
    int code = 0;
    EXPECT_FALSE(tray_.WaitFor(500, code)) << "the entry ended: " << tray_.Stderr();
}

TEST_F(TrayTest, AClickOnTheEntryOpensTheQuickMenu)
{
    const std::string watcher = TestMachineRoot::BinDir() + "/FakeStatusNotifierWatcher";
    const std::string record = root_.Path() + "/tray-items.txt";
    ChildProcess host;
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
    const std::string service = item.substr(0, item.find(' '));
    const std::string path = item.substr(item.find(' ') + 1, item.find('\n') - item.find(' ') - 1);

    EXPECT_EQ(ChildProcess::Run(watcher, {"--activate", service, path}), 0);
    const auto menus = client_.WaitForWindows("{5A68050E-D9A4-4804-B5BA-CE696290F5FE}", 1, 15s);
    EXPECT_EQ(menus.size(), 1u) << tray_.Stderr();
    host.Kill(SIGTERM);
    host.Wait();
}
