/*
 * Covers behaviour shared by the toolkit controls: button press and hover states, the hit
 * rectangle, disabled and high-contrast drawing, and the focus ring. It also covers render-request
 * merging, the render context's host tracking, accessibility roles, names and default actions, and
 * the message event that carries notifications. Each test builds a TestHost, adds controls with an
 * id and shows it. It then drives input or calls key handlers directly, and reads either the
 * host's recorded messages or pixels of its back buffer. Pump must run between a posted
 * notification and the check that reads it.
 */
#include "tests/toolkit/ToolkitTestHost.h"

#include "foundation/DisplayScale.h"
#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsCheckBox.h"
#include "ui/toolkit/WtsDropDown.h"
#include "ui/toolkit/WtsFocusMark.h"
#include "ui/toolkit/WtsLink.h"
#include "ui/toolkit/WtsMessages.h"
#include "ui/toolkit/WtsRadio.h"
#include "ui/toolkit/WtsRenderContext.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsSlideBar.h"
#include "ui/toolkit/WtsSlideButton.h"
#include "ui/toolkit/WtsTextButton.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace Wts;
using toolkittest::Argb;
using toolkittest::Near;
using toolkittest::TestHost;

namespace {

// The button's control id, which each click notification carries as its wParam.
constexpr int kId = 1021;
const QRect kButtonRect(20, 20, 120, 40);
// Inside the button's fill, away from the caption.
const QPoint kFillPixel(25, 25);

// Adds one captioned WtsTextButton at kButtonRect and shows the host before every test.
class ButtonHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        button.SetCaption(L"Apply");
        host.Add(button, kId, kButtonRect);
        host.Show();
    }
    TestHost host;
    WtsTextButton button;
};

TEST_F(ButtonHost, PressMoveOffReleaseDoesNothing)
{
    // (60, 40) is inside kButtonRect, which spans x 20 to 139 and y 20 to 59.
    host.MouseMove(QPoint(60, 40));
    host.MousePress(QPoint(60, 40));
    EXPECT_EQ(kStatePressed, button.GetState());
    host.MouseMove(QPoint(400, 300));
    EXPECT_EQ(kStatePressed, button.GetState()) << "the press holds while the pointer is away";
    // Releasing away from the button cancels the press, so no click is posted.
    host.MouseRelease(QPoint(400, 300));
    EXPECT_EQ(kStateNormal, button.GetState());
    EXPECT_TRUE(host.MessagesOf(WTS_MSG_TEXTBUTTON_CLICK).empty());
}

TEST_F(ButtonHost, ClickHoverAndLeave)
{
    host.MouseMove(QPoint(60, 40));
    EXPECT_EQ(kStateHover, button.GetState());
    host.MousePress(QPoint(60, 40));
    // A release one pixel off the press point is still inside the button, so it clicks.
    host.MouseRelease(QPoint(61, 41));
    auto clicks = host.MessagesOf(WTS_MSG_TEXTBUTTON_CLICK);
    ASSERT_EQ(1u, clicks.size());
    EXPECT_EQ(static_cast<uintptr_t>(kId), clicks[0].wParam);
    EXPECT_EQ(0, clicks[0].lParam);
    EXPECT_EQ(kStateNormal, button.GetState()) << "a release always ends in normal";
    host.MouseMove(QPoint(62, 42));
    EXPECT_EQ(kStateHover, button.GetState());
    host.MouseMove(QPoint(400, 300));
    EXPECT_EQ(kStateNormal, button.GetState()) << "leaving ends the hover";
}

TEST_F(ButtonHost, EmptyHitRectangleMeansWholeClient)
{
    // With no hit rectangle set, both inclusive corners, (20, 20) and (139, 59), are inside.
    host.Click(QPoint(kButtonRect.left(), kButtonRect.top()));
    host.Click(QPoint(kButtonRect.right(), kButtonRect.bottom()));
    EXPECT_EQ(2u, host.MessagesOf(WTS_MSG_TEXTBUTTON_CLICK).size());

    // The hit rectangle is in client coordinates, and the next click lands at client (50, 20),
    // outside it.
    button.SetHitRect(QRect(0, 0, 10, 10));
    host.Click(QPoint(kButtonRect.left() + 50, kButtonRect.top() + 20));
    EXPECT_EQ(2u, host.MessagesOf(WTS_MSG_TEXTBUTTON_CLICK).size()) << "outside a set hit rectangle nothing reacts";
}

