#pragma once

#include "ui/toolkit/WtsBase.h"
#include "ui/toolkit/WtsColor.h"

#include <string>

namespace Wts {

// A text link. Its hit rectangle is the measured caption; it keeps its own
// hover and pressed flags instead of the base pointer state. Releasing on the
// caption (or Space / Enter while current and enabled) posts
// WTS_MSG_LINK_CLICK with lParam 1. Accessibility: link.
class WtsLink : public WtsBase {
public:
    static constexpr int kAlignLeft = 0;
    static constexpr int kAlignCenter = 1;
    static constexpr int kAlignRight = 2;

    WtsLink();

    void SetCaption(const std::wstring& caption);
    const std::wstring& GetCaption() const { return caption_; }
    void SetAlignment(int alignment) { alignment_ = alignment; }
    void SetFontSize(int baseSize) { fontSize_ = baseSize; }
    void SetColors(const WtsColor& background, const WtsColor& normalText, const WtsColor& hoverText,
                   const WtsColor& pressedText);
    bool IsHovered() const { return hover_; }
    bool IsPressed() const { return pressed_; }

    uint32_t GetNotifyMessage() const override { return WTS_MSG_LINK_CLICK; }
    void DrawGdiPlus(QPainter& graphics, const QRect& rect, int state) override;
    bool OnMouseMoveHook(unsigned flags, const QPoint& point) override;
    bool OnLButtonDownHook(unsigned flags, const QPoint& point) override;
    bool OnLButtonUpHook(unsigned flags, const QPoint& point) override;
    void OnKey(int virtualKey) override;
    int GetAccessibleRole() const override { return ROLE_SYSTEM_LINK; }

protected:
    void OnCreate() override;

private:
    std::wstring caption_;
    WtsColor background_{0xFFFFFFFFu};
    WtsColor normalText_{0xFF0C7DCCu};
    WtsColor hoverText_{0xFF757575u};
    WtsColor pressedText_{0xFFADADADu};
    int alignment_ = kAlignLeft;
    int fontSize_ = 16;
    bool hover_ = false;
    bool pressed_ = false;
};

}  // namespace Wts
