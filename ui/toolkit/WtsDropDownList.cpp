/*
 * Shows a drop-down's items in a borderless popup window that paints itself, and reports the row
 * the user picks back to the drop-down. PrepareRows copies the items, current item, text colour
 * and font size from the owner and lays out one rectangle per row. Placement then works out the
 * window's screen rectangle. Open creates the window on first use, moves it there and shows it.
 * The mouse hooks track the hovered and pressed rows. A release on the row that was pressed closes
 * the list and sends WTS_MSG_DROPDOWN_SELECT to the owner. Close, OnHide and losing activation all
 * go through ClearList, which also clears the file-scope open flag.
 */
#include "ui/toolkit/WtsDropDownList.h"

#include "ui/toolkit/WtsDropDown.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace Wts {

namespace {

// One flag shared by every list instance. Open sets it; ClearList and the destructor clear it, but
// only for a list whose open_ is set.
bool g_listOpen = false;

// Rounds to the nearest pixel, with halves rounded away from zero: Px(12.5f) is 13 and Px(12.4f)
// is 12.
int Px(float value) { return static_cast<int>(std::lround(value)); }

}  // namespace

WtsDropDownList::WtsDropDownList() = default;

WtsDropDownList::~WtsDropDownList()
{
    // A list that is not open leaves the flag alone, so destroying it cannot clear the flag that
    // another list set.
    if (open_) {
        g_listOpen = false;
    }
}

bool WtsDropDownList::IsAnyListOpen() { return g_listOpen; }

// Needs owner_ to be set, which PrepareRows does. With s = 1 and three items, height = 2*8 + 3*32
// = 112. With current item 2, top = box.top - (8 + 64), which puts row 2 exactly over the box. The
// top clamp runs before the bottom clamp, so a list taller than the main window ends up aligned to
// the window's bottom.
QRect WtsDropDownList::Placement() const
{
    const float s = Scale();
    QWidget* ownerWindow = owner_->GetSafeHwnd();
    QWidget* main = ownerWindow->window();
    const QRect bounds(main->mapToGlobal(QPoint(0, 0)), main->size());
    // A null hit rectangle falls back to the owner's whole client rectangle.
    const QRect hit = owner_->GetHitRect().isNull() ? owner_->GetClientRect() : owner_->GetHitRect();
    const QRect box(owner_->ClientToScreen(hit.topLeft()), hit.size());

    const float rowHeight = 32 * s;
    const float margin = 8 * s;
    const int height = Px(2 * margin + static_cast<float>(items_.size()) * rowHeight);

    // The list is never narrower than the box. It widens to the widest item plus 10*s, which
    // matches the text indent used in DrawGdiPlus.
    int width = box.width();
    WtsUtil util;
    for (const std::wstring& item : items_) {
        const float itemWidth = static_cast<float>(util.MeasureText(item, static_cast<float>(fontSize_) * s, QRectF()).width());
        width = std::max(width, Px(itemWidth + 10 * s));
    }
    // The left edge never lies left of the main window. The right edge reaches at least the box's
    // right edge, so width = right - left.
    const int left = std::max(box.left(), bounds.left());
    const int right = std::max(box.left() + box.width(), left + width);

    const int current = owner_->GetCurrentItem();
    // With no current item (negative), the list is placed as if row 0 were current.
    int top = box.top() - Px(margin + static_cast<float>(current >= 0 ? current : 0) * rowHeight);
    if (top < bounds.top()) {
        top = bounds.top();
    }
    const int boundsBottom = bounds.top() + bounds.height();
    if (top + height > boundsBottom) {
        top = boundsBottom - height;
    }
    return QRect(left, top, right - left, height);
}

// Sets owner_ and items_ before calling Placement, which reads them. Each row's height is taken
// from the rounded top and bottom edges, so neighbouring rows meet without gaps. For example, with
// s = 1.25, row 0 spans 10..50 and row 1 starts at 50. Rows are in the list window's own
// coordinates and start at x = 0.
QRect WtsDropDownList::PrepareRows(WtsDropDown& owner)
{
    owner_ = &owner;
    items_ = owner.GetItems();
    cursor_ = owner.GetCurrentItem();
    hover_ = -1;
    pressed_ = -1;
    verticalOffset_ = 0;
    textColor_ = owner.GetTextColor();
    fontSize_ = owner.GetFontSize();

    const float s = Scale();
    const QRect placement = Placement();
    rows_.clear();
    for (size_t i = 0; i < items_.size(); ++i) {
        const int top = Px(8 * s + static_cast<float>(i) * 32 * s) + verticalOffset_;
        rows_.emplace_back(0, top, placement.width(), Px(32 * s + 8 * s + static_cast<float>(i) * 32 * s) - top);
    }
    return placement;
}

