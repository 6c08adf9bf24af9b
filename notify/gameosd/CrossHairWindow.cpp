/*
 * Draws a fixed-size, click-through crosshair window and places it at the centre of the primary
 * screen; all drawing happens in paintEvent.
 */
#include "notify/gameosd/CrossHairWindow.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <utility>

CrossHairWindow::CrossHairWindow()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowTitle(QStringLiteral("VoyantCrossHair"));
    resize(kSize, kSize);
}

void CrossHairWindow::ShowCentred()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres the 48-pixel square: its top-left corner goes 24 pixels up and left of the
        // screen centre. With no primary screen, the window is shown where it is.
        move(screen->geometry().center() - QPoint(kSize / 2, kSize / 2));
    }
    show();
}

void CrossHairWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int c = kSize / 2;
    const int gap = 5;
    // A dark edge under the bright lines keeps the cross visible on any picture.
    for (const auto& [colour, width] : {std::pair {QColor(0, 0, 0, 180), 4}, std::pair {QColor(57, 255, 20), 2}}) {
        painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap));
        // With kSize 48, the centre is 24 and each arm leaves a 5-pixel gap, so the vertical arms
        // run 2 to 19 and 29 to 46.
        painter.drawLine(c, 2, c, c - gap);
        painter.drawLine(c, c + gap, c, kSize - 2);
        painter.drawLine(2, c, c - gap, c);
        painter.drawLine(c + gap, c, kSize - 2, c);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(57, 255, 20));
    painter.drawEllipse(QPointF(c, c), 1.5, 1.5);
}