TEST_F(ButtonHost, DisabledOverlayFocusMarkAndHighContrast)
{
    // Before any change, the fill pixel shows the plain accent colour.
    EXPECT_TRUE(Near(Argb(0xFF0C7DCC), host.Pixel(kFillPixel.x(), kFillPixel.y())));

    // Focus: the fill stays, a black ring goes around the button (2 pixels wide from 3 pixels out, inside a white halo).
    button.TakeFocus();
    host.Render();
    ASSERT_TRUE(button.HasFocus());
    EXPECT_TRUE(Near(Argb(0xFF0C7DCC), host.Pixel(kFillPixel.x(), kFillPixel.y())));
    // x 16 is 4 pixels left of the button, inside the 2-pixel ring.
    EXPECT_TRUE(Near(QColor(0, 0, 0), host.Pixel(kButtonRect.left() - 4, kButtonRect.center().y())));

    // Disabled: white at 70 % on top.
    button.EnableWindow(false);
    host.Render();
    // 70 % white over the accent gives 12 + 0.7 x 243 = 182, 125 + 0.7 x 130 = 216 and 204 + 0.7 x
    // 51 = 240.
    EXPECT_TRUE(Near(QColor(182, 216, 240), host.Pixel(kFillPixel.x(), kFillPixel.y())))
        << host.Pixel(kFillPixel.x(), kFillPixel.y()).name().toStdString();

    // High contrast: colours that are not fixed invert, the overlay turns black.
    SetHighContrast(true);
    button.EnableWindow(true);
    // Focus goes back to the host, so no ring is drawn in the frames that follow.
    host.GetSafeHwnd()->setFocus();
    host.Render();
    // While enabled, the accent inverts to 0xF38233.
    EXPECT_TRUE(Near(Argb(0xFFF38233), host.Pixel(kFillPixel.x(), kFillPixel.y())))
        << host.Pixel(kFillPixel.x(), kFillPixel.y()).name().toStdString();
    button.EnableWindow(false);
    host.Render();
    // The black overlay keeps 30 % of 0xF38233: 0.3 x 243 = 73, 0.3 x 130 = 39 and 0.3 x 51 = 15.
    EXPECT_TRUE(Near(QColor(73, 39, 15), host.Pixel(kFillPixel.x(), kFillPixel.y())))
        << host.Pixel(kFillPixel.x(), kFillPixel.y()).name().toStdString();
}

TEST_F(ButtonHost, KeysActOnlyOnEnabledControls)
{
    // Space and Return click once each, while Left does nothing on a button, so two clicks follow.
    button.OnKey(VK_SPACE);
    button.OnKey(VK_RETURN);
    button.OnKey(VK_LEFT);
    TestHost::Pump();
    EXPECT_EQ(2u, host.MessagesOf(WTS_MSG_TEXTBUTTON_CLICK).size());
    button.EnableWindow(false);
    button.OnKey(VK_SPACE);
    button.OnKey(VK_RETURN);
    TestHost::Pump();
    EXPECT_EQ(2u, host.MessagesOf(WTS_MSG_TEXTBUTTON_CLICK).size());
}

TEST_F(ButtonHost, ADisabledParentLeavesTheControlsOwnFlag)
{
    // Disabling the host does not clear the child's own enabled flag, so no overlay is drawn.
    host.EnableWindow(false);
    EXPECT_TRUE(button.IsWindowEnabled());
    host.Render();
    EXPECT_TRUE(Near(Argb(0xFF0C7DCC), host.Pixel(kFillPixel.x(), kFillPixel.y())));
}

TEST_F(ButtonHost, TheScreenShowsTheBackBuffer)
{
    // The paint only copies the frame: what the window shows is the buffer.
    const QImage shown = host.GetSafeHwnd()->grab().toImage();
    // The grab must match the buffer in size before the two can be compared point by point.
    ASSERT_EQ(host.BackBuffer().size(), shown.size());
    for (const QPoint p : {kFillPixel, QPoint(5, 5), QPoint(80, 40), QPoint(300, 200)}) {
        EXPECT_EQ(host.BackBuffer().pixelColor(p), shown.pixelColor(p)) << p.x() << "," << p.y();
    }
}

