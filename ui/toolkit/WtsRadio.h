#pragma once

#include "ui/toolkit/WtsBase.h"

#include <string>

namespace Wts {

// A radio button: an 18 (times s) circle and its caption. A click, Space or
// Enter selects it and posts WTS_MSG_RADIOBUTTON_CLICK (lParam 1), also when
// it was selected already; clearing the others of its group is the owner's task.
class WtsRadio : public WtsBase {
public:
    WtsRadio();

    void SetCaption(const std::wstring& caption) { caption_ = caption; }
    const std::wstring& GetCaption() const { return caption_; }
    void SetFontSize(int baseSize) { fontSize_ = baseSize; }
    void SetSelected(bool selected) { selected_ = selected; }
    bool IsSelected() const { return selected_; }

    bool UsesDirect2D() const override { return true; }
    uint32_t GetNotifyMessage() const override { return WTS_MSG_RADIOBUTTON_CLICK; }
    void DrawD2D(QPainter& target, const QRect& rect, int state) override;
    void OnClick() override;
    int GetAccessibleRole() const override { return ROLE_SYSTEM_RADIOBUTTON; }

private:
    std::wstring caption_;
    int fontSize_ = 16;
    bool selected_ = false;
};

}  // namespace Wts
