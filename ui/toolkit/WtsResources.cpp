/*
 * Implements the free drawing helpers: colours built from percent alpha with an inversion for high
 * contrast, text drawn and measured through WtsTextLayout, and pass-throughs to the picture
 * library. The high-contrast flag is an atomic with relaxed ordering, read on every MakeColor
 * call.
 */
#include "ui/toolkit/WtsResources.h"

#include "ui/toolkit/WtsImageLibrary.h"
#include "ui/toolkit/WtsTextLayout.h"
#include "ui/toolkit/WtsUtil.h"

#include <QPainter>

#include <atomic>

namespace Wts {

namespace {

std::atomic<bool> g_highContrast{false};

int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Values without a case fall back to near (top).
int VerticalOf(ParagraphAlignment paragraph)
{
    switch (paragraph) {
    case kParagraphCenter:
        return WtsTextLayout::kCenter;
    case kParagraphFar:
        return WtsTextLayout::kFar;
    default:
        return WtsTextLayout::kNear;
    }
}

// kTextJustified has no case and lays out as near, like leading.
int HorizontalOf(TextAlignment alignment)
{
    switch (alignment) {
    case kTextCenter:
        return WtsTextLayout::kCenter;
    case kTextTrailing:
        return WtsTextLayout::kFar;
    default:
        return WtsTextLayout::kNear;
    }
}

}  // namespace

QColor MakeColor(int alphaPercent, int red, int green, int blue)
{
    red = Clamp255(red);
    green = Clamp255(green);
    blue = Clamp255(blue);
    // Inversion happens after clamping, so MakeColor(100, 300, 0, 0) gives (0, 255, 255) in high
    // contrast.
    if (IsHighContrast()) {
        red = 255 - red;
        green = 255 - green;
        blue = 255 - blue;
    }
    QColor colour(red, green, blue);
    // Alpha percent is clamped to 0..100 and scaled to 0..1, so 20 gives 0.2.
    const int alpha = alphaPercent < 0 ? 0 : (alphaPercent > 100 ? 100 : alphaPercent);
    colour.setAlphaF(static_cast<float>(alpha) / 100.0f);
    return colour;
}

QRectF DrawTextD2D(QPainter& target, const std::wstring& text, const std::wstring& face, float size, const QRectF& rect,
                   const QColor& colour, ParagraphAlignment paragraph, TextAlignment alignment)
{
    if (rect.isEmpty()) {
        return QRectF();
    }
    WtsTextLayout layout(WtsUtil::MakeFont(face, size, 0), QString::fromStdWString(text), rect, HorizontalOf(alignment),
                         VerticalOf(paragraph), false);
    layout.Draw(target, colour);
    return layout.Bounds();
}

QSizeF MeasureTextD2D(const std::wstring& text, const std::wstring& face, float size, float maxWidth, float maxHeight)
{
    // Measures by laying the text out at the origin, top-left aligned, within the maximum size.
    WtsTextLayout layout(WtsUtil::MakeFont(face, size, 0), QString::fromStdWString(text),
                         QRectF(0, 0, maxWidth, maxHeight), WtsTextLayout::kNear, WtsTextLayout::kNear, false);
    return layout.Bounds().size();
}

bool GetAccentColor(WtsColor&) { return false; }

bool IsHighContrast() { return g_highContrast.load(std::memory_order_relaxed); }

void SetHighContrast(bool on) { g_highContrast.store(on, std::memory_order_relaxed); }

const QImage* GetImage(int id) { return WtsImageLibrary::Instance().GetImage(id); }

void UnloadImageLibrary() { WtsImageLibrary::Instance().Unload(); }

}  // namespace Wts