void WtsDropDownList::Open(WtsDropDown& owner)
{
    const QRect placement = PrepareRows(owner);
    // The popup window is created only once; later opens reuse it.
    if (!IsWindow()) {
        CreateTopLevel(owner.GetSafeHwnd(), Qt::Popup | Qt::FramelessWindowHint);
        // DrawGdiPlus fills the whole rectangle itself, so Qt need not clear the background first.
        GetSafeHwnd()->setAttribute(Qt::WA_OpaquePaintEvent);
    }
    EnableWindow(true);
    MoveWindow(placement);
    // open_ is set before the window is shown and focused, so OnActivate, which acts only on an
    // open list, sees it as open.
    open_ = true;
    g_listOpen = true;
    ShowWindow(true);
    SetFocus();
    Invalidate();
}

// Does nothing while the list is closed or has never had an owner.
void WtsDropDownList::UpdatePosition()
{
    if (open_ && owner_ != nullptr) {
        MoveWindow(Placement());
    }
}

// Emptying items_ and rows_ makes RowAt and DrawGdiPlus find nothing. cursor_ and owner_ are kept.
void WtsDropDownList::ClearList()
{
    items_.clear();
    rows_.clear();
    hover_ = -1;
    pressed_ = -1;
    if (open_) {
        open_ = false;
        g_listOpen = false;
    }
}

void WtsDropDownList::Close()
{
    ClearList();
    ShowWindow(false);
    EnableWindow(false);
}

// The window is already hidden here, so only the state is reset, without calling Close.
void WtsDropDownList::OnHide()
{
    // The system closes a popup on its own too (another window activated).
    ClearList();
}

void WtsDropDownList::OnActivate(bool active)
{
    if (!active && open_) {
        Close();
    }
}

bool WtsDropDownList::OnMouseWheel(QWheelEvent&) { return true; }

// Scans the rows in order and returns the first one that contains the point. Returns -1 for the
// top and bottom margins or for any point outside the rows.
int WtsDropDownList::RowAt(const QPoint& point) const
{
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].contains(point)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The system accent keeps its RGB but gets a fixed alpha. If no accent is available, the constant
// is used. The pressed fill is shifted by s pixels and takes precedence over the hover fill. The
// row at cursor_ also becomes the window text.
void WtsDropDownList::DrawGdiPlus(QPainter& graphics, const QRect& rect, int)
{
    const float s = Scale();
    const bool highContrast = IsHighContrast();
    graphics.fillRect(rect, WtsColor(0xFFF0F0F0u).ToQColor());
    WtsColor accent(0x7F0078D7u);
    if (GetAccentColor(accent)) {
        accent = WtsColor((accent.Argb() & 0x00FFFFFFu) | 0x7F000000u);
    }
    WtsUtil util;
    util.verticalAlignment = WtsUtil::kCenter;
    util.color = textColor_;
    const float size = static_cast<float>(fontSize_) * s;
    for (size_t i = 0; i < rows_.size() && i < items_.size(); ++i) {
        const int row = static_cast<int>(i);
        const QRect r = rows_[i].translated(rect.topLeft());
        if (row == cursor_) {
            graphics.fillRect(r, accent.ToQColor());
            SetWindowText(items_[i]);
        }
        if (row == pressed_) {
            graphics.fillRect(QRectF(r).translated(s, s),
                              highContrast ? WtsColor::FromArgb(0xFF696969u) : WtsColor::FromArgb(0x64969696u));
        } else if (row == hover_) {
            graphics.fillRect(r, highContrast ? WtsColor::FromArgb(0xFF373737u) : WtsColor::FromArgb(0x64C8C8C8u));
        }
        util.DrawText(graphics, items_[i], size, QRectF(r).adjusted(10 * s, 0, 0, 0));
    }
}

// Inside the window, hover_ follows the row under the pointer (-1 over the margins), and the list
// repaints only when it changes. Outside, hover_ is kept while a row is pressed, so a drag back
// onto that row can still choose it.
bool WtsDropDownList::OnMouseMoveHook(unsigned, const QPoint& point)
{
    if (GetClientRect().contains(point)) {
        const int row = RowAt(point);
        if (row != hover_) {
            hover_ = row;
            Invalidate();
        }
    } else if (pressed_ < 0 && hover_ >= 0) {
        hover_ = -1;
        Invalidate();
    }
    return false;
}

bool WtsDropDownList::OnLButtonDownHook(unsigned, const QPoint& point)
{
    // A press outside the client rectangle closes the list without choosing.
    if (!GetClientRect().contains(point)) {
        Close();
        return false;
    }
    // A press on a margin stores -1, and that can never lead to a choice.
    pressed_ = RowAt(point);
    Invalidate();
    return false;
}

bool WtsDropDownList::OnLButtonUpHook(unsigned, const QPoint&)
{
    // A row is chosen only if the release lands on the row that was pressed, because hover_ tracks
    // the pointer. Every release closes the list.
    const int chosen = (pressed_ >= 0 && pressed_ == hover_) ? pressed_ : -1;
    pressed_ = -1;
    Invalidate();
    WtsDropDown* owner = owner_;
    Close();
    // The list is closed before the synchronous Send, so the owner handles the selection with the
    // list already hidden; wParam is the row index.
    if (chosen >= 0 && owner != nullptr) {
        WtsMessageEvent::Send(owner->GetSafeHwnd(), WTS_MSG_DROPDOWN_SELECT, static_cast<uintptr_t>(chosen), 0);
    }
    return false;
}

}  // namespace Wts
