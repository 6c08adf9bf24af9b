#pragma once

#include "ui/toolkit/WtsBase.h"
#include "ui/toolkit/WtsColor.h"

#include <string>

namespace Wts {

// The filled text button. A click, Space or Enter posts
// WTS_MSG_TEXTBUTTON_CLICK (lParam 0). Accessibility: push button named by
// its caption.
class WtsTextButton : public WtsBase {
public:
    WtsTextButton();

    void SetCaption(const std::wstring& caption) { caption_ = caption; }
    const std::wstring& GetCaption() const { return caption_; }
    // The popups give their second button a grey scheme.
    void SetColors(const WtsColor& normalFill, const WtsColor& hoverFill, const WtsColor& pressedFill,
                   const WtsColor& captionColor, const WtsColor& hoverBorderColor);
    void SetFontSize(int baseSize) { fontSize_ = baseSize; }

    uint32_t GetNotifyMessage() const override { return WTS_MSG_TEXTBUTTON_CLICK; }
    void DrawGdiPlus(QPainter& graphics, const QRect& rect, int state) override;
    void OnClick() override;
    int GetAccessibleRole() const override { return ROLE_SYSTEM_PUSHBUTTON; }

private:
    WtsColor normalFill_{0xFF0C7DCCu};
    WtsColor hoverFill_{0xFF0C7DCCu};
    WtsColor pressedFill_{0xFF00306Cu};
    WtsColor captionColor_{0xFFFFFFFFu};
    WtsColor hoverBorderColor_{0xFF003153u};
    int fontSize_ = 15;
    std::wstring caption_;
};

}  // namespace Wts
