// Vadeder Uzar's page, its quick-menu tile and the display colour page's
// panel power-saving switch, in the window against the real system-support
// service on a machine without the three-step performance mode, unplugged.
#include "tests/service/ServiceUnderTest.h"
#include "tests/settings/SettingsWindowFixture.h"

#include "foundation/LocalizedString.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "platform/DesktopWallpaper.h"
#include "ui/quickmenu/QuickTile.h"
#include "ui/settings/ViewBatteryPlus.h"
#include "ui/settings/ViewDisplayColor.h"

#include <QTest>
#include <QWidget>

#include <string>

using namespace settingstest;
using testsupport::WriteFileBytes;

namespace {

// kPage is the index passed to View() to fetch the page. kType identifies the module for QuickTile
// and for the EventHelper on/off calls.
constexpr int kPage = 10;
constexpr int kType = 14;

// Returns an empty string when Get leaves the value untouched.
std::wstring Stored(const std::wstring& section, const std::wstring& key)
{
    std::wstring value;
    SettingsDataBase::Get(section, key, value);
    return value;
}

// Clicks the centre of the hit rectangle, or the centre of the client rectangle when the control
// has no hit rectangle. A move comes before the press and release at the same point, so hover and
// press handling both see the click. Pump then delivers the queued events before the caller checks
// the control.
void Click(Wts::WtsBase& control)
{
    QWidget* widget = control.GetSafeHwnd();
    const QPoint at = control.GetHitRect().isNull() ? control.GetClientRect().center() : control.GetHitRect().center();
    QTest::mouseMove(widget, at);
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, at);
    WindowFixture::Pump();
}

class BatteryPlusWindow : public WindowFixture {
protected:
    BatteryPlusWindow()
    {
        // The profile describes a machine on battery at 60 percent. It offers the first
        // performance-mode generation, the battery feature, a panel with DPST and four power
        // schemes.
        profile = root.Resolve("/battery-saver.json");
        WriteFileBytes(profile, R"({
  "name": "battery-saver",
  "description": "first performance generation with Vadeder Uzar, unplugged",
  "power": { "ac": false, "batteryPercent": 60 },
  "enableCodes": [122],
  "panel": { "gpu": "intel", "modes": [1, 2, 3, 4, 5, 6], "colorEngine": true,
             "capabilities": { "tone": true, "dpst": true } },
  "features": { "performanceMode": { "generation": 1 }, "batteryPlus": {} },
  "powerSchemes": { "available": ["power-saver", "balanced", "high-performance", "maker"], "active": "balanced" }
})");
        // Opens the window on category 2, where the page at kPage lives.
        startCategory = 2;
    }
    void BeforeOpen() override
    {
        // Seeds the simulated wallpaper with a picture before the service starts. The tests can
        // then see it cleared while the mode is on and restored once the mode goes off.
        WriteFileBytes(platform::DesktopWallpaper::SimulatedFile(),
                       R"({"picture": "/home/u/sea.jpg", "wallPaperStyle": "10", "tileWallpaper": "0", "color": 0})");
        ASSERT_TRUE(service.Start(root.Path()));
    }
    // The dynamic_cast to a reference throws std::bad_cast if the view at kPage is of another
    // type.
    ViewBatteryPlus& Page() { return dynamic_cast<ViewBatteryPlus&>(*View(kPage)); }

    testsupport::ServiceUnderTest service;
};

}  // namespace

