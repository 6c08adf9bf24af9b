#pragma once

#include "ui/toolkit/WtsBase.h"
#include "ui/toolkit/WtsColor.h"
#include "ui/toolkit/WtsDropDownList.h"

#include <string>
#include <vector>

namespace Wts {

// The drop-down box: shows the current item and opens its pop-up list on a
// click, Space or Enter. Up and Down change the current item directly while
// the list is closed and move the list's cursor while it is open. A new
// current item chosen by the user posts WTS_MSG_DROPDOWN_CLICK with its index.
class WtsDropDown : public WtsBase {
public:
    WtsDropDown();
    ~WtsDropDown() override;

    void AddItem(const std::wstring& item) { items_.push_back(item); }
    void ClearItems();
    const std::vector<std::wstring>& GetItems() const { return items_; }
    // -1 shows an empty box.
    void SetCurrentItem(int index) { current_ = index; }
    int GetCurrentItem() const { return current_; }
    std::wstring GetCurrentText() const;
    void SetMinWidth(int width) { minWidth_ = width; }
    void SetFontSize(int baseSize) { fontSize_ = baseSize; }
    int GetFontSize() const { return fontSize_; }
    const WtsColor& GetTextColor() const { return textColor_; }

    void OpenList();
    bool IsListOpen() const { return list_.IsOpenList(); }
    WtsDropDownList& List() { return list_; }

    uint32_t GetNotifyMessage() const override { return WTS_MSG_DROPDOWN_CLICK; }
    void DrawGdiPlus(QPainter& graphics, const QRect& rect, int state) override;
    void OnClick() override;
    bool OnLButtonDownHook(unsigned flags, const QPoint& point) override;
    void OnKey(int virtualKey) override;

protected:
    bool OnMouseWheel(QWheelEvent& event) override;
    void OnMove(const QPoint& position) override;
    void OnSize(int width, int height) override;
    intptr_t OnMessage(WtsMessageEvent& message) override;

private:
    void Choose(int index);

    std::vector<std::wstring> items_;
    int current_ = -1;
    WtsColor borderNormal_{0xFF999999u};
    WtsColor borderHover_{0xFF666666u};
    WtsColor borderPressed_{0xFF999999u};
    WtsColor fillNormal_{0xFFFFFFFFu};
    WtsColor fillHover_{0xFFFFFFFFu};
    WtsColor fillPressed_{0xFFCCCCCCu};
    WtsColor arrowColor_{0xFF7E7E7Eu};
    WtsColor textColor_{0xFF000000u};
    int fontSize_ = 15;
    int minWidth_ = 0;
    WtsDropDownList list_;
};

}  // namespace Wts
