// The display colour page in the window against the real system-support
// service and the simulated panel on three machines, and the quick menu's
// colour tile on the same service.
#include "tests/service/ServiceUnderTest.h"
#include "tests/settings/SettingsWindowFixture.h"

#include "foundation/LocalizedString.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "ui/quickmenu/QuickTile.h"
#include "ui/settings/PopupBase.h"
#include "ui/settings/ViewDisplayColor.h"

#include <QTest>
#include <QWidget>

using namespace settingstest;

namespace {

// Index of the display colour view as passed to View().
constexpr int kPage = 17;

// Sends {"cmd":"panel"} to the simulator and reads the named member of the answer's "panel"
// object. JsonCpp's asInt gives 0 for a missing member. Besides "mode", the tests read "tone".
int PanelMode(testsupport::SimMachine& sim, const char* member = "mode")
{
    Json::Value request;
    request["cmd"] = "panel";
    const Json::Value answer = sim.Control(request);
    return answer["panel"][member].asInt();
}

std::wstring Stored(const std::wstring& section, const std::wstring& key)
{
    std::wstring value;
    SettingsDataBase::Get(section, key, value);
    return value;
}

// Category 4 fixture. BeforeOpen starts the service before calling Prepare, so a subclass's
// Prepare calls reach a running service.
class DisplayWindow : public WindowFixture {
protected:
    DisplayWindow() { startCategory = 4; }
    void BeforeOpen() override
    {
        ASSERT_TRUE(service.Start(root.Path()));
        Prepare();
    }
    virtual void Prepare() {}
    ViewDisplayColor& Colour() { return dynamic_cast<ViewDisplayColor&>(*View(kPage)); }
    // Chooses the drop-down item of mode as the list would.
    void Choose(int mode)
    {
        const auto& modes = Colour().ItemModes();
        const auto it = std::find(modes.begin(), modes.end(), mode);
        ASSERT_NE(it, modes.end()) << mode;
        // The iterator distance is the item index passed as the control's value.
        Colour().OnControlEvent(ViewDisplayColor::kIdMode, it - modes.begin());
        Pump();
    }

    testsupport::ServiceUnderTest service;
};

class DefaultDisplayWindow : public DisplayWindow {};

// Gaming profile. Prepare makes two SetValue calls on feature 11, in this order, after the service
// is up.
class GamingDisplayWindow : public DisplayWindow {
protected:
    GamingDisplayWindow() { profile = "gaming"; }
    void Prepare() override
    {
        EventHelper::Instance().SetValue(11, 5);
        EventHelper::Instance().SetValue(11, 12);
    }
};

class ClassicDisplayWindow : public DisplayWindow {
protected:
    ClassicDisplayWindow() { profile = "classic"; }
};

}  // namespace

