/*
 * Drives the slide button, link, check box, radio and image button through a TestHost. Each test
 * places a control with an id, feeds it pointer or key input and checks two things: the click
 * messages the control posts (wParam the id, lParam the new value) and pixels sampled after
 * rendering. High contrast is a global switch set with SetHighContrast, and the tests render again
 * after changing it.
 */
#include "tests/toolkit/ToolkitTestHost.h"

#include "ui/toolkit/WtsCheckBox.h"
#include "ui/toolkit/WtsD2DImageButton.h"
#include "ui/toolkit/WtsLink.h"
#include "ui/toolkit/WtsRadio.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsSlideButton.h"

#include <QImage>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

using namespace Wts;
using toolkittest::Argb;
using toolkittest::Near;
using toolkittest::TestHost;

namespace {

// s = 1: the track is 44 x 20 at the control's top-left, the knob 10 across.
constexpr int kX = 20;
// The control's top-left on the host; every click and pixel position below is given as an offset
// from this point.
constexpr int kY = 20;

// Places one slide button with id 7, 200 wide, so the area right of the track and its label still
// lies inside the control.
class ToggleHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        toggle.SetTexts(L"On", L"Off", 15);
        host.Add(toggle, 7, QRect(kX, kY, 200, 20));
        host.Show();
    }
    // Collects the lParam of each slide-button click message in order, so a test checks both how
    // many were posted and what each said.
    std::vector<intptr_t> Posted() const
    {
        std::vector<intptr_t> values;
        for (const auto& m : host.MessagesOf(WTS_MSG_SLIDEBUTTON_CLICK)) {
            values.push_back(m.lParam);
        }
        return values;
    }
    // Presses at fromX across the track, at its vertical middle (kY + 10). Each offset is measured
    // from the press point, not from the previous move, and the release happens at the last
    // offset.
    void Drag(int fromX, std::initializer_list<int> offsets)
    {
        const QPoint start(kX + fromX, kY + 10);
        host.MouseMove(start);
        host.MousePress(start);
        int last = 0;
        for (int offset : offsets) {
            host.MouseMove(start + QPoint(offset, 0));
            last = offset;
        }
        host.MouseRelease(start + QPoint(last, 0));
    }
    TestHost host;
    WtsSlideButton toggle;
};

// x = 22 is the middle of the 44-wide track, and x = 10 and x = 34 are where the knob sits on the
// left and right. y = 1 lies on the track's edge and y = 10 on its centre line, so the first two
// samples tell the outline from the fill.
TEST_F(ToggleHost, TrackKnobAndHighContrastColours)
{
    EXPECT_TRUE(Near(Argb(0xFF7F7F7F), host.Pixel(kX + 22, kY + 1))) << "off: the track is an outline";
    EXPECT_TRUE(Near(Argb(0xFFFFFFFF), host.Pixel(kX + 22, kY + 10)));
    EXPECT_TRUE(Near(Argb(0xFF000000), host.Pixel(kX + 10, kY + 10))) << "off: black knob on the left";
    toggle.SetOn(true);
    host.Render();
    EXPECT_TRUE(Near(Argb(0xFF0C7DCC), host.Pixel(kX + 22, kY + 10)));
    EXPECT_TRUE(Near(Argb(0xFFFFFFFF), host.Pixel(kX + 34, kY + 10))) << "on: white knob on the right";
    SetHighContrast(true);
    host.Render();
    EXPECT_TRUE(Near(Argb(0xFFF38233), host.Pixel(kX + 22, kY + 10)));
    EXPECT_TRUE(Near(Argb(0xFF000000), host.Pixel(kX + 34, kY + 10)));
    EXPECT_TRUE(Near(Argb(0xFF000000), host.Pixel(kX + 190, kY + 10))) << "background inverted to black";
}

