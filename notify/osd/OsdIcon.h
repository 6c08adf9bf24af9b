#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

// The picture beside an on-screen display text, drawn from lines and shapes
// and chosen by the text key's family; keys without a picture draw nothing.
class OsdIcon {
public:
    enum class Kind { None, Touchpad, KeyboardLight, BatteryExtender, Outdoor, Game, ChargeLend };

    static Kind KindOf(const QString& key);
    // The level a key shows (keyboard light 0..3), -1 when none.
    static int LevelOf(const QString& key);
    // The feature is switched off by this key (a slash goes across the picture).
    static bool IsOff(const QString& key);

    static void Paint(QPainter& painter, const QRectF& box, const QString& key, const QColor& ink, const QColor& accent);
};
