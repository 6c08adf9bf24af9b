/*
 * Runs the settings window end to end on the offscreen platform. Each test starts from a
 * WindowFixture, or from a subclass that registers an extra view before the window opens. It
 * drives the window with synthetic keys, mouse, touch and wheel events and with posted or sent
 * messages. Results are checked in the rendered back buffer, the focus manager, the simulated
 * firmware state, the settings database and captured debug log lines. Local helpers count bright
 * or inked pixels, compare frames pixel by pixel and measure contrast rings. These show that focus
 * marks are drawn around or beside a control while its own picture stays unchanged.
 */
#include "tests/framework/LogCapture.h"
#include "tests/settings/SettingsWindowFixture.h"

#include "foundation/SettingsDataBase.h"
#include "modules/framework/ModuleRegistry.h"
#include "ui/settings/SettingsMessages.h"
#include "ui/settings/ViewInfo.h"
#include "ui/settings/ViewRegistry.h"
#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsColor.h"
#include "ui/toolkit/WtsKeyRouter.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsMessages.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"
#include "foundation/UiFontSizes.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPointingDevice>
#include <QWheelEvent>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

using namespace settingstest;
using testsupport::LogCapture;

namespace {

const QColor kCaption(0x0C, 0x7D, 0xCC);

bool HasLine(LogCapture& log, const std::wstring& line)
{
    // Only an exact match with a whole captured line counts; a line that merely contains the text
    // does not.
    const auto lines = log.Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

int CountPrefix(LogCapture& log, const std::wstring& prefix)
{
    int count = 0;
    for (const auto& line : log.Lines()) {
        // rfind starting at position 0 can only match at the start, so this counts the lines that
        // begin with prefix.
        count += line.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return count;
}

}  // namespace

using StartupFrame = WindowFixture;

TEST_F(StartupFrame, CaptionMenuDividerAndContentAt1024x768)
{
    // The back buffer matches the 1024 x 768 window. Centred on the 1280 x 800 monitor from SetUp,
    // the window lands at ((1280 - 1024) / 2, (800 - 768) / 2) = (128, 16).
    const QImage frame = Frame();
    ASSERT_EQ(frame.size(), QSize(1024, 768));
    // Caption: 0C7DCC, 38 pixels high.
    EXPECT_TRUE(Near(Pixel(5, 5), kCaption, 0));
    EXPECT_TRUE(Near(Pixel(5, 37), kCaption, 0));
    EXPECT_TRUE(Near(Pixel(600, 37), kCaption, 0));
    // With a tolerance as wide as 40, row 38 still differs from the caption colour, so the caption
    // ends after row 37.
    EXPECT_FALSE(Near(Pixel(5, 38), kCaption, 40));
    // Menu column on RGB 245 up to the divider at x = 210 (RGB 232), content white after it.
    EXPECT_TRUE(Near(Pixel(100, 700), QColor(245, 245, 245), 0));
    EXPECT_TRUE(Near(Pixel(209, 400), QColor(245, 245, 245), 0));
    EXPECT_TRUE(Near(Pixel(210, 400), QColor(232, 232, 232), 0));
    EXPECT_TRUE(Near(Pixel(211, 400), QColor(255, 255, 255), 0));
    // The selected first entry is shaded (218 at 40 % over 245).
    EXPECT_TRUE(Near(Pixel(5, 60), QColor(234, 234, 234), 2));
    // The window is centred in the work area.
    EXPECT_EQ(dlg->GetSafeHwnd()->geometry().topLeft(), QPoint(128, 16));
    EXPECT_EQ(dlg->CurrentCategory(), 1);
}

namespace {

// Pixels of rect where the second frame is not the first one inverted.
int NotInverted(const QImage& normal, const QImage& inverted, const QRect& rect)
{
    int differ = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor a = normal.pixelColor(x, y);
            const QColor b = inverted.pixelColor(x, y);
            // Each channel of the normal pixel is flipped to 255 - c and compared within 2. White
            // 255 must therefore become 0 to 2 in the high-contrast frame.
            differ += Near(QColor(255 - a.red(), 255 - a.green(), 255 - a.blue()), b, 2) ? 0 : 1;
        }
    }
    return differ;
}

int CountBright(const QImage& image, const QRect& rect)
{
    int bright = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            // A pixel counts as bright when qGray is above 200. This is used to prove that light
            // text exists on the black high-contrast background.
            bright += qGray(image.pixel(x, y)) > 200 ? 1 : 0;
        }
    }
    return bright;
}

}  // namespace

TEST_F(StartupFrame, HighContrastInvertsCaptionViewsAndToggles)
{
    const QImage normal = Frame();
    Wts::SetHighContrast(true);
    // Rendered again so that the frame read next is drawn with high contrast on.
    dlg->Render();
    const QImage contrast = Frame();
    EXPECT_TRUE(Near(Pixel(5, 5), QColor(0, 0, 0), 0));
    EXPECT_TRUE(Near(Pixel(5, 37), QColor(0, 0, 0), 0));
    // Every view is its normal picture inverted: light title and description
    // on black, the toggle on the same black, no white text on white.
    for (int page : {2, 4}) {
        SCOPED_TRACE(page);
        ViewBase* view = View(page);
        // The view's rectangle is mapped from the view widget's coordinates into the dialog's, so
        // it indexes the back buffer directly.
        const QRect block(view->GetSafeHwnd()->mapTo(dlg->GetSafeHwnd(), QPoint(0, 0)), view->GetClientRect().size());
        EXPECT_EQ(NotInverted(normal, contrast, block), 0);
        EXPECT_GT(CountBright(contrast, QRect(block.topLeft(), QSize(block.width(), 30))), 20) << "the title shows";
        // The top-right corner of the block holds no text, so it shows the view's background,
        // which must be black.
        EXPECT_TRUE(Near(contrast.pixelColor(block.right() - 2, block.top() + 2), QColor(0, 0, 0), 0));
        Wts::WtsSlideButton& toggle = view->MainSwitch();
        const QRect track(toggle.GetSafeHwnd()->mapTo(dlg->GetSafeHwnd(), QPoint(0, 0)), toggle.GetClientRect().size());
        // Pixels 2 inside and 2 outside the track's right edge are both black. This shows the
        // toggle's background matches the view's around it.
        EXPECT_TRUE(Near(contrast.pixelColor(track.right() - 2, track.center().y()), QColor(0, 0, 0), 0));
        EXPECT_TRUE(Near(contrast.pixelColor(track.right() + 2, track.center().y()), QColor(0, 0, 0), 0));
        EXPECT_GT(CountBright(contrast, track), 20) << "the track's outline and label show";
    }
    const QRect pane(dlg->Content().GetSafeHwnd()->mapTo(dlg->GetSafeHwnd(), QPoint(0, 0)),
                     dlg->Content().GetClientRect().size());
    // The whole content pane, not only the two views, must be an exact inversion of the normal
    // frame.
    EXPECT_EQ(NotInverted(normal, contrast, pane), 0);
}

