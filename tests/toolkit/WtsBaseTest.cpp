#include "tests/toolkit/ToolkitTestHost.h"

#include "foundation/DisplayScale.h"
#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsCheckBox.h"
#include "ui/toolkit/WtsDropDown.h"
#include "ui/toolkit/WtsLink.h"
#include "ui/toolkit/WtsMessages.h"
#include "ui/toolkit/WtsRadio.h"
#include "ui/toolkit/WtsRenderContext.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsSlideBar.h"
#include "ui/toolkit/WtsSlideButton.h"
#include "ui/toolkit/WtsTextButton.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

using namespace Wts;
using toolkittest::Argb;
using toolkittest::Near;
using toolkittest::TestHost;

namespace {

constexpr int kId = 1021;
const QRect kButtonRect(20, 20, 120, 40);
// Inside the button's fill, away from the caption.
const QPoint kFillPixel(25, 25);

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
    host.MouseMove(QPoint(60, 40));
    host.MousePress(QPoint(60, 40));
    EXPECT_EQ(kStatePressed, button.GetState());
    host.MouseMove(QPoint(400, 300));
    EXPECT_EQ(kStatePressed, button.GetState()) << "the press holds while the pointer is away";
    host.MouseRelease(QPoint(400, 300));
    EXPECT_EQ(kStateNormal, button.GetState());
    EXPECT_TRUE(host.MessagesOf(WTS_MSG_TEXTBUTTON_CLICK).empty());
}

TEST_F(ButtonHost, ClickHoverAndLeave)
{
    host.MouseMove(QPoint(60, 40));
    EXPECT_EQ(kStateHover, button.GetState());
    host.MousePress(QPoint(60, 40));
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
    host.Click(QPoint(kButtonRect.left(), kButtonRect.top()));
    host.Click(QPoint(kButtonRect.right(), kButtonRect.bottom()));
    EXPECT_EQ(2u, host.MessagesOf(WTS_MSG_TEXTBUTTON_CLICK).size());

    button.SetHitRect(QRect(0, 0, 10, 10));
    host.Click(QPoint(kButtonRect.left() + 50, kButtonRect.top() + 20));
    EXPECT_EQ(2u, host.MessagesOf(WTS_MSG_TEXTBUTTON_CLICK).size()) << "outside a set hit rectangle nothing reacts";
}

TEST_F(ButtonHost, DisabledOverlayFocusShadeAndHighContrast)
{
    EXPECT_TRUE(Near(Argb(0xFF0C7DCC), host.Pixel(kFillPixel.x(), kFillPixel.y())));

    // Focus: black at 5 % over the hit rectangle.
    button.TakeFocus();
    host.Render();
    ASSERT_TRUE(button.HasFocus());
    EXPECT_TRUE(Near(QColor(11, 119, 194), host.Pixel(kFillPixel.x(), kFillPixel.y())))
        << host.Pixel(kFillPixel.x(), kFillPixel.y()).name().toStdString();

    // Disabled: white at 70 % on top.
    button.EnableWindow(false);
    host.Render();
    EXPECT_TRUE(Near(QColor(182, 216, 240), host.Pixel(kFillPixel.x(), kFillPixel.y())))
        << host.Pixel(kFillPixel.x(), kFillPixel.y()).name().toStdString();

    // High contrast: colours that are not fixed invert, the overlay turns black.
    SetHighContrast(true);
    button.EnableWindow(true);
    host.GetSafeHwnd()->setFocus();
    host.Render();
    EXPECT_TRUE(Near(Argb(0xFFF38233), host.Pixel(kFillPixel.x(), kFillPixel.y())))
        << host.Pixel(kFillPixel.x(), kFillPixel.y()).name().toStdString();
    button.EnableWindow(false);
    host.Render();
    EXPECT_TRUE(Near(QColor(73, 39, 15), host.Pixel(kFillPixel.x(), kFillPixel.y())))
        << host.Pixel(kFillPixel.x(), kFillPixel.y()).name().toStdString();
}

