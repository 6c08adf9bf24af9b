// The picture-mode pages of the Display category (LACE in the window's own
// process, AMOLED photo, outdoor mode and flicker free through the real
// system-support service) and their quick-menu tiles, on the simulated machine.
#include "tests/service/ServiceUnderTest.h"
#include "tests/settings/SettingsWindowFixture.h"

#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "platform/Backlight.h"
#include "ui/quickmenu/QuickTile.h"
#include "ui/settings/ViewOnOff.h"

#include <QTest>
#include <QWidget>

using namespace settingstest;

namespace {

// Page indices given to View(); every test here names the four pages through these constants.
constexpr int kPageLace = 18;
constexpr int kPageAmoled = 21;
constexpr int kPageOutdoor = 22;
constexpr int kPageFlickerFree = 23;

// The string starts empty, so a key that Get leaves unfilled reads back as empty and fails the
// comparisons with "1" or "60".
std::wstring Stored(const std::wstring& section, const std::wstring& key)
{
    std::wstring value;
    SettingsDataBase::Get(section, key, value);
    return value;
}

// Starts at -1, so if GetPercent leaves it unset, the checks against 50, 60 and 100 fail.
int Brightness()
{
    int percent = -1;
    platform::Backlight::GetPercent(percent);
    return percent;
}

void Click(Wts::WtsBase& control)
{
    QWidget* widget = control.GetSafeHwnd();
    // Aims at the centre of the hit rectangle, or at the client rectangle's centre when the
    // control has none.
    const QPoint at = control.GetHitRect().isNull() ? control.GetClientRect().center() : control.GetHitRect().center();
    QTest::mouseMove(widget, at);
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, at);
    // Runs queued events so the click's handlers have run before the test reads state.
    WindowFixture::Pump();
}

class PictureWindow : public WindowFixture {
protected:
    PictureWindow() { startCategory = 4; }
    void BeforeOpen() override
    {
        // Brightness is fixed at 50 before the service starts, so the 60 and 100 expected later,
        // and the 50 restored after the tile test, start from a known value.
        ASSERT_TRUE(sim.Set("brightnessPercent", 50));
        ASSERT_TRUE(service.Start(root.Path()));
    }
    ViewOnOff& Page(int page)
    {
        ViewOnOff* view = dynamic_cast<ViewOnOff*>(View(page));
        EXPECT_NE(view, nullptr) << page;
        return *view;
    }
    // The page's toggle shows on (the read-back of the switch may come after the click's event).
    bool Shows(int page, bool on)
    {
        return PumpUntil([&] { return Page(page).MainSwitch().IsOn() == on; });
    }
    Json::Value Enhancement() { return sim.State()["features"]["enhancedBrightness"]; }

    testsupport::ServiceUnderTest service;
};

class BarePictureWindow : public PictureWindow {
protected:
    // The classic profile, on which the test below expects none of the four pages and none of
    // their tiles.
    BarePictureWindow() { profile = "classic"; }
};

}  // namespace

