/*
 * Implements the shared behaviour of toolkit controls. Mouse and touch handlers drive state_
 * through normal, hover and pressed, asking the render host for a frame on each change. They call
 * OnClick when a press is released inside the hit rectangle, and keys reach OnClick through OnKey.
 * Draw renders the derived control's DrawD2D or DrawGdiPlus into an offscreen layer and blends it
 * into the host's frame; DrawGdi and OnPaint are the painter and own-window paths. notifyMessage_
 * is read in OnCreate, so PostNotify and SendNotify need the window created first.
 */
#include "ui/toolkit/WtsBase.h"

#include "foundation/DisplayScale.h"
#include "ui/toolkit/WtsFocusMark.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsRenderContext.h"
#include "ui/toolkit/WtsResources.h"

#include <QImage>
#include <QPainter>
#include <QTouchEvent>
#include <QWidget>

namespace Wts {

WtsBase::WtsBase() = default;

WtsBase::~WtsBase() = default;

float WtsBase::Scale() { return DisplayScale::Get(); }

void WtsBase::SetQuality(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::TextAntialiasing);
}

void WtsBase::OnCreate()
{
    // Read here rather than in the constructor, because a virtual call reaches the derived
    // control's GetNotifyMessage only once construction is over.
    notifyMessage_ = GetNotifyMessage();
    // Controls that keep touch input to themselves take touch events; the
    // others leave them to the parent that scrolls the page.
    if (!ForwardsPointerInput()) {
        GetSafeHwnd()->setAttribute(Qt::WA_AcceptTouchEvents);
    }
}

void WtsBase::DrawD2D(QPainter&, const QRect&, int) {}

void WtsBase::DrawGdiPlus(QPainter&, const QRect&, int) {}

void WtsBase::DrawDisabledD2D(QPainter& target, const QRect& rect)
{
    // MakeColor inverts the white to black in high contrast.
    target.fillRect(rect, MakeColor(70, 255, 255, 255));
}

void WtsBase::DrawDisabledGdiPlus(QPainter& graphics, const QRect& rect)
{
    const QColor colour = IsHighContrast() ? QColor(0, 0, 0) : WtsColor::FromArgb(0x46FFFFFFu);
    // Unlike DrawDisabledD2D, this covers only the hit rectangle when one is set.
    graphics.fillRect(HitRectOr(rect), colour);
}

bool WtsBase::OnMouseMoveHook(unsigned, const QPoint&) { return true; }
bool WtsBase::OnLButtonDownHook(unsigned, const QPoint&) { return true; }
bool WtsBase::OnLButtonUpHook(unsigned, const QPoint&) { return true; }

void WtsBase::Draw(QPainter& parentTarget, const QRect& rect)
{
    if (rect.isEmpty()) {
        return;
    }
    // The derived drawing works in layer coordinates with the origin at 0,0; the finished layer is
    // placed at rect.topLeft() afterwards.
    const QRect local(QPoint(0, 0), rect.size());
    QImage layer(rect.size(), QImage::Format_ARGB32_Premultiplied);
    if (UsesDirect2D()) {
        layer.fill(Qt::transparent);
    } else {
        // The "GDI+" picture lands on white (black in high contrast), as the
        // original's conversion of its bitmap did.
        layer.fill(IsHighContrast() ? Qt::black : Qt::white);
    }
    {
        QPainter painter(&layer);
        SetQuality(painter);
        if (UsesDirect2D()) {
            DrawD2D(painter, local, state_);
        } else {
            DrawGdiPlus(painter, local, state_);
        }
        if (!IsWindowEnabled()) {
            // Both drawing paths take DrawDisabledD2D's overlay here, drawn into the layer before
            // it is blended.
            DrawDisabledD2D(painter, local);
        }
    }
    parentTarget.drawImage(rect.topLeft(), layer);
    if (HasFocus()) {
        // The ring goes around the hit rectangle, outside the control's own
        // picture, so the host draws it on top of the finished frame.
        const FocusMarkStyle style = focusColour_ ? WtsFocusMark::Control(focusColour_->ToQColor()) : WtsFocusMark::Control();
        WtsRenderContext::Instance().AddFocusMark(*this, HitRectOr(local), style);
    }
}

void WtsBase::DrawGdi(QPainter& graphics, const QRect& rect)
{
    if (rect.isEmpty()) {
        return;
    }
    const QRect local(QPoint(0, 0), rect.size());
    // save and restore give the caller's painter back its own transform, clip and hints after the
    // control has drawn.
    graphics.save();
    graphics.translate(rect.topLeft());
    graphics.setClipRect(local);
    SetQuality(graphics);
    DrawGdiPlus(graphics, local, state_);
    if (!IsWindowEnabled()) {
        DrawDisabledGdiPlus(graphics, local);
    }
    graphics.restore();
}

void WtsBase::SetPosition(const QRect& rect) { MoveWindow(rect); }

// QRect(0,0,0,0) is empty, so CanFocusNext then skips the control.
void WtsBase::ClearPosition() { SetPosition(QRect(0, 0, 0, 0)); }

