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
#include <functional>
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

// The quick menu on Xvfb against the real service on a simulated machine:
// Open starts the machine with the tile list given, the service and the menu.
class QuickMenuOnService : public ::testing::Test {
protected:
    static constexpr unsigned kOff = 0x2F3133u;
    static constexpr unsigned kOn = 0x0C7DCCu;

    void TearDown() override
    {
        if (menu.Pid() > 0) {
            menu.Kill(SIGTERM);
            menu.Wait();
        }
    }

    // beforeMenu runs once the service answers, before the menu starts.
    void Open(const std::string& profile, const std::wstring& tiles, const std::function<void()>& beforeMenu = {})
    {
        ASSERT_TRUE(x.IsRunning());
        ASSERT_TRUE(sim.Start(profile));
        ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Lang", L"0409"), 0u);
        ASSERT_EQ(SettingsDataBase::Set(L"ModuleQuickSettings", L"OnOff", L"1"), 0u);
        ASSERT_EQ(SettingsDataBase::Set(L"ModuleQuickSettings", L"QuickTile", tiles), 0u);
        ASSERT_TRUE(service.Start(root.Path()));
        if (beforeMenu) {
            beforeMenu();
        }
        ASSERT_TRUE(menu.Start(TestMachineRoot::BinDir() + "/NorvaneSettings", {"-Background"}, {}, root.Path()));
        const auto windows = client.WaitForWindows(kTitle, 1, 15s);
        ASSERT_EQ(windows.size(), 1u) << menu.Stderr() << service.Log();
        frame = windows[0].frame;
    }

    QRect Tile(int tile) const { return DlgQuickMenu::TileRect(tile, 1.0f).translated(frame.topLeft()); }
    // The tile's fill colour, beside its title.
    unsigned Fill(int tile)
    {
        const QRect rect = Tile(tile);
        return client.Grab(QRect(rect.left() + 6, rect.center().y(), 1, 1)).pixel(0, 0) & 0xFFFFFF;
    }
    void Click(int tile)
    {
        const QPoint centre = Tile(tile).center();
        client.Click(centre.x(), centre.y());
    }
    // No tile in that place, not even its outline: it shows the menu's background.
    bool NoTile(int tile)
    {
        const QRect rect = Tile(tile);
        return (client.Grab(QRect(rect.left() + 1, rect.top() + 1, 1, 1)).pixel(0, 0) & 0xFFFFFF) ==
               (client.Grab(QRect(frame.left() + 2, frame.bottom() - 2, 1, 1)).pixel(0, 0) & 0xFFFFFF);
    }
    Json::Value Feature(const char* name) { return sim.State()["features"][name]; }

    TestMachineRoot root;
    XvfbServer x {root.Path()};
    X11TestClient client {x.Display()};
    testsupport::SimMachine sim;
    testsupport::ServiceUnderTest service;
    ChildProcess menu;
    QRect frame;
};

}  // namespace

TEST_F(QuickMenuOnService, TheLidStartTileSwitchesTheSimulatedFirmwareThroughTheService)
{
    // Maximum performance is no feature of this machine (it has the three-step mode):
    // the service's "Load" drops it.
    ASSERT_EQ(SettingsDataBase::Set(L"System", L"SkuType", L"1"), 0u);
    Open("", L"[\"13\",\"1\"]");
    // One tile, off as the firmware is.
    ASSERT_FALSE(Feature("autoBoot")["on"].asBool());
    EXPECT_TRUE(Eventually([&] { return Fill(0) == kOff; }));
    EXPECT_TRUE(NoTile(1));
    std::wstring stored;
    SettingsDataBase::Get(L"ModuleQuickSettings", L"QuickTile", stored);
    EXPECT_EQ(stored, L"[\"13\",\"1\"]");

    Click(0);
    EXPECT_TRUE(Eventually([&] { return Feature("autoBoot")["on"].asBool(); })) << service.Log();
    EXPECT_TRUE(Eventually([&] { return Fill(0) == kOn; }));
    Click(0);
    EXPECT_TRUE(Eventually([&] { return !Feature("autoBoot")["on"].asBool(); }));
    EXPECT_TRUE(Eventually([&] { return Fill(0) == kOff; }));
}