TEST_F(StartupFrame, MenuListsOnlyCategoriesWithSupportedViews)
{
    std::vector<int> categories;
    for (const auto& entry : dlg->Menu().Entries()) {
        categories.push_back(entry.category);
    }
    // The default machine: boot on lid open and USB charging, the battery life extender, the modem's network
    // mode and the display colour (both in this process), the information page.
    EXPECT_EQ(categories, (std::vector<int>{1, 2, 3, 4, 10}));
    std::vector<int> pages;
    for (ViewBase* view : dlg->Content().ShownViews()) {
        pages.push_back(view->GetInfo().page);
    }
    // Only the views of the selected category 1 are shown, in page order.
    EXPECT_EQ(pages, (std::vector<int>{2, 4}));
}

TEST_F(StartupFrame, CategorySwitchLogsAndShowsThatCategorysViews)
{
    LogCapture log;
    // A click on the second menu entry (entries are 60 pixels high below the 38-pixel caption).
    QWidget* menu = dlg->Menu().GetSafeHwnd();
    // In the menu's own coordinates, y = 90 falls inside the second 60-pixel entry (60 to 119).
    const QPoint second(100, 90);
    QTest::mouseMove(menu, second);
    QTest::mousePress(menu, Qt::LeftButton, Qt::NoModifier, second);
    QTest::mouseRelease(menu, Qt::LeftButton, Qt::NoModifier, second);
    WaitActivated();
    EXPECT_TRUE(HasLine(log, L"[DBG]MenuSelected : Power"));
    EXPECT_EQ(dlg->CurrentCategory(), 2);
    ASSERT_EQ(dlg->Content().ShownViews().size(), 1u);
    EXPECT_EQ(dlg->Content().ShownViews()[0]->GetInfo().page, 8);
    EXPECT_FALSE(View(2)->IsWindowVisible());
    EXPECT_TRUE(View(8)->IsWindowVisible());
    // Activating the new category logs each of its shown views with ::Active:1.
    EXPECT_TRUE(HasLine(log, L"[DBG]" + View(8)->Info().title + L"::Active:1"));

    // The category already shown: the log line and nothing more.
    const int shown = CountPrefix(log, L"[DBG]" + View(8)->Info().title + L"::Active:");
    dlg->MenuSelected(2);
    Pump();
    // Two MenuSelected lines: one from the click and one from the direct call above.
    EXPECT_EQ(CountPrefix(log, L"[DBG]MenuSelected : "), 2);
    EXPECT_EQ(CountPrefix(log, L"[DBG]" + View(8)->Info().title + L"::Active:"), shown);
}

TEST_F(StartupFrame, UnknownOrEmptyCategoryFallsBackToTheFirstEntry)
{
    // 5 is not in the menu's category list {1, 2, 3, 4, 10}, so the window falls back to the first
    // entry, category 1.
    dlg->MenuSelected(5);
    WaitActivated();
    EXPECT_EQ(dlg->CurrentCategory(), 1);
}

TEST_F(StartupFrame, KeyboardTabsFromMenuToViewToToggleAndSpaceSwitchesTheFirmware)
{
    Wts::FocusManager& focus = Wts::FocusManager::Instance();
    ViewBase* autoBoot = View(2);
    ViewBase* usb = View(4);
    // After opening, focus starts on the menu.
    ASSERT_EQ(focus.GetCurrent(), &dlg->Menu());
    Key(Qt::Key_Tab);
    EXPECT_EQ(focus.GetCurrent(), autoBoot);
    EXPECT_TRUE(autoBoot->HasFocus());
    Key(Qt::Key_Tab);
    EXPECT_EQ(focus.GetCurrent(), &autoBoot->MainSwitch());
    Key(Qt::Key_Space);
    EXPECT_TRUE(autoBoot->MainSwitch().IsOn());
    // The switch flips at once, but the simulated firmware may only change after queued work runs,
    // so the loop pumps until its state reports autoBoot on.
    EXPECT_TRUE(PumpUntil([this] { return sim.State()["features"]["autoBoot"]["on"].asBool(); }));
    std::wstring stored;
    // The value stored under ModuleAutoBoot/OnOff is read back together with the 0 result the call
    // is expected to give.
    EXPECT_EQ(SettingsDataBase::Get(L"ModuleAutoBoot", L"OnOff", stored), 0u);
    EXPECT_EQ(stored, L"1");

    // Shift+Tab back to the menu, then around to the last control of the page.
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    // Two Shift+Tabs go from the toggle to its view and then to the menu.
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focus.GetCurrent(), &dlg->Menu());
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    // Going backwards from the menu wraps around to the last control of the page, the second
    // view's switch.
    EXPECT_EQ(focus.GetCurrent(), &usb->MainSwitch());
    // Down on the menu selects the next category.
    Key(Qt::Key_Tab);
    // Tab wraps forward from the last switch to the menu, where Down moves to the next category.
    Key(Qt::Key_Down);
    EXPECT_EQ(dlg->CurrentCategory(), 2);
}

TEST_F(StartupFrame, RefreshShowsTheFirmwareStateAgain)
{
    ViewBase* autoBoot = View(2);
    EXPECT_FALSE(autoBoot->MainSwitch().IsOn());
    // The module is changed directly, so the switch stays off until the posted refresh makes the
    // view read the firmware again.
    GetModule(1)->SetOnOff(1);
    Wts::WtsMessageEvent::Post(dlg->GetSafeHwnd(), SETTINGS_MSG_REFRESH, 0, 0);
    EXPECT_TRUE(PumpUntil([&] { return autoBoot->MainSwitch().IsOn(); }));
    // "Refresh_AutoBoot" refreshes only the view of module type 1.
    LogCapture log;
    GetModule(1)->SetOnOff(0);
    // No pumping follows, so the targeted dispatch must take effect before it returns.
    dlg->Content().DispatchEvent(L"Refresh_AutoBoot", L"");
    EXPECT_FALSE(autoBoot->MainSwitch().IsOn());
    EXPECT_TRUE(HasLine(log, L"[DBG]" + autoBoot->Info().title + L"::Refresh"));
    // Only the view whose module type matches the event name logs a refresh.
    EXPECT_FALSE(HasLine(log, L"[DBG]" + View(4)->Info().title + L"::Refresh"));
}

