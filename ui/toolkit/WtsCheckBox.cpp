/*
 * Draws the check box on the painter path and flips its state on a click. DrawGdiPlus also
 * recomputes hitRect_ each frame from the box and the measured caption, so the pointer reaction
 * follows the text last drawn.
 */
#include "ui/toolkit/WtsCheckBox.h"

#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QImage>
#include <QPainter>

#include <algorithm>

namespace Wts {

WtsCheckBox::WtsCheckBox() = default;

void WtsCheckBox::DrawGdiPlus(QPainter& graphics, const QRect& rect, int state)
{
    const float s = Scale();
    SetWindowText(caption_);
    // Reset to the whole rect first; the final value is written at the end of this method.
    hitRect_ = rect;
    graphics.fillRect(rect, background_.ToQColor());

    const QRectF box(rect.left() + 1 * s, rect.top() + (rect.height() - 20 * s) / 2, 20 * s, 20 * s);
    // High contrast shows the inverted colours: orange instead of blue.
    if (checked_) {
        const uint32_t fill = state == kStatePressed ? 0xFF686868u : (state == kStateHover ? 0xFF046AB1u : 0xFF0C7DCCu);
        graphics.fillRect(box, WtsColor(fill).ToQColor());
        if (const QImage* mark = GetImage(kCheckMarkImage)) {
            graphics.drawImage(box, *mark);
        }
    } else {
        const uint32_t line = state == kStatePressed ? 0xFF686868u : (state == kStateHover ? 0xFF000000u : 0xFF8D8D8Du);
        WtsUtil::DrawBorder(graphics, box, WtsColor(line), 1.0f);
    }

    const float size = static_cast<float>(fontSize_) * s;
    const QRectF captionRect(rect.left() + 32 * s, rect.top(), std::max<qreal>(0, rect.width() - 32 * s), rect.height());
    WtsUtil util;
    util.verticalAlignment = WtsUtil::kCenter;
    util.color = WtsColor(0xFF000000u);
    const QRectF drawn = util.DrawText(graphics, caption_, size, captionRect);
    // A caption cut short with an ellipsis reaches past the measured first line.
    const QRectF measured = caption_.empty() ? QRectF() : util.MeasureText(caption_, size, captionRect).united(drawn);
    // Example with s = 1 and rect (0,0,200,30): the box spans x 1..21 and y 5..25, so a caption
    // measured to right 120 and bottom 22 gives hitRect_ (0,0,120,25).
    const int right = static_cast<int>(std::max(measured.right(), box.right()));
    const int bottom = static_cast<int>(std::max(measured.bottom(), box.bottom()));
    hitRect_ = QRect(rect.left(), rect.top(), right - rect.left(), bottom - rect.top());
}

void WtsCheckBox::OnClick()
{
    checked_ = !checked_;
    // After the flip, the notification carries 1 for checked and 0 for unchecked.
    PostNotify(checked_ ? 1 : 0);
    RequestRender();
}

}  // namespace Wts
