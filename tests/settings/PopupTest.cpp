/*
 * Tests of the settings window's popups. The fixture registers a test page view and shows its
 * popup through PopupBase::ShowPopup, then pumps events so the dimming, focus and drawing have
 * happened before anything is checked. Closing results are read back from the "OnPopupClose" text
 * the view records, parsed as JSON. Other fixtures show popups the view does not own, a check-box
 * popup, and a view that shows its popup again from its own close event. The window's popup depth,
 * whether its content is enabled and the render host together show when the page gets input back.
 */
#include "tests/framework/LogCapture.h"
#include "tests/settings/SettingsWindowFixture.h"

#include "messaging/SerializeUtil.h"
#include "ui/settings/PopupCheckMessage.h"
#include "ui/settings/ViewRegistry.h"
#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsMessages.h"
#include "ui/toolkit/WtsRenderContext.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <cmath>

#include <QTest>
#include <QWidget>

#include <json/value.h>

#include <algorithm>

using namespace settingstest;
using testsupport::LogCapture;

namespace {

class PopupWindow : public WindowFixture {
public:
    // Registered before the window opens, so the view is among the window's pages when the tests
    // start.
    void BeforeOpen() override { ViewRegistry::Instance().Register(&view); }

    void Show(const std::wstring& ok, const std::wstring& cancel)
    {
        // Id, title and data come back in the "OnPopupClose" JSON, where the tests compare them
        // with "7", "Test popup" and "payload".
        PopupRecord record;
        record.id = 7;
        record.title = L"Test popup";
        record.message = L"Something to confirm.";
        record.okText = ok;
        record.cancelText = cancel;
        record.data = L"payload";
        view.popup.SetRecord(record);
        PopupBase::ShowPopup(view.popup);
        Pump();
    }
    // The "OnPopupClose" text the view got last, as JSON.
    Json::Value LastClose()
    {
        // Searches from the newest event, so the latest close wins; with no close recorded it
        // returns a null value, whose fields read as empty strings and fail the comparisons.
        for (auto it = view.events.rbegin(); it != view.events.rend(); ++it) {
            if (it->first == L"OnPopupClose") {
                return SerializeUtil::ToJson(it->second);
            }
        }
        return Json::Value();
    }
    TestPageView view;
};

}  // namespace

TEST_F(PopupWindow, PageIsDimmedAndBlurredWhileTheCaptionStaysSharp)
{
    const QRect titleBand(241, 70, 300, 30);  // the first view's title
    const QRect captionText(30, 10, 140, 20);  // the window title in the caption
    const int pageBefore = Sharpness(Frame(), titleBand);
    const int captionBefore = Sharpness(Frame(), captionText);
    // The page must be sharp to begin with, or the later comparison against a third of this value
    // would prove nothing.
    ASSERT_GT(pageBefore, 400);

    Show(L"OK", L"");
    ASSERT_TRUE(dlg->IsPopupShown());
    EXPECT_FALSE(dlg->Menu().IsWindowEnabled());
    EXPECT_FALSE(dlg->Content().IsWindowEnabled());
    // Black at 50 % over the menu's 245, the caption untouched.
    EXPECT_TRUE(Near(Pixel(100, 700), QColor(122, 122, 122), 3));
    EXPECT_TRUE(Near(Pixel(5, 5), QColor(0x0C, 0x7D, 0xCC), 0));
    EXPECT_TRUE(Near(Pixel(5, 37), QColor(0x0C, 0x7D, 0xCC), 0));
    EXPECT_EQ(Sharpness(Frame(), captionText), captionBefore);
    // Dimming alone halves the edges; the blur softens them further.
    EXPECT_LT(Sharpness(Frame(), titleBand), pageBefore / 3);
    // No rim along the window's edges: the edge pixels are the dimmed page's.
    const QColor menu = Pixel(100, 700);
    const QColor content = Pixel(900, 400);
    EXPECT_TRUE(Near(Pixel(0, 700), menu, 1));
    EXPECT_TRUE(Near(Pixel(0, 767), menu, 1));
    EXPECT_TRUE(Near(Pixel(100, 767), menu, 1));
    EXPECT_TRUE(Near(Pixel(1023, 400), content, 1));
    EXPECT_TRUE(Near(Pixel(1023, 767), content, 1));
    EXPECT_TRUE(Near(Pixel(900, 767), content, 1));

    // The popup: grey, a blue frame, the one button at the right, centred on the window.
    QWidget* popup = view.popup.GetSafeHwnd();
    ASSERT_NE(popup, nullptr);
    const QImage picture = view.popup.BackBuffer();
    // Qt's right() is left + width - 1, so a button ending at 361 in the 384-pixel popup leaves a
    // 22-pixel margin on the right.
    EXPECT_EQ(picture.width(), 384);
    EXPECT_TRUE(Near(picture.pixelColor(0, picture.height() / 2), QColor(12, 125, 204), 0));
    EXPECT_TRUE(Near(picture.pixelColor(10, 10), QColor(241, 241, 241), 0));
    EXPECT_EQ(view.popup.FirstButton().GetSafeHwnd()->geometry().right(), 384 - 22 - 1);
    // The popup's centre may be off the window's centre by at most 2 pixels in x and y together.
    EXPECT_LE((popup->geometry().center() - dlg->GetSafeHwnd()->geometry().center()).manhattanLength(), 2);
}

