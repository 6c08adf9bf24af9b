// The views of the features the system-support service serves in the
// Convenience and Power categories (silent mode, performance mode, maximum
// performance), in the window against a stand-in service and the simulated
// machine's power source, and against the real service on the machine
// profiles that have the features.
#include "tests/framework/LogCapture.h"
#include "tests/quickmenu/FakeSystemSupportService.h"
#include "tests/service/ServiceUnderTest.h"
#include "tests/settings/SettingsWindowFixture.h"

#include "foundation/LocalizedString.h"
#include "foundation/UiFontSizes.h"
#include "messaging/EventHelper.h"
#include "ui/settings/ViewPerformanceMode.h"
#include "ui/settings/ViewPowerSourceRule.h"
#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QTest>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

using namespace settingstest;
using testsupport::LogCapture;

namespace {

constexpr std::chrono::seconds kWait{5};

// A rectangle of a window's client area in the settings window's frame.
QRect InFrame(const DlgNorvaneSettings& dlg, const Wts::WtsWindow& window, const QRect& client)
{
    return QRect(window.GetSafeHwnd()->mapTo(dlg.GetSafeHwnd(), client.topLeft()), client.size());
}

// The darkest grey in rect (255 when it is all white).
int Darkest(const QImage& image, const QRect& rect)
{
    int darkest = 255;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            darkest = std::min(darkest, qGray(image.pixel(x, y)));
        }
    }
    return darkest;
}

// A completed left click in the middle of a control's hit rectangle.
void Click(Wts::WtsBase& control)
{
    QWidget* widget = control.GetSafeHwnd();
    const QPoint at = control.GetHitRect().isNull() ? control.GetClientRect().center() : control.GetHitRect().center();
    QTest::mouseMove(widget, at);
    QTest::mousePress(widget, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(widget, Qt::LeftButton, Qt::NoModifier, at);
    WindowFixture::Pump();
}

std::vector<int> ShownPages(DlgNorvaneSettings& dlg)
{
    std::vector<int> pages;
    for (ViewBase* view : dlg.Content().ShownViews()) {
        pages.push_back(view->GetInfo().page);
    }
    return pages;
}

// The settings window with a stand-in system-support service that supports
// silent mode, performance mode and maximum performance.
class ServiceViewsWindow : public WindowFixture {
protected:
    void BeforeOpen() override
    {
        ASSERT_TRUE(service.IsListening());
        for (const wchar_t* module : {L"SilentMode", L"PerformanceMode", L"MaxPerformance"}) {
            service.SetSupported(module, true);
        }
        Prepare();
    }
    virtual void Prepare() {}

    // What the service does after a change and when the power source changes.
    void RefreshFromService()
    {
        EventHelper::Instance().RefreshClient();
        WaitActivated();
    }

    ViewPerformanceMode& Modes() { return dynamic_cast<ViewPerformanceMode&>(*View(6)); }

    testsupport::FakeSystemSupportService service;
};

class ConvenienceWindow : public ServiceViewsWindow {
protected:
    void Prepare() override
    {
        service.SetValue(L"SilentMode", 1);
        service.SetValue(L"PerformanceMode", 1);
    }
};

}  // namespace

TEST_F(ConvenienceWindow, ServiceFeaturesTakeTheirPagesAndSilentModeSwitchesThroughTheService)
{
    EXPECT_EQ(ShownPages(*dlg), (std::vector<int>{2, 3, 4, 6}));
    ViewBase* silent = View(3);
    EXPECT_EQ(silent->Info().title, GetLocalizedString(L"PC_NORVANESETTINGS_SILENT_TITLE"));
    EXPECT_EQ(silent->Info().description, GetLocalizedString(L"PC_NORVANESETTINGS_SILENT_DESC"));
    EXPECT_TRUE(silent->MainSwitch().IsOn()) << "the module answers 1";
    EXPECT_FALSE(Modes().MainSwitch().IsWindowVisible()) << "performance mode has no header switch";

    Click(silent->MainSwitch());
    EXPECT_FALSE(silent->MainSwitch().IsOn());
    EXPECT_EQ(service.RequestsOf(L"SilentMode:SetOnOff"), (std::vector<std::wstring>{L"SilentMode:SetOnOff::0"}));
    EXPECT_EQ(service.Value(L"SilentMode"), 0);

    dlg->MenuSelected(2);
    WaitActivated();
    EXPECT_EQ(ShownPages(*dlg), (std::vector<int>{8, 9}));
}

