// The keyboard backlight view (Input) and the wireless charge lending view
// (Power) in the window against the real system-support service on the
// default machine, which has the keyboard light (with an ambient-light
// sensor) and the charging pad.
#include "tests/service/ServiceUnderTest.h"
#include "tests/settings/SettingsWindowFixture.h"

#include "foundation/LocalizedString.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "ui/settings/ViewKeyboardBacklight.h"
#include "ui/settings/ViewWirelessChargeLend.h"

#include <string>

using namespace settingstest;

namespace {

constexpr const wchar_t* kSection = L"ModuleKeyboardBacklightLevel";

std::wstring Stored(const wchar_t* key)
{
    std::wstring value;
    SettingsDataBase::Get(kSection, key, value);
    return value;
}

class InputWindow : public WindowFixture {
protected:
    InputWindow() { startCategory = 6; }
    void BeforeOpen() override
    {
        Prepare();
        ASSERT_TRUE(service.Start(root.Path()));
    }
    virtual void Prepare() {}

    ViewKeyboardBacklight& Keyboard() { return dynamic_cast<ViewKeyboardBacklight&>(*View(25)); }

    testsupport::ServiceUnderTest service;
};

// Settings stored by an older version: a level and a time-out outside their ranges.
class InputWindowWithStrangeSettings : public InputWindow {
protected:
    void Prepare() override
    {
        SettingsDataBase::Set(kSection, L"SetValue", L"1");
        SettingsDataBase::Set(kSection, L"IdleTime", L"9");
        SettingsDataBase::Set(kSection, L"IdleOnOff", L"0");
    }
};

// The Power category with the machine on battery at a given level.
class ChargeLendWindow : public WindowFixture {
protected:
    ChargeLendWindow() { startCategory = 2; }
    void BeforeOpen() override
    {
        ASSERT_TRUE(sim.Set("batteryPercent", 25));
        ASSERT_TRUE(sim.Set("ac", false));
        ASSERT_TRUE(service.Start(root.Path()));
    }

    ViewWirelessChargeLend& Lending() { return dynamic_cast<ViewWirelessChargeLend&>(*View(7)); }

    testsupport::ServiceUnderTest service;
};

}  // namespace

TEST_F(InputWindow, LevelAndTimeOutReachTheServiceAndIdleOffGatesTheDropDown)
{
    ViewKeyboardBacklight& view = Keyboard();
    ASSERT_TRUE(view.IsWindowVisible());
    // A fresh machine: level 3, idle-off on, one minute; with the sensor the description has two paragraphs.
    EXPECT_EQ(view.LevelSlider().GetSelectedStep(), 3);
    EXPECT_TRUE(view.MainSwitch().IsOn());
    EXPECT_TRUE(view.TimeoutDropDown().IsWindowEnabled());
    EXPECT_EQ(view.TimeoutDropDown().GetCurrentItem(), 1);
    EXPECT_TRUE(view.AmbientLightSupported());
    EXPECT_EQ(view.Description(), GetLocalizedString(L"PC_NORVANESETTINGS_KBDBACKLIGHT_DESC_ALS") + L"\r\n\r\n" +
                                      GetLocalizedString(L"PC_NORVANESETTINGS_KBDBACKLIGHT_TITLE_LEVEL"));

    // The slider's step and the drop-down's item, as the controls report them.
    view.OnControlEvent(ViewKeyboardBacklight::kIdLevel, 1);
    EXPECT_EQ(EventHelper::Instance().GetValue(5), 1);
    EXPECT_EQ(sim.State()["features"]["keyboardBacklight"]["level"].asInt(), 1);
    view.OnControlEvent(ViewKeyboardBacklight::kIdTimeout, 3);
    EXPECT_EQ(Stored(L"IdleTime"), L"3");

    // Idle-off off: the drop-down cannot be used.
    view.MainSwitch().SetOn(false);
    view.OnMainSwitch(false);
    EXPECT_EQ(Stored(L"IdleOnOff"), L"0");
    EXPECT_FALSE(view.IdleOff());
    EXPECT_FALSE(view.TimeoutDropDown().IsWindowEnabled());
    view.OnMainSwitch(true);
    EXPECT_TRUE(view.TimeoutDropDown().IsWindowEnabled());
    EXPECT_EQ(Stored(L"IdleOnOff"), L"1");
}

TEST_F(InputWindowWithStrangeSettings, ATimeOutOutsideTheListSelectsNoItem)
{
    ViewKeyboardBacklight& view = Keyboard();
    ASSERT_TRUE(view.IsWindowVisible());
    EXPECT_EQ(view.LevelSlider().GetSelectedStep(), 1);
    EXPECT_EQ(view.TimeoutDropDown().GetCurrentItem(), -1);
    EXPECT_FALSE(view.MainSwitch().IsOn());
    EXPECT_FALSE(view.TimeoutDropDown().IsWindowEnabled());
}

TEST_F(ChargeLendWindow, LowBatteryDisablesTheSwitchWithItsNoteAndEnoughBatteryFollowsThePad)
{
    ViewWirelessChargeLend& view = Lending();
    ASSERT_TRUE(view.IsWindowVisible());
    // 25 % on battery: disabled, off, the note says why.
    EXPECT_FALSE(view.IsToggleEnabled());
    EXPECT_FALSE(view.MainSwitch().IsOn());
    EXPECT_EQ(view.Note(), GetLocalizedString(L"PC_NORVANESETTINGS_WCL_DESC_DISABLED"));

    // 31 %: usable, and it shows what the pad does.
    // The window reads its pages again when the service sees the power source change.
    ASSERT_TRUE(sim.Set("batteryPercent", 31));
    const int unplugged = testsupport::ServiceUnderTest::Count(service.Log(), "OnACDCChange=0");
    ASSERT_TRUE(sim.Set("ac", true));
    ASSERT_TRUE(service.WaitForLog("OnACDCChange=1"));
    ASSERT_TRUE(sim.Set("ac", false));
    ASSERT_TRUE(service.WaitForLog("OnACDCChange=0", unplugged + 1));
    ASSERT_TRUE(PumpUntil([&] { return view.IsToggleEnabled(); }, 10000));
    EXPECT_FALSE(view.MainSwitch().IsOn());
    view.MainSwitch().SetOn(true);
    view.OnMainSwitch(true);
    EXPECT_EQ(EventHelper::Instance().GetValue(26), 1) << "on, waiting for a device";
    EXPECT_TRUE(sim.State()["features"]["chargeLend"]["on"].asBool());
    EXPECT_TRUE(view.MainSwitch().IsOn());
}
