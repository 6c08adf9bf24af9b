#pragma once

#include "ui/toolkit/WtsColor.h"

#include <QColor>
#include <QRectF>
#include <QSizeF>

#include <cstdint>
#include <string>

class QImage;
class QPainter;

// Free drawing helpers of the toolkit: colours, the "Direct2D" text path, the
// accent colour, the high-contrast flag and the picture library. Both of the
// original drawing paths (Direct2D and GDI+) draw with a QPainter here.
namespace Wts {

// Paragraph (vertical) and text (horizontal) alignment of DrawTextD2D, with the
// values of the original text-format enumerations.
enum ParagraphAlignment { kParagraphNear = 0, kParagraphFar = 1, kParagraphCenter = 2 };
enum TextAlignment { kTextLeading = 0, kTextTrailing = 1, kTextCenter = 2, kTextJustified = 3 };

// Alpha in percent (0..100) and red, green, blue bytes; red, green and blue
// are inverted while high contrast is on.
QColor MakeColor(int alphaPercent, int red, int green, int blue);

// Draws text laid out in rect (words wrap) with the face at size pixels,
// weight 400, and returns the rectangle the text covers. An empty rectangle
// draws nothing and returns an empty rectangle.
QRectF DrawTextD2D(QPainter& target, const std::wstring& text, const std::wstring& face, float size, const QRectF& rect,
                   const QColor& colour, ParagraphAlignment paragraph, TextAlignment alignment);
// The width and height the same layout takes within the maximum size.
QSizeF MeasureTextD2D(const std::wstring& text, const std::wstring& face, float size, float maxWidth, float maxHeight);

// The system accent colour (entry 3 of the accent palette). Linux desktops
// keep no such palette, so there is nothing to read: false, and the caller's
// default stays in place.
bool GetAccentColor(WtsColor& colour);

// High contrast: Linux has no system-wide switch. The flag is off by default,
// set from "Global"/"HighContrast" (not 0 = on) by WtsUtil::Startup and
// settable in-process.
bool IsHighContrast();
void SetHighContrast(bool on);

// The picture of a resource id from the picture library (decoded once per
// process, guarded by a lock); null when the library has no such picture.
const QImage* GetImage(int id);
// Frees every cached picture (process exit).
void UnloadImageLibrary();

}  // namespace Wts