TEST_F(PopupWindow, EnterEscapeAndButtonsCloseWithTheirResults)
{
    struct Case {
        const char* how;
        std::function<void(PopupWindow&)> close;
        const char* result;
        bool confirmed;
    };
    // Enter and Escape both give result "0" and differ only in IsConfirmed; the OK and Cancel
    // buttons give "1" and "2".
    const Case cases[] = {
        {"Enter", [](PopupWindow& t) { t.Key(Qt::Key_Return); }, "0", true},
        {"Escape", [](PopupWindow& t) { t.Key(Qt::Key_Escape); }, "0", false},
        {"OK button",
         [](PopupWindow& t) {
             QWidget* button = t.view.popup.FirstButton().GetSafeHwnd();
             QTest::mouseMove(button, QPoint(10, 10));
             QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
             t.Pump();
         },
         "1", true},
        {"Cancel button",
         [](PopupWindow& t) {
             QWidget* button = t.view.popup.SecondButton().GetSafeHwnd();
             QTest::mouseMove(button, QPoint(10, 10));
             QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
             t.Pump();
         },
         "2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Show(L"OK", L"Cancel");
        ASSERT_TRUE(view.popup.IsShown());
        // Two buttons: OK at the left, Cancel at the right.
        EXPECT_EQ(view.popup.FirstButton().GetSafeHwnd()->geometry().left(), 22);
        EXPECT_EQ(view.popup.SecondButton().GetSafeHwnd()->geometry().right(), 384 - 22 - 1);
        c.close(*this);
        EXPECT_FALSE(view.popup.IsShown());
        EXPECT_FALSE(dlg->IsPopupShown());
        EXPECT_TRUE(dlg->Content().IsWindowEnabled());
        const Json::Value json = LastClose();
        EXPECT_EQ(json["Result"].asString(), c.result);
        EXPECT_EQ(json["Id"].asString(), "7");
        EXPECT_EQ(json["Title"].asString(), "Test popup");
        EXPECT_EQ(json["Data"].asString(), "payload");
        EXPECT_EQ(view.popup.IsConfirmed(), c.confirmed);
        // Lets the close finish before the next case shows the popup again.
        Pump();
    }
}

TEST_F(PopupWindow, KeysWhileAPopupIsShownNeverReachThePage)
{
    Show(L"OK", L"");
    // Capture starts after the popup is shown, so only lines from the key handling are checked.
    LogCapture log;
    Key(Qt::Key_Backspace);
    Key(Qt::Key_Tab);
    Key(Qt::Key_Space);  // the popup's own button, not a toggle of the page
    // The page's toggle stays off, so Space never reached the page.
    EXPECT_FALSE(View(2)->MainSwitch().IsOn());
    for (const auto& line : log.Lines()) {
        EXPECT_EQ(line.find(L"OnSysBtnBack"), std::wstring::npos);
    }
    EXPECT_FALSE(view.popup.IsShown()) << "Space pressed the focused OK button";
    EXPECT_EQ(LastClose()["Result"].asString(), "1");
}

TEST_F(PopupWindow, SecondPopupKeepsThePageDisabledUntilTheLastCloses)
{
    LogCapture log;
    Show(L"OK", L"");
    PopupNotice second(PopupRecord{8, L"Second", L"Another one.", L"OK", L"", L""});
    PopupBase::ShowPopup(second);
    Pump();
    // The second popup stacks on the first instead of replacing it, and showing it while one is up
    // is logged as an error.
    EXPECT_EQ(dlg->PopupDepth(), 2u);
    bool duplicated = false;
    for (const auto& line : log.Lines()) {
        duplicated = duplicated || line == L"[ERR]OnPopupShow is duplicated";
    }
    EXPECT_TRUE(duplicated);
    // Closing the top popup leaves the first one shown, with the page still disabled and the first
    // popup still the render host.
    second.PressEnter();
    Pump();
    EXPECT_TRUE(dlg->IsPopupShown());
    EXPECT_FALSE(dlg->Content().IsWindowEnabled()) << "the first popup is still open";
    EXPECT_EQ(Wts::WtsRenderContext::Instance().GetRenderHost(), view.popup.GetSafeHwnd());
    view.popup.PressEnter();
    Pump();
    EXPECT_FALSE(dlg->IsPopupShown());
    EXPECT_TRUE(dlg->Content().IsWindowEnabled());
    // Only after the last close do input and drawing go back to the settings window itself.
    EXPECT_EQ(Wts::WtsRenderContext::Instance().GetRenderHost(), dlg->GetSafeHwnd());
}

TEST_F(PopupWindow, CheckPopupReturnsTheBoxState)
{
    // The box starts ticked; the first pass leaves it so and expects Data "1", the second clicks
    // it once and expects "0".
    for (bool untick : {false, true}) {
        PopupCheckMessage check;
        check.Setup(PopupRecord{11, L"Check", L"A message with a box.", L"OK", L"", L""}, L"Do not show again");
        PopupBase::ShowPopup(check);
        Pump();
        // Height is 146 + 44 plus the message's measured height rounded up; a message measuring
        // 21.3 pixels gives 22, so 212 in all.
        EXPECT_EQ(check.GetSafeHwnd()->height(), 146 + 44 + static_cast<int>(std::ceil(Wts::MeasureTextD2D(
                                                         L"A message with a box.", Wts::WtsUtil::FontFace(), 16, 340, 400)
                                                                                          .height())));
        if (untick) {
            QWidget* box = check.CheckBox().GetSafeHwnd();
            QTest::mouseMove(box, QPoint(8, 8));
            QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(8, 8));
            Pump();
        }
        check.PressEnter();
        Pump();
        EXPECT_EQ(LastClose()["Data"].asString(), untick ? "0" : "1");
        EXPECT_EQ(LastClose()["Id"].asString(), "11");
    }
}

