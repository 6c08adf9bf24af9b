/*
 * Drives a WtsSlideBar inside a TestHost with real mouse events and direct key calls, then checks
 * step positions, snapping, the drag bubble, the drawing and the notifications the host records.
 * The fixture's Place sets the step count and labels before adding and showing the control. Posted
 * reads back the lParam of every WTS_MSG_SLIDERBAR_CLICK the host received, which is the selected
 * step. Host points are the control's client points shifted by kX and kY.
 */
#include "tests/toolkit/ToolkitTestHost.h"

#include "ui/toolkit/WtsSlideBar.h"

#include <QWidget>

#include <gtest/gtest.h>

using namespace Wts;
using toolkittest::Argb;
using toolkittest::Near;
using toolkittest::TestHost;

namespace {

// Top-left corner of the slider inside the host window; clicks add these to client coordinates.
constexpr int kX = 20;
constexpr int kY = 100;

class SliderHost : public ::testing::Test {
protected:
    void Place(int width, int steps)
    {
        slider.SetStepCount(steps);
        // The labels are the bubble's texts: label i is shown while step i is the nearest step.
        slider.SetStepLabels({L"0 %", L"25 %", L"50 %", L"75 %", L"100 %"});
        host.Add(slider, 14, QRect(kX, kY, width, 40));
        host.Show();
    }
    std::vector<intptr_t> Posted() const
    {
        std::vector<intptr_t> values;
        for (const auto& m : host.MessagesOf(WTS_MSG_SLIDERBAR_CLICK)) {
            values.push_back(m.lParam);
        }
        return values;
    }
    TestHost host{QSize(640, 300)};
    WtsSlideBar slider;
};

TEST_F(SliderHost, StepPositionsAndNearestStep)
{
    Place(401, 5);
    // With width 401 the inner steps sit at i x 401 / 4 (100.25, 200.5, 300.75), while the ends
    // are pinned 1 pixel inside each edge, at 1 and 399.
    EXPECT_EQ((std::vector<float>{1.0f, 100.25f, 200.5f, 300.75f, 399.0f}), slider.GetStepPositions());
    struct Case {
        float x;
        int step;
    };
    // The boundaries are the midpoints. (1 + 100.25) / 2 = 50.625 still picks step 0, and (100.25
    // + 200.5) / 2 = 150.375 picks step 1, so ties go to the lower step. Points beyond either end
    // clamp to step 0 or step 4.
    const Case cases[] = {{-5, 0}, {0, 0}, {1, 0}, {50.625f, 0}, {50.7f, 1}, {150.375f, 1}, {150.4f, 2},
                          {399, 4}, {500, 4}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.step, slider.NearestStep(c.x)) << c.x;
    }
}

TEST_F(SliderHost, ClickSnapsAndReleaseOnTheSameStepPostsNothing)
{
    Place(400, 5);  // steps at 1, 100, 200, 300, 398
    // x 180 is nearest to step 2 at 200, so the thumb snaps there instead of staying under the
    // pointer.
    host.Click(QPoint(kX + 180, kY + 20));
    EXPECT_EQ(2, slider.GetSelectedStep());
    EXPECT_FLOAT_EQ(200.0f, slider.GetThumbPosition());
    host.Click(QPoint(kX + 210, kY + 20));
    EXPECT_EQ((std::vector<intptr_t>{2}), Posted()) << "still step 2: nothing posted";
    host.Click(QPoint(kX + 150, kY + 20));
    EXPECT_EQ(1, slider.GetSelectedStep()) << "exactly halfway goes to the lower step";
    EXPECT_EQ((std::vector<intptr_t>{2, 1}), Posted());
    // The wParam carries the control id given to Add.
    EXPECT_EQ(14u, host.MessagesOf(WTS_MSG_SLIDERBAR_CLICK)[0].wParam);
}

TEST_F(SliderHost, DragShowsTheBubbleAndMovesTheThumb)
{
    Place(400, 5);
    host.MouseMove(QPoint(kX + 10, kY + 20));
    host.MousePress(QPoint(kX + 10, kY + 20));
    // While the button is held, the thumb follows the pointer exactly and does not snap.
    host.MouseMove(QPoint(kX + 290, kY + 20));
    EXPECT_FLOAT_EQ(290.0f, slider.GetThumbPosition());
    ASSERT_TRUE(slider.Bubble().IsWindowVisible());
    EXPECT_EQ(L"75 %", slider.Bubble().GetText());
    const QRect bubble = slider.Bubble().GetWindowRect();
    // The bubble is centred 30 pixels above the thumb's x, in screen coordinates, within a pixel
    // of rounding.
    const QPoint anchor = slider.ClientToScreen(QPoint(290, -30));
    EXPECT_LE(std::abs(bubble.center().x() - anchor.x()), 1);
    EXPECT_LE(std::abs(bubble.center().y() - anchor.y()), 1);
    EXPECT_TRUE(slider.Bubble().GetSafeHwnd()->windowFlags().testFlag(Qt::ToolTip));
    // Releasing at 290 snaps to step 3 (300), the nearest step, and posts once for the whole drag.
    host.MouseRelease(QPoint(kX + 290, kY + 20));
    EXPECT_FALSE(slider.Bubble().IsWindowVisible());
    EXPECT_EQ(3, slider.GetSelectedStep());
    EXPECT_EQ((std::vector<intptr_t>{3}), Posted());

    // Drawn: the thumb at step 3 (x = 300), the right track grey.
    host.MouseMove(QPoint(600, 280));
    host.Render();
    // The thumb and the filled left track are accent blue. Right of the thumb the track is grey,
    // and above it the background is white.
    EXPECT_TRUE(Near(Argb(0xFF0C7DCC), host.Pixel(kX + 300, kY + 20)));
    EXPECT_TRUE(Near(Argb(0xFF0C7DCC), host.Pixel(kX + 150, kY + 20)));
    EXPECT_TRUE(Near(Argb(0xFF999999), host.Pixel(kX + 350, kY + 20)));
    EXPECT_TRUE(Near(Argb(0xFFFFFFFF), host.Pixel(kX + 350, kY + 5)));
}

TEST_F(SliderHost, KeysStepAndPost)
{
    Place(400, 5);
    // Setting the step from code posts nothing: the first value recorded comes from a key.
    slider.SetSelectedStep(3);
    slider.OnKey(VK_RIGHT);
    slider.OnKey(VK_RIGHT);  // already at the last step
    slider.OnKey(VK_LEFT);
    // Key handling posts its notification, and Pump delivers it to the host before the checks read
    // it.
    TestHost::Pump();
    EXPECT_EQ(3, slider.GetSelectedStep());
    EXPECT_EQ((std::vector<intptr_t>{4, 3}), Posted());
    EXPECT_FLOAT_EQ(300.0f, slider.GetThumbPosition());
    slider.EnableWindow(false);
    slider.OnKey(VK_LEFT);
    TestHost::Pump();
    EXPECT_EQ(3, slider.GetSelectedStep()) << "a disabled slider ignores keys";
}

TEST_F(SliderHost, OneStepDoesNotDivideByZero)
{
    Place(400, 1);
    // With one step there is no spacing to compute, and the only position is the left end, 1.
    EXPECT_EQ((std::vector<float>{1.0f}), slider.GetStepPositions());
    // Neither a click nor a key can move off step 0, and since the step never changes, nothing is
    // posted.
    host.Click(QPoint(kX + 300, kY + 20));
    slider.OnKey(VK_RIGHT);
    TestHost::Pump();
    EXPECT_EQ(0, slider.GetSelectedStep());
    EXPECT_TRUE(Posted().empty());
}

}  // namespace
