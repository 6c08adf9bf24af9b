/*
 * Turns WtsColor values into what is drawn, inverting RGB for colours that are not fixed while
 * high contrast is on, and computes luminance and contrast ratio by the sRGB and WCAG formulas.
 */
#include "ui/toolkit/WtsColor.h"

#include "ui/toolkit/WtsResources.h"

#include <algorithm>
#include <cmath>

namespace Wts {

uint32_t WtsColor::Shown() const { return (!fixed_ && IsHighContrast()) ? Invert(argb_) : argb_; }

QColor WtsColor::ToQColor() const { return FromArgb(Shown()); }

QColor WtsColor::FromArgb(uint32_t argb)
{
    // Example: 0x46FFFFFF gives QColor(255, 255, 255) with alpha 70.
    return QColor(static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
                  static_cast<int>(argb & 0xFF), static_cast<int>(argb >> 24));
}

double WtsColor::RelativeLuminance(const QColor& colour)
{
    auto linear = [](int channel) {
        const double c = channel / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) + 0.0722 * linear(colour.blue());
}

double WtsColor::ContrastRatio(const QColor& a, const QColor& b)
{
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    // Black against white gives (1 + 0.05) / (0 + 0.05) = 21; equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace Wts
