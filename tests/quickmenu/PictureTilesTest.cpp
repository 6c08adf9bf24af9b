// The quick menu's picture-mode tiles (AMOLED photo, outdoor mode, LACE)
// against the real system-support service on the simulated machine: each
// click goes through the service's module to the firmware, the brightness and
// the settings file, and the tile shows the new state.
#include "tests/framework/SimMachine.h"
#include "tests/notify/X11TestClient.h"
#include "tests/notify/XvfbServer.h"
#include "tests/service/ServiceUnderTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestMachineRoot.h"

#include "foundation/SettingsDataBase.h"
#include "platform/Backlight.h"
#include "ui/quickmenu/DlgQuickMenu.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <thread>

using testsupport::ChildProcess;
using testsupport::TestMachineRoot;
using testsupport::X11TestClient;
using testsupport::XvfbServer;
using namespace std::chrono_literals;

namespace {

// Window title matched by WaitForWindows to find the menu.
const std::string kTitle = "{5A68050E-D9A4-4804-B5BA-CE696290F5FE}";
// Fill colours expected at the sampled pixel of an off tile and an on tile, compared with the
// alpha byte masked off.
constexpr unsigned kOff = 0x2F3133u;
constexpr unsigned kOn = 0x0C7DCCu;

// Polls every 20 ms. The condition is checked before the deadline, so a condition that is already
// true returns true even with a zero timeout.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::wstring Stored(const std::wstring& section, const std::wstring& key)
{
    std::wstring value;
    SettingsDataBase::Get(section, key, value);
    return value;
}

int Brightness()
{
    // Stays -1 if GetPercent fails, so a brightness check then fails rather than passing by
    // accident.
    int percent = -1;
    platform::Backlight::GetPercent(percent);
    return percent;
}

class PictureTiles : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Pid is positive only once the menu has started. SIGTERM followed by Wait reaps it before
        // the fixture's members are destroyed.
        if (menu.Pid() > 0) {
            menu.Kill(SIGTERM);
            menu.Wait();
        }
    }
    // TileRect at scale 1.0 is in window coordinates and is shifted by the frame origin to screen
    // coordinates. frame is zero until the test sets it from the found window.
    QRect Tile(int tile) const { return DlgQuickMenu::TileRect(tile, 1.0f).translated(frame.topLeft()); }
    unsigned Fill(int tile)
    {
        const QRect rect = Tile(tile);
        // Samples one pixel six pixels in from the tile's left edge at its vertical centre. &
        // 0xFFFFFF drops the alpha byte.
        return client.Grab(QRect(rect.left() + 6, rect.center().y(), 1, 1)).pixel(0, 0) & 0xFFFFFF;
    }
    void Click(int tile)
    {
        const QPoint centre = Tile(tile).center();
        client.Click(centre.x(), centre.y());
    }
    Json::Value Enhancement() { return sim.State()["features"]["enhancedBrightness"]; }

    // Declared first because Xvfb, the service and the menu all use its path, so it is also
    // destroyed last.
    TestMachineRoot root;
    XvfbServer x {root.Path()};
    X11TestClient client {x.Display()};
    testsupport::SimMachine sim;
    testsupport::ServiceUnderTest service;
    ChildProcess menu;
    QRect frame;
};

}  // namespace

TEST_F(PictureTiles, TheThreeTilesSwitchTheSimulatedMachineThroughTheService)
{
    ASSERT_TRUE(x.IsRunning());
    ASSERT_TRUE(sim.Start("default"));
    // A 50 percent baseline, so the later checks can see LACE raise it to 60 and outdoor mode to
    // 100.
    ASSERT_TRUE(sim.Set("brightnessPercent", 50));
    ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Lang", L"0409"), 0u);
    ASSERT_EQ(SettingsDataBase::Set(L"ModuleQuickSettings", L"OnOff", L"1"), 0u);
    // Tiles take the stored order. Tile 0, 1 and 2 are the three types as listed, which the clicks
    // below rely on.
    ASSERT_EQ(SettingsDataBase::Set(L"ModuleQuickSettings", L"QuickTile", L"[\"9\",\"27\",\"29\"]"), 0u);
    ASSERT_TRUE(service.Start(root.Path()));
    ASSERT_TRUE(menu.Start(TestMachineRoot::BinDir() + "/NorvaneSettings", {"-Background"}, {}, root.Path()));
    const auto windows = client.WaitForWindows(kTitle, 1, 15s);
    // On failure, the menu's stderr and the service log are printed.
    ASSERT_EQ(windows.size(), 1u) << menu.Stderr() << service.Log();
    frame = windows[0].frame;
    // All three tiles start off.
    EXPECT_TRUE(Eventually([&] { return Fill(0) == kOff && Fill(1) == kOff && Fill(2) == kOff; })) << menu.Stderr();

    Click(2);  // LACE
    EXPECT_TRUE(Eventually([&] { return Stored(L"ModuleDisplayLace", L"OnOff") == L"1"; })) << service.Log();
    EXPECT_TRUE(Eventually([&] { return Fill(2) == kOn; }));
    EXPECT_EQ(Enhancement()["setting"].asInt(), 1);
    EXPECT_EQ(Brightness(), 60);

    Click(1);  // outdoor mode
    // Outdoor mode moves the enhancement setting to 2 and the brightness to 100 while LACE stays
    // on.
    EXPECT_TRUE(Eventually([&] { return Enhancement()["setting"].asInt() == 2 && Brightness() == 100; }));
    EXPECT_TRUE(Eventually([&] { return Fill(1) == kOn; }));

    Click(0);  // AMOLED photo
    EXPECT_TRUE(Eventually([&] { return Stored(L"ModuleAmoledPhoto", L"AmoledPhoto") == L"1"; }));
    EXPECT_TRUE(Eventually([&] { return Fill(0) == kOn; }));
    // The screenshot is saved only when the environment variable names a directory.
    if (const char* dir = std::getenv("NORVANE_SCREENSHOT_DIR")) {
        client.Grab(frame).save(QString::fromUtf8(dir) + QStringLiteral("/quickmenu-picture-modes.png"));
    }

    // Outdoor mode off: the brightness LACE raised comes back, and so does its video HDR.
    Click(1);
    EXPECT_TRUE(Eventually([&] { return Enhancement()["setting"].asInt() == 1 && Brightness() == 60; }));
    EXPECT_TRUE(Eventually([&] { return Fill(1) == kOff; }));
}
