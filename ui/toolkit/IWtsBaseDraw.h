#pragma once

class QPainter;
class QRect;

namespace Wts {

// How a host composes a control: the control draws its whole picture at a
// rectangle of the host's frame; its window is only moved there for input.
class IWtsBaseDraw {
public:
    virtual ~IWtsBaseDraw() = default;

    // Composes the control into the parent's frame at rect (parent coordinates),
    // with the disabled and focus overlays.
    virtual void Draw(QPainter& parentTarget, const QRect& rect) = 0;
    // Draws the control with the "GDI+" path into the caller's painter at rect;
    // an empty rectangle draws nothing.
    virtual void DrawGdi(QPainter& graphics, const QRect& rect) = 0;
    // Moves and sizes the control's window (no repaint).
    virtual void SetPosition(const QRect& rect) = 0;
    // A zero rectangle: the window has no size and takes no input.
    virtual void ClearPosition() = 0;
};

}  // namespace Wts
