#pragma once

#include "ui/toolkit/WtsBase.h"

#include <array>

class QImage;

namespace Wts {

// A picture button: one picture per state value 0 (normal), 1 (hover),
// 2 (pressed) and 3, stretched over its rectangle; a missing one falls back to
// the normal picture. A click, Space or Enter sends WTS_MSG_D2DIMGBUTTON_CLICK.
// The pictures come from the host's cache (WtsRenderContext::GetImage) and
// are not owned.
class WtsD2DImageButton : public WtsBase {
public:
    WtsD2DImageButton();

    void SetImages(const QImage* normal, const QImage* hover, const QImage* pressed, const QImage* extra = nullptr);

    bool UsesDirect2D() const override { return true; }
    uint32_t GetNotifyMessage() const override { return WTS_MSG_D2DIMGBUTTON_CLICK; }
    void DrawD2D(QPainter& target, const QRect& rect, int state) override;
    void OnClick() override;

private:
    std::array<const QImage*, 4> images_{};
};

}  // namespace Wts
