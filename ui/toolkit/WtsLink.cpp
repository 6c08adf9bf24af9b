#include "ui/toolkit/WtsLink.h"

#include "ui/toolkit/WtsUtil.h"

#include <QPainter>

#include <cmath>

namespace Wts {

WtsLink::WtsLink() = default;

void WtsLink::OnCreate()
{
    WtsBase::OnCreate();
    SetWindowText(caption_);
}

void WtsLink::SetCaption(const std::wstring& caption)
{
    caption_ = caption;
    SetWindowText(caption_);
}

void WtsLink::SetColors(const WtsColor& background, const WtsColor& normalText, const WtsColor& hoverText,
                        const WtsColor& pressedText)
{
    background_ = background;
    normalText_ = normalText;
    hoverText_ = hoverText;
    pressedText_ = pressedText;
}

void WtsLink::DrawGdiPlus(QPainter& graphics, const QRect& rect, int)
{
    const float s = Scale();
    const float size = static_cast<float>(fontSize_) * s;
    graphics.fillRect(rect, background_.ToQColor());

    WtsUtil util;
    util.horizontalAlignment = alignment_;
    util.verticalAlignment = WtsUtil::kCenter;
    const QRectF bounds = util.MeasureText(caption_, size, rect);
    const int left = static_cast<int>(bounds.left());
    const int top = static_cast<int>(bounds.top());
    hitRect_ = QRect(left, top, static_cast<int>(bounds.right()) - left, static_cast<int>(bounds.bottom()) - top);

    QRectF textRect = rect;
    if (!IsWindowEnabled()) {
        // Black under the disabled overlay: the grey of every other disabled control.
        util.color = WtsColor(0xFF000000u);
    } else if (pressed_) {
        util.color = pressedText_;
        textRect.translate(s, s);
    } else if (hover_) {
        util.color = hoverText_;
    } else {
        util.color = normalText_;
    }
    // A caption cut short with an ellipsis reaches past the measured first
    // line: the hit rectangle (and the focus ring) covers what is drawn.
    const QRectF drawn = util.DrawText(graphics, caption_, size, textRect);
    if (!drawn.isEmpty()) {
        // Measured where the caption rests, not where a press shifts it.
        const QRectF resting = drawn.translated(QPointF(rect.topLeft()) - textRect.topLeft());
        hitRect_ = hitRect_.united(resting.toAlignedRect() & rect);
    }
}

bool WtsLink::OnMouseMoveHook(unsigned, const QPoint& point)
{
    if (GetClientRect().contains(point)) {
        const bool hover = InHitRect(point);
        if (hover != hover_) {
            hover_ = hover;
            RequestRender();
        }
    } else if (!pressed_ && hover_) {
        hover_ = false;
        RequestRender();
    }
    return false;
}

bool WtsLink::OnLButtonDownHook(unsigned, const QPoint& point)
{
    if (InHitRect(point)) {
        hover_ = true;
    } else if (!hover_) {
        return false;
    }
    pressed_ = true;
    RequestRender();
    return false;
}

bool WtsLink::OnLButtonUpHook(unsigned, const QPoint& point)
{
    hover_ = false;
    pressed_ = false;
    RequestRender();
    if (InHitRect(point)) {
        PostNotify(1);
    }
    return false;
}

void WtsLink::OnKey(int virtualKey)
{
    // A disabled link ignores keys like every other control.
    if ((virtualKey == VK_SPACE || virtualKey == VK_RETURN) && IsWindowEnabled()) {
        PostNotify(1);
    }
}

}  // namespace Wts