// The point at kX + 190 is inside the 200-wide control but beyond the label, so only the first two
// clicks toggle and post.
TEST_F(ToggleHost, ClicksOnTrackAndLabelButNotBesideIt)
{
    host.Click(QPoint(kX + 10, kY + 10));
    EXPECT_TRUE(toggle.IsOn());
    host.Click(QPoint(kX + 60, kY + 10));  // on the label
    EXPECT_FALSE(toggle.IsOn());
    host.Click(QPoint(kX + 190, kY + 10));  // right of the label
    EXPECT_FALSE(toggle.IsOn());
    EXPECT_EQ((std::vector<intptr_t>{1, 0}), Posted());
}

// Leaving the control while the button is held and releasing outside cancels the press: no toggle,
// no message, and the state returns to normal.
TEST_F(ToggleHost, PressMoveOffReleaseChangesNothing)
{
    host.MouseMove(QPoint(kX + 10, kY + 10));
    host.MousePress(QPoint(kX + 10, kY + 10));
    host.MouseMove(QPoint(kX + 10, kY + 200));
    host.MouseRelease(QPoint(kX + 10, kY + 200));
    EXPECT_FALSE(toggle.IsOn());
    EXPECT_TRUE(Posted().empty());
    EXPECT_EQ(kStateNormal, toggle.GetState());
}

TEST_F(ToggleHost, DragsAreDecidedByTheKnob)
{
    // 5 + 10 + 15 = 30 pixels of drag, knob at 5 + 15 = 20 > 0.8 x 20: on.
    Drag(10, {5, 10, 15});
    EXPECT_TRUE(toggle.IsOn());
    EXPECT_EQ((std::vector<intptr_t>{1}), Posted());

    // 8 + 2 = 10 pixels: a drag, and the knob ends near the on side's left: stays on.
    Drag(34, {-8, -2});
    EXPECT_TRUE(toggle.IsOn());
    EXPECT_EQ(1u, Posted().size());

    // Dragged left far enough: off.
    Drag(34, {-10, -20});
    EXPECT_FALSE(toggle.IsOn());
    EXPECT_EQ((std::vector<intptr_t>{1, 0}), Posted());

    // 3 + 4 = 7 pixels is a click.
    Drag(10, {3, 4});
    EXPECT_TRUE(toggle.IsOn());
    EXPECT_EQ((std::vector<intptr_t>{1, 0, 1}), Posted());
    // After the release the recorded drag distance is back to 0, so the next press starts counting
    // afresh.
    EXPECT_EQ(0, toggle.GetDragDistance());
}

// Trace: off, Right gives on (1), Right again stays on but still posts 1, Space toggles to off
// (0), Left stays off (0), Return toggles to on (1). Pump delivers the queued messages before they
// are read. Once the control is disabled, keys neither post nor change the state.
TEST_F(ToggleHost, KeysPostEvenWithoutChangeAndNotWhenDisabled)
{
    toggle.OnKey(VK_RIGHT);
    toggle.OnKey(VK_RIGHT);
    toggle.OnKey(VK_SPACE);
    toggle.OnKey(VK_LEFT);
    toggle.OnKey(VK_RETURN);
    TestHost::Pump();
    EXPECT_EQ((std::vector<intptr_t>{1, 1, 0, 0, 1}), Posted());
    toggle.EnableWindow(false);
    toggle.OnKey(VK_LEFT);
    toggle.OnKey(VK_SPACE);
    TestHost::Pump();
    EXPECT_EQ(5u, Posted().size());
    EXPECT_TRUE(toggle.IsOn());
}

