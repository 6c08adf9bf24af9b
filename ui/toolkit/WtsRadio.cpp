/*
 * Draws a radio circle, an inner dot when selected, and the caption, then narrows the hit
 * rectangle to where the caption text ends. A click selects it and notifies the parent.
 */
#include "ui/toolkit/WtsRadio.h"

#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace Wts {

WtsRadio::WtsRadio() = default;

void WtsRadio::DrawD2D(QPainter& target, const QRect& rect, int)
{
    const float s = Scale();
    // The hit area starts as the whole rect and is cut back below to the right edge of the drawn
    // text.
    hitRect_ = rect;
    const QRectF circle(rect.left() + 2 * s, rect.top() + (rect.height() - 18 * s) / 2, 18 * s, 18 * s);
    target.save();
    QPen pen(MakeColor(100, 127, 127, 127));
    pen.setWidthF(2 * s);
    target.setPen(pen);
    target.setBrush(Qt::NoBrush);
    target.drawEllipse(circle);
    target.restore();
    if (selected_) {
        QPainterPath dot;
        // Insetting the 18*s circle by 5*s on each side leaves an 8*s dot.
        dot.addEllipse(circle.adjusted(5 * s, 5 * s, -5 * s, -5 * s));
        target.fillPath(dot, MakeColor(100, 0, 0, 0));
    }
    // The caption starts 10*s right of the circle. With s = 1 and rect x 0..199, the circle spans
    // 2..20 and the caption gets x 30 with width 170.
    const QRectF captionRect(circle.right() + 10 * s, rect.top(), std::max<qreal>(0, rect.right() + 1 - (circle.right() + 10 * s)),
                             rect.height());
    const QRectF covered = DrawTextD2D(target, caption_, WtsUtil::FontFace(), static_cast<float>(fontSize_) * s, captionRect,
                                       MakeColor(100, 0, 0, 0), kParagraphCenter, kTextLeading);
    // An empty caption area makes DrawTextD2D return a null rectangle, which keeps the whole rect
    // as the hit area.
    if (!covered.isNull()) {
        hitRect_.setRight(static_cast<int>(covered.right()) - 1);
    }
}

void WtsRadio::OnClick()
{
    selected_ = true;
    PostNotify(1);
    // A key selects without a pointer release, which would have asked for the frame.
    RequestRender();
}

}  // namespace Wts