TEST_F(PopupWindow, CheckPopupBoxIsReachedWithTabAndSwitchedWithSpace)
{
    PopupCheckMessage check;
    check.Setup(PopupRecord{12, L"Check", L"A message with a box.", L"OK", L"Cancel", L""}, L"Do not show again");
    PopupBase::ShowPopup(check);
    Pump();
    Wts::WtsCheckBox& box = check.CheckBox();
    const QImage before = check.BackBuffer();
    Key(Qt::Key_Tab);
    // Tab order runs box, OK, Cancel and then wraps back to the box.
    ASSERT_TRUE(box.HasFocus()) << "the box comes first, above the buttons";
    // The back buffer changing shows the focus ring was drawn.
    EXPECT_NE(check.BackBuffer(), before) << "its focus ring is drawn";
    Key(Qt::Key_Space);
    EXPECT_FALSE(box.IsChecked());
    EXPECT_TRUE(check.IsShown());
    Key(Qt::Key_Space);
    EXPECT_TRUE(box.IsChecked());
    Key(Qt::Key_Tab);
    EXPECT_TRUE(check.FirstButton().HasFocus());
    Key(Qt::Key_Tab);
    EXPECT_TRUE(check.SecondButton().HasFocus());
    Key(Qt::Key_Tab);
    EXPECT_TRUE(box.HasFocus()) << "around again";
    // Shift+Tab walks the same order backwards: box to Cancel, then OK, then the box.
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(check.SecondButton().HasFocus());
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    Key(Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_TRUE(box.HasFocus());
    // The box was ticked again above, so this Space clears it; Tab moves to OK and Space presses
    // it, giving Data "0" and Result "1".
    Key(Qt::Key_Space);
    Key(Qt::Key_Tab);
    Key(Qt::Key_Space);  // OK
    EXPECT_FALSE(check.IsShown());
    EXPECT_EQ(LastClose()["Data"].asString(), "0");
    EXPECT_EQ(LastClose()["Result"].asString(), "1");
}

TEST_F(PopupWindow, PopupObjectGoingAwayWhileShownGivesThePageBack)
{
    {
        PopupNotice shortLived(PopupRecord{9, L"Gone", L"This popup's owner goes away.", L"OK", L"", L""});
        PopupBase::ShowPopup(shortLived);
        Pump();
        ASSERT_TRUE(dlg->IsPopupShown());
    }
    // After the destruction, the window must drop the popup, re-enable the page and take the
    // render host back.
    Pump();
    EXPECT_FALSE(dlg->IsPopupShown());
    EXPECT_TRUE(dlg->Content().IsWindowEnabled());
    EXPECT_EQ(Wts::WtsRenderContext::Instance().GetRenderHost(), dlg->GetSafeHwnd());
    Key(Qt::Key_Tab);
    EXPECT_EQ(Wts::FocusManager::Instance().GetCurrent(), View(2)) << "keys reach the page again";
}

namespace {

// Shows its popup again from its own "OnPopupClose" once.
class AskingTwiceView : public TestPageView {
public:
    void OnEvent(const std::wstring& name, const std::wstring& data) override
    {
        TestPageView::OnEvent(name, data);
        // askedAgain limits the reshow to the first close; without it every close would open the
        // popup again.
        if (name == L"OnPopupClose" && !askedAgain) {
            askedAgain = true;
            PopupBase::ShowPopup(popup);
        }
    }
    bool askedAgain = false;
};

class AskingTwiceWindow : public WindowFixture {
protected:
    void BeforeOpen() override { ViewRegistry::Instance().Register(&view); }
    AskingTwiceView view;
};

}  // namespace

TEST_F(AskingTwiceWindow, PopupShownAgainFromItsOwnCloseEventAppearsAgain)
{
    view.popup.SetRecord(PopupRecord{5, L"Again", L"Asked twice.", L"OK", L"", L""});
    PopupBase::ShowPopup(view.popup);
    Pump();
    QWidget* button = view.popup.FirstButton().GetSafeHwnd();
    QTest::mouseMove(button, QPoint(10, 10));
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    // The reshow happens inside the close event's handling, so the test polls until the popup is
    // shown again.
    ASSERT_TRUE(PumpUntil([&] { return view.askedAgain && view.popup.IsShown(); }));
    EXPECT_TRUE(dlg->IsPopupShown());
    view.popup.PressEnter();
    Pump();
    EXPECT_FALSE(dlg->IsPopupShown());
    // Exactly two close events: the first from the click, the second from Enter on the reshown
    // popup.
    EXPECT_EQ(std::count_if(view.events.begin(), view.events.end(),
                            [](const auto& e) { return e.first == L"OnPopupClose"; }),
              2);
}