TEST_F(ButtonHost, RenderRequestsAreMergedIntoOneFrame)
{
    const int before = host.FrameCount();
    // Each request succeeds while a shown host is registered, yet pumping serves all three with
    // one frame.
    EXPECT_TRUE(WtsRenderContext::Instance().RequestRender());
    EXPECT_TRUE(WtsRenderContext::Instance().RequestRender());
    EXPECT_TRUE(WtsRenderContext::Instance().RequestRender());
    TestHost::Pump();
    EXPECT_EQ(before + 1, host.FrameCount());
}

// The largest contrast ratio between two frames along a line of pixels.
double MostContrast(const QImage& a, const QImage& b, QPoint from, QPoint step, int count)
{
    // 1.0 is the ratio of a colour to itself, so a line where nothing changed returns exactly 1.0.
    double most = 1.0;
    for (int i = 0; i < count; ++i, from += step) {
        most = std::max(most, WtsColor::ContrastRatio(a.pixelColor(from), b.pixelColor(from)));
    }
    return most;
}

TEST(FocusMarkTest, RingAroundTheHitRectangleReachesThreeToOneAndLeavesTheControlAlone)
{
    TestHost host;
    WtsSlideButton toggle;
    toggle.SetTexts(L"On", L"Off", 15);
    const QRect place(40, 40, 200, 20);
    host.Add(toggle, 5, place);
    host.Show();
    const QImage before = host.BackBuffer();
    toggle.TakeFocus();
    host.Render();
    ASSERT_TRUE(toggle.HasFocus());
    const QImage after = host.BackBuffer();

    // The hit rectangle (track and label) in the host; nothing inside it changes.
    const QRect hit = toggle.GetHitRect().translated(place.topLeft());
    // The hit rectangle must be narrower than the placement, which shows that the ring follows the
    // hit rectangle and not the whole control.
    ASSERT_LT(hit.width(), place.width());
    for (int y = hit.top(); y <= hit.bottom(); ++y) {
        for (int x = hit.left(); x <= hit.right(); ++x) {
            // ASSERT stops at the first changed pixel instead of reporting every pixel of the
            // rectangle.
            ASSERT_EQ(before.pixelColor(x, y), after.pixelColor(x, y)) << x << "," << y;
        }
    }
    // Each side has the ring within 4 pixels; past its halo, 6 pixels out, nothing changes.
    const QPoint mid = hit.center();
    // Each side walks 4 pixels outward from just outside the hit rectangle and needs a ratio of at
    // least 3 somewhere along the way.
    EXPECT_GE(MostContrast(before, after, QPoint(hit.left() - 1, mid.y()), QPoint(-1, 0), 4), 3.0);
    EXPECT_GE(MostContrast(before, after, QPoint(hit.right() + 1, mid.y()), QPoint(1, 0), 4), 3.0);
    EXPECT_GE(MostContrast(before, after, QPoint(mid.x(), hit.top() - 1), QPoint(0, -1), 4), 3.0);
    EXPECT_GE(MostContrast(before, after, QPoint(mid.x(), hit.bottom() + 1), QPoint(0, 1), 4), 3.0);
    // From 6 pixels out, 10 pixels on each side are identical in both frames.
    EXPECT_EQ(MostContrast(before, after, QPoint(hit.left() - 6, mid.y()), QPoint(-1, 0), 10), 1.0);
    EXPECT_EQ(MostContrast(before, after, QPoint(hit.right() + 6, mid.y()), QPoint(1, 0), 10), 1.0);

    // The mark goes with the focus.
    host.GetSafeHwnd()->setFocus();
    host.Render();
    // Once focus leaves, the frame matches the unfocused one pixel for pixel.
    EXPECT_EQ(host.BackBuffer(), before);
}

// A host with one child window (a pane) that holds a control near its left edge.
class PaneHost : public TestHost {
public:
    // The pane is a child window of the host, and the control is a child of the pane rather than
    // of the host.
    PaneHost()
    {
        pane.Create(GetSafeHwnd(), 50);
        pane.MoveWindow(kPane);
        control.Create(pane.GetSafeHwnd(), 51);
        control.SetPosition(kControl);
    }
    static constexpr QRect kPane{100, 100, 300, 100};
    static constexpr QRect kControl{0, 20, 100, 30};
    WtsWindow pane;
    WtsTextButton control;

protected:
    // The control is not in the placed list, so this override draws it itself, at its pane
    // position translated into host coordinates.
    void OnRender(QPainter& frame) override { control.Draw(frame, kControl.translated(kPane.topLeft())); }
};

