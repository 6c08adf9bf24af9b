#pragma once

#include "ui/toolkit/WtsBase.h"

#include <string>

namespace Wts {

// A small bubble window of its own (a tool-tip window, shown without taking
// activation) that paints itself: the slide bar's value bubble.
class WtsToolTip : public WtsBase {
public:
    WtsToolTip();

    // Creates the (hidden) bubble window; owner keeps it above itself.
    bool CreateToolTip(QWidget* owner);
    void SetFontSize(int baseSize) { fontSize_ = baseSize; }
    const std::wstring& GetText() const { return text_; }
    void SetText(const std::wstring& text) { text_ = text; }

    // Sizes the window to the text plus 10 (times s) left and right and 5 above
    // and below, centres it on the screen point, shows and paints it at once.
    void Show(const std::wstring& text, const QPoint& screenPoint);
    void Hide();

    bool PaintsOwnWindow() const override { return true; }
    uint32_t GetNotifyMessage() const override { return WTS_MSG_TOOLTIP; }
    DefaultAction GetDefaultAction() const override { return DefaultAction::kNone; }
    void DrawGdiPlus(QPainter& graphics, const QRect& rect, int state) override;

private:
    std::wstring text_;
    int fontSize_ = 16;
};

}  // namespace Wts
