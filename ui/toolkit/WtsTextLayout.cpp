/*
 * Splits a text into lines that fit a rectangle and stores each line's text, baseline and
 * rectangle, so that drawing and measuring share one result. The constructor does all the work: it
 * normalises line breaks, lets QTextLayout break the lines, keeps as many lines as the height
 * allows, replaces the last kept line with an elided rest when trimming is on, and aligns the
 * lines. Draw only paints the stored lines, and Bounds returns their union.
 */
#include "ui/toolkit/WtsTextLayout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <limits>

namespace Wts {

QString WtsTextLayout::WithLineSeparators(const QString& text)
{
    QString out = text;
    // "\r\n" is replaced first so that it becomes one break and not two.
    out.replace(QStringLiteral("\r\n"), QString(QChar::LineSeparator));
    out.replace(QChar('\n'), QChar::LineSeparator);
    out.replace(QChar('\r'), QChar::LineSeparator);
    return out;
}

WtsTextLayout::WtsTextLayout(const QFont& font, const QString& text, const QRectF& rect, int horizontal, int vertical,
                             bool ellipsis, bool wrap)
    : font_(font)
{
    const QString laid = WithLineSeparators(text);
    const bool boundedWidth = rect.width() > 0;
    const bool boundedHeight = rect.height() > 0;
    // A width of 0 or less lays the text out as if the width were unlimited.
    const qreal width = boundedWidth ? rect.width() : std::numeric_limits<qreal>::max() / 4;
    QFontMetricsF metrics(font_);

    QTextLayout layout(laid, font_);
    QTextOption option;
    // Wrapping is used only when both asked for and the width is bounded; otherwise a line ends
    // only at an explicit break.
    option.setWrapMode(wrap && boundedWidth ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    layout.setTextOption(option);

    struct Raw {
        int start;
        int length;
        qreal width;
        qreal height;
        qreal ascent;
    };
    std::vector<Raw> raw;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        raw.push_back({line.textStart(), line.textLength(), line.naturalTextWidth(), line.height(), line.ascent()});
    }
    layout.endLayout();
    if (raw.empty()) {
        // Empty text still yields one empty line of the font's height, so its bounds have a
        // height.
        raw.push_back({0, 0, 0, metrics.height(), metrics.ascent()});
    }

    // Keep the lines that fit the height; the first line is always kept.
    size_t kept = 0;
    qreal total = 0;
    for (const Raw& r : raw) {
        if (kept > 0 && boundedHeight && total + r.height > rect.height() + 0.01) {
            break;
        }
        total += r.height;
        ++kept;
    }
    const bool cut = kept < raw.size();

    qreal y = rect.top();
    if (vertical == kCenter) {
        // Because the first line is kept even when it is too tall, the total can exceed the height
        // and the block then starts above the top.
        y += (rect.height() - total) / 2;
    } else if (vertical == kFar) {
        y += rect.height() - total;
    }
    for (size_t i = 0; i < kept; ++i) {
        const Raw& r = raw[i];
        QString lineText = laid.mid(r.start, r.length);
        qreal lineWidth = r.width;
        const bool last = i + 1 == kept;
        // The ellipsis applies to the last kept line when lines were dropped or the line overflows
        // the width. It joins all remaining text with spaces and elides that, so the text shows
        // where it continues.
        if (last && ellipsis && (cut || (boundedWidth && r.width > rect.width() + 0.01))) {
            QString rest = laid.mid(r.start);
            rest.replace(QChar::LineSeparator, QChar(' '));
            lineText = metrics.elidedText(rest, Qt::ElideRight, rect.width());
            lineWidth = metrics.horizontalAdvance(lineText);
        } else {
            // Trailing separators are removed so they are neither drawn nor counted.
            while (!lineText.isEmpty() && lineText.back() == QChar::LineSeparator) {
                lineText.chop(1);
            }
        }
        qreal x = rect.left();
        // With an unbounded width every line stays at the left edge.
        if (boundedWidth && horizontal == kCenter) {
            x += (rect.width() - lineWidth) / 2;
        } else if (boundedWidth && horizontal == kFar) {
            x += rect.width() - lineWidth;
        }
        Line line{lineText, QPointF(x, y + r.ascent), QRectF(x, y, lineWidth, r.height)};
        // The first line's rectangle starts the bounds, and later lines are added by union.
        bounds_ = bounds_.isNull() ? line.rect : bounds_.united(line.rect);
        lines_.push_back(line);
        y += r.height;
    }
}

void WtsTextLayout::Draw(QPainter& painter, const QColor& colour) const
{
    painter.save();
    painter.setFont(font_);
    painter.setPen(colour);
    for (const Line& line : lines_) {
        // Empty lines take up space but are not drawn.
        if (!line.text.isEmpty()) {
            painter.drawText(line.baseline, line.text);
        }
    }
    painter.restore();
}

}  // namespace Wts