bool WtsBase::CanFocusNext() { return !GetClientRect().isEmpty() && IsWindowVisible() && IsWindowEnabled(); }

bool WtsBase::CanFocusPrevious() { return CanFocusNext(); }

void WtsBase::OnKey(int virtualKey)
{
    if ((virtualKey == VK_SPACE || virtualKey == VK_RETURN) && IsWindowEnabled()) {
        OnClick();
    }
}

void WtsBase::TakeFocus() { SetFocus(); }

// Routed through OnKey so a disabled control ignores the accessibility action just as it ignores
// Space.
void WtsBase::DoDefaultAction() { OnKey(VK_SPACE); }

bool WtsBase::InHitRect(const QPoint& point) const { return HitRectOr(GetClientRect()).contains(point); }

// A default QRect is null, so a control that never sets its hit rectangle reacts over its whole
// client area.
QRect WtsBase::HitRectOr(const QRect& rect) const { return hitRect_.isNull() ? rect : hitRect_; }

void WtsBase::PostNotify(intptr_t lParam)
{
    WtsMessageEvent::Post(GetParent(), notifyMessage_, static_cast<uintptr_t>(GetDlgCtrlID()), lParam);
}

intptr_t WtsBase::SendNotify(intptr_t lParam)
{
    return WtsMessageEvent::Send(GetParent(), notifyMessage_, static_cast<uintptr_t>(GetDlgCtrlID()), lParam);
}

void WtsBase::RequestRender() { WtsRenderContext::Instance().RequestRender(); }

void WtsBase::OnMouseMove(unsigned flags, const QPoint& point)
{
    // A pressed control stays pressed while the pointer wanders, even outside; only the button up
    // ends it. Each state change renders once, and repeated moves in the same state request
    // nothing.
    if (!OnMouseMoveHook(flags, point) || state_ == kStatePressed) {
        return;
    }
    if (InHitRect(point)) {
        if (state_ != kStateHover) {
            state_ = kStateHover;
            RequestRender();
        }
    } else if (state_ != kStateNormal) {
        state_ = kStateNormal;
        RequestRender();
    }
}

void WtsBase::OnMouseLeave()
{
    // Leaving is a move to a point outside the client area.
    OnMouseMove(0, QPoint(-1, -1));
}

void WtsBase::OnLButtonDown(unsigned flags, const QPoint& point)
{
    // A press outside the hit rectangle leaves the state as it is, so the later button up cannot
    // click.
    if (OnLButtonDownHook(flags, point) && state_ != kStatePressed && InHitRect(point)) {
        state_ = kStatePressed;
        RequestRender();
    }
}

void WtsBase::OnLButtonUp(unsigned flags, const QPoint& point)
{
    if (!OnLButtonUpHook(flags, point)) {
        return;
    }
    // Worked out before state_ is reset; a press that started inside and ends outside returns to
    // normal without OnClick.
    const bool clicked = state_ == kStatePressed && InHitRect(point);
    state_ = kStateNormal;
    RequestRender();
    if (clicked) {
        OnClick();
    }
}

bool WtsBase::OnTouch(QTouchEvent& event)
{
    // Returns false without looking at the event when touch goes on to the parent.
    if (ForwardsPointerInput()) {
        return false;
    }
    // A control that keeps touch input treats the first touch point as the mouse.
    if (event.points().isEmpty()) {
        return true;
    }
    const QPoint point = event.points().first().position().toPoint();
    switch (event.type()) {
    case QEvent::TouchBegin:
        // The move first sets hover and the down then turns it into pressed, so a tap behaves as a
        // mouse click at the touch point.
        OnMouseMove(MK_LBUTTON, point);
        OnLButtonDown(MK_LBUTTON, point);
        break;
    case QEvent::TouchUpdate:
        OnMouseMove(MK_LBUTTON, point);
        break;
    case QEvent::TouchEnd:
        OnLButtonUp(0, point);
        break;
    default:
        break;
    }
    return true;
}

void WtsBase::OnPaint(QPainter& painter)
{
    // Only controls that are windows of their own paint here; the rest are drawn by the host
    // through Draw.
    if (!PaintsOwnWindow()) {
        return;
    }
    const QRect client = GetClientRect();
    if (client.isEmpty()) {
        return;
    }
    QImage offscreen(client.size(), QImage::Format_ARGB32_Premultiplied);
    offscreen.fill(Qt::transparent);
    {
        QPainter graphics(&offscreen);
        SetQuality(graphics);
        DrawGdiPlus(graphics, client, state_);
        if (!IsWindowEnabled()) {
            // This path's disabled overlay is stronger: alpha 0xC8 (200) against 0x46 (70) in
            // DrawDisabledGdiPlus.
            graphics.fillRect(HitRectOr(client), IsHighContrast() ? QColor(0, 0, 0) : WtsColor::FromArgb(0xC8FFFFFFu));
        }
    }
    painter.drawImage(0, 0, offscreen);
}

}  // namespace Wts
