#pragma once

#include "ui/toolkit/WtsBase.h"
#include "ui/toolkit/WtsColor.h"

#include <string>

namespace Wts {

// A check box: a 20 x 20 (times s) box and its caption; box and caption
// react to the pointer. A click, Space or Enter flips the checked state and
// posts WTS_MSG_CHECKBOX_CLICK with the new state. The check mark is
// picture kCheckMarkImage.
class WtsCheckBox : public WtsBase {
public:
    static constexpr int kCheckMarkImage = 2009;

    WtsCheckBox();

    void SetCaption(const std::wstring& caption) { caption_ = caption; }
    const std::wstring& GetCaption() const { return caption_; }
    void SetBackground(const WtsColor& colour) { background_ = colour; }
    void SetFontSize(int baseSize) { fontSize_ = baseSize; }
    void SetChecked(bool checked) { checked_ = checked; }
    bool IsChecked() const { return checked_; }

    uint32_t GetNotifyMessage() const override { return WTS_MSG_CHECKBOX_CLICK; }
    void DrawGdiPlus(QPainter& graphics, const QRect& rect, int state) override;
    void OnClick() override;
    int GetAccessibleRole() const override { return ROLE_SYSTEM_CHECKBUTTON; }
    unsigned GetAccessibleState() const override { return checked_ ? STATE_SYSTEM_CHECKED : 0; }
    DefaultAction GetDefaultAction() const override { return DefaultAction::kToggle; }

private:
    std::wstring caption_;
    WtsColor background_{0xFFFFFFFFu};
    int fontSize_ = 16;
    bool checked_ = false;
};

}  // namespace Wts