// The older machine's silent mode and maximum performance tiles: each click
// goes through the service to the firmware and the power scheme, and switching
// one on switches the other off, which its tile shows.
TEST_F(QuickMenuOnService, TheSilentAndMaximumPerformanceTilesSwitchEachOtherOff)
{
    // The three-step mode is not one of this machine's: dropped.
    Open("classic", L"[\"3\",\"13\",\"38\"]");
    auto active = [] {
        std::wstring guid;
        platform::PowerScheme::GetActive(guid);
        return guid;
    };
    ASSERT_TRUE(Eventually([&] { return Fill(0) == kOff && Fill(1) == kOff; })) << menu.Stderr();

    Click(0);
    EXPECT_TRUE(Eventually([&] { return Feature("performanceMode")["silent"].asBool(); }));
    EXPECT_TRUE(Eventually([&] { return active() == platform::PowerScheme::kPowerSaver; }));
    EXPECT_TRUE(Eventually([&] { return Fill(0) == kOn; }));

    Click(1);
    EXPECT_TRUE(Eventually([&] { return Feature("performanceMode")["mode"].asInt() == 1; }));
    EXPECT_TRUE(Eventually([&] { return !Feature("performanceMode")["silent"].asBool(); }));
    EXPECT_TRUE(Eventually([&] { return active() == platform::PowerScheme::kHighPerformance; }));
    EXPECT_TRUE(Eventually([&] { return Fill(0) == kOff && Fill(1) == kOn; })) << service.Log();
    EXPECT_TRUE(NoTile(2));
}

// The keyboard light's level tile and the charge-lend tile: each click goes
// through the service's module to the firmware.
TEST_F(QuickMenuOnService, TheKeyboardLightAndChargeLendTilesReachTheirModules)
{
    Open("", L"[\"5\",\"26\"]");
    auto level = [&] { return Feature("keyboardBacklight")["level"].asInt(); };
    auto lending = [&] { return Feature("chargeLend")["on"].asBool(); };
    // Both tiles are there: the light at its level 3, lending off.
    ASSERT_TRUE(Eventually([&] { return Fill(1) == kOff; })) << menu.Stderr();
    ASSERT_EQ(level(), 3);

    // The level steps 3 -> 0 -> 1 through the service.
    Click(0);
    EXPECT_TRUE(Eventually([&] { return level() == 0; })) << service.Log();
    Click(0);
    EXPECT_TRUE(Eventually([&] { return level() == 1; }));
    // The module stores the level once the firmware has it.
    std::wstring stored;
    EXPECT_TRUE(Eventually([&] {
        SettingsDataBase::Get(L"ModuleKeyboardBacklightLevel", L"SetValue", stored);
        return stored == L"1";
    })) << "stored: " << std::string(stored.begin(), stored.end());

    Click(1);
    EXPECT_TRUE(Eventually([&] { return lending(); })) << service.Log();
    EXPECT_TRUE(Eventually([&] { return Fill(1) != kOff; }));
    Click(1);
    EXPECT_TRUE(Eventually([&] { return !lending(); }));
}

// The tiles of the default machine as the real service reports them (the
// documentation's picture is taken here when NORVANE_SCREENSHOT_DIR is set).
TEST_F(QuickMenuOnService, TheDefaultMachineShowsTheTilesItSupportsInTheirState)
{
    // Lid start, USB charging, USB charging in sleep (this machine charges in every state,
    // so not that one), the battery extender, max performance and silent mode (neither
    // is a feature of this machine, which has the three-step mode), the performance
    // mode: the service drops what is not supported. The extender is on, as a user
    // would have it.
    Open("", L"[\"1\",\"2\",\"4\",\"6\",\"13\",\"3\",\"38\"]", [] {
        ASSERT_EQ(ChildProcess::Run(TestMachineRoot::BinDir() + "/norvanectl", {"set", "BatteryLifeExtenderPlus", "on"}),
                  0);
    });
    // Four tiles: off, off, on, and the performance mode, always lit; no fifth.
    EXPECT_TRUE(Eventually([&] { return Fill(0) == kOff && Fill(1) == kOff && Fill(2) == kOn && Fill(3) == kOn; }))
        << menu.Stderr();
    EXPECT_TRUE(NoTile(4)) << "no fifth tile, not even its outline";
    if (const char* dir = std::getenv("NORVANE_SCREENSHOT_DIR")) {
        client.Grab(frame).save(QString::fromUtf8(dir) + QStringLiteral("/quickmenu.png"));
    }
    // The performance tile steps optimised -> performance, and the firmware runs it.
    Click(3);
    EXPECT_TRUE(Eventually([&] { return Feature("performanceMode")["mode"].asInt() == 1; })) << service.Log();
    std::wstring value;
    SettingsDataBase::Get(L"ModulePerformanceMode", L"Value", value);
    EXPECT_EQ(value, L"2");
}