TEST(LinkTest, ReleaseOnTheCaptionOnly)
{
    TestHost host;
    WtsLink link;
    link.SetCaption(L"Open Norvane Settings");
    host.Add(link, 9, QRect(20, 80, 400, 30));
    host.Show();
    // GetHitRect is in the link's own coordinates; translating by the control's origin (20, 80)
    // gives host coordinates.
    const QRect hit = link.GetHitRect().translated(20, 80);
    ASSERT_FALSE(hit.isEmpty());
    EXPECT_LT(hit.width(), 400) << "the hit rectangle is the measured caption";

    host.Click(hit.center());
    auto clicks = host.MessagesOf(WTS_MSG_LINK_CLICK);
    ASSERT_EQ(1u, clicks.size());
    EXPECT_EQ(9u, clicks[0].wParam);
    EXPECT_EQ(1, clicks[0].lParam);

    host.MouseMove(hit.center() + QPoint(1, 0));
    EXPECT_TRUE(link.IsHovered());
    host.MousePress(hit.center() + QPoint(1, 0));
    EXPECT_TRUE(link.IsPressed());
    // Moving out while the button is held keeps the pressed state; only the release position
    // decides whether a click message is posted.
    host.MouseMove(QPoint(300, 300));
    EXPECT_TRUE(link.IsPressed()) << "outside while pressed nothing happens";
    host.MouseRelease(QPoint(300, 300));
    EXPECT_EQ(1u, host.MessagesOf(WTS_MSG_LINK_CLICK).size()) << "released outside: no notification";
    EXPECT_FALSE(link.IsPressed());

    // Space posts a second click while the link is enabled; Return after disabling posts nothing.
    link.OnKey(VK_SPACE);
    link.EnableWindow(false);
    link.OnKey(VK_RETURN);
    TestHost::Pump();
    EXPECT_EQ(2u, host.MessagesOf(WTS_MSG_LINK_CLICK).size()) << "a disabled link ignores keys";
}

namespace {

// The gray level of the text pixel farthest from the background in rect.
int TextLevel(const TestHost& host, const QRect& rect, bool darkText)
{
    // The search starts from the far end of the range (255 for dark text, 0 for light text) and
    // keeps the darkest or lightest gray seen. A rect holding only white background with dark text
    // sought therefore yields 255. QRect's bottom and right are inclusive, so every pixel is
    // visited once.
    int level = darkText ? 255 : 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const int gray = qGray(host.Pixel(x, y).rgb());
            level = darkText ? std::min(level, gray) : std::max(level, gray);
        }
    }
    return level;
}

}  // namespace

TEST(LinkTest, DisabledLinkIsTheGreyOfADisabledCheckBoxCaption)
{
    TestHost host;
    WtsLink link;
    WtsCheckBox check;
    link.SetCaption(L"Details");
    check.SetCaption(L"Details");
    host.Add(link, 9, QRect(20, 80, 200, 30));
    host.Add(check, 11, QRect(20, 130, 200, 30));
    link.EnableWindow(false);
    check.EnableWindow(false);
    host.Show();
    // Normal mode has dark text on white, high contrast has light text on black, so the search
    // direction flips with the mode.
    for (const bool highContrast : {false, true}) {
        SCOPED_TRACE(highContrast ? "high contrast" : "normal");
        SetHighContrast(highContrast);
        host.Render();
        const int linkText = TextLevel(host, QRect(20, 80, 200, 30), !highContrast);
        // The 32-pixel shift skips the check box's box, so only its caption is measured.
        const int checkText = TextLevel(host, QRect(20 + 32, 130, 200 - 32, 30), !highContrast);
        EXPECT_NEAR(linkText, checkText, 8);
        // Readable on its background (white, black in high contrast), not white on white.
        EXPECT_GT(std::abs(linkText - (highContrast ? 0 : 255)), 60);
    }
    // High contrast is global, so it is switched back to keep later renders in normal mode.
    SetHighContrast(false);
}

