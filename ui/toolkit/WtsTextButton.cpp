/*
 * Paints a filled, captioned button whose fill follows the pressed, hover or normal state and that
 * shows a border only on hover. The caption is centred and cut with an ellipsis when it does not
 * fit. A click posts a notification with 0.
 */
#include "ui/toolkit/WtsTextButton.h"

#include "ui/toolkit/WtsUtil.h"

#include <QPainter>

namespace Wts {

WtsTextButton::WtsTextButton() = default;

void WtsTextButton::SetColors(const WtsColor& normalFill, const WtsColor& hoverFill, const WtsColor& pressedFill,
                              const WtsColor& captionColor, const WtsColor& hoverBorderColor)
{
    normalFill_ = normalFill;
    hoverFill_ = hoverFill;
    pressedFill_ = pressedFill;
    captionColor_ = captionColor;
    hoverBorderColor_ = hoverBorderColor;
}

void WtsTextButton::DrawGdiPlus(QPainter& graphics, const QRect& rect, int state)
{
    const float s = Scale();
    // The window text is set from the caption at each draw, so it always matches what is shown.
    SetWindowText(caption_);
    // White goes down first, so a fill colour with alpha is blended over white.
    graphics.fillRect(rect, WtsColor(0xFFFFFFFFu).ToQColor());
    const WtsColor& fill = state == kStatePressed ? pressedFill_ : (state == kStateHover ? hoverFill_ : normalFill_);
    graphics.fillRect(rect, fill.ToQColor());
    if (state == kStateHover) {
        WtsUtil::DrawBorder(graphics, rect, hoverBorderColor_, s);
    }
    WtsUtil util;
    util.horizontalAlignment = WtsUtil::kCenter;
    util.verticalAlignment = WtsUtil::kCenter;
    util.trimming = WtsUtil::kTrimmingEllipsis;
    util.color = captionColor_;
    util.DrawText(graphics, caption_, static_cast<float>(fontSize_) * s, rect);
}

// The notification carries 0 because a text button has no state to report.
void WtsTextButton::OnClick() { PostNotify(0); }

}  // namespace Wts