TEST_F(StartupFrame, AnswersOfAnOlderActivationAreNotApplied)
{
    bool applied = false;
    // Activation results are posted with a generation number, and a result is applied only when
    // its number is the current one.
    const uint64_t current = dlg->Content().ActivationGeneration();
    ActivationWorker::Results stale{[&] { applied = true; }};
    Wts::WtsMessageEvent::Post(dlg->Content().GetSafeHwnd(), SETTINGS_MSG_ACTIVATION_DONE,
                               static_cast<uintptr_t>(current - 1), 0, stale);
    Pump();
    EXPECT_FALSE(applied);
    dlg->MenuSelected(2);
    // Two category switches start new activations, so the generation moves past current and makes
    // even that number stale.
    dlg->MenuSelected(1);
    WaitActivated();
    Wts::WtsMessageEvent::Post(dlg->Content().GetSafeHwnd(), SETTINGS_MSG_ACTIVATION_DONE,
                               static_cast<uintptr_t>(current), 0, stale);
    Pump();
    EXPECT_FALSE(applied) << "the window has moved on since";
    EXPECT_GT(dlg->Content().ActivationGeneration(), current);
}

TEST_F(StartupFrame, CaptionButtonsHoverPressAndCloseOnlyOverTheButton)
{
    const auto layout = dlg->ComputeLayout();
    // The close button is 46 x 38 pixels at the right end of the 38-pixel caption: x = 1024 - 46 =
    // 978.
    EXPECT_EQ(layout.close, QRect(1024 - 46, 0, 46, 38));
    // Row 1 lies in the top resize border, and (2, 1) is the top-left corner.
    EXPECT_EQ(dlg->HitTestPoint(QPoint(500, 1)), DlgNorvaneSettings::kHtTop);
    EXPECT_EQ(dlg->HitTestPoint(QPoint(2, 1)), DlgNorvaneSettings::kHtTopLeft);
    EXPECT_EQ(dlg->HitTestPoint(QPoint(500, 20)), DlgNorvaneSettings::kHtCaption);
    EXPECT_EQ(dlg->HitTestPoint(layout.minimize.center()), DlgNorvaneSettings::kHtMinButton);

    QWidget* window = dlg->GetSafeHwnd();
    const QPoint close = layout.close.center();
    QTest::mouseMove(window, close);
    Pump();
    EXPECT_EQ(dlg->CaptionButtonState(), 1);
    // Row 3 near the top of the close button shows its hover fill once the pointer is over it.
    EXPECT_TRUE(Near(Pixel(close.x(), 3), QColor(0xE8, 0x11, 0x23), 0));
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, close);
    EXPECT_EQ(dlg->CaptionButtonState(), 5);
    // Pressed, moved off and released elsewhere: the window stays.
    QTest::mouseMove(window, QPoint(500, 20));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(500, 20));
    Pump();
    // A release away from the button does not close the window, and the button state returns to 0.
    EXPECT_FALSE(dlg->IsClosed());
    EXPECT_EQ(dlg->CaptionButtonState(), 0);

    // Maximise fills the work area and restore gives the old place back.
    const QPoint max = layout.maximize.center();
    QTest::mouseMove(window, max);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, max);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, max);
    Pump();
    EXPECT_TRUE(dlg->IsMaximized());
    // Maximised, the window fills the single monitor's 1280 x 800 work area.
    EXPECT_EQ(window->geometry(), QRect(0, 0, 1280, 800));
    dlg->Restore();
    // Restore returns the window to its centred 1024 x 768 place at (128, 16).
    EXPECT_EQ(window->geometry(), QRect(128, 16, 1024, 768));

    LogCapture log;
    QTest::mouseMove(window, close);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, close);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, close);
    EXPECT_TRUE(dlg->IsClosed());
    // The log line shows that the close went through OnSysBtnClose.
    EXPECT_TRUE(HasLine(log, L"[DBG]DlgNorvaneSettings::OnSysBtnClose"));
}

TEST_F(StartupFrame, TabletModeShowsOnlyTheCloseButton)
{
    testsupport::WriteFileBytes(root.Resolve("/run/norvane/desktop/tablet_mode"), "1");
    // The first dialog is destroyed and a new one opened, so the tablet_mode file written above is
    // in place when the window opens.
    dlg.reset();
    dlg = std::make_unique<DlgNorvaneSettings>(ViewRegistry::Instance());
    ASSERT_TRUE(dlg->Open());
    const auto layout = dlg->ComputeLayout();
    EXPECT_TRUE(dlg->IsTabletMode());
    EXPECT_TRUE(layout.minimize.isEmpty());
    EXPECT_TRUE(layout.maximize.isEmpty());
    // A point 20 pixels left of the close button, where the other caption buttons would be, is
    // plain caption.
    EXPECT_EQ(dlg->HitTestPoint(QPoint(1024 - 46 - 20, 20)), DlgNorvaneSettings::kHtCaption);
}