TEST(FocusMarkTest, TheRingIsClippedToTheChildWindowThatHoldsTheControl)
{
    PaneHost host;
    host.Show();
    host.control.TakeFocus();
    host.Render();
    // The control lands at (100, 120, 100, 30) in the host, flush with the pane's left edge at x
    // 100.
    const QRect placed = PaneHost::kControl.translated(PaneHost::kPane.topLeft());
    const int y = placed.center().y();
    // The left side would lie outside the pane: cut; the right side shows.
    EXPECT_TRUE(Near(QColor(255, 255, 255), host.Pixel(placed.left() - 3, y)));
    EXPECT_TRUE(Near(QColor(0, 0, 0), host.Pixel(placed.right() + 3, y)));
    EXPECT_TRUE(Near(QColor(0, 0, 0), host.Pixel(placed.center().x(), placed.top() - 3)));
}

TEST(FocusMarkTest, StylesReachThreeToOneOnTheirBackgrounds)
{
    struct Case {
        const char* what;
        QColor mark;
        QColor background;
    };
    // Every case is checked with high contrast both off and on.
    for (const bool highContrast : {false, true}) {
        SetHighContrast(highContrast);
        const QColor white = MakeColor(100, 255, 255, 255);
        const Case cases[] = {
            {"control on the page", WtsFocusMark::Control().colour, white},
            {"control on the menu column", WtsFocusMark::Control().colour, MakeColor(100, 245, 245, 245)},
            {"control on a popup", WtsFocusMark::Control().colour, MakeColor(100, 241, 241, 241)},
            {"group on the page", WtsFocusMark::Group().colour, white},
            {"light control mark on the quick menu", WtsFocusMark::Control(QColor(255, 255, 255)).colour,
             QColor(0x2F, 0x31, 0x33)},
        };
        for (const Case& c : cases) {
            EXPECT_GE(WtsColor::ContrastRatio(c.mark, c.background), 3.0) << c.what << (highContrast ? ", high contrast" : "");
        }
    }
    SetHighContrast(false);
    // On a background of the ring's own colour the halo carries the contrast.
    for (const QColor& colour : {QColor(0, 0, 0), QColor(255, 255, 255), QColor(0x0C, 0x7D, 0xCC), QColor(0x80, 0x80, 0x80)}) {
        const FocusMarkStyle style = WtsFocusMark::Control(colour);
        // The halo must differ from the ring colour by a ratio of at least 4.5.
        EXPECT_GE(WtsColor::ContrastRatio(style.halo, colour), 4.5) << colour.name().toStdString();
    }
    // Black on white gives the largest possible ratio, 21, and the mid-grey 0x767676 on white
    // gives about 4.54.
    EXPECT_NEAR(WtsColor::ContrastRatio(QColor(0, 0, 0), QColor(255, 255, 255)), 21.0, 1e-9);
    EXPECT_NEAR(WtsColor::ContrastRatio(QColor(0x76, 0x76, 0x76), QColor(255, 255, 255)), 4.54, 0.01);
    EXPECT_EQ(WtsColor::ContrastRatio(QColor(0xF2, 0xF2, 0xF2), QColor(0xF2, 0xF2, 0xF2)), 1.0);
}

TEST(RenderContextTest, NoHostOrAGoneHostGetsNoRequest)
{
    // With the host cleared there is nothing to render to, so the request fails.
    WtsRenderContext::Instance().SetRenderHost(static_cast<QWidget*>(nullptr));
    EXPECT_FALSE(WtsRenderContext::Instance().RequestRender());
    {
        TestHost host;
        host.Show();
        EXPECT_TRUE(WtsRenderContext::Instance().RequestRender());
    }
    // Destroying the host unregisters it, so the context no longer holds a pointer to it.
    EXPECT_EQ(nullptr, WtsRenderContext::Instance().GetRenderHost());
    EXPECT_FALSE(WtsRenderContext::Instance().RequestRender());
}

