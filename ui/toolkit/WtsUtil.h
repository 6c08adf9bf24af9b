#pragma once

#include "ui/toolkit/WtsColor.h"

#include <QFont>
#include <QRectF>

#include <string>

class QPainter;

namespace Wts {

// The text helper of the "GDI+" drawing path: a small value object made on
// the stack wherever text is drawn. Its fields choose style, face, alignment,
// trimming and colour; sizes are pixels.
class WtsUtil {
public:
    // Font style bits of MakeFont.
    static constexpr int kBold = 1;
    static constexpr int kItalic = 2;
    static constexpr int kUnderline = 4;
    // Alignments (near, centre, far) and trimming (3: ellipsis character).
    static constexpr int kNear = 0;
    static constexpr int kCenter = 1;
    static constexpr int kFar = 2;
    static constexpr int kTrimmingNone = 0;
    static constexpr int kTrimmingEllipsis = 3;

    WtsUtil();
    virtual ~WtsUtil();

    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool alternateFace = false;
    int horizontalAlignment = kNear;
    int verticalAlignment = kCenter;
    int trimming = kTrimmingEllipsis;
    WtsColor color{0xFF000000u};

    // Draws text in rect (words wrap, lines that do not fit are dropped, the
    // last shown one trimmed); colour inverted in high contrast unless fixed.
    // Returns the rectangle the drawn lines cover, ellipsis included.
    QRectF DrawText(QPainter& graphics, const std::wstring& text, float size, const QRectF& rect) const;
    // The rectangle the text takes in layout; measured with one "." appended
    // so that trailing blanks count.
    QRectF MeasureText(const std::wstring& text, float size, const QRectF& layout) const;
    // An outline of the given width inside rect, with square corners.
    static void DrawBorder(QPainter& graphics, const QRectF& rect, const WtsColor& colour, float width);

    QFont Font(float size) const;

    // A font of face at size pixels with the style bits; the faces of the
    // language table are names that map onto installed fonts (DejaVu, Noto
    // CJK), and an unknown face falls back to the sans-serif family.
    static QFont MakeFont(const std::wstring& face, float size, int style);

    // The first and second font face names of the process.
    static std::wstring FontFace();
    static std::wstring AlternateFontFace();
    static void SetFontFaces(const std::wstring& face);

    // Start-up, in the entry's order:
    // Before the application object: Qt's own high-DPI scaling off, because
    // the windows scale by s themselves.
    static void PrepareApplication();
    // Drawing resources: the high-contrast setting, the font substitutions.
    static void Startup();
    // The display scale from the primary screen's logical dots per inch.
    static float ComputeScale();
    // Both font faces for the current language and the scaled font sizes.
    static void SetupFonts(float scale);
};

}  // namespace Wts
