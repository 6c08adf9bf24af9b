#pragma once

#include "ui/toolkit/IFocusable.h"
#include "ui/toolkit/IWtsBaseDraw.h"
#include "ui/toolkit/WtsColor.h"
#include "ui/toolkit/WtsMessages.h"
#include "ui/toolkit/WtsWindow.h"

#include <QRect>

#include <cstdint>
#include <optional>

namespace Wts {

// The base of every toolkit control: windowed input, windowless drawing.
// The control's window (Create) takes the pointer; it paints nothing itself
// (except the two controls that are windows of their own: PaintsOwnWindow).
// The render host composes the control's picture into its frame through Draw,
// with the disabled overlay on top; while the control has the keyboard focus,
// Draw asks the host for the focus mark, a ring around the hit rectangle. After a change of its
// look a control asks the host for a frame (RequestRender) instead of
// repainting, and tells its parent about user actions with its notification
// message (wParam = its dialog-control identifier).
//
// Pointer states: normal, hover, pressed (kState*). The hit rectangle is the
// part of the client area that reacts to the pointer and takes the overlays;
// an empty one means the whole client area.
class WtsBase : public WtsWindow, public IWtsBaseDraw, public IFocusable {
public:
    WtsBase();
    ~WtsBase() override;

    // --- the control's operations, in the order of the original interface ---
    // True: DrawD2D draws the control on a transparent layer; false: DrawGdiPlus
    // draws it on white (black in high contrast).
    virtual bool UsesDirect2D() const { return false; }
    // True only for the controls shown as windows of their own.
    virtual bool PaintsOwnWindow() const { return false; }
    // True: touch input goes on to the parent (a page scrolls under the finger).
    virtual bool ForwardsPointerInput() const { return true; }
    virtual uint32_t GetNotifyMessage() const = 0;
    virtual void DrawD2D(QPainter& target, const QRect& rect, int state);
    virtual void DrawGdiPlus(QPainter& graphics, const QRect& rect, int state);
    // Overlays of a disabled control: white at 70 % (black in high contrast) /
    // ARGB 0x46FFFFFF (opaque black in high contrast).
    virtual void DrawDisabledD2D(QPainter& target, const QRect& rect);
    virtual void DrawDisabledGdiPlus(QPainter& graphics, const QRect& rect);
    // The action: a completed click, Space or Enter.
    virtual void OnClick() {}
    // Called first in mouse move / button down / button up; false skips the
    // base handling.
    virtual bool OnMouseMoveHook(unsigned flags, const QPoint& point);
    virtual bool OnLButtonDownHook(unsigned flags, const QPoint& point);
    virtual bool OnLButtonUpHook(unsigned flags, const QPoint& point);

    // --- IWtsBaseDraw ---
    void Draw(QPainter& parentTarget, const QRect& rect) override;
    void DrawGdi(QPainter& graphics, const QRect& rect) override;
    void SetPosition(const QRect& rect) override;
    void ClearPosition() override;

    // --- IFocusable ---
    void CollectFocusables() override {}
    // True when the client rectangle is not empty and the window is visible and enabled.
    bool CanFocusNext() override;
    bool CanFocusPrevious() override;
    // Space or Enter on an enabled control calls OnClick.
    void OnKey(int virtualKey) override;
    void TakeFocus() override;

    int GetAccessibleRole() const override { return ROLE_SYSTEM_STATICTEXT; }
    // A press that runs OnKey(VK_SPACE); controls whose Space flips a state
    // answer a toggle, those on which Space does nothing none.
    DefaultAction GetDefaultAction() const override { return DefaultAction::kPress; }
    void DoDefaultAction() override;

    int GetState() const { return state_; }
    // The owner (or a gallery) may put the control into a pointer state.
    void SetState(int state) { state_ = state; }
    const QRect& GetHitRect() const { return hitRect_; }
    void SetHitRect(const QRect& rect) { hitRect_ = rect; }
    uint32_t GetNotifyMessageNumber() const { return notifyMessage_; }
    // The focus mark's colour; the default is black (white in high contrast).
    // A control on a dark background takes a light one.
    void SetFocusMarkColor(const WtsColor& colour) { focusColour_ = colour; }

    // The display scale factor s.
    static float Scale();

protected:
    void OnCreate() override;
    void OnMouseMove(unsigned flags, const QPoint& point) override;
    void OnMouseLeave() override;
    void OnLButtonDown(unsigned flags, const QPoint& point) override;
    void OnLButtonUp(unsigned flags, const QPoint& point) override;
    bool OnTouch(QTouchEvent& event) override;
    bool PaintsWindow() const override { return PaintsOwnWindow(); }
    void OnPaint(QPainter& painter) override;

    bool InHitRect(const QPoint& point) const;
    // The hit rectangle, or rect when the hit rectangle is empty.
    QRect HitRectOr(const QRect& rect) const;
    // The notification to the parent window; nothing without a parent.
    void PostNotify(intptr_t lParam);
    intptr_t SendNotify(intptr_t lParam);
    static void RequestRender();
    // Quality settings of the "GDI+" path.
    static void SetQuality(QPainter& painter);

    uint32_t notifyMessage_ = 0;
    int state_ = kStateNormal;
    QRect hitRect_;
    std::optional<WtsColor> focusColour_;
};

}  // namespace Wts
