/*
 * Maps an on-screen display key to a picture family by its prefix and draws that picture from
 * lines and shapes on a 48 by 48 grid, scaled into the given box. KindOf chooses the family,
 * LevelOf reads the keyboard light level from the key's tail, and IsOff decides whether Paint ends
 * with a slash across the picture. Paint saves the painter's state first and restores it at the
 * end, so its translation, scale, pens and brushes do not leak into the caller's own drawing.
 */
#include "notify/osd/OsdIcon.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

OsdIcon::Kind OsdIcon::KindOf(const QString& key)
{
    // Matching is by prefix and case-sensitive, so "osd_touchpad_on" is Kind::None and draws
    // nothing.
    if (key.startsWith(QLatin1String("OSD_TOUCHPAD_"))) return Kind::Touchpad;
    if (key.startsWith(QLatin1String("OSD_KEYBOARDBACKLIGHT_"))) return Kind::KeyboardLight;
    if (key.startsWith(QLatin1String("OSD_BATTERYPLUS_"))) return Kind::BatteryExtender;
    if (key.startsWith(QLatin1String("OSD_OUTDOORPLUS_"))) return Kind::Outdoor;
    if (key.startsWith(QLatin1String("OSD_VOYANTMODE"))) return Kind::Game;
    if (key.startsWith(QLatin1String("OSD_WCL_"))) return Kind::ChargeLend;
    return Kind::None;
}

int OsdIcon::LevelOf(const QString& key)
{
    if (KindOf(key) != Kind::KeyboardLight) {
        return -1;
    }
    // The prefix length is worked out once; the rest of the key must be a whole number from 0 to
    // 3. For example "OSD_KEYBOARDBACKLIGHT_2" gives 2, "OSD_KEYBOARDBACKLIGHT_ON" fails toInt and
    // gives -1, and "OSD_KEYBOARDBACKLIGHT_5" is out of range and gives -1.
    static const int prefix = QStringLiteral("OSD_KEYBOARDBACKLIGHT_").size();
    const QString digit = key.mid(prefix);
    bool ok = false;
    const int level = digit.toInt(&ok);
    return ok && level >= 0 && level <= 3 ? level : -1;
}

bool OsdIcon::IsOff(const QString& key)
{
    // Any key ending in "_OFF" counts as off, and so do the listed exact keys; keyboard light
    // level 0 counts as off too.
    return key.endsWith(QLatin1String("_OFF")) || key == QLatin1String("OSD_KEYBOARDBACKLIGHT_0") ||
           key == QLatin1String("OSD_WCL_STATUS_OFF") || key == QLatin1String("OSD_WCL_DISABLED") ||
           key == QLatin1String("OSD_WCL_PTPDISABLE") || key == QLatin1String("OSD_BATTERYPLUS_AC");
}

void OsdIcon::Paint(QPainter& p, const QRectF& box, const QString& key, const QColor& ink, const QColor& accent)
{
    const Kind kind = KindOf(key);
    // Returning before save() means an unknown key draws nothing at all, not even the off slash.
    if (kind == Kind::None) {
        return;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    // For example a 36 x 36 box scales by 0.75, so the 3-unit pen draws 2.25 pixels wide.
    p.scale(box.width() / 48.0, box.height() / 48.0);  // drawn on a 48 x 48 grid
    QPen pen(ink, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case Kind::Touchpad:
        p.drawRoundedRect(QRectF(8, 8, 32, 32), 5, 5);
        p.drawLine(QPointF(8, 30), QPointF(40, 30));
        p.drawLine(QPointF(24, 30), QPointF(24, 40));
        break;
    case Kind::KeyboardLight: {
        p.drawRoundedRect(QRectF(5, 22, 38, 20), 4, 4);
        p.drawLine(QPointF(13, 36), QPointF(35, 36));
        for (int i = 0; i < 3; ++i) {
            p.drawPoint(QPointF(13 + i * 11, 29));
        }
        const int level = LevelOf(key);
        p.setPen(QPen(accent, 3, Qt::SolidLine, Qt::RoundCap));
        // A level of 0 or -1 leaves all three rays dimmed; level 2 lights rays 0 and 1 and dims
        // ray 2.
        for (int i = 0; i < 3; ++i) {
            // One ray per level, dimmed beyond the current one.
            QColor c = i < level ? accent : QColor(ink.red(), ink.green(), ink.blue(), 60);
            p.setPen(QPen(c, 3, Qt::SolidLine, Qt::RoundCap));
            // The angles are 210, 270 and 330 degrees, and y grows downward, so 270 points
            // straight up. The three rays fan out above the keyboard, from radius 8 to radius 15
            // around (24, 20).
            const double angle = (210 + i * 60) * M_PI / 180.0;
            const QPointF centre(24, 20);
            p.drawLine(centre + QPointF(std::cos(angle) * 8, std::sin(angle) * 8),
                       centre + QPointF(std::cos(angle) * 15, std::sin(angle) * 15));
        }
        break;
    }
    case Kind::BatteryExtender:
        p.drawRoundedRect(QRectF(6, 15, 32, 18), 3, 3);
        // The terminal is filled with ink; the charge bar is then filled with the accent colour
        // and drawn without an outline.
        p.setBrush(ink);
        p.drawRect(QRectF(38, 20, 4, 8));
        p.setBrush(accent);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRectF(10, 19, 14, 10), 2, 2);
        break;
    case Kind::Outdoor:
        p.drawEllipse(QPointF(24, 24), 8, 8);
        for (int i = 0; i < 8; ++i) {
            // Eight rays, one every 45 degrees, run from radius 13 to radius 18, outside the sun's
            // disc of radius 8.
            const double angle = i * M_PI / 4;
            p.drawLine(QPointF(24 + std::cos(angle) * 13, 24 + std::sin(angle) * 13),
                       QPointF(24 + std::cos(angle) * 18, 24 + std::sin(angle) * 18));
        }
        break;
    case Kind::Game: {
        QPainterPath pad;
        pad.addRoundedRect(QRectF(5, 14, 38, 22), 11, 11);
        p.drawPath(pad);
        p.drawLine(QPointF(13, 25), QPointF(19, 25));
        p.drawLine(QPointF(16, 22), QPointF(16, 28));
        p.setBrush(accent);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(31, 23), 2.5, 2.5);
        p.drawEllipse(QPointF(36, 27), 2.5, 2.5);
        break;
    }
    case Kind::ChargeLend:
        p.drawEllipse(QRectF(6, 32, 36, 10));
        p.drawRoundedRect(QRectF(16, 6, 16, 28), 3, 3);
        p.setPen(QPen(accent, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        {
            QPainterPath bolt;
            bolt.moveTo(26, 11);
            bolt.lineTo(20, 20);
            bolt.lineTo(25, 20);
            bolt.lineTo(22, 29);
            p.drawPath(bolt);
        }
        break;
    case Kind::None:
        break;
    }
    // The slash comes last so it lies over whatever picture was drawn, running from the bottom
    // left to the top right of the grid.
    if (IsOff(key)) {
        p.setPen(QPen(ink, 3.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(6, 42), QPointF(42, 6));
    }
    p.restore();
}