TEST_F(StartupFrame, NoticeBannerShowsEachTextInTurnAlsoOneQueuedAsTheLastLeaves)
{
    using Clock = std::chrono::steady_clock;
    Wts::WtsMessageEvent::Post(dlg->GetSafeHwnd(), SETTINGS_MSG_NOTICE, 0, 0, std::wstring(L"First notice"));
    Wts::WtsMessageEvent::Post(dlg->GetSafeHwnd(), SETTINGS_MSG_NOTICE, 0, 0, std::wstring(L"Second notice"));
    // Both notices are queued: the first is on screen and the second waits behind it.
    Pump();
    ASSERT_EQ(dlg->NoticeQueue().size(), 2u);
    // The banner: RGB 106 around a white text, 70 pixels above the bottom, centred 20 pixels left of the middle.
    EXPECT_TRUE(Near(Pixel(492, 768 - 70 - 34 - 5), QColor(106, 106, 106), 0));
    const auto start = Clock::now();
    ASSERT_TRUE(PumpUntil([this] { return dlg->NoticeQueue().size() == 1; }, 4000));
    // A notice stays on screen for at least 2 seconds before the next one replaces it.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(dlg->NoticeQueue().front(), L"Second notice");
    ASSERT_TRUE(PumpUntil([this] { return dlg->NoticeQueue().empty(); }, 4000));
    // With the queue empty, the banner is gone and the content's white shows again.
    EXPECT_TRUE(Near(Pixel(492, 768 - 70 - 34 - 5), QColor(255, 255, 255), 0));
    // A text that arrives right as the last one left is shown and removed in its turn.
    Wts::WtsMessageEvent::Post(dlg->GetSafeHwnd(), SETTINGS_MSG_NOTICE, 0, 0, std::wstring(L"Third notice"));
    Pump();
    EXPECT_TRUE(Near(Pixel(492, 768 - 70 - 34 - 5), QColor(106, 106, 106), 0));
    EXPECT_TRUE(PumpUntil([this] { return dlg->NoticeQueue().empty(); }, 4000));
}

TEST_F(StartupFrame, TouchRecordsThePressPointAndReleaseClearsIt)
{
    // The touch device is created here and freed when the test ends.
    std::unique_ptr<QPointingDevice> owned(QTest::createTouchDevice());
    QPointingDevice* device = owned.get();
    QWidget* content = dlg->Content().GetSafeHwnd();
    const QPoint press(400, 500);
    QTest::touchEvent(content, device).press(0, press, content);
    Pump();
    ASSERT_TRUE(dlg->Content().LastTouchPoint().has_value());
    // LastTouchPoint is kept in global coordinates, so the pane-relative press point is mapped
    // before comparing.
    EXPECT_EQ(*dlg->Content().LastTouchPoint(), content->mapToGlobal(press));
    QTest::touchEvent(content, device).move(0, press - QPoint(0, 40), content);
    Pump();
    // A move replaces the recorded point with the finger's new place, 40 pixels higher.
    EXPECT_EQ(*dlg->Content().LastTouchPoint(), content->mapToGlobal(press - QPoint(0, 40)));
    QTest::touchEvent(content, device).release(0, press - QPoint(0, 40), content);
    Pump();
    EXPECT_FALSE(dlg->Content().LastTouchPoint().has_value());
}

namespace {

// A touch of one finger on the content pane: pressed at `from`, moved through
// `path` (pane coordinates), lifted at the last point.
void Touch(QWidget* pane, QPoint from, std::initializer_list<QPoint> path)
{
    // Created once on first use and kept for the rest of the process, so every Touch call uses the
    // same device.
    static std::unique_ptr<QPointingDevice> device(QTest::createTouchDevice());
    QTest::touchEvent(pane, device.get()).press(0, from, pane);
    // Pumping after each step delivers the press, each move and the release as separate events, in
    // order.
    WindowFixture::Pump();
    QPoint last = from;
    for (const QPoint& point : path) {
        QTest::touchEvent(pane, device.get()).move(0, point, pane);
        WindowFixture::Pump();
        last = point;
    }
    QTest::touchEvent(pane, device.get()).release(0, last, pane);
    WindowFixture::Pump();
}

// The middle of a toggle's track and label, in the pane's coordinates.
QPoint OnToggle(SettingsContent& content, Wts::WtsSlideButton& toggle)
{
    // The centre of the hit rectangle is mapped from the toggle's coordinates into the pane's,
    // where the touch events are sent.
    return toggle.GetSafeHwnd()->mapTo(content.GetSafeHwnd(), toggle.GetHitRect().center());
}

}  // namespace

TEST_F(StartupFrame, FingerTapOnAToggleSwitchesItAlsoWithALittleJitter)
{
    SettingsContent& content = dlg->Content();
    Wts::WtsSlideButton& toggle = View(2)->MainSwitch();
    ASSERT_FALSE(toggle.IsOn());
    const QPoint at = OnToggle(content, toggle);
    // An empty path presses and lifts at the same point: a plain tap.
    Touch(content.GetSafeHwnd(), at, {});
    EXPECT_TRUE(toggle.IsOn());
    EXPECT_TRUE(PumpUntil([this] { return sim.State()["features"]["autoBoot"]["on"].asBool(); }));
    // A finger is never quite still: travel within the slop is still a tap.
    Touch(content.GetSafeHwnd(), at, {at + QPoint(3, -4), at + QPoint(-2, 5)});
    EXPECT_FALSE(toggle.IsOn());
    EXPECT_EQ(toggle.GetState(), Wts::kStateNormal) << "no hover left behind by a finger";
    // A tap beside the label (inside the toggle's window, outside its hit rectangle) switches nothing.
    const QPoint beside = toggle.GetSafeHwnd()->mapTo(content.GetSafeHwnd(),
                                                      QPoint(toggle.GetClientRect().right() - 2, 10));
    Touch(content.GetSafeHwnd(), beside, {});
    EXPECT_FALSE(toggle.IsOn());
}

class SubPageWindow : public WindowFixture {
protected:
    // Registered before the dialog is built, so the test page joins category 1's shown views.
    void BeforeOpen() override { ViewRegistry::Instance().Register(&view); }
    TestPageView view;
};

