/*
 * Lays out a fixed number of step positions across the client width, draws a track and a capsule
 * thumb, and moves the selection by pointer drag or by Left/Right keys. Positions are cached per
 * width. EnsureLayout rebuilds them whenever the width or the step count changed, and LayoutSteps
 * also puts the thumb back on the selected step, so every reader of positions_ or thumbPosition_
 * calls it first. While the thumb is pressed it follows the pointer and a bubble shows the nearest
 * step's label. Release snaps to the nearest step and notifies only when that step differs from
 * the one at press.
 */
#include "ui/toolkit/WtsSlideBar.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace Wts {

WtsSlideBar::WtsSlideBar() { bubble_.SetFontSize(bubbleFontSize_); }

void WtsSlideBar::OnCreate()
{
    WtsBase::OnCreate();
    bubble_.CreateToolTip(GetSafeHwnd());
}

void WtsSlideBar::SetBubbleFontSize(int baseSize)
{
    bubbleFontSize_ = baseSize;
    bubble_.SetFontSize(baseSize);
}

void WtsSlideBar::SetStepCount(int count)
{
    // Fewer than one position has no meaning; one position is a fixed thumb.
    stepCount_ = std::max(1, count);
    selected_ = std::clamp(selected_, 0, stepCount_ - 1);
    // Forces the next EnsureLayout to rebuild the positions for the new count.
    layoutWidth_ = -1;
}

void WtsSlideBar::SetSelectedStep(int step)
{
    selected_ = std::clamp(step, 0, stepCount_ - 1);
    EnsureLayout();
    thumbPosition_ = positions_[selected_];
}

void WtsSlideBar::LayoutSteps(int width)
{
    layoutWidth_ = width;
    // All positions start at 1, so a single step sits at x = 1. For example, width 101 with 5
    // steps gives stepWidth 25 and positions 1, 25, 50, 75, 99.
    positions_.assign(stepCount_, 1.0f);
    if (stepCount_ > 1) {
        const float stepWidth = static_cast<float>(width) / static_cast<float>(stepCount_ - 1);
        for (int i = 1; i < stepCount_ - 1; ++i) {
            positions_[i] = static_cast<float>(i) * stepWidth;
        }
        positions_[stepCount_ - 1] = static_cast<float>(width - 2);
    }
    thumbPosition_ = positions_[selected_];
}

void WtsSlideBar::EnsureLayout()
{
    const int width = GetClientRect().width();
    if (width != layoutWidth_ || static_cast<int>(positions_.size()) != stepCount_) {
        LayoutSteps(width);
    }
}

void WtsSlideBar::OnSize(int width, int) { LayoutSteps(width); }

const std::vector<float>& WtsSlideBar::GetStepPositions()
{
    EnsureLayout();
    return positions_;
}

float WtsSlideBar::GetThumbPosition()
{
    EnsureLayout();
    return thumbPosition_;
}

int WtsSlideBar::NearestStep(float x)
{
    EnsureLayout();
    const int last = stepCount_ - 1;
    // x up to 0, x before step 0, and x at or past the last step end here; the binary search below
    // handles the rest.
    if (x <= 0) {
        return 0;
    }
    if (x >= positions_[last]) {
        return last;
    }
    if (x <= positions_[0]) {
        return 0;
    }
    // positions_[lo] < x < positions_[hi]
    int lo = 0;
    int hi = last;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (positions_[mid] <= x) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    // With positions 1, 25, 50, 75, 99 and x = 60, the search ends at lo 2 and hi 3, and 10 <= 15
    // picks step 2. An exact midpoint picks the lower step.
    return (x - positions_[lo] <= positions_[hi] - x) ? lo : hi;
}

