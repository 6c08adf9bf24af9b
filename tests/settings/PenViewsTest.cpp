// The pen views (category 7) in the window: the simulated firmware (the pen's
// garage), the simulated BlueZ with the pen on the test's own system bus, the
// real system-support service with the pen module, the companion it starts,
// and the gesture settings the views write in this process.
#include "tests/settings/SettingsWindowFixture.h"

#include "foundation/LocalizedString.h"
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "modules/framework/ModuleRegistry.h"
#include "platform/RemoteWindow.h"
#include "tests/service/ServiceUnderTest.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateSystemBus.h"
#include "ui/settings/ViewPenMotion.h"
#include "ui/settings/ViewPenMotionApps.h"
#include "ui/settings/ViewPenMotionSettings.h"

#include <csignal>
#include <filesystem>
#include <memory>
#include <set>
#include <unistd.h>

using namespace settingstest;

namespace {

constexpr int kPenType = 28;
const wchar_t* const kCompanionClass = L"NorvanePenMotion";
const wchar_t* const kCompanionTitle = L"{17D9D29F-8F49-4A03-9C77-70F8DC10010F}";

std::wstring Setting(const std::wstring& section, const std::wstring& key)
{
    std::wstring value;
    SettingsDataBase::Get(section, key, value);
    return value;
}

class PenWindow : public WindowFixture {
protected:
    PenWindow() { startCategory = 7; }

    void BeforeOpen() override
    {
        std::filesystem::create_directories(root.Resolve("/run"));
        bus = std::make_unique<testsupport::PrivateSystemBus>(root.Resolve("/run/dbus"));
        ASSERT_TRUE(bus->Ready());
        ASSERT_TRUE(bluez.Start(testsupport::TestMachineRoot::BinDir() + "/NorvaneBluezSim", {}, {}, root.Path()));
        ASSERT_TRUE(PumpUntil([] { return testsupport::SimMachine::Cli({"bt", "show"}) == 0; }, 10000));
        // A privileged service starts the companion for the console user only: that is us.
        testsupport::WriteFileBytes(root.Resolve("/run/systemd/sessions/c1"),
                                    "UID=" + std::to_string(geteuid()) + "\nSTATE=active\nCLASS=user\n");
        testsupport::WriteFileBytes(root.Resolve("/run/systemd/seats/seat0"), "ACTIVE=c1\n");
        ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Debug", L"1"), 0u);
        ASSERT_TRUE(service.Start(root.Path()));
        // On where supported: the companion connects the pen, Bluetooth mirrored on.
        ASSERT_TRUE(service.WaitForLog("ModulePenMotion::OnConnect:CONNECTION_CONNECTED", 1, std::chrono::seconds(20)))
            << service.Log();
    }

    void TearDown() override
    {
        WindowFixture::TearDown();
        service.Stop();
        // The service's stop closes its companion.
        EXPECT_TRUE(PumpUntil([] { return !platform::RemoteWindow::Find(kCompanionClass, kCompanionTitle); }, 10000));
        bluez.Kill(SIGTERM);
        int code = 0;
        bluez.WaitFor(10000, code);
    }

    ViewPenMotion& Pen() { return dynamic_cast<ViewPenMotion&>(*View(26)); }
    ViewPenMotionSettings& Gestures() { return dynamic_cast<ViewPenMotionSettings&>(*View(27)); }
    ViewPenMotionApps& Apps() { return dynamic_cast<ViewPenMotionApps&>(*View(28)); }

    // The page's state after the service refreshed the window.
    bool WaitForState(ViewPenMotion::PenState state)
    {
        return PumpUntil([&] { return Pen().State() == state && !dlg->Content().IsActivating(); }, 10000);
    }

    std::unique_ptr<testsupport::PrivateSystemBus> bus;
    testsupport::ChildProcess bluez;
    testsupport::ServiceUnderTest service;
};

}  // namespace