TEST_F(ConvenienceWindow, RadioOfTheModeReadIsSelectedAndAModeOutsideTheThreeSelectsNone)
{
    struct Case {
        int stored;
        int selected;
    };
    // Each case differs from the one before, so the window has read it when the selection changes.
    for (const Case c : {Case{2, 2}, Case{0, 0}, Case{3, -1}, Case{1, 1}}) {
        SCOPED_TRACE("stored " + std::to_string(c.stored));
        service.SetValue(L"PerformanceMode", c.stored);
        RefreshFromService();
        ASSERT_TRUE(PumpUntil([&] { return Modes().SelectedMode() == c.selected; }));
        dlg->Render();
        const QImage frame = Frame();
        for (int mode = 0; mode < ViewPerformanceMode::kModeCount; ++mode) {
            Wts::WtsRadio& radio = Modes().Radio(mode);
            EXPECT_EQ(radio.IsSelected(), mode == c.selected) << "mode " << mode;
            // The dot in the middle of the 18-pixel circle, 2 pixels in from the radio's left.
            const QRect box = InFrame(*dlg, radio, radio.GetClientRect());
            const QPoint dot(box.left() + 2 + 9, box.top() + box.height() / 2);
            EXPECT_EQ(qGray(frame.pixel(dot)) < 60, mode == c.selected) << "mode " << mode;
        }
    }
}

TEST_F(ConvenienceWindow, RadiosAreTabStopsAndSpaceSetsTheirMode)
{
    Wts::FocusManager& focus = Wts::FocusManager::Instance();
    ASSERT_EQ(focus.GetCurrent(), &dlg->Menu());
    // Backwards from the menu: the last page's radios, last first, then its view.
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focus.GetCurrent(), &Modes().Radio(2));
    Key(Qt::Key_Space);
    EXPECT_EQ(Modes().SelectedMode(), 2);
    EXPECT_EQ(service.Value(L"PerformanceMode"), 2);
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focus.GetCurrent(), &Modes().Radio(0));
    EXPECT_TRUE(Modes().Radio(0).HasFocus());
    Key(Qt::Key_Space);
    EXPECT_EQ(Modes().SelectedMode(), 0);
    EXPECT_EQ(service.RequestsOf(L"PerformanceMode:SetValue"),
              (std::vector<std::wstring>{L"PerformanceMode:SetValue::2", L"PerformanceMode:SetValue::0"}));
    EXPECT_EQ(service.Value(L"PerformanceMode"), 0);
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focus.GetCurrent(), View(6)) << "no hidden switch between the view and its radios";
    EXPECT_TRUE(dlg->NoticeQueue().empty());
}

TEST_F(ConvenienceWindow, ModeThatDidNotTakeShowsTheModeReadAndTheNotice)
{
    ASSERT_EQ(Modes().SelectedMode(), 1);
    service.SetRefusing(L"PerformanceMode", true);
    LogCapture log;
    Click(Modes().Radio(2));
    EXPECT_EQ(service.RequestsOf(L"PerformanceMode:SetValue"), (std::vector<std::wstring>{L"PerformanceMode:SetValue::2"}));
    EXPECT_EQ(Modes().SelectedMode(), 1);
    EXPECT_FALSE(Modes().Radio(2).IsSelected());
    ASSERT_TRUE(PumpUntil([this] { return !dlg->NoticeQueue().empty(); }));
    EXPECT_EQ(dlg->NoticeQueue().front(), GetLocalizedString(L"PC_NORVANESETTINGS_NOTICE_CHANGE_FAILED"));
    const auto lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::wstring& line) {
        return line.find(L"ViewPerformanceMode::Choose 2 did not take, reads 1") != std::wstring::npos;
    }));

    // Taken again once the module accepts it.
    service.SetRefusing(L"PerformanceMode", false);
    Click(Modes().Radio(2));
    EXPECT_EQ(Modes().SelectedMode(), 2);
    EXPECT_EQ(service.Value(L"PerformanceMode"), 2);
}