TEST(CheckBoxTest, BoxAndCaptionToggleAndHighContrastIsOrange)
{
    TestHost host;
    WtsCheckBox check;
    check.SetCaption(L"Do not show again");
    host.Add(check, 11, QRect(20, 130, 400, 30));
    host.Show();
    // x = 30 falls in the box (x 21 to 40), x = 60 on the caption, and x = 400 inside the 400-wide
    // control but past the caption.
    host.Click(QPoint(30, 145));  // the box
    EXPECT_TRUE(check.IsChecked());
    host.Click(QPoint(60, 145));  // the caption
    EXPECT_FALSE(check.IsChecked());
    host.Click(QPoint(400, 145));  // right of the caption
    EXPECT_FALSE(check.IsChecked());
    auto clicks = host.MessagesOf(WTS_MSG_CHECKBOX_CLICK);
    ASSERT_EQ(2u, clicks.size());
    EXPECT_EQ(1, clicks[0].lParam);
    EXPECT_EQ(0, clicks[1].lParam);

    check.SetChecked(true);
    // The pointer is moved off the control first, so the colours sampled are the ones drawn
    // without the pointer over it.
    host.MouseMove(QPoint(300, 300));
    host.Render();
    // Box: 20 x 20 from x = 21, vertically centred (y 135..155); a corner of it.
    EXPECT_TRUE(Near(Argb(0xFF0C7DCC), host.Pixel(23, 137)));
    EXPECT_TRUE(GetImage(WtsCheckBox::kCheckMarkImage) != nullptr);
    // The mark's corner lies at (8.1, 13.8) of the box.
    EXPECT_TRUE(Near(Argb(0xFFFFFFFF), host.Pixel(21 + 8, 135 + 13), 40)) << "the white check mark";
    SetHighContrast(true);
    host.Render();
    EXPECT_TRUE(Near(Argb(0xFFF38233), host.Pixel(23, 137)));
}

TEST(RadioTest, ClickSelectsAndPostsEveryTime)
{
    TestHost host;
    WtsRadio radio;
    radio.SetCaption(L"Natural");
    host.Add(radio, 12, QRect(20, 180, 300, 30));
    host.Show();
    // Clicking a radio that is already selected still posts, with lParam 1 both times.
    host.Click(QPoint(31, 195));
    host.Click(QPoint(31, 195));
    EXPECT_TRUE(radio.IsSelected());
    auto clicks = host.MessagesOf(WTS_MSG_RADIOBUTTON_CLICK);
    ASSERT_EQ(2u, clicks.size());
    EXPECT_EQ(1, clicks[1].lParam);
    host.MouseMove(QPoint(500, 300));
    host.Render();
    EXPECT_TRUE(Near(Argb(0xFF000000), host.Pixel(20 + 2 + 9, 195))) << "the selected dot";
    // x = 290 lies inside the 300-wide control but right of the caption, so it posts nothing.
    host.Click(QPoint(290, 195));
    EXPECT_EQ(2u, host.MessagesOf(WTS_MSG_RADIOBUTTON_CLICK).size()) << "right of the caption is outside";
}

TEST(ImageButtonTest, StateImagesAndSentNotification)
{
    TestHost host;
    QImage red(8, 8, QImage::Format_ARGB32_Premultiplied);
    red.fill(Qt::red);
    QImage green(8, 8, QImage::Format_ARGB32_Premultiplied);
    green.fill(Qt::green);
    WtsD2DImageButton button;
    // No hover image is given; the following hover render shows the normal image instead, and the
    // pressed render shows the third image.
    button.SetImages(&red, nullptr, &green);
    host.Add(button, 13, QRect(20, 230, 40, 40));
    host.Show();
    host.MouseMove(QPoint(40, 250));
    host.Render();
    EXPECT_TRUE(Near(QColor(Qt::red), host.Pixel(40, 250))) << "no hover picture: the normal one";
    host.MousePress(QPoint(40, 250));
    host.Render();
    EXPECT_TRUE(Near(QColor(Qt::green), host.Pixel(40, 250)));
    host.MouseRelease(QPoint(40, 250));
    EXPECT_EQ(1u, host.MessagesOf(WTS_MSG_D2DIMGBUTTON_CLICK).size());
}

}  // namespace