TEST_F(PenWindow, ThePenPageShowsTheConnectedPenAndItsSwitchTurnsTheGesturePagesOff)
{
    ViewPenMotion& pen = Pen();
    ASSERT_TRUE(pen.IsWindowVisible());
    ASSERT_TRUE(Gestures().IsWindowVisible());
    ASSERT_TRUE(Apps().IsWindowVisible());
    ASSERT_TRUE(WaitForState(ViewPenMotion::PenState::Connected)) << service.Log();
    EXPECT_TRUE(pen.MainSwitch().IsOn());
    EXPECT_EQ(pen.Battery(), 80);
    EXPECT_EQ(ViewPenMotion::StateText(pen.State(), pen.Battery()), L"The pen is connected. Battery: 80 %");
    EXPECT_TRUE(Gestures().Usable());
    EXPECT_TRUE(Gestures().IsWindowEnabled());
    EXPECT_TRUE(Apps().Usable());

    // Off: the pen is let go, and the gesture pages take no input.
    pen.OnMainSwitch(false);
    EXPECT_FALSE(pen.MainSwitch().IsOn());
    EXPECT_EQ(pen.State(), ViewPenMotion::PenState::Disconnected);
    EXPECT_EQ(EventHelper::Instance().GetOnOff(kPenType), false);
    ASSERT_TRUE(PumpUntil([&] { return !Gestures().Usable() && !Apps().Usable(); }, 10000));
    EXPECT_FALSE(Gestures().IsWindowEnabled());
    EXPECT_FALSE(Apps().IsWindowEnabled());
    dlg->Render();

    // On again: connecting, then connected, and the gesture pages are back.
    pen.OnMainSwitch(true);
    EXPECT_TRUE(pen.MainSwitch().IsOn());
    ASSERT_TRUE(WaitForState(ViewPenMotion::PenState::Connected)) << service.Log();
    ASSERT_TRUE(PumpUntil([&] { return Gestures().Usable() && Apps().Usable(); }, 10000));

    // Bluetooth off: the gesture pages cannot be used although the pen remote stays on.
    ASSERT_EQ(testsupport::SimMachine::Cli({"set", "bluetooth", "off"}), 0);
    ASSERT_TRUE(service.WaitForLog("BluetoothPanelMirror::Update - State=0")) << service.Log();
    EventHelper::Instance().RefreshClient();
    ASSERT_TRUE(PumpUntil([&] { return !Gestures().Usable() && !Apps().Usable(); }, 10000));
}

TEST_F(PenWindow, AResetWantsThePenInItsGarageAndSaysWhichWayItWent)
{
    ViewPenMotion& pen = Pen();
    ASSERT_TRUE(WaitForState(ViewPenMotion::PenState::Connected)) << service.Log();

    // Out of the garage: refused, and the notice asks for the pen.
    ASSERT_EQ(testsupport::SimMachine::Cli({"pen", "out"}), 0);
    pen.OnControlEvent(ViewPenMotion::kIdReset, 0);
    ASSERT_TRUE(PumpUntil([&] { return pen.ResetPopup().IsShown(); }));
    EXPECT_EQ(pen.ResetPopup().GetInfo().message, GetLocalizedString(L" PC_NORVANESETTINGS_PENMOTION_POPUP_NOTCONNECTED"));
    EXPECT_EQ(pen.ResetPopup().GetInfo().okText, GetLocalizedString(L"PC_NORVANESETTINGS_COMMON_BTN_OK"));
    pen.ResetPopup().PressEscape();
    ASSERT_TRUE(PumpUntil([&] { return !pen.ResetPopup().IsShown(); }));

    // In the garage: the reset goes ahead and the pen pairs again.
    ASSERT_EQ(testsupport::SimMachine::Cli({"pen", "in"}), 0);
    pen.OnControlEvent(ViewPenMotion::kIdReset, 0);
    ASSERT_TRUE(PumpUntil([&] { return pen.ResetPopup().IsShown(); }));
    EXPECT_EQ(pen.ResetPopup().GetInfo().message, GetLocalizedString(L" PC_NORVANESETTINGS_PENMOTION_POPUP_CONNECTED"));
    pen.ResetPopup().PressEscape();
    ASSERT_TRUE(service.WaitForLog("ModulePenMotion::OnConnect:CONNECTION_CONNECTED", 2)) << service.Log();
    ASSERT_TRUE(WaitForState(ViewPenMotion::PenState::Connected));
}

TEST_F(PenWindow, TheBatterySubPageClosesItselfWhenThePenIsNoLongerConnected)
{
    ViewPenMotion& pen = Pen();
    ASSERT_TRUE(WaitForState(ViewPenMotion::PenState::Connected)) << service.Log();
    dlg->Render();
    pen.OnDetailLink();
    Pump();
    ASSERT_TRUE(pen.IsSubPageActive());
    dlg->Render();

    // The pen remote switched off elsewhere (norvanectl): the service refreshes the window.
    ASSERT_EQ(EventHelper::Instance().SetOnOff(kPenType, 0), 0u);
    ASSERT_TRUE(PumpUntil([&] { return !pen.IsSubPageActive(); }, 10000));
    EXPECT_TRUE(Gestures().IsWindowVisible());
    EXPECT_EQ(pen.State(), ViewPenMotion::PenState::Disconnected);
}

