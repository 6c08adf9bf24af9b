// The quick menu against the real system-support service on the simulated
// machine: a tile click goes through the service's module to the firmware.
#include "tests/framework/SimMachine.h"
#include "tests/notify/X11TestClient.h"
#include "tests/notify/XvfbServer.h"
#include "tests/service/ServiceUnderTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestMachineRoot.h"

#include "foundation/SettingsDataBase.h"
#include "platform/PowerScheme.h"
#include "ui/quickmenu/DlgQuickMenu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

using testsupport::ChildProcess;
using testsupport::TestMachineRoot;
using testsupport::X11TestClient;
using testsupport::XvfbServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const std::string kTitle = "{5A68050E-D9A4-4804-B5BA-CE696290F5FE}";

template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace

TEST(QuickMenuServiceTest, TheLidStartTileSwitchesTheSimulatedFirmwareThroughTheService)
{
    TestMachineRoot root;
    XvfbServer x(root.Path());
    ASSERT_TRUE(x.IsRunning());
    X11TestClient client(x.Display());
    testsupport::SimMachine sim;
    ASSERT_TRUE(sim.Start());
    ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Lang", L"0409"), 0u);
    ASSERT_EQ(SettingsDataBase::Set(L"System", L"SkuType", L"1"), 0u);
    ASSERT_EQ(SettingsDataBase::Set(L"ModuleQuickSettings", L"OnOff", L"1"), 0u);
    // Maximum performance is no feature of this machine (it has the three-step mode):
    // the service's "Load" drops it.
    ASSERT_EQ(SettingsDataBase::Set(L"ModuleQuickSettings", L"QuickTile", L"[\"13\",\"1\"]"), 0u);
    testsupport::ServiceUnderTest service;
    ASSERT_TRUE(service.Start(root.Path()));

    ChildProcess menu;
    ASSERT_TRUE(menu.Start(TestMachineRoot::BinDir() + "/NorvaneSettings", {"-Background"}, {}, root.Path()));
    const auto windows = client.WaitForWindows(kTitle, 1, 15s);
    ASSERT_EQ(windows.size(), 1u) << menu.Stderr() << service.Log();
    const QRect frame = windows[0].frame;
    auto fill = [&](int tile) {
        const QRect rect = DlgQuickMenu::TileRect(tile, 1.0f).translated(frame.topLeft());
        return client.Grab(QRect(rect.left() + 6, rect.center().y(), 1, 1)).pixel(0, 0) & 0xFFFFFF;
    };
    // One tile, off as the firmware is.
    ASSERT_FALSE(sim.State()["features"]["autoBoot"]["on"].asBool());
    EXPECT_TRUE(Eventually([&] { return fill(0) == 0x2F3133u; }));
    EXPECT_EQ(fill(1), 0x2F3133u);
    std::wstring stored;
    SettingsDataBase::Get(L"ModuleQuickSettings", L"QuickTile", stored);
    EXPECT_EQ(stored, L"[\"13\",\"1\"]");

    const QPoint centre = DlgQuickMenu::TileRect(0, 1.0f).translated(frame.topLeft()).center();
    client.Click(centre.x(), centre.y());
    EXPECT_TRUE(Eventually([&] { return sim.State()["features"]["autoBoot"]["on"].asBool(); })) << service.Log();
    EXPECT_TRUE(Eventually([&] { return fill(0) == 0x0C7DCCu; }));

    client.Click(centre.x(), centre.y());
    EXPECT_TRUE(Eventually([&] { return !sim.State()["features"]["autoBoot"]["on"].asBool(); }));
    EXPECT_TRUE(Eventually([&] { return fill(0) == 0x2F3133u; }));

    menu.Kill(SIGTERM);
    menu.Wait();
}