namespace {

// The Power category on battery, maximum performance on.
class PowerCategoryWindow : public ServiceViewsWindow {
protected:
    void Prepare() override
    {
        startCategory = 2;
        service.SetValue(L"MaxPerformance", 1);
        ASSERT_TRUE(sim.Set("ac", false));
    }

    struct Layout {
        QRect block;
        QRect toggle;
    };
    Layout Measure()
    {
        dlg->Render();
        ViewBase& view = *View(9);
        return {InFrame(*dlg, view, view.GetClientRect()), InFrame(*dlg, view.MainSwitch(), view.MainSwitch().GetClientRect())};
    }
    ViewPowerSourceRule& MaxPerformance() { return dynamic_cast<ViewPowerSourceRule&>(*View(9)); }
};

}  // namespace

TEST_F(PowerCategoryWindow, SwitchIsUsableOnlyOnMainsPowerAndTheNoteSaysSoOnBattery)
{
    ViewPowerSourceRule& view = MaxPerformance();
    Wts::WtsSlideButton& toggle = view.MainSwitch();
    EXPECT_EQ(view.Info().description, GetLocalizedString(L"PC_NORVANESETTINGS_MAXPERFORMANCE_DESC") + L"\r\n" +
                                           GetLocalizedString(L"PC_NORVANESETTINGS_MAXPERFORMANCE_DESC_FN"));

    // On battery: the switch shows the state but is disabled, no Tab stop and no click.
    EXPECT_FALSE(view.IsToggleEnabled());
    EXPECT_FALSE(toggle.IsWindowEnabled());
    EXPECT_FALSE(toggle.CanFocusNext());
    EXPECT_TRUE(toggle.IsOn());
    const Layout battery = Measure();
    const QImage onBattery = Frame();
    Click(toggle);
    EXPECT_TRUE(service.RequestsOf(L"MaxPerformance:SetOnOff").empty());

    // Mains power, as the service tells the window after the power source changed.
    ASSERT_TRUE(sim.Set("ac", true));
    RefreshFromService();
    ASSERT_TRUE(PumpUntil([&] { return view.IsToggleEnabled(); }));
    EXPECT_TRUE(toggle.IsWindowEnabled());
    const Layout mains = Measure();
    const QImage onMains = Frame();

    // The note: body size, 10 pixels below the description, the switch 10 below it.
    const int noteHeight = static_cast<int>(std::ceil(
        Wts::MeasureTextD2D(view.Note(), Wts::WtsUtil::FontFace(), UiFontSizes::Body(), battery.block.width(), 100000)
            .height()));
    ASSERT_EQ(battery.block.top(), mains.block.top());
    EXPECT_EQ(battery.toggle.top() - mains.toggle.top(), 10 + noteHeight);
    for (const Layout& layout : {battery, mains}) {
        EXPECT_EQ(layout.toggle.left(), layout.block.left());
        EXPECT_EQ(layout.toggle.height(), 20);
        EXPECT_EQ(layout.block.bottom(), layout.toggle.bottom() + 20) << "the page ends 20 pixels below the switch";
    }
    // Title and description black at 30 % on battery (grey 178 at the darkest), the note at full strength.
    const int descriptionEnd = mains.toggle.top() - 10;
    const QRect texts(battery.block.left(), battery.block.top(), battery.block.width(), descriptionEnd - battery.block.top());
    const QRect note(battery.block.left(), descriptionEnd + 10, battery.block.width(), noteHeight);
    EXPECT_GE(Darkest(onBattery, texts), 170);
    EXPECT_LT(Darkest(onBattery, note), 60);
    EXPECT_LT(Darkest(onMains, texts), 60);

    Click(toggle);
    EXPECT_FALSE(toggle.IsOn());
    EXPECT_EQ(service.RequestsOf(L"MaxPerformance:SetOnOff"), (std::vector<std::wstring>{L"MaxPerformance:SetOnOff::0"}));

    // Unplugged while the page is shown.
    ASSERT_TRUE(sim.Set("ac", false));
    RefreshFromService();
    ASSERT_TRUE(PumpUntil([&] { return !view.IsToggleEnabled(); }));
    EXPECT_FALSE(toggle.IsWindowEnabled());
    EXPECT_EQ(Measure().toggle, battery.toggle);
}