TEST_F(ButtonHost, KeysActOnlyOnEnabledControls)
{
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
    host.EnableWindow(false);
    EXPECT_TRUE(button.IsWindowEnabled());
    host.Render();
    EXPECT_TRUE(Near(Argb(0xFF0C7DCC), host.Pixel(kFillPixel.x(), kFillPixel.y())));
}

TEST_F(ButtonHost, TheScreenShowsTheBackBuffer)
{
    // The paint only copies the frame: what the window shows is the buffer.
    const QImage shown = host.GetSafeHwnd()->grab().toImage();
    ASSERT_EQ(host.BackBuffer().size(), shown.size());
    for (const QPoint p : {kFillPixel, QPoint(5, 5), QPoint(80, 40), QPoint(300, 200)}) {
        EXPECT_EQ(host.BackBuffer().pixelColor(p), shown.pixelColor(p)) << p.x() << "," << p.y();
    }
}

TEST_F(ButtonHost, RenderRequestsAreMergedIntoOneFrame)
{
    const int before = host.FrameCount();
    EXPECT_TRUE(WtsRenderContext::Instance().RequestRender());
    EXPECT_TRUE(WtsRenderContext::Instance().RequestRender());
    EXPECT_TRUE(WtsRenderContext::Instance().RequestRender());
    TestHost::Pump();
    EXPECT_EQ(before + 1, host.FrameCount());
}

TEST(RenderContextTest, NoHostOrAGoneHostGetsNoRequest)
{
    WtsRenderContext::Instance().SetRenderHost(static_cast<QWidget*>(nullptr));
    EXPECT_FALSE(WtsRenderContext::Instance().RequestRender());
    {
        TestHost host;
        host.Show();
        EXPECT_TRUE(WtsRenderContext::Instance().RequestRender());
    }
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
    host.Render();

    auto role = [](WtsBase& c) { return QAccessible::queryAccessibleInterface(c.GetSafeHwnd())->role(); };
    auto name = [](WtsBase& c) {
        return QAccessible::queryAccessibleInterface(c.GetSafeHwnd())->text(QAccessible::Name).toStdWString();
    };
    EXPECT_EQ(QAccessible::Button, role(button));
    EXPECT_EQ(43, static_cast<int>(role(button)));
    EXPECT_EQ(L"Apply", name(button)) << "the caption becomes the window text when it draws";
    EXPECT_EQ(30, static_cast<int>(role(link)));
    EXPECT_EQ(L"More colour settings", name(link));
    EXPECT_EQ(45, static_cast<int>(role(radio)));
    EXPECT_EQ(44, static_cast<int>(role(check)));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(check.GetSafeHwnd())->state().checked);
    EXPECT_EQ(41, static_cast<int>(role(toggle)));
    EXPECT_EQ(L"Silent mode:Off", name(toggle));
    EXPECT_EQ(41, static_cast<int>(role(slider)));
    EXPECT_EQ(L"Brightness:High", name(slider));
}

}  // namespace

namespace {

TEST(MessageEventTest, PayloadIsOwnedByTheEvent)
{
    auto payload = std::make_shared<std::wstring>(L"OnPopupClose");
    std::weak_ptr<std::wstring> watch = payload;
    {
        auto* receiver = new QWidget();
        EXPECT_TRUE(WtsMessageEvent::Post(receiver, 11035, 1, 2, std::move(payload)));
        EXPECT_FALSE(watch.expired()) << "the queued event holds the payload";
        delete receiver;  // the receiver goes away before delivery
    }
    TestHost::Pump();
    EXPECT_TRUE(watch.expired()) << "dropping the event frees its payload";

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
    WtsMessageEvent::Send(drop.GetSafeHwnd(), WTS_MSG_DROPDOWN_SELECT, 1, 0);
    TestHost::Pump();
    EXPECT_EQ(1, drop.GetCurrentItem());
    ASSERT_EQ(1u, host.MessagesOf(WTS_MSG_DROPDOWN_CLICK).size());
    EXPECT_EQ(1, host.MessagesOf(WTS_MSG_DROPDOWN_CLICK)[0].lParam);
    EXPECT_EQ(3u, host.MessagesOf(WTS_MSG_DROPDOWN_CLICK)[0].wParam);
}

}  // namespace
