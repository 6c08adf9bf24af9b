#pragma once

#include <QFont>
#include <QRectF>
#include <QString>

#include <vector>

class QColor;
class QPainter;

namespace Wts {

// Lays a text out in a rectangle the way both text paths of the toolkit need
// it: words wrap at the rectangle's width (unbounded when the width is 0),
// explicit line breaks are kept, lines that do not fit the height are dropped
// and, with trimming, the last shown line ends in an ellipsis; the block is
// aligned horizontally per line and vertically as a whole.
class WtsTextLayout {
public:
    enum Align { kNear = 0, kCenter = 1, kFar = 2 };

    WtsTextLayout(const QFont& font, const QString& text, const QRectF& rect, int horizontal, int vertical,
                  bool ellipsis, bool wrap = true);

    // The rectangle the text covers (rectangle origin included).
    QRectF Bounds() const { return bounds_; }
    void Draw(QPainter& painter, const QColor& colour) const;

    // Turns "\r\n" and "\n" into Qt's line separator.
    static QString WithLineSeparators(const QString& text);

private:
    struct Line {
        QString text;
        QPointF baseline;
        QRectF rect;
    };

    QFont font_;
    std::vector<Line> lines_;
    QRectF bounds_;
};

}  // namespace Wts
