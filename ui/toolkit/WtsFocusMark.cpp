/*
 * Builds focus-ring styles and paints them as filled rectangles. The three style factories give a
 * colour, a halo, a width and a gap, with the width and gap scaled by the display scale and never
 * below one pixel. Both drawing functions paint a halo band two pixels wider than the ring, then
 * paint the coloured ring one pixel further in, so one halo pixel shows on each side of it.
 */
#include "ui/toolkit/WtsFocusMark.h"

#include "foundation/DisplayScale.h"
#include "ui/toolkit/WtsColor.h"
#include "ui/toolkit/WtsResources.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace Wts {

namespace {

// With a scale of 0.4, base 2 gives lround(0.8) = 1, and base 1 gives 0, which is raised to 1.
int ScaledAtLeastOne(float base) { return std::max(1, static_cast<int>(std::lround(base * DisplayScale::Get()))); }

void FillRing(QPainter& painter, const QRect& outer, int width, const QColor& colour)
{
    if (outer.isEmpty() || width <= 0) {
        return;
    }
    // The band width is capped at half of each side, rounded up. With a 5x5 outer rectangle and
    // width 4, w = 3, and the side bands get height 5 - 6, an empty rectangle. right()+1 and
    // bottom()+1 are used because a QRect's right() is left + width - 1.
    const int w = std::min({width, (outer.width() + 1) / 2, (outer.height() + 1) / 2});
    painter.fillRect(QRect(outer.left(), outer.top(), outer.width(), w), colour);
    painter.fillRect(QRect(outer.left(), outer.bottom() + 1 - w, outer.width(), w), colour);
    painter.fillRect(QRect(outer.left(), outer.top() + w, w, outer.height() - 2 * w), colour);
    painter.fillRect(QRect(outer.right() + 1 - w, outer.top() + w, w, outer.height() - 2 * w), colour);
}

}  // namespace

FocusMarkStyle WtsFocusMark::Control()
{
    FocusMarkStyle style = Control(MakeColor(100, 0, 0, 0));
    // Replaces the halo that Control(colour) chose by luminance.
    style.halo = MakeColor(100, 255, 255, 255);
    return style;
}

FocusMarkStyle WtsFocusMark::Control(const QColor& colour)
{
    FocusMarkStyle style;
    style.colour = colour;
    // Above this luminance black contrasts more than white does.
    style.halo = WtsColor::RelativeLuminance(colour) > 0.179 ? QColor(0, 0, 0) : QColor(255, 255, 255);
    style.width = ScaledAtLeastOne(2);
    style.gap = ScaledAtLeastOne(2);
    return style;
}

FocusMarkStyle WtsFocusMark::Group()
{
    FocusMarkStyle style;
    // The group's blue of the original look (8.6:1 on white).
    style.colour = MakeColor(100, 0, 0, 255);
    style.halo = MakeColor(100, 255, 255, 255);
    style.width = ScaledAtLeastOne(1);
    style.gap = ScaledAtLeastOne(6);
    return style;
}

void WtsFocusMark::DrawAround(QPainter& painter, const QRect& rect, const FocusMarkStyle& style)
{
    // Grows rect by Outset on every side, then draws the halo band (width + 2) and the coloured
    // band inset by one pixel.
    const int out = style.Outset();
    const QRect outer = rect.adjusted(-out, -out, out, out);
    FillRing(painter, outer, style.width + 2, style.halo);
    FillRing(painter, outer.adjusted(1, 1, -1, -1), style.width, style.colour);
}

void WtsFocusMark::DrawInside(QPainter& painter, const QRect& rect, const FocusMarkStyle& style)
{
    // Shrinks rect by gap instead of growing it, so the whole mark stays inside rect.
    const QRect outer = rect.adjusted(style.gap, style.gap, -style.gap, -style.gap);
    FillRing(painter, outer, style.width + 2, style.halo);
    FillRing(painter, outer.adjusted(1, 1, -1, -1), style.width, style.colour);
}

}  // namespace Wts