TEST(AccessibilityTest, RolesNamesAndCheckedState)
{
    TestHost host;
    WtsTextButton button;
    WtsLink link;
    WtsRadio radio;
    WtsCheckBox check;
    WtsSlideButton toggle;
    WtsSlideBar slider;
    button.SetCaption(L"Apply");
    link.SetCaption(L"More colour settings");
    check.SetCaption(L"Do not show again");
    toggle.SetWindowText(L"Silent mode");
    toggle.SetTexts(L"On", L"Off", 15);
    slider.SetWindowText(L"Brightness");
    slider.SetStepLabels({L"Low", L"Middle", L"High"});
    slider.SetStepCount(3);
    host.Add(button, 1, QRect(0, 0, 100, 30));
    host.Add(link, 2, QRect(0, 40, 200, 30));
    host.Add(radio, 3, QRect(0, 80, 200, 30));
    host.Add(check, 4, QRect(0, 120, 200, 30));
    host.Add(toggle, 5, QRect(0, 160, 200, 30));
    host.Add(slider, 6, QRect(0, 200, 200, 30));
    host.Show();
    slider.SetSelectedStep(2);
    check.SetChecked(true);
    // This render puts the caption into the window text that the button's accessible name reads.
    host.Render();

    auto role = [](WtsBase& c) { return QAccessible::queryAccessibleInterface(c.GetSafeHwnd())->role(); };
    auto name = [](WtsBase& c) {
        return QAccessible::queryAccessibleInterface(c.GetSafeHwnd())->text(QAccessible::Name).toStdWString();
    };
    EXPECT_EQ(QAccessible::Button, role(button));
    // The Button role is also checked as a number, and the other roles are checked only as
    // numbers.
    EXPECT_EQ(43, static_cast<int>(role(button)));
    EXPECT_EQ(L"Apply", name(button)) << "the caption becomes the window text when it draws";
    EXPECT_EQ(30, static_cast<int>(role(link)));
    EXPECT_EQ(L"More colour settings", name(link));
    EXPECT_EQ(45, static_cast<int>(role(radio)));
    EXPECT_EQ(44, static_cast<int>(role(check)));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(check.GetSafeHwnd())->state().checked);
    EXPECT_EQ(41, static_cast<int>(role(toggle)));
    // The toggle's name joins its window text and its current state text with a colon; the toggle
    // is not on, so the state is Off.
    EXPECT_EQ(L"Silent mode:Off", name(toggle));
    EXPECT_EQ(41, static_cast<int>(role(slider)));
    // Selected step 2 of the labels Low, Middle and High gives High.
    EXPECT_EQ(L"Brightness:High", name(slider));
}

TEST(AccessibilityTest, DefaultActionDoesWhatSpaceDoes)
{
    TestHost host;
    WtsTextButton button;
    WtsLink link;
    WtsCheckBox check;
    WtsSlideButton toggle;
    WtsSlideBar slider;
    button.SetCaption(L"Apply");
    link.SetCaption(L"More colour settings");
    check.SetCaption(L"Do not show again");
    toggle.SetTexts(L"On", L"Off", 15);
    slider.SetStepCount(3);
    host.Add(button, 1, QRect(0, 0, 100, 30));
    host.Add(link, 2, QRect(0, 40, 200, 30));
    host.Add(check, 4, QRect(0, 120, 200, 30));
    host.Add(toggle, 5, QRect(0, 160, 200, 30));
    host.Add(slider, 6, QRect(0, 200, 200, 30));
    host.Show();
    auto actions = [](WtsBase& c) { return QAccessible::queryAccessibleInterface(c.GetSafeHwnd())->actionInterface(); };
    // What one step (Space, then the action) posted: message and value, in order.
    auto posted = [&](const std::function<void()>& step) {
        // Clearing first leaves only what this one step sent.
        host.messages.clear();
        step();
        TestHost::Pump();
        std::vector<std::pair<uint32_t, intptr_t>> out;
        for (const auto& m : host.messages) {
            out.emplace_back(m.message, m.lParam);
        }
        return out;
    };
    struct Case {
        WtsBase* control;
        QString action;
        uint32_t message;
        bool flips;  // Space flips a state: the action flips it back
    };
    const Case cases[] = {
        {&button, QAccessibleActionInterface::pressAction(), WTS_MSG_TEXTBUTTON_CLICK, false},
        {&link, QAccessibleActionInterface::pressAction(), WTS_MSG_LINK_CLICK, false},
        {&check, QAccessibleActionInterface::toggleAction(), WTS_MSG_CHECKBOX_CLICK, true},
        {&toggle, QAccessibleActionInterface::toggleAction(), WTS_MSG_SLIDEBUTTON_CLICK, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action.toStdString() + " " + std::to_string(c.message));
        QAccessibleActionInterface* action = actions(*c.control);
        ASSERT_NE(action, nullptr);
        ASSERT_FALSE(action->actionNames().isEmpty());
        EXPECT_EQ(action->actionNames().first(), c.action) << "the default action comes first";
        EXPECT_EQ(action->keyBindingsForAction(c.action), QStringList{QStringLiteral("Space")});
        c.control->TakeFocus();
        const auto bySpace = posted([&] { c.control->OnKey(VK_SPACE); });
        const auto byAction = posted([&] { action->doAction(c.action); });
        ASSERT_EQ(bySpace.size(), 1u);
        ASSERT_EQ(byAction.size(), 1u);
        EXPECT_EQ(byAction[0].first, c.message);
        // A flipping control posts its new 0 or 1 state, so the action's value must be the
        // opposite of the value Space posted. The other controls repeat the same value.
        EXPECT_EQ(byAction[0].second, c.flips ? 1 - bySpace[0].second : bySpace[0].second);
    }
    EXPECT_FALSE(check.IsChecked()) << "flipped by Space and back by the action";
    EXPECT_FALSE(toggle.IsOn());
    // Space does nothing on a slider, so it offers no such action.
    EXPECT_FALSE(actions(slider)->actionNames().contains(QAccessibleActionInterface::pressAction()));
    EXPECT_FALSE(actions(slider)->actionNames().contains(QAccessibleActionInterface::toggleAction()));
    // A disabled control ignores the action as it ignores the key.
    button.EnableWindow(false);
    EXPECT_TRUE(posted([&] { actions(button)->doAction(QAccessibleActionInterface::pressAction()); }).empty());
}

}  // namespace

