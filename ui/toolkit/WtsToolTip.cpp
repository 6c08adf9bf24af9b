/*
 * Shows a borderless tool-tip window sized around one text and centred on a screen point.
 * CreateToolTip must succeed first; before that Show does nothing. Show measures the text, moves
 * and shows the window, and paints it at once through DrawGdiPlus, which fills a grey bubble with
 * a border and draws the text centred.
 */
#include "ui/toolkit/WtsToolTip.h"

#include "ui/toolkit/WtsUtil.h"

#include <QPainter>
#include <QWidget>

#include <cmath>

namespace Wts {

WtsToolTip::WtsToolTip() = default;

bool WtsToolTip::CreateToolTip(QWidget* owner)
{
    if (!CreateTopLevel(owner, Qt::ToolTip | Qt::FramelessWindowHint)) {
        return false;
    }
    QWidget* window = GetSafeHwnd();
    // The bubble is shown without taking focus, lets mouse input pass through, and is fully
    // painted by its own draw.
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_TransparentForMouseEvents);
    window->setAttribute(Qt::WA_OpaquePaintEvent);
    return true;
}

void WtsToolTip::Show(const std::wstring& text, const QPoint& screenPoint)
{
    if (!IsWindow()) {
        return;
    }
    const float s = Scale();
    text_ = text;
    WtsUtil util;
    // An empty layout rectangle means an unbounded width, so the text is not wrapped and breaks
    // only at explicit line breaks.
    const QRectF measured = util.MeasureText(text_, static_cast<float>(fontSize_) * s, QRectF());
    const int width = static_cast<int>(std::ceil(measured.width() + 20 * s));
    const int height = static_cast<int>(std::ceil(measured.height() + 10 * s));
    // Integer halving centres the window within one pixel of the point.
    MoveWindow(QRect(screenPoint.x() - width / 2, screenPoint.y() - height / 2, width, height));
    ShowWindow(true);
    // The bubble is painted at once instead of waiting for the next paint cycle.
    UpdateWindow();
}

void WtsToolTip::Hide() { ShowWindow(false); }

void WtsToolTip::DrawGdiPlus(QPainter& graphics, const QRect& rect, int)
{
    const float s = Scale();
    graphics.fillRect(rect, WtsColor(0xFFF0F0F0u).ToQColor());
    WtsUtil::DrawBorder(graphics, rect, WtsColor(0xFFDDDDDDu), s);
    WtsUtil util;
    util.horizontalAlignment = WtsUtil::kCenter;
    util.verticalAlignment = WtsUtil::kCenter;
    util.DrawText(graphics, text_, static_cast<float>(fontSize_) * s, rect);
}

}  // namespace Wts