// The older machine's silent mode and maximum performance tiles: each click
// goes through the service to the firmware and the power scheme, and switching
// one on switches the other off, which its tile shows.
TEST(QuickMenuServiceTest, TheSilentAndMaximumPerformanceTilesSwitchEachOtherOff)
{
    TestMachineRoot root;
    XvfbServer x(root.Path());
    ASSERT_TRUE(x.IsRunning());
    X11TestClient client(x.Display());
    testsupport::SimMachine sim;
    ASSERT_TRUE(sim.Start("classic"));
    ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Lang", L"0409"), 0u);
    ASSERT_EQ(SettingsDataBase::Set(L"ModuleQuickSettings", L"OnOff", L"1"), 0u);
    // The three-step mode is not one of this machine's: dropped.
    ASSERT_EQ(SettingsDataBase::Set(L"ModuleQuickSettings", L"QuickTile", L"[\"3\",\"13\",\"38\"]"), 0u);
    testsupport::ServiceUnderTest service;
    ASSERT_TRUE(service.Start(root.Path()));

    ChildProcess menu;
    ASSERT_TRUE(menu.Start(TestMachineRoot::BinDir() + "/NorvaneSettings", {"-Background"}, {}, root.Path()));
    const auto windows = client.WaitForWindows(kTitle, 1, 15s);
    ASSERT_EQ(windows.size(), 1u) << menu.Stderr() << service.Log();
    const QRect frame = windows[0].frame;
    auto fill = [&](int tile) {
        const QRect rect = DlgQuickMenu::TileRect(tile, 1.0f).translated(frame.topLeft());
        return client.Grab(QRect(rect.left() + 6, rect.center().y(), 1, 1)).pixel(0, 0) & 0xFFFFFF;
    };
    auto click = [&](int tile) {
        const QPoint centre = DlgQuickMenu::TileRect(tile, 1.0f).translated(frame.topLeft()).center();
        client.Click(centre.x(), centre.y());
    };
    auto active = [] {
        std::wstring guid;
        platform::PowerScheme::GetActive(guid);
        return guid;
    };
    const unsigned off = 0x2F3133u;
    const unsigned on = 0x0C7DCCu;
    ASSERT_TRUE(Eventually([&] { return fill(0) == off && fill(1) == off; })) << menu.Stderr();

    click(0);
    EXPECT_TRUE(Eventually([&] { return sim.State()["features"]["performanceMode"]["silent"].asBool(); }));
    EXPECT_TRUE(Eventually([&] { return active() == platform::PowerScheme::kPowerSaver; }));
    EXPECT_TRUE(Eventually([&] { return fill(0) == on; }));

    click(1);
    EXPECT_TRUE(Eventually([&] { return sim.State()["features"]["performanceMode"]["mode"].asInt() == 1; }));
    EXPECT_TRUE(Eventually([&] { return !sim.State()["features"]["performanceMode"]["silent"].asBool(); }));
    EXPECT_TRUE(Eventually([&] { return active() == platform::PowerScheme::kHighPerformance; }));
    EXPECT_TRUE(Eventually([&] { return fill(0) == off && fill(1) == on; })) << service.Log();

    const QRect third = DlgQuickMenu::TileRect(2, 1.0f).translated(frame.topLeft());
    EXPECT_EQ(client.Grab(QRect(third.left() + 1, third.top() + 1, 1, 1)).pixel(0, 0) & 0xFFFFFF,
              client.Grab(QRect(frame.left() + 2, frame.bottom() - 2, 1, 1)).pixel(0, 0) & 0xFFFFFF)
        << "no third tile";
    menu.Kill(SIGTERM);
    menu.Wait();
}

// The keyboard light's level tile and the charge-lend tile: each click goes
// through the service's module to the firmware.
TEST(QuickMenuServiceTest, TheKeyboardLightAndChargeLendTilesReachTheirModules)
{
    TestMachineRoot root;
    XvfbServer x(root.Path());
    ASSERT_TRUE(x.IsRunning());
    X11TestClient client(x.Display());
    testsupport::SimMachine sim;
    ASSERT_TRUE(sim.Start());
    ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Lang", L"0409"), 0u);
    ASSERT_EQ(SettingsDataBase::Set(L"ModuleQuickSettings", L"OnOff", L"1"), 0u);
    ASSERT_EQ(SettingsDataBase::Set(L"ModuleQuickSettings", L"QuickTile", L"[\"5\",\"26\"]"), 0u);
    testsupport::ServiceUnderTest service;
    ASSERT_TRUE(service.Start(root.Path()));

    ChildProcess menu;
    ASSERT_TRUE(menu.Start(TestMachineRoot::BinDir() + "/NorvaneSettings", {"-Background"}, {}, root.Path()));
    const auto windows = client.WaitForWindows(kTitle, 1, 15s);
    ASSERT_EQ(windows.size(), 1u) << menu.Stderr() << service.Log();
    const QRect frame = windows[0].frame;
    auto fill = [&](int tile) {
        const QRect rect = DlgQuickMenu::TileRect(tile, 1.0f).translated(frame.topLeft());
        return client.Grab(QRect(rect.left() + 6, rect.center().y(), 1, 1)).pixel(0, 0) & 0xFFFFFF;
    };
    auto click = [&](int tile) {
        const QPoint centre = DlgQuickMenu::TileRect(tile, 1.0f).translated(frame.topLeft()).center();
        client.Click(centre.x(), centre.y());
    };
    auto level = [&] { return sim.State()["features"]["keyboardBacklight"]["level"].asInt(); };
    auto lending = [&] { return sim.State()["features"]["chargeLend"]["on"].asBool(); };
    const unsigned off = 0x2F3133u;
    // Both tiles are there: the light at its level 3, lending off.
    ASSERT_TRUE(Eventually([&] { return fill(1) == off; })) << menu.Stderr();
    ASSERT_EQ(level(), 3);

    // The level steps 3 -> 0 -> 1 through the service.
    click(0);
    EXPECT_TRUE(Eventually([&] { return level() == 0; })) << service.Log();
    click(0);
    EXPECT_TRUE(Eventually([&] { return level() == 1; }));
    std::wstring stored;
    SettingsDataBase::Get(L"ModuleKeyboardBacklightLevel", L"SetValue", stored);
    EXPECT_EQ(stored, L"1");

    click(1);
    EXPECT_TRUE(Eventually([&] { return lending(); })) << service.Log();
    EXPECT_TRUE(Eventually([&] { return fill(1) != off; }));
    click(1);
    EXPECT_TRUE(Eventually([&] { return !lending(); }));
    menu.Kill(SIGTERM);
    menu.Wait();
}