void WtsSlideBar::DrawGdiPlus(QPainter& graphics, const QRect& rect, int state)
{
    EnsureLayout();
    const float s = Scale();
    const float h = static_cast<float>(rect.height());
    const float lineTop = rect.top() + h / 2 - s;
    graphics.fillRect(rect, WtsColor(0xFFFFFFFFu).ToQColor());

    const float left = rect.left() + 1.0f;
    const float thumb = rect.left() + thumbPosition_;
    if (thumb > left) {
        graphics.fillRect(QRectF(left, lineTop, thumb - left, 2 * s), trackLeft_.ToQColor());
    }
    // Only the track right of the thumb and the thumb itself change colour with hover and press;
    // the left track keeps one colour.
    const WtsColor& rightColour =
        state == kStatePressed ? trackRightPressed_ : (state == kStateHover ? trackRightHover_ : trackRightNormal_);
    // The right track starts 4*s past the thumb centre, half the 8*s thumb width.
    const float rightStart = thumb + 4 * s;
    const float rightEnd = static_cast<float>(rect.left() + rect.width());
    if (rightEnd > rightStart) {
        graphics.fillRect(QRectF(rightStart, lineTop, rightEnd - rightStart, 2 * s), rightColour.ToQColor());
    }

    const float thumbWidth = 8 * s;
    const float thumbHeight = 24 * s;
    const float maxLeft = std::max(0.0f, static_cast<float>(rect.width()) - thumbWidth);
    const float thumbLeft = std::clamp(thumbPosition_ - 4 * s + rect.left(), 0.0f, maxLeft);
    const QRectF capsule(thumbLeft, rect.top() + (h - thumbHeight) / 2, thumbWidth, thumbHeight);
    const WtsColor& thumbColour =
        state == kStatePressed ? thumbPressed_ : (state == kStateHover ? thumbHover_ : thumbNormal_);
    QPainterPath path;
    path.addRoundedRect(capsule, thumbWidth / 2, thumbWidth / 2);
    graphics.fillPath(path, thumbColour.ToQColor());
}

void WtsSlideBar::ShowBubble(int x)
{
    const QRect client = GetClientRect();
    // The pointer x is held within the client, so dragging outside shows the label of the end
    // step.
    const int clampedX = std::clamp(x, client.left(), std::max(client.left(), client.right()));
    const int step = NearestStep(static_cast<float>(clampedX));
    if (step >= static_cast<int>(labels_.size())) {
        return;  // no label for this step: the bubble stays as it is
    }
    // The bubble is anchored 30*s above the control's top at the pointer's x, in screen
    // coordinates.
    const QPoint screen = ClientToScreen(QPoint(clampedX, client.top() - static_cast<int>(30 * Scale())));
    bubble_.Show(labels_[step], screen);
}

bool WtsSlideBar::OnLButtonDownHook(unsigned, const QPoint& point)
{
    // Remembered so that release can tell whether the drag ended on a new step.
    stepBeforePress_ = selected_;
    ShowBubble(point.x());
    return true;
}

bool WtsSlideBar::OnMouseMoveHook(unsigned, const QPoint& point)
{
    if (state_ == kStatePressed) {
        EnsureLayout();
        // While the thumb is pressed it follows the pointer freely between 0 and the client width;
        // snapping waits for release.
        thumbPosition_ = std::clamp(static_cast<float>(point.x()), 0.0f, static_cast<float>(GetClientRect().width()));
        ShowBubble(point.x());
        RequestRender();
    }
    return true;
}

bool WtsSlideBar::OnLButtonUpHook(unsigned, const QPoint& point)
{
    // A release without a press on this control changes nothing.
    if (state_ != kStatePressed) {
        return true;
    }
    bubble_.Hide();
    const int step = NearestStep(static_cast<float>(point.x()));
    thumbPosition_ = positions_[step];
    selected_ = step;
    RequestRender();
    if (step != stepBeforePress_) {
        PostNotify(step);
    }
    return true;
}

void WtsSlideBar::OnKey(int virtualKey)
{
    // A disabled slider ignores keys like every other control.
    if (!IsWindowEnabled() || (virtualKey != VK_LEFT && virtualKey != VK_RIGHT)) {
        return;
    }
    EnsureLayout();
    const int step = std::clamp(selected_ + (virtualKey == VK_LEFT ? -1 : 1), 0, stepCount_ - 1);
    const bool changed = step != selected_;
    selected_ = step;
    thumbPosition_ = positions_[step];
    RequestRender();
    // The parent applies the setting on the notification, so keys tell it too.
    if (changed) {
        PostNotify(step);
    }
}

std::wstring WtsSlideBar::GetAccessibleName() const
{
    // The name is the window text, a colon, then the selected step's label, or nothing when that
    // step has no label.
    const std::wstring label = selected_ < static_cast<int>(labels_.size()) ? labels_[selected_] : std::wstring();
    return GetWindowText() + L":" + label;
}

}  // namespace Wts