TEST_F(PenWindow, TheGesturePagesShowAndStoreEachGesturesActionPerApplication)
{
    ViewPenMotionSettings& gestures = Gestures();
    ViewPenMotionApps& apps = Apps();
    ASSERT_TRUE(PumpUntil([&] { return gestures.Usable() && apps.Usable(); }, 10000));

    // The default table: a click is play / pause, a stroke up is volume up, clockwise is up.
    EXPECT_EQ(gestures.Rows().DropDown(0).GetCurrentText(), GetLocalizedString(L"PC_NORVANESETTINGS_BTSTYLO_PLAYPAUSE"));
    EXPECT_EQ(gestures.Rows().DropDown(2).GetCurrentText(), GetLocalizedString(L"PC_NORVANESETTINGS_BTSTYLO_VOLUMEUP"));
    EXPECT_EQ(gestures.Rows().DropDown(6).GetCurrentText(), GetLocalizedString(L"PC_NORVANESETTINGS_BTSTYLO_UP"));
    // A double click becomes Esc (the twelfth item, code 7).
    gestures.OnControlEvent(ViewPenMotionSettings::kIdFirstGesture + 1, 11);
    EXPECT_EQ(Setting(L"PenMotion_GLOBAL", L"GESTURE_DCLICK"), L"7");

    // Four applications outside Korea, each on by default.
    ASSERT_EQ(apps.Apps().size(), 4u);
    EXPECT_EQ(ViewPenMotionApps::AppsFor(L"0412").size(), 5u);
    EXPECT_EQ(std::wstring(ViewPenMotionApps::AppsFor(L"0412").back().key), L"MILLIE");
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(apps.AppSwitch(i).IsOn()) << i;
    }
    // The presentation's own settings off, and on again.
    apps.OnControlEvent(ViewPenMotionApps::kIdFirstSwitch, 0);
    EXPECT_EQ(Setting(L"PenMotion_POWERPOINT", L"UseApp"), L"0");
    apps.OnControlEvent(ViewPenMotionApps::kIdFirstSwitch, 1);
    EXPECT_EQ(Setting(L"PenMotion_POWERPOINT", L"UseApp"), L"1");

    // The presentation's sub-page: a stroke right is "next" (4), then "right" (22).
    dlg->Render();
    apps.OnControlEvent(ViewPenMotionApps::kIdFirstLink, 0);
    Pump();
    ASSERT_TRUE(apps.IsSubPageActive());
    EXPECT_EQ(apps.OpenApp(), 0);
    EXPECT_EQ(apps.GetInfo().subTitle, GetLocalizedString(L"PC_NORVANESETTINGS_BTSTYLO_APP_POWERPOINT"));
    EXPECT_EQ(apps.Rows().DropDown(5).GetCurrentText(), GetLocalizedString(L"PC_NORVANESETTINGS_BTSTYLO_NEXT"));
    // No action shows as "not set" in the per-application list.
    EXPECT_EQ(apps.Rows().DropDown(2).GetCurrentText(), GetLocalizedString(L"PC_NORVANESETTINGS_BTSTYLO_NOTCONFIG"));
    apps.OnControlEvent(ViewPenMotionApps::kIdFirstGesture + 5, apps.Rows().IndexOf(22));
    EXPECT_EQ(Setting(L"PenMotion_POWERPOINT", L"GESTURE_RIGHT"), L"22");
    dlg->Render();

    // A code the list does not offer (mute is global only) shows an empty box.
    std::wstring mute = L"{\"App\":\"POWERPOINT\",\"Gesture\":\"GESTURE_UP\",\"Action\":\"26\"}";
    ASSERT_TRUE(GetModule(kPenType)->CustomData(L"SetGestureAction", mute));
    apps.ActiveConfig(true);
    EXPECT_EQ(apps.Rows().DropDown(2).GetCurrentItem(), -1);
}

TEST(PenGestureRowsTest, TheListsOfferEveryCodeOnceAndOnlyTheirOwn)
{
    // Every label of both lists stands for a code of the action table, and no two for the same code.
    ViewPenMotionSettings settings;
    ViewPenMotionApps apps;
    for (PenGestureRows* rows : {&settings.Rows(), &apps.Rows()}) {
        std::set<int> codes;
        for (int i = 0;; ++i) {
            const int code = rows->CodeAt(i);
            if (code < 0) {
                EXPECT_GE(i, 14);
                break;
            }
            EXPECT_TRUE(codes.insert(code).second) << code;
            EXPECT_EQ(rows->IndexOf(code), i);
        }
    }
    EXPECT_EQ(settings.Rows().IndexOf(4), -1) << "next is per application only";
    EXPECT_EQ(apps.Rows().IndexOf(26), -1) << "mute is global only";
    EXPECT_EQ(apps.Rows().IndexOf(0), 2) << "no action is 'not set' there";
}

TEST(PenStateTest, TheStateLineFollowsConnectionAndBattery)
{
    using State = ViewPenMotion::PenState;
    const struct {
        int connection;
        int battery;
        State state;
    } cases[] = {
        {0, 80, State::Disconnected}, {-1, -1, State::Disconnected}, {2, 80, State::Connecting},
        {1, 80, State::Connected},    {1, 30, State::Connected},     {1, 29, State::LowBattery},
        {1, 0, State::LowBattery},    {1, -1, State::NoBattery},     {1, 101, State::NoBattery},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ViewPenMotion::StateOf(c.connection, c.battery), c.state) << c.connection << " " << c.battery;
    }
}
