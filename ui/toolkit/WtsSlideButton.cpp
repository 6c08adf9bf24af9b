/*
 * Draws and drives an on/off toggle made of a pill-shaped track, a round knob and a label to its
 * right. The knob's position comes from the on state plus the current drag offset, so drawing and
 * the release decision both read it through KnobLeft. A press stores the point, moves while
 * pressed update the offset and the summed drag distance, and the release either flips on a short
 * click or decides by knob position. Keys change the state directly. User changes are reported
 * through PostNotify with 1 for on and 0 for off.
 */
#include "ui/toolkit/WtsSlideButton.h"

#include "ui/toolkit/WtsUtil.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cstdlib>

namespace Wts {

namespace {

void FillPill(QPainter& painter, const QRectF& rect, const QColor& colour)
{
    QPainterPath path;
    // A corner radius of half the height makes both ends full semicircles.
    const qreal radius = rect.height() / 2;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, colour);
}

}  // namespace

WtsSlideButton::WtsSlideButton() = default;

void WtsSlideButton::SetTexts(const std::wstring& onText, const std::wstring& offText, int fontSize)
{
    onText_ = onText;
    offText_ = offText;
    fontSize_ = fontSize;
}

float WtsSlideButton::KnobLeft() const
{
    const float s = Scale();
    // The knob travels between 5 and 29 (times s): the 44-wide track minus a 5 margin and the
    // 10-wide knob.
    const float offLeft = 5 * s;
    const float onLeft = (44 - 5 - 10) * s;
    const float left = (on_ ? onLeft : offLeft) + static_cast<float>(dragOffset_);
    // The drag offset can push past either end, so the result is clamped. With s = 1, off and a
    // drag of +40: 5 + 40 = 45, clamped to 29.
    return std::clamp(left, offLeft, onLeft);
}

void WtsSlideButton::DrawGdiPlus(QPainter& graphics, const QRect& rect, int state)
{
    const float s = Scale();
    graphics.fillRect(rect, WtsColor(0xFFFFFFFFu).ToQColor());

    const WtsColor* track = nullptr;
    // A pressed track has one colour whatever the on state is.
    if (state == kStatePressed) {
        track = &onPressed_;
    } else if (state == kStateHover) {
        track = on_ ? &onHover_ : &offHover_;
    } else {
        track = on_ ? &onNormal_ : &offNormal_;
    }
    const QRectF trackRect(rect.left(), rect.top(), 44 * s, 20 * s);
    FillPill(graphics, trackRect, track->ToQColor());
    // When off and not pressed, a second white pill inset by 2 (times s) leaves only a ring of the
    // track colour showing.
    if (!on_ && state != kStatePressed) {
        FillPill(graphics, trackRect.adjusted(2 * s, 2 * s, -2 * s, -2 * s), offInterior_.ToQColor());
    }

    const std::wstring& label = on_ ? onText_ : offText_;
    const float size = static_cast<float>(fontSize_) * s;
    // The label starts 56 (times s) from the left; a client narrower than that gives a zero-width
    // label rectangle.
    const QRectF labelRect(rect.left() + 56 * s, rect.top(), std::max<qreal>(0, rect.width() - 56 * s), rect.height());
    WtsUtil util;
    util.verticalAlignment = WtsUtil::kCenter;
    util.color = labelColor_;
    util.DrawText(graphics, label, size, labelRect);
    const QRectF measured = util.MeasureText(label, size, labelRect);
    // The hit area runs from the control's left edge to the right end of the measured label, so it
    // covers both the track and the text.
    hitRect_ = QRect(rect.left(), rect.top(), static_cast<int>(measured.right()) - rect.left(), rect.height());

    const QRectF knob(rect.left() + KnobLeft(), rect.top() + 5 * s, 10 * s, 10 * s);
    // The knob is drawn in the on colour while pressed, even when the toggle is off.
    const WtsColor knobColour = (on_ || state == kStatePressed) ? knobOn_ : WtsColor(0xFF000000u);
    QPainterPath circle;
    circle.addEllipse(knob);
    graphics.fillPath(circle, knobColour.ToQColor());
}

bool WtsSlideButton::OnLButtonDownHook(unsigned, const QPoint& point)
{
    pressPoint_ = point;
    dragOffset_ = 0;
    dragDistance_ = 0;
    return true;
}

bool WtsSlideButton::OnMouseMoveHook(unsigned, const QPoint& point)
{
    if (state_ == kStatePressed) {
        // Each move adds the absolute offset from the press point, not from the last move. Moves
        // at 3 and then 6 pixels give a distance of 9.
        dragOffset_ = point.x() - pressPoint_.x();
        dragDistance_ += std::abs(dragOffset_);
        RequestRender();
    }
    return true;
}

bool WtsSlideButton::OnLButtonUpHook(unsigned, const QPoint& point)
{
    bool newOn = on_;
    // Under 10 pixels in total counts as a click. It flips only when released inside the hit area
    // while still pressed.
    if (dragDistance_ < 10) {
        if (InHitRect(point) && state_ == kStatePressed) {
            newOn = !on_;
        }
    } else {
        // After a longer drag the knob's left edge decides the new state. With a client 20 high
        // the threshold is 16, so with s = 1 a knob anywhere from 5 to 16 means off.
        newOn = KnobLeft() > 0.8f * static_cast<float>(GetClientRect().height());
    }
    // A notification is posted only when the state really changed.
    if (newOn != on_) {
        on_ = newOn;
        PostNotify(on_ ? 1 : 0);
    }
    // The drag state is cleared so the next press starts from zero.
    pressPoint_ = QPoint();
    dragOffset_ = 0;
    dragDistance_ = 0;
    // The base ends the press; its OnClick does nothing here, so a click flips once.
    return true;
}

void WtsSlideButton::OnKey(int virtualKey)
{
    // A disabled toggle ignores keys like every other control.
    if (!IsWindowEnabled()) {
        return;
    }
    switch (virtualKey) {
    case VK_RETURN:
    case VK_SPACE:
        // Enter and Space toggle. Left and Right set a fixed state and post even when it was
        // already set.
        on_ = !on_;
        break;
    case VK_LEFT:
        on_ = false;
        break;
    case VK_RIGHT:
        on_ = true;
        break;
    // Other keys return before rendering or posting.
    default:
        return;
    }
    RequestRender();
    PostNotify(on_ ? 1 : 0);
}

// The name joins the window text with the label of the current state, separated by a colon.
std::wstring WtsSlideButton::GetAccessibleName() const { return GetWindowText() + L":" + (on_ ? onText_ : offText_); }

}  // namespace Wts