TEST_F(BatteryPlusWindow, TheSwitchReachesTheModuleOnBatteryAndIsDisabledWithItsNoteOnMains)
{
    ViewBatteryPlus& view = Page();
    ASSERT_TRUE(view.IsWindowVisible());
    EXPECT_EQ(view.Info().title, GetLocalizedString(L"PC_NORVANESETTINGS_BATTERYPLUS_TITLE"));
    EXPECT_EQ(view.Info().description, GetLocalizedString(L"PC_NORVANESETTINGS_BATTERYPLUS_DESC") + L"\r\n" +
                                           GetLocalizedString(L"PC_NORVANESETTINGS_BATTERYPLUS_DESC_FN"));
    EXPECT_EQ(view.GetPreferredHeight(), 500) << "at scale 1";
    ASSERT_TRUE(view.IsToggleEnabled());
    EXPECT_FALSE(view.MainSwitch().IsOn());

    // Switching on is checked in three places: the switch, the module state reported by the
    // service, and the wallpaper picture being cleared.
    Click(view.MainSwitch());
    EXPECT_TRUE(view.MainSwitch().IsOn());
    EXPECT_EQ(EventHelper::Instance().QueryOnOff(kType), 1);
    EXPECT_TRUE(PumpUntil([] {
        platform::DesktopWallpaper::State state;
        return platform::DesktopWallpaper::Get(state) == 0 && state.picture.empty();
    }));

    // Plugged in: the service switches the mode off and the page reads it again.
    ASSERT_TRUE(sim.Set("ac", true));
    // The longer 10000 ms timeout allows for the service noticing the power change, switching the
    // mode off and the page reading the new state.
    EXPECT_TRUE(PumpUntil([&] { return !view.IsToggleEnabled() && !view.MainSwitch().IsOn(); }, 10000));
    EXPECT_EQ(EventHelper::Instance().QueryOnOff(kType), 0);
    EXPECT_FALSE(view.MainSwitch().IsWindowEnabled());
    EXPECT_EQ(view.Note(), GetLocalizedString(L"PC_NORVANESETTINGS_BATTERYPLUS_DESC_DC"));
    EXPECT_TRUE(PumpUntil([] {
        platform::DesktopWallpaper::State state;
        return platform::DesktopWallpaper::Get(state) == 0 && state.picture == L"/home/u/sea.jpg";
    }));

    // A module state other than 1 is not shown as on.
    ASSERT_TRUE(sim.Set("ac", false));
    // Back on battery, the page enables the toggle again once the service reports the change.
    EXPECT_TRUE(PumpUntil([&] { return view.IsToggleEnabled(); }, 10000));
    EXPECT_FALSE(view.ShowsOn(2));
    EXPECT_TRUE(view.ShowsOn(1));
}

TEST_F(BatteryPlusWindow, TheTileIsUnavailableOnMainsAndSwitchesTheModuleOnBattery)
{
    auto tile = QuickTile::Make(kType);
    ASSERT_TRUE(tile.has_value());
    EXPECT_EQ(tile->title, GetLocalizedString(L"PC_NORVANESETTINGS_QUICKUI_BATTERYPLUS"));
    // Each tile check follows a fresh Refresh applied to the tile: at the start, after the click
    // and after plugging in.
    tile->Apply(QuickTile::Refresh(kType, tile->kind));
    EXPECT_TRUE(tile->IsAvailable());
    EXPECT_EQ(tile->value, 0);
    tile->Click();
    EXPECT_EQ(EventHelper::Instance().QueryOnOff(kType), 1);
    // The click also stores the status "1" in the module's settings section.
    EXPECT_EQ(Stored(L"ModuleBatteryPlus", L"BatteryPlusModeStatus"), L"1");
    tile->Apply(QuickTile::Refresh(kType, tile->kind));
    EXPECT_EQ(tile->value, 1);
    EXPECT_EQ(tile->status, GetLocalizedString(L"PC_NORVANESETTINGS_COMMON_STATUS_ON"));

    ASSERT_TRUE(sim.Set("ac", true));
    // Waits until the service has turned the mode off on mains before the tile is refreshed.
    ASSERT_TRUE(PumpUntil([] { return EventHelper::Instance().QueryOnOff(kType) == 0; }, 10000));
    tile->Apply(QuickTile::Refresh(kType, tile->kind));
    EXPECT_FALSE(tile->IsAvailable());
    EXPECT_EQ(tile->value, 0);
}

TEST_F(BatteryPlusWindow, ThePanelPowerSavingSwitchIsDisabledWhileTheModeIsOn)
{
    // Switches the window to category 4 and waits for the colour page (view 17) to be activated.
    dlg->MenuSelected(4);
    WaitActivated();
    auto& colour = dynamic_cast<ViewDisplayColor&>(*View(17));
    // The rest of the test only means something if the service reports DPST support. SetDPST then
    // turns the user's panel setting on.
    ASSERT_EQ(EventHelper::Instance().CustomData(11, L"SupportDPST", L""), L"1");
    EventHelper::Instance().CustomData(11, L"SetDPST", L"1");
    colour.OnActiveConfig(true);
    EXPECT_TRUE(colour.DPSTToggle().IsOn());
    EXPECT_TRUE(colour.DPSTToggle().IsWindowEnabled());

    // SetOnOff returns 0 on success. Each change is followed by OnActiveConfig(true), so the page
    // reads the states again before the toggle is checked.
    ASSERT_EQ(EventHelper::Instance().SetOnOff(kType, 1), 0u);
    colour.OnActiveConfig(true);
    EXPECT_FALSE(colour.DPSTToggle().IsWindowEnabled());
    EXPECT_FALSE(colour.DPSTToggle().IsOn()) << "the mode switched the panel's power saving off";

    ASSERT_EQ(EventHelper::Instance().SetOnOff(kType, 0), 0u);
    colour.OnActiveConfig(true);
    EXPECT_TRUE(colour.DPSTToggle().IsWindowEnabled());
    EXPECT_TRUE(colour.DPSTToggle().IsOn()) << "and the user's setting came back";
}