// The tiles of the default machine as the real service reports them (the
// documentation's picture is taken here when NORVANE_SCREENSHOT_DIR is set).
TEST(QuickMenuServiceTest, TheDefaultMachineShowsTheTilesItSupportsInTheirState)
{
    TestMachineRoot root;
    XvfbServer x(root.Path());
    ASSERT_TRUE(x.IsRunning());
    X11TestClient client(x.Display());
    testsupport::SimMachine sim;
    ASSERT_TRUE(sim.Start());
    ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Lang", L"0409"), 0u);
    ASSERT_EQ(SettingsDataBase::Set(L"ModuleQuickSettings", L"OnOff", L"1"), 0u);
    // Lid start, USB charging, USB charging in sleep (this machine charges in every state,
    // so not that one), the battery extender, max performance and silent mode (neither
    // is a feature of this machine, which has the three-step mode), the performance
    // mode: the service drops what is not supported.
    ASSERT_EQ(SettingsDataBase::Set(L"ModuleQuickSettings", L"QuickTile",
                                    L"[\"1\",\"2\",\"4\",\"6\",\"13\",\"3\",\"38\"]"),
              0u);
    testsupport::ServiceUnderTest service;
    ASSERT_TRUE(service.Start(root.Path()));
    // The extender on, as a user would have it.
    ASSERT_EQ(ChildProcess::Run(TestMachineRoot::BinDir() + "/norvanectl", {"set", "BatteryLifeExtenderPlus", "on"}), 0);

    ChildProcess menu;
    ASSERT_TRUE(menu.Start(TestMachineRoot::BinDir() + "/NorvaneSettings", {"-Background"}, {}, root.Path()));
    const auto windows = client.WaitForWindows(kTitle, 1, 15s);
    ASSERT_EQ(windows.size(), 1u) << menu.Stderr() << service.Log();
    const QRect frame = windows[0].frame;
    auto fill = [&](int tile) {
        const QRect rect = DlgQuickMenu::TileRect(tile, 1.0f).translated(frame.topLeft());
        return client.Grab(QRect(rect.left() + 6, rect.center().y(), 1, 1)).pixel(0, 0) & 0xFFFFFF;
    };
    // Four tiles: off, off, on, and the performance mode, always lit; no fifth.
    const unsigned off = 0x2F3133u;
    const unsigned on = 0x0C7DCCu;
    EXPECT_TRUE(Eventually([&] { return fill(0) == off && fill(1) == off && fill(2) == on && fill(3) == on; }))
        << menu.Stderr();
    const QRect fifth = DlgQuickMenu::TileRect(4, 1.0f).translated(frame.topLeft());
    EXPECT_EQ(client.Grab(QRect(fifth.left() + 1, fifth.top() + 1, 1, 1)).pixel(0, 0) & 0xFFFFFF,
              client.Grab(QRect(frame.left() + 2, frame.bottom() - 2, 1, 1)).pixel(0, 0) & 0xFFFFFF)
        << "no fifth tile, not even its outline";
    if (const char* dir = std::getenv("NORVANE_SCREENSHOT_DIR")) {
        client.Grab(frame).save(QString::fromUtf8(dir) + QStringLiteral("/quickmenu.png"));
    }
    // The performance tile steps optimised -> performance, and the firmware runs it.
    const QPoint mode = DlgQuickMenu::TileRect(3, 1.0f).translated(frame.topLeft()).center();
    client.Click(mode.x(), mode.y());
    EXPECT_TRUE(Eventually([&] { return sim.State()["features"]["performanceMode"]["mode"].asInt() == 1; }))
        << service.Log();
    std::wstring value;
    SettingsDataBase::Get(L"ModulePerformanceMode", L"Value", value);
    EXPECT_EQ(value, L"2");
    menu.Kill(SIGTERM);
    menu.Wait();
}