TEST_F(DefaultDisplayWindow, ItemsFromTheModeMapAChoiceMovesThePanelAndAutomaticAsksOnce)
{
    ViewDisplayColor& view = Colour();
    ASSERT_TRUE(view.IsWindowVisible());
    EXPECT_EQ(view.Info().title, GetLocalizedString(L"PC_NORVANESETTINGS_COLOR_TITLE"));
    // The default machine offers all seven modes, so each item's index equals its mode number.
    EXPECT_EQ(view.ItemModes(), (std::vector<int> {0, 1, 2, 3, 4, 5, 6}));
    const std::vector<std::wstring> items = view.ModeDropDown().GetItems();
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(items[0], GetLocalizedString(L"PC_NORVANESETTINGS_MODE_AUTO"));
    EXPECT_EQ(items[5], GetLocalizedString(L"PC_NORVANESETTINGS_MODE_DISPLAY_NATURAL"));
    EXPECT_EQ(view.ModeDropDown().GetCurrentItem(), 2) << "standard, the default mode";
    EXPECT_TRUE(view.ModeDropDown().IsWindowEnabled());
    EXPECT_TRUE(view.HasDetail());

    Choose(5);
    EXPECT_EQ(PanelMode(sim), 5);
    EXPECT_EQ(Stored(L"ModuleDisplayColor", L"DisplayColor"), L"5");
    // Mode 5 and the other non-automatic modes open no popup.
    EXPECT_FALSE(view.AutoPopup().IsWindow()) << "only automatic asks";

    // Automatic: the popup with the blank-led key's text; ticked, it is not shown again.
    Choose(0);
    ASSERT_TRUE(view.AutoPopup().IsWindow() && view.AutoPopup().IsShown());
    EXPECT_EQ(view.AutoPopup().GetInfo().message, GetLocalizedString(L"PC_NORVANESETTINGS_POPUP_AUTOCOLOR"));
    // A text starting with "__" would be the unresolved key, so rfind at position 0 checks that
    // the text was found.
    EXPECT_EQ(view.AutoPopup().GetInfo().message.rfind(L"__", 0), std::wstring::npos) << "the text was found";
    EXPECT_EQ(PanelMode(sim), 2) << "automatic asks the panel for standard";
    // Clicking the first button at (10,10) ticks the popup. The tick is stored asynchronously and
    // the popup hides, so both are waited for.
    QTest::mouseClick(view.AutoPopup().FirstButton().GetSafeHwnd(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    ASSERT_TRUE(PumpUntil([&] { return Stored(L"ViewDisplayColor", L"DoNotShowPopup") == L"1"; }));
    ASSERT_TRUE(PumpUntil([&] { return !view.AutoPopup().IsShown(); }));
    // After the tick, choosing automatic again shows no popup.
    Choose(3);
    Choose(0);
    EXPECT_FALSE(view.AutoPopup().IsShown());

    // Anything but a tick is stored as "0".
    view.OnEvent(L"OnPopupClose", L"{\"Id\":\"12\",\"Data\":\"yes\"}");
    EXPECT_EQ(Stored(L"ViewDisplayColor", L"DoNotShowPopup"), L"0");
    view.OnEvent(L"OnPopupClose", L"{\"Id\":\"11\",\"Data\":\"1\"}");
    EXPECT_EQ(Stored(L"ViewDisplayColor", L"DoNotShowPopup"), L"0") << "another popup's answer";
}

TEST_F(DefaultDisplayWindow, SubPageToneAndPanelPowerSavingReachThePanel)
{
    ViewDisplayColor& view = Colour();
    // OnActiveConfig re-reads state into the controls. The second call shows that tone 4 and panel
    // power saving were kept.
    view.OnActiveConfig(true);
    EXPECT_EQ(view.ToneSlider().GetSelectedStep(), 2);
    EXPECT_FALSE(view.DPSTToggle().IsOn());
    EXPECT_TRUE(view.DPSTToggle().IsWindowEnabled()) << "no battery saving mode on this machine";
    view.OnControlEvent(ViewDisplayColor::kIdTone, 4);
    EXPECT_EQ(PanelMode(sim, "tone"), 4);
    EXPECT_EQ(Stored(L"ModuleDisplayColor", L"Colortone"), L"4");
    view.OnControlEvent(ViewDisplayColor::kIdDPST, 1);
    EXPECT_EQ(EventHelper::Instance().CustomData(11, L"GetDPST", L""), L"1");
    view.OnActiveConfig(true);
    EXPECT_TRUE(view.DPSTToggle().IsOn());
    EXPECT_EQ(view.ToneSlider().GetSelectedStep(), 4);
}

TEST_F(GamingDisplayWindow, GameModeDisablesTheChoiceAndShowsTheModeItReturnsTo)
{
    ViewDisplayColor& view = Colour();
    // With game mode on, automatic is absent, so index 4 is mode 5 (natural) in the list {1..6}.
    EXPECT_EQ(view.ItemModes(), (std::vector<int> {1, 2, 3, 4, 5, 6})) << "no engine, no automatic";
    EXPECT_TRUE(view.InGameMode());
    EXPECT_FALSE(view.ModeDropDown().IsWindowEnabled());
    EXPECT_FALSE(view.ToneSlider().IsWindowEnabled());
    EXPECT_EQ(view.ModeDropDown().GetCurrentItem(), 4) << "natural, the mode the game returns to";

    // The quick menu's tile leaves the game for the next ordinary mode after the one it returns to.
    QuickTile::ResetForTesting();
    // ResetForTesting clears the tile's state, so Make and Refresh start fresh.
    auto tile = QuickTile::Make(11);
    ASSERT_TRUE(tile.has_value());
    // Each Click moves to the next ordinary mode after the current one. From 5 it goes to 6. From
    // 6 it wraps to 1, skipping 0 because this machine has no engine.
    tile->Apply(QuickTile::Refresh(11, tile->kind));
    EXPECT_EQ(tile->value, 5);
    tile->Click();
    EXPECT_EQ(PanelMode(sim), 6);
    EXPECT_EQ(EventHelper::Instance().GetValue(11), 6);
    tile->Apply(QuickTile::Refresh(11, tile->kind));
    tile->Click();
    EXPECT_EQ(PanelMode(sim), 1) << "past automatic: no engine here";
}

TEST_F(ClassicDisplayWindow, TwoModesAndNoPanelPowerSaving)
{
    ViewDisplayColor& view = Colour();
    // Classic offers only modes 2 and 5, so Choose(5) uses index 1.
    EXPECT_EQ(view.ItemModes(), (std::vector<int> {2, 5}));
    EXPECT_FALSE(view.InGameMode());
    EXPECT_TRUE(view.HasDetail()) << "the tone";
    Choose(5);
    EXPECT_EQ(PanelMode(sim), 5);
    view.OnActiveConfig(true);
    EXPECT_EQ(EventHelper::Instance().CustomData(11, L"SupportDPST", L""), L"0");
}

TEST_F(GamingDisplayWindow, AStoredGameColourThatIsNoOrdinaryModeShowsStandard)
{
    // Any GameOffColor that is not an ordinary mode shows standard (2): here -5, then 12. An empty
    // value shows automatic (0).
    ASSERT_EQ(SettingsDataBase::Set(L"ModuleDisplayColor", L"GameOffColor", L"-5"), 0u);
    QuickTile::ResetForTesting();
    auto tile = QuickTile::Make(11);
    ASSERT_TRUE(tile.has_value());
    EXPECT_EQ(QuickTile::Refresh(11, tile->kind).value, 2);
    ASSERT_EQ(SettingsDataBase::Set(L"ModuleDisplayColor", L"GameOffColor", L"12"), 0u);
    EXPECT_EQ(QuickTile::Refresh(11, tile->kind).value, 2);
    // Missing, the tile shows automatic.
    ASSERT_EQ(SettingsDataBase::Set(L"ModuleDisplayColor", L"GameOffColor", L""), 0u);
    EXPECT_EQ(QuickTile::Refresh(11, tile->kind).value, 0);

    ASSERT_EQ(SettingsDataBase::Set(L"ModuleDisplayColor", L"GameOffColor", L"8"), 0u);
    ViewDisplayColor& view = Colour();
    // QueryActive returns a callable, which is invoked at once to refresh the view. With the
    // stored value 8, index 1 of the gaming list {1..6} is mode 2, standard.
    view.QueryActive()();
    EXPECT_TRUE(view.InGameMode());
    EXPECT_EQ(view.ModeDropDown().GetCurrentItem(), 1) << "standard";
}