TEST_F(PictureWindow, TheFourTogglesSwitchTheSimulatedMachine)
{
    for (int page : {kPageLace, kPageAmoled, kPageOutdoor, kPageFlickerFree}) {
        ViewOnOff& view = Page(page);
        ASSERT_TRUE(view.IsWindow()) << page;
        EXPECT_FALSE(view.MainSwitch().IsOn()) << page;
    }
    EXPECT_EQ(Page(kPageOutdoor).GetInfo().title, L"Outdoor mode");

    Click(Page(kPageLace).MainSwitch());
    EXPECT_TRUE(Shows(kPageLace, true));
    EXPECT_EQ(Stored(L"ModuleDisplayLace", L"OnOff"), L"1");
    EXPECT_EQ(Enhancement()["setting"].asInt(), 1);
    // LACE on gives setting 1 and raises brightness from 50 to 60.
    EXPECT_EQ(Brightness(), 60);

    Click(Page(kPageAmoled).MainSwitch());
    EXPECT_TRUE(Shows(kPageAmoled, true));
    EXPECT_EQ(Stored(L"ModuleAmoledPhoto", L"AmoledPhoto"), L"1");

    Click(Page(kPageOutdoor).MainSwitch());
    EXPECT_TRUE(Shows(kPageOutdoor, true));
    EXPECT_EQ(Enhancement()["setting"].asInt(), 2);
    EXPECT_EQ(Brightness(), 100);
    // Outdoor on gives setting 2 and brightness 100, with the previous 60 stored under BRAC;
    // switching outdoor off restores 60 below.
    EXPECT_EQ(Stored(L"ModuleOutdoorModePlus", L"BRAC"), L"60");

    Click(Page(kPageFlickerFree).MainSwitch());
    // lowValue is checked both before and after the toggle shows on, so it stays 0 throughout.
    EXPECT_EQ(Enhancement()["lowValue"].asInt(), 0);
    EXPECT_TRUE(Shows(kPageFlickerFree, true));
    EXPECT_EQ(Enhancement()["lowValue"].asInt(), 0);

    // Outdoor off puts the brightness back and video HDR returns for LACE.
    Click(Page(kPageOutdoor).MainSwitch());
    EXPECT_TRUE(Shows(kPageOutdoor, false));
    EXPECT_EQ(Brightness(), 60);
    EXPECT_EQ(Enhancement()["setting"].asInt(), 1);
}

TEST_F(PictureWindow, TheThreeTilesSwitchTheirModulesThroughTheService)
{
    struct Case {
        int type;
        const wchar_t* title;
        std::function<bool()> on;
    };
    const Case cases[] = {
        {9, L"Photo colours", [] { return Stored(L"ModuleAmoledPhoto", L"AmoledPhoto") == L"1"; }},
        {27, L"Outdoor mode", [this] { return Enhancement()["setting"].asInt() == 2 && Brightness() == 100; }},
        {29, L"Video HDR", [] { return Stored(L"ModuleDisplayLace", L"OnOff") == L"1"; }},
    };
    // The tile list as text; each expected type must appear in it as a quoted number.
    const std::wstring tiles = EventHelper::Instance().CustomData(12, L"All", L"");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_NE(tiles.find(L"\"" + std::to_wstring(c.type) + L"\""), std::wstring::npos) << tiles;
        auto tile = QuickTile::Make(c.type);
        ASSERT_TRUE(tile.has_value());
        EXPECT_EQ(tile->title, c.title);
        // Refresh reads the module state into the tile, so value is 0 before the click and 1 after
        // it.
        tile->Apply(QuickTile::Refresh(c.type, tile->kind));
        EXPECT_EQ(tile->value, 0);
        tile->Click();
        EXPECT_TRUE(c.on());
        tile->Apply(QuickTile::Refresh(c.type, tile->kind));
        EXPECT_EQ(tile->value, 1);
        tile->Click();
        EXPECT_FALSE(c.on());
    }
    // Each tile went on and then off, so the outdoor tile's brightness change is undone back to
    // 50.
    EXPECT_EQ(Brightness(), 50);
}

TEST_F(BarePictureWindow, WithoutTheColourEngineNoPageAndNoTile)
{
    for (int page : {kPageLace, kPageAmoled, kPageOutdoor, kPageFlickerFree}) {
        // A page counts as present only when it exists, is a window and is supported; if any one
        // of these is missing, the check passes.
        EXPECT_FALSE(View(page) != nullptr && View(page)->IsWindow() && View(page)->IsSupported()) << page;
    }
    const std::wstring tiles = EventHelper::Instance().CustomData(12, L"All", L"");
    for (const wchar_t* type : {L"\"9\"", L"\"27\"", L"\"29\""}) {
        EXPECT_EQ(tiles.find(type), std::wstring::npos) << tiles;
    }
}
