#pragma once

#include "ui/toolkit/WtsBase.h"
#include "ui/toolkit/WtsColor.h"

#include <string>
#include <vector>

namespace Wts {

class WtsDropDown;

// The pop-up list of a WtsDropDown: a popup window of its own that paints
// itself, placed so that the current item lies over the box and kept inside
// the main window. Choosing a row sends WTS_MSG_DROPDOWN_SELECT (wParam = the
// row) to the owning drop-down; a press outside, losing activation or a
// choice closes it. One process-wide flag tells whether a list is open.
class WtsDropDownList : public WtsBase {
public:
    WtsDropDownList();
    ~WtsDropDownList() override;

    // Copies the owner's items, places the list, shows it and gives it the
    // keyboard focus. The window is made on first use.
    void Open(WtsDropDown& owner);
    // Copies the owner's items and lays out the rows; returns where the list
    // goes (screen coordinates). Open does this before it shows the window.
    QRect PrepareRows(WtsDropDown& owner);
    // Moves an open list along with its owner.
    void UpdatePosition();
    void Close();
    bool IsOpenList() const { return open_; }
    static bool IsAnyListOpen();
    // The open list's keys reach its drop-down; Space does nothing on the list itself.
    DefaultAction GetDefaultAction() const override { return DefaultAction::kNone; }

    int GetCursor() const { return cursor_; }
    void SetCursor(int cursor) { cursor_ = cursor; }
    int GetHoverRow() const { return hover_; }
    int GetPressedRow() const { return pressed_; }
    int RowCount() const { return static_cast<int>(items_.size()); }
    const std::vector<QRect>& Rows() const { return rows_; }

    bool PaintsOwnWindow() const override { return true; }
    uint32_t GetNotifyMessage() const override { return WTS_MSG_DROPDOWNLIST_CLICK; }
    void DrawGdiPlus(QPainter& graphics, const QRect& rect, int state) override;
    bool OnMouseMoveHook(unsigned flags, const QPoint& point) override;
    bool OnLButtonDownHook(unsigned flags, const QPoint& point) override;
    bool OnLButtonUpHook(unsigned flags, const QPoint& point) override;

protected:
    void OnActivate(bool active) override;
    void OnHide() override;
    bool OnMouseWheel(QWheelEvent& event) override;

private:
    // The list's window rectangle for the owner, screen coordinates.
    QRect Placement() const;
    int RowAt(const QPoint& point) const;
    void ClearList();

    WtsDropDown* owner_ = nullptr;
    std::vector<std::wstring> items_;
    std::vector<QRect> rows_;
    int cursor_ = -1;
    int hover_ = -1;
    int pressed_ = -1;
    int verticalOffset_ = 0;
    WtsColor textColor_{0xFF000000u};
    int fontSize_ = 15;
    bool open_ = false;
};

}  // namespace Wts