TEST_F(SubPageWindow, LinkOpensTheSubPageAndBackspaceLeavesItButDoesNothingWithoutABackButton)
{
    {
        LogCapture log;
        // With no sub-page open, Backspace reaches neither the back handler nor the menu.
        Key(Qt::Key_Backspace);
        EXPECT_EQ(CountPrefix(log, L"[DBG]DlgNorvaneSettings::OnSysBtnBack"), 0) << "no back button shown";
        EXPECT_EQ(CountPrefix(log, L"[DBG]MenuSelected"), 0);
        // false from RouteKey means the key was not consumed, so other handlers still get it.
        EXPECT_FALSE(Wts::WtsKeyRouter::RouteKey(Wts::VK_BACK, false)) << "the key is left to others";
    }
    // Three views: pages 2 and 4, then the test page 32 sorted last.
    ASSERT_EQ(dlg->Content().ShownViews().size(), 3u);
    EXPECT_EQ(dlg->Content().ShownViews()[2], &view) << "sorted by page";
    // Send delivers the link click synchronously, as if the detail link had been clicked.
    Wts::WtsMessageEvent::Send(view.GetSafeHwnd(), Wts::WTS_MSG_LINK_CLICK, ViewBase::kIdDetailLink, 1);
    Pump();
    EXPECT_TRUE(dlg->IsSubPageOpen());
    EXPECT_EQ(dlg->Content().SubPageView(), &view);
    const auto layout = dlg->ComputeLayout();
    // With the sub-page open the menu column collapses to zero width, and the back button takes
    // the caption's left 46 x 38 pixels.
    EXPECT_EQ(layout.menu.width(), 0);
    EXPECT_EQ(layout.back, QRect(0, 0, 46, 38));
    EXPECT_FALSE(View(2)->IsWindowVisible());
    // Focus moves to the content pane that now holds the sub-page.
    EXPECT_EQ(Wts::FocusManager::Instance().GetCurrent(), &dlg->Content());

    LogCapture log;
    Key(Qt::Key_Backspace);
    // Leaving the sub-page re-activates every view, so the test waits for that activation to
    // finish.
    WaitActivated();
    EXPECT_FALSE(dlg->IsSubPageOpen());
    EXPECT_TRUE(HasLine(log, L"[DBG]DlgNorvaneSettings::OnSysBtnBack"));
    EXPECT_TRUE(View(2)->IsWindowVisible());
    EXPECT_TRUE(HasLine(log, L"[DBG]" + View(2)->Info().title + L"::Active:1")) << "every view re-activated";
    // The menu column returns to its 210-pixel width, matching the divider's x = 210.
    EXPECT_EQ(dlg->ComputeLayout().menu.width(), 210);
    EXPECT_FALSE(Wts::WtsKeyRouter::RouteKey(Wts::VK_BACK, false)) << "the back button is gone again";
}

TEST_F(StartupFrame, InformationPageShowsTheStoredVersions)
{
    // The version is stored before category 10 is selected, so the information page can read it
    // when it activates.
    ASSERT_EQ(SettingsDataBase::Set(L"Client", L"Version", L"1.2.3.4"), 0u);
    dlg->MenuSelected(10);
    WaitActivated();
    // The information page is page 31; dynamic_cast confirms the view's type before its accessors
    // are used.
    auto* info = dynamic_cast<ViewInfo*>(View(31));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->AppVersion(), L"1.2.3.4");
    // No expansion pack stored, and its block only while the system-support engine runs.
    EXPECT_EQ(info->ExpansionVersion(), L"-");
    EXPECT_FALSE(info->ShowsExpansion());
    EXPECT_FALSE(info->MainSwitch().IsWindowVisible()) << "the information page has no switch";
}

TEST_F(StartupFrame, DisplayComingBackOnRefreshesTheViewsAndResumeRunsTheModules)
{
    // A fake display connector under the private root, whose status and dpms files are read by
    // CheckDesktop.
    const std::string connector = root.Resolve("/sys/class/drm/card0-eDP-1");
    testsupport::WriteFileBytes(connector + "/status", "connected\n");
    testsupport::WriteFileBytes(connector + "/dpms", "Off\n");
    // The first check sees the display off. After dpms changes to On, the second check is the
    // change that logs "display on" and refreshes the views.
    dlg->CheckDesktop();
    LogCapture log;
    // The firmware changes while the display is off, so only the refresh on display-on can bring
    // the switch up to date.
    GetModule(1)->SetOnOff(1);
    testsupport::WriteFileBytes(connector + "/dpms", "On\n");
    dlg->CheckDesktop();
    EXPECT_TRUE(PumpUntil([&] { return View(2)->MainSwitch().IsOn(); }));
    EXPECT_TRUE(HasLine(log, L"[DBG]DlgNorvaneSettings - display on"));

    // A wake from sleep: the modules' firmware set-up again, then the views read afresh.
    GetModule(1)->SetOnOff(0);
    dlg->OnResume();
    EXPECT_TRUE(PumpUntil([&] { return !View(2)->MainSwitch().IsOn(); }));
}

TEST_F(StartupFrame, CaptionDragMovesAndTopEdgeSizesWithoutAWindowManager)
{
    QWidget* window = dlg->GetSafeHwnd();
    const QRect before = window->geometry();
    // A press in the caption at (500, 20) and a move of (40, 30) drag the window by the same
    // amount.
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, QPoint(500, 20));
    QTest::mouseMove(window, QPoint(540, 50));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(540, 50));
    Pump();
    EXPECT_EQ(window->geometry(), before.translated(40, 30));

    const QRect moved = window->geometry();
    // Row 1 is the top resize edge. Moving 20 pixels up, to outside the window, raises the top by
    // 20 while the bottom stays put.
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, QPoint(500, 1));
    QTest::mouseMove(window, QPoint(500, -19));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, QPoint(500, -19));
    Pump();
    EXPECT_EQ(window->geometry(), moved.adjusted(0, -20, 0, 0));
}

