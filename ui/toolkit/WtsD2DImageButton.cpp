/*
 * Draws one of four unowned pictures chosen by the pointer state, falling back to the normal one,
 * and sends its notification synchronously on a click.
 */
#include "ui/toolkit/WtsD2DImageButton.h"

#include <QImage>
#include <QPainter>

namespace Wts {

WtsD2DImageButton::WtsD2DImageButton() = default;

void WtsD2DImageButton::SetImages(const QImage* normal, const QImage* hover, const QImage* pressed, const QImage* extra)
{
    images_ = {normal, hover, pressed, extra};
}

void WtsD2DImageButton::DrawD2D(QPainter& target, const QRect& rect, int state)
{
    // A state outside 0..3 or a null slot uses images_[0]; a null or empty normal picture draws
    // nothing.
    const QImage* image = (state >= 0 && state < static_cast<int>(images_.size())) ? images_[state] : nullptr;
    if (image == nullptr) {
        image = images_[0];
    }
    if (image != nullptr && !image->isNull()) {
        target.drawImage(QRectF(rect), *image);
    }
}

void WtsD2DImageButton::OnClick() { SendNotify(0); }

}  // namespace Wts
