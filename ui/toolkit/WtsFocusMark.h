#pragma once

#include <QColor>
#include <QRect>

class QPainter;

namespace Wts {

// The look of the keyboard focus mark: a solid ring of width pixels drawn gap
// pixels outside the marked rectangle, so it never covers what it marks, with
// a one-pixel halo of a contrasting colour on both of its edges.
struct FocusMarkStyle {
    QColor colour;
    QColor halo;
    int width = 2;
    int gap = 2;

    // Pixels the ring and its halo reach beyond the marked rectangle on each side.
    int Outset() const { return gap + width + 1; }
};

// The focus marks of the toolkit. Each colour reaches at least 3:1 against
// the background it is meant for (relative-luminance contrast), and the halo
// keeps the ring readable on a background of the ring's own colour: of black
// and white, one always reaches 4.5:1 against any colour.
class WtsFocusMark {
public:
    // A control: black (white in high contrast), 2 x s wide, 2 x s away.
    static FocusMarkStyle Control();
    // The same ring in a colour of the caller's (controls on a dark
    // background); the halo is black or white, whichever differs more.
    static FocusMarkStyle Control(const QColor& colour);
    // A feature group of the settings page: blue (yellow in high contrast),
    // s wide, 6 x s around the group, clear of its first letters.
    static FocusMarkStyle Group();

    // Draws the ring around rect (outside it, Outset pixels at most).
    static void DrawAround(QPainter& painter, const QRect& rect, const FocusMarkStyle& style);
    // Draws the ring inside rect, its halo gap pixels in from rect's edge (an
    // entry of a list whose rows touch each other).
    static void DrawInside(QPainter& painter, const QRect& rect, const FocusMarkStyle& style);
};

}  // namespace Wts
