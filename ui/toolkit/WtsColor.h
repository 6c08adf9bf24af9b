#pragma once

#include <QColor>

#include <cstdint>

namespace Wts {

// A colour handed to the drawing layer: ARGB plus the flag fixed. While high
// contrast is on, a colour that is not fixed is shown with red, green and blue
// inverted (alpha kept); a fixed colour is shown as it is.
class WtsColor {
public:
    constexpr WtsColor() = default;
    constexpr WtsColor(uint32_t argb, bool fixed = false) : argb_(argb), fixed_(fixed) {}  // NOLINT: implicit on purpose

    uint32_t Argb() const { return argb_; }
    bool IsFixed() const { return fixed_; }

    // The ARGB value as shown now (IsHighContrast) and as a QColor.
    uint32_t Shown() const;
    QColor ToQColor() const;

    static constexpr uint32_t Invert(uint32_t argb) { return (argb & 0xFF000000u) | (~argb & 0x00FFFFFFu); }
    static QColor FromArgb(uint32_t argb);
    // Relative luminance of an opaque colour (sRGB, 0 black .. 1 white) and the
    // contrast ratio of two colours, (lighter + 0.05) / (darker + 0.05), 1 .. 21.
    static double RelativeLuminance(const QColor& colour);
    static double ContrastRatio(const QColor& a, const QColor& b);

    bool operator==(const WtsColor& other) const { return argb_ == other.argb_ && fixed_ == other.fixed_; }

private:
    uint32_t argb_ = 0xFF000000u;
    bool fixed_ = false;
};

}  // namespace Wts
