#include "ui/toolkit/WtsColor.h"

#include "ui/toolkit/WtsResources.h"

namespace Wts {

uint32_t WtsColor::Shown() const { return (!fixed_ && IsHighContrast()) ? Invert(argb_) : argb_; }

QColor WtsColor::ToQColor() const { return FromArgb(Shown()); }

QColor WtsColor::FromArgb(uint32_t argb)
{
    return QColor(static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
                  static_cast<int>(argb & 0xFF), static_cast<int>(argb >> 24));
}

}  // namespace Wts