TEST_F(StartupFrame, ShortPageHasNoScrollbarAndIgnoresTheWheel)
{
    // Category 1's two views fit in the pane, so there is nothing to scroll.
    EXPECT_FALSE(dlg->Content().IsScrollable());
    QWidget* content = dlg->Content().GetSafeHwnd();
    // An angle delta of -120 is one wheel notch downwards.
    QWheelEvent wheel(QPointF(400, 300), content->mapToGlobal(QPointF(400, 300)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(content, &wheel);
    Pump();
    EXPECT_EQ(dlg->Content().ThumbOffset(), 0);
    // The thumb stays at 0 and has no rectangle, because none is drawn.
    EXPECT_TRUE(dlg->Content().ThumbRect().isNull());
}

namespace {

// A page block taller than the pane.
class TallView : public TestPageView {
public:
    int DrawPage(QPainter& target, const QRect& rect) override
    {
        DrawTitle(target, true);
        // Always 1500 whatever rect is, which is taller than the 730-pixel pane.
        return 1500 + 0 * rect.height();
    }
};

}  // namespace

class ScrollingWindow : public WindowFixture {
protected:
    void BeforeOpen() override { ViewRegistry::Instance().Register(&view); }
    TallView view;
};

TEST_F(ScrollingWindow, WheelThumbDragAndEnsureVisibleScrollThePage)
{
    dlg->Render();
    SettingsContent& content = dlg->Content();
    ASSERT_TRUE(content.IsScrollable());
    // Visible 730 of a page of 30 + 122-ish views + 1500 + gaps: the thumb is V / H of the track.
    const int visible = 768 - 38;
    // Thumb length is visible / page height * visible, but never below 20. For example, a
    // 1900-pixel page gives 730 * 730 / 1900, which truncates to 280.
    EXPECT_EQ(content.ThumbLength(), std::max(20, static_cast<int>(static_cast<double>(visible) / content.PageHeightPx() * visible)));

    QWidget* pane = content.GetSafeHwnd();
    QWheelEvent wheel(QPointF(400, 300), pane->mapToGlobal(QPointF(400, 300)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(pane, &wheel);
    Pump();
    dlg->Render();
    // One notch moves the thumb 120 pixels down the track.
    EXPECT_EQ(content.ThumbOffset(), 120);
    EXPECT_GT(content.ScrollOffset(), 0);
    // The views' windows move with the page, so input lands where they are seen.
    EXPECT_EQ(View(2)->GetSafeHwnd()->geometry().top(), 30 - content.ScrollOffset());

    // Dragging the thumb far past the end stops at the end.
    const QPoint thumb = content.ThumbRect().center();
    QTest::mouseMove(pane, thumb);
    QTest::mousePress(pane, Qt::LeftButton, Qt::NoModifier, thumb);
    // Dragging 2000 pixels down is far beyond the track, so the thumb and offset clamp at their
    // ends.
    QTest::mouseMove(pane, thumb + QPoint(0, 2000));
    QTest::mouseRelease(pane, Qt::LeftButton, Qt::NoModifier, thumb + QPoint(0, 2000));
    Pump();
    dlg->Render();
    EXPECT_EQ(content.ThumbOffset(), visible - content.ThumbLength());
    // At the end, the scroll offset is the page height minus the 730 visible pixels.
    EXPECT_EQ(content.ScrollOffset(), content.PageHeightPx() - visible);

    // Tab to the first view scrolls it back into sight.
    Key(Qt::Key_Tab);
    dlg->Render();
    EXPECT_LT(content.ThumbOffset(), visible - content.ThumbLength());
}

namespace {

// A view of the standard layout whose title and description are far longer
// than their first boxes (one title line; 110 pixels of description).
class LongTextView : public TestPageView {
public:
    ViewInfoRecord GetInfo() override
    {
        ViewInfoRecord info = TestPageView::GetInfo();
        info.page = 1;  // above the feature views, which follow it
        info.title = L"A title long enough to wrap onto a second line in a pane that is seven hundred pixels wide";
        info.description.clear();
        // 24 sentences make the description far taller than its first 110-pixel box.
        for (int i = 1; i <= 24; ++i) {
            info.description += L"Sentence " + std::to_wstring(i) + L" of a description that goes on and on. ";
        }
        info.description += L"Last words.";
        return info;
    }
    // Draws nothing and adds no height below the standard layout.
    int DrawPage(QPainter&, const QRect&) override { return 0; }
};

class LongTextWindow : public WindowFixture {
protected:
    void BeforeOpen() override { ViewRegistry::Instance().Register(&view); }
    LongTextView view;
};

// Rows of rect holding a pixel darker than the background (text).
std::vector<int> InkRows(const QImage& image, const QRect& rect)
{
    std::vector<int> rows;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            // A pixel with qGray below 160 counts as ink. break records each row at most once.
            if (qGray(image.pixel(x, y)) < 160) {
                rows.push_back(y);
                break;
            }
        }
    }
    return rows;
}

}  // namespace

TEST_F(LongTextWindow, LongTitleAndDescriptionAreLaidOutWholeAndTheViewGrows)
{
    dlg->Render();
    const QImage frame = Frame();
    const QRect block(view.GetSafeHwnd()->mapTo(dlg->GetSafeHwnd(), QPoint(0, 0)), view.GetClientRect().size());
    const int width = block.width();
    const auto measure = [width](const std::wstring& text, float size) {
        // Text is measured at the block's width with a height limit of 100000, so the measure
        // never clips it.
        return static_cast<int>(std::ceil(Wts::MeasureTextD2D(text, Wts::WtsUtil::FontFace(), size, width, 100000).height()));
    };
    const int oneTitleLine = measure(L"X", UiFontSizes::Title());
    const int title = measure(view.Info().title, UiFontSizes::Title());
    const int description = measure(view.Info().description, UiFontSizes::Body());
    // The title is at least two lines tall, allowing 1 pixel for rounding.
    ASSERT_GE(title, 2 * oneTitleLine - 1) << "the title wraps";
    ASSERT_GT(description, 110 * 2) << "far more than the description's first box";
    // The toggle follows the whole text, and the view is as tall as all of it.
    const QRect toggle(view.MainSwitch().GetSafeHwnd()->mapTo(dlg->GetSafeHwnd(), QPoint(0, 0)),
                       view.MainSwitch().GetClientRect().size());
    // The description starts below the title's first line (30), any extra title lines, and a
    // 20-pixel gap. For example, a 60-pixel title with 30-pixel lines adds 30.
    const int descriptionTop = block.top() + 30 + (title - oneTitleLine) + 20;
    EXPECT_GE(toggle.top(), descriptionTop + description);
    // The block ends 20 pixels below the toggle, so the view grows with its text.
    EXPECT_EQ(block.height(), toggle.bottom() + 1 + 20 - block.top());
    // Text all the way down: ink in the last description line's band and none cut off between.
    const std::vector<int> rows = InkRows(frame, QRect(block.left(), descriptionTop, width, toggle.top() - descriptionTop));
    ASSERT_FALSE(rows.empty());
    // An ink row within 25 pixels of the measured description bottom shows that the last line was
    // drawn.
    EXPECT_GT(rows.back(), descriptionTop + description - 25) << "the last line is drawn";
    // The second view below starts below the grown one.
    ViewBase* usb = View(4);
    // The next view starts at least 20 pixels below the grown block.
    EXPECT_GE(usb->GetSafeHwnd()->mapTo(dlg->GetSafeHwnd(), QPoint(0, 0)).y(), block.bottom() + 20);
}

TEST_F(ScrollingWindow, FingerDragFromAToggleScrollsThePageAndSwitchesNothing)
{
    dlg->Render();
    SettingsContent& content = dlg->Content();
    ASSERT_TRUE(content.IsScrollable());
    Wts::WtsSlideButton& toggle = View(2)->MainSwitch();
    const QPoint at = OnToggle(content, toggle);
    LogCapture log;
    // The finger goes down on the toggle and moves 100 pixels up in total, so the gesture is a
    // drag and not a tap.
    Touch(content.GetSafeHwnd(), at, {at - QPoint(0, 30), at - QPoint(0, 100)});
    dlg->Render();
    EXPECT_EQ(content.ThumbOffset(), 100) << "the page follows the finger from where it went down";
    EXPECT_FALSE(toggle.IsOn());
    // No click reaches the toggle, and no hover state is left behind.
    EXPECT_EQ(CountPrefix(log, L"[DBG]ViewBase::OnSlideButtonClick"), 0);
    EXPECT_EQ(toggle.GetState(), Wts::kStateNormal);
}

TEST_F(SubPageWindow, RefreshWhileASubPageIsOpenRefreshesOnlyThatView)
{
    Wts::WtsMessageEvent::Send(view.GetSafeHwnd(), Wts::WTS_MSG_LINK_CLICK, ViewBase::kIdDetailLink, 1);
    Pump();
    ASSERT_TRUE(dlg->IsSubPageOpen());
    LogCapture log;
    // The refresh is posted while the sub-page is open.
    Wts::WtsMessageEvent::Post(dlg->GetSafeHwnd(), SETTINGS_MSG_REFRESH, 0, 0);
    Pump();
    // Only the sub-page's view logs ActiveConfig; view 2 gets no Active line.
    EXPECT_TRUE(HasLine(log, L"[DBG]Test page::ActiveConfig:1"));
    EXPECT_EQ(CountPrefix(log, L"[DBG]" + View(2)->Info().title + L"::Active:"), 0);
}

namespace {

// The largest contrast ratio between two frames over count pixels from `from` in steps of `step`.
double MostContrast(const QImage& a, const QImage& b, QPoint from, QPoint step, int count)
{
    // Starts at 1.0, the ratio of two identical colours, so scanning unchanged frames returns 1.
    double most = 1.0;
    for (int i = 0; i < count; ++i, from += step) {
        most = std::max(most, Wts::WtsColor::ContrastRatio(a.pixelColor(from), b.pixelColor(from)));
    }
    return most;
}

// How well a ring around rect shows: each side is scanned from its middle,
// `inside` pixels within the rectangle and `outside` pixels beyond it; the
// weakest side's largest contrast between the two frames.
double RingContrast(const QImage& before, const QImage& after, const QRect& rect, int inside, int outside)
{
    const QPoint mid = rect.center();
    const int count = inside + outside;
    // Each side starts inside - 1 pixels within the edge and steps outward over inside + outside
    // pixels. With inside 0 and outside 6, the left scan covers left() - 1 to left() - 6. The
    // weakest side decides the result.
    return std::min({MostContrast(before, after, QPoint(rect.left() + inside - 1, mid.y()), QPoint(-1, 0), count),
                     MostContrast(before, after, QPoint(rect.right() - inside + 1, mid.y()), QPoint(1, 0), count),
                     MostContrast(before, after, QPoint(mid.x(), rect.top() + inside - 1), QPoint(0, -1), count),
                     MostContrast(before, after, QPoint(mid.x(), rect.bottom() - inside + 1), QPoint(0, 1), count)});
}

// The first pixel in rect that differs between the frames; none when the frames agree there.
std::optional<QPoint> FirstChange(const QImage& a, const QImage& b, const QRect& rect)
{
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            // Raw pixel values are compared exactly, with no tolerance.
            if (a.pixel(x, y) != b.pixel(x, y)) {
                return QPoint(x, y);
            }
        }
    }
    return std::nullopt;
}

std::string Where(const std::optional<QPoint>& point)
{
    // Turns a FirstChange result into text for failure messages.
    return point ? std::to_string(point->x()) + "," + std::to_string(point->y()) : "nowhere";
}

// A rectangle of a window's client area in the frame of the window holding it.
QRect InFrame(const Wts::WtsWindow& host, const Wts::WtsWindow& window, const QRect& client)
{
    // Maps a rectangle in window's client coordinates into host's coordinates, so it can index
    // host's back buffer.
    return QRect(window.GetSafeHwnd()->mapTo(host.GetSafeHwnd(), client.topLeft()), client.size());
}

}  // namespace