namespace {

TEST(MessageEventTest, PayloadIsOwnedByTheEvent)
{
    // The payload is a shared_ptr, so the test can watch through a weak_ptr for the moment its
    // last owner drops it.
    auto payload = std::make_shared<std::wstring>(L"OnPopupClose");
    std::weak_ptr<std::wstring> watch = payload;
    {
        auto* receiver = new QWidget();
        // std::move hands the only strong reference to the queued event.
        EXPECT_TRUE(WtsMessageEvent::Post(receiver, 11035, 1, 2, std::move(payload)));
        EXPECT_FALSE(watch.expired()) << "the queued event holds the payload";
        delete receiver;  // the receiver goes away before delivery
    }
    // Pumping discards the event whose receiver was deleted, and that releases the payload.
    TestHost::Pump();
    EXPECT_TRUE(watch.expired()) << "dropping the event frees its payload";

    // Posting to no receiver fails, and Send to no receiver returns 0.
    EXPECT_FALSE(WtsMessageEvent::Post(nullptr, WTS_MSG_RENDER, 0, 0));
    EXPECT_FALSE(WtsMessageEvent::Post(qApp, 999, 0, 0)) << "below the application range";
    EXPECT_EQ(0, WtsMessageEvent::Send(nullptr, WTS_MSG_RENDER, 0, 0));
}

TEST(MessageEventTest, SentSelectionReachesTheBox)
{
    TestHost host;
    WtsDropDown drop;
    drop.AddItem(L"A");
    drop.AddItem(L"B");
    host.Add(drop, 3, QRect(10, 10, 200, 32));
    host.Show();
    // A selection from the list changes the current item and posts 1033 once.
    WtsMessageEvent::Send(drop.GetSafeHwnd(), WTS_MSG_DROPDOWN_SELECT, 1, 0);
    // Sending the same index again changes nothing, so no second notification is posted.
    WtsMessageEvent::Send(drop.GetSafeHwnd(), WTS_MSG_DROPDOWN_SELECT, 1, 0);
    TestHost::Pump();
    EXPECT_EQ(1, drop.GetCurrentItem());
    ASSERT_EQ(1u, host.MessagesOf(WTS_MSG_DROPDOWN_CLICK).size());
    // lParam is the selected index, and wParam is the drop-down's id, 3.
    EXPECT_EQ(1, host.MessagesOf(WTS_MSG_DROPDOWN_CLICK)[0].lParam);
    EXPECT_EQ(3u, host.MessagesOf(WTS_MSG_DROPDOWN_CLICK)[0].wParam);
}

}  // namespace