namespace {

// The settings window against the real system-support service on a machine profile.
class RealServiceWindow : public WindowFixture {
protected:
    void BeforeOpen() override { ASSERT_TRUE(service.Start(root.Path())); }

    testsupport::ServiceUnderTest service;
};

// An older model: silent mode and maximum performance, no three-step performance mode.
class ClassicMachineWindow : public RealServiceWindow {
protected:
    ClassicMachineWindow() { profile = "classic"; }
};

// The three-step performance mode, which takes the place of the other two.
class DefaultMachineWindow : public RealServiceWindow {};

}  // namespace

TEST_F(ClassicMachineWindow, MaximumPerformanceIsSwitchedOffAndDisabledByUnpluggingAlone)
{
    const std::vector<int> convenience = ShownPages(*dlg);
    EXPECT_NE(std::find(convenience.begin(), convenience.end(), 3), convenience.end()) << "silent mode";
    EXPECT_EQ(std::find(convenience.begin(), convenience.end(), 6), convenience.end()) << "no performance mode";
    dlg->MenuSelected(2);
    WaitActivated();
    auto& view = dynamic_cast<ViewPowerSourceRule&>(*View(9));
    ASSERT_TRUE(view.IsWindowVisible());
    ASSERT_TRUE(view.IsToggleEnabled());
    Click(view.MainSwitch());
    EXPECT_TRUE(view.MainSwitch().IsOn());
    EXPECT_EQ(EventHelper::Instance().QueryOnOff(13), 1);

    // The service sees the machine go to battery, switches the feature off and
    // has the window read its pages again; the test tells the window nothing.
    ASSERT_TRUE(sim.Set("ac", false));
    EXPECT_TRUE(service.WaitForLog("OnACDCChange=0"));
    EXPECT_TRUE(PumpUntil([&] { return !view.IsToggleEnabled() && !view.MainSwitch().IsOn(); }, 10000));
    EXPECT_EQ(EventHelper::Instance().QueryOnOff(13), 0);
    EXPECT_TRUE(dlg->NoticeQueue().empty());
}

TEST_F(DefaultMachineWindow, PerformanceModeShowsTheStoredModeAndAChoiceIsKept)
{
    const std::vector<int> convenience = ShownPages(*dlg);
    EXPECT_NE(std::find(convenience.begin(), convenience.end(), 6), convenience.end()) << "performance mode";
    EXPECT_EQ(std::find(convenience.begin(), convenience.end(), 3), convenience.end()) << "no silent mode";
    ViewPerformanceMode& modes = dynamic_cast<ViewPerformanceMode&>(*View(6));
    EXPECT_EQ(modes.SelectedMode(), EventHelper::Instance().GetValue(ViewPerformanceMode::kModuleType));
    const int other = modes.SelectedMode() == 0 ? 2 : 0;
    Click(modes.Radio(other));
    EXPECT_EQ(modes.SelectedMode(), other);
    EXPECT_EQ(EventHelper::Instance().GetValue(ViewPerformanceMode::kModuleType), other);
    EXPECT_TRUE(dlg->NoticeQueue().empty());
}