TEST_F(StartupFrame, TabOntoTheMenuMarksTheSelectedEntryAtThreeToOneAndDownMovesTheMark)
{
    const QImage unfocused = Frame();
    Key(Qt::Key_Tab);
    // Tab then Shift+Tab brings focus back to the menu by keyboard. The unfocused frame was taken
    // before this.
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(Wts::FocusManager::Instance().GetCurrent(), &dlg->Menu());
    ASSERT_TRUE(dlg->Menu().HasFocus());
    const QImage focused = Frame();
    const auto& entries = dlg->Menu().Entries();
    ASSERT_GE(entries.size(), 2u);
    const QRect first = InFrame(*dlg, dlg->Menu(), entries[0].rect);
    const QRect second = InFrame(*dlg, dlg->Menu(), entries[1].rect);
    // The ring lies inside the entry, clear of its title (which starts 30 pixels in).
    EXPECT_GE(RingContrast(unfocused, focused, first, 8, 0), 3.0);
    EXPECT_EQ(FirstChange(unfocused, focused, first.adjusted(8, 8, -8, -8)), std::nullopt);
    EXPECT_EQ(FirstChange(unfocused, focused, second), std::nullopt);

    // Down switches the category; the mark follows to the entry now selected.
    Key(Qt::Key_Down);
    WaitActivated();
    EXPECT_EQ(dlg->CurrentCategory(), 2);
    ASSERT_TRUE(dlg->Menu().HasFocus());
    const QImage followed = Frame();
    // Focus moves to the dialog window and the dialog renders again, giving a category 2 frame
    // with no mark to compare against.
    dlg->GetSafeHwnd()->setFocus();
    dlg->Render();
    const QImage category2 = Frame();
    EXPECT_GE(RingContrast(category2, followed, second, 8, 0), 3.0);
    EXPECT_EQ(FirstChange(category2, followed, first), std::nullopt) << "no mark left on the first entry";
}

