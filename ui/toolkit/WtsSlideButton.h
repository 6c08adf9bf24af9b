#pragma once

#include "ui/toolkit/WtsBase.h"
#include "ui/toolkit/WtsColor.h"

#include <string>

namespace Wts {

// The on/off toggle: a pill-shaped track 44 x 20 (times s) with a knob and
// the on or off text beside it. A click on the track or the text flips it; a
// drag of 10 pixels or more in total is decided by where the knob was let go.
// Every change by the user posts WTS_MSG_SLIDEBUTTON_CLICK with the new on
// state; Left and Right post 0 and 1 even when nothing changed. Setting the
// state from code posts nothing.
class WtsSlideButton : public WtsBase {
public:
    WtsSlideButton();

    void SetTexts(const std::wstring& onText, const std::wstring& offText, int fontSize);
    void SetOn(bool on) { on_ = on; }
    bool IsOn() const { return on_; }

    // Left edge of the knob as drawn now, client coordinates.
    float KnobLeft() const;
    int GetDragOffset() const { return dragOffset_; }
    int GetDragDistance() const { return dragDistance_; }

    uint32_t GetNotifyMessage() const override { return WTS_MSG_SLIDEBUTTON_CLICK; }
    void DrawGdiPlus(QPainter& graphics, const QRect& rect, int state) override;
    bool OnMouseMoveHook(unsigned flags, const QPoint& point) override;
    bool OnLButtonDownHook(unsigned flags, const QPoint& point) override;
    bool OnLButtonUpHook(unsigned flags, const QPoint& point) override;
    void OnKey(int virtualKey) override;
    std::wstring GetAccessibleName() const override;
    DefaultAction GetDefaultAction() const override { return DefaultAction::kToggle; }

private:
    int fontSize_ = 20;
    std::wstring onText_ = L"ON";
    std::wstring offText_ = L"OFF";
    bool on_ = false;
    QPoint pressPoint_;
    int dragOffset_ = 0;
    int dragDistance_ = 0;
    WtsColor onNormal_{0xFF0C7DCCu};
    WtsColor onHover_{0xFF85BEE5u};
    WtsColor onPressed_{0xFF666666u};
    WtsColor offInterior_{0xFFFFFFFFu};
    WtsColor offNormal_{0xFF7F7F7Fu};
    WtsColor offHover_{0xFF000000u};
    WtsColor labelColor_{0xFF000000u};
    WtsColor knobOn_{0xFFFFFFFFu};
};

}  // namespace Wts