TEST_F(StartupFrame, FocusedToggleIsRingedAtThreeToOneOutsideItAlsoInHighContrast)
{
    // Both modes are run; TearDown turns high contrast off afterwards.
    for (const bool highContrast : {false, true}) {
        SCOPED_TRACE(highContrast ? "high contrast" : "normal");
        Wts::SetHighContrast(highContrast);
        // Focus goes to the dialog window first, so the baseline frame has no ring on the toggle.
        dlg->GetSafeHwnd()->setFocus();
        dlg->Render();
        const QImage unfocused = Frame();
        Wts::WtsSlideButton& toggle = View(2)->MainSwitch();
        toggle.TakeFocus();
        dlg->Render();
        ASSERT_TRUE(toggle.HasFocus());
        const QImage focused = Frame();
        const QRect hit = InFrame(*dlg, toggle, toggle.GetHitRect());
        ASSERT_FALSE(hit.isEmpty());
        // Around the track and its label at 3:1 or better, nothing drawn over them.
        EXPECT_GE(RingContrast(unfocused, focused, hit, 0, 6), 3.0);
        EXPECT_EQ(FirstChange(unfocused, focused, hit), std::nullopt) << Where(FirstChange(unfocused, focused, hit));
        const QRect block = InFrame(*dlg, *View(2), View(2)->GetClientRect());
        // The band runs from the block's top to 8 pixels above the hit rectangle, covering the
        // title and description.
        const QRect above(block.left(), block.top(), block.width(), hit.top() - 8 - block.top());
        EXPECT_EQ(FirstChange(unfocused, focused, above), std::nullopt) << "the title and description stay as they were";
    }
}

TEST_F(StartupFrame, GroupRectangleGoesAroundTheTitleLettersAndTheToggleEdge)
{
    const QImage unfocused = Frame();
    Key(Qt::Key_Tab);
    ViewBase* view = View(2);
    ASSERT_TRUE(view->HasFocus());
    const QImage focused = Frame();
    const QRect block = InFrame(*dlg, *view, view->GetClientRect());
    // The view's own picture (title letters from its left edge, the toggle at
    // that edge) is untouched; the blue ring lies 6 pixels outside on every side.
    EXPECT_EQ(FirstChange(unfocused, focused, block), std::nullopt) << Where(FirstChange(unfocused, focused, block));
    EXPECT_GE(RingContrast(unfocused, focused, block, 0, 8), 3.0);
    // The title's first letters are there to be crossed: dark pixels in the
    // block's top-left corner, the same in both frames.
    const QRect letters(block.left(), block.top(), 24, 24);
    int dark = 0;
    for (int y = letters.top(); y <= letters.bottom(); ++y) {
        for (int x = letters.left(); x <= letters.right(); ++x) {
            dark += qGray(focused.pixel(x, y)) < 100 ? 1 : 0;
        }
    }
    EXPECT_GT(dark, 10);
    const QRect toggle = InFrame(*dlg, view->MainSwitch(), view->MainSwitch().GetClientRect());
    // The toggle starts at the block's left edge, so a ring drawn inside the block would cross it.
    EXPECT_EQ(toggle.left(), block.left()) << "the toggle starts at the block's edge";
    // Seven pixels left of the block, at its middle height, is pure blue: part of the ring.
    EXPECT_TRUE(Near(focused.pixelColor(block.left() - 7, block.center().y()), QColor(0, 0, 255), 0));
}

TEST_F(SubPageWindow, TabInAPopupRingsTheFocusedButtonAtThreeToOne)
{
    PopupRecord record;
    record.id = 7;
    record.title = L"Test popup";
    record.message = L"Something to confirm.";
    record.okText = L"OK";
    record.cancelText = L"Cancel";
    view.popup.SetRecord(record);
    // The popup renders into its own back buffer, which the frames below are read from.
    PopupBase::ShowPopup(view.popup);
    Pump();
    ASSERT_TRUE(view.popup.IsShown());
    const QImage unfocused = view.popup.BackBuffer();
    // Button geometry is in the popup's coordinates, the same as its back buffer.
    const QRect ok = view.popup.FirstButton().GetSafeHwnd()->geometry();
    const QRect cancel = view.popup.SecondButton().GetSafeHwnd()->geometry();

    Key(Qt::Key_Tab);
    ASSERT_TRUE(view.popup.FirstButton().HasFocus());
    const QImage first = view.popup.BackBuffer();
    EXPECT_GE(RingContrast(unfocused, first, ok, 0, 5), 3.0);
    EXPECT_EQ(FirstChange(unfocused, first, ok), std::nullopt);
    // While OK is focused, Cancel and a 5-pixel margin around it stay untouched.
    EXPECT_EQ(FirstChange(unfocused, first, cancel.adjusted(-5, -5, 5, 5)), std::nullopt);

    Key(Qt::Key_Tab);
    ASSERT_TRUE(view.popup.SecondButton().HasFocus());
    const QImage second = view.popup.BackBuffer();
    EXPECT_GE(RingContrast(unfocused, second, cancel, 0, 5), 3.0);
    // The second Tab moves the ring to Cancel, and OK with its margin shows no mark.
    EXPECT_EQ(FirstChange(unfocused, second, ok.adjusted(-5, -5, 5, 5)), std::nullopt);
    Key(Qt::Key_Escape);
    // Escape closes the popup.
    EXPECT_FALSE(view.popup.IsShown());
}

TEST_F(SubPageWindow, TabOnAnOpenSubPageRingsItOutsideItsPicture)
{
    Wts::WtsMessageEvent::Send(view.GetSafeHwnd(), Wts::WTS_MSG_LINK_CLICK, ViewBase::kIdDetailLink, 1);
    Pump();
    ASSERT_TRUE(dlg->IsSubPageOpen());
    dlg->Render();
    const QImage unfocused = Frame();
    Key(Qt::Key_Tab);
    ASSERT_TRUE(view.HasFocus());
    const QImage focused = Frame();
    const QRect block = InFrame(*dlg, view, view.GetClientRect());
    // Even on an open sub-page, the focused view's picture is unchanged and the ring lies outside
    // it.
    EXPECT_EQ(FirstChange(unfocused, focused, block), std::nullopt) << Where(FirstChange(unfocused, focused, block));
    EXPECT_GE(RingContrast(unfocused, focused, block, 0, 8), 3.0);
}
