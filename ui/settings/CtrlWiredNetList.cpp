/*
 * Lists the wired profiles as stacked rows; the selected row grows taller and carries Apply, Edit
 * and Delete buttons. Row state drives everything: Height, Layout and Selected all treat a state
 * of 3 or more as selected. Selecting a row therefore changes the layout, the button placement in
 * DrawD2D and the index that OnMessage reports. The mouse hooks move rows between normal, hover
 * and pressed, and a release on the pressed row calls Select. A button click then reaches
 * OnMessage, which sends the parent a ListEvent carrying the selected row's key.
 */
#include "ui/settings/CtrlWiredNetList.h"

#include "foundation/LocalizedString.h"
#include "foundation/UiFontSizes.h"
#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsImageLibrary.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QPainter>

using namespace Wts;

namespace {

constexpr float kRowHeight = 60.0f;
constexpr float kSelectedHeight = 112.0f;
constexpr float kIconOffset = 10.0f;
constexpr float kIconOffsetTop = 8.0f;
constexpr float kIconSize = 44.0f;
constexpr float kTextLeft = 64.0f;
constexpr float kButtonWidth = 90.0f;
constexpr float kButtonHeight = 32.0f;
constexpr float kMargin = 10.0f;
constexpr int kRowIcon = 2027;

// Truncates toward zero: at Scale 1.25 a base of 22 gives 27.
int Scaled(float base) { return static_cast<int>(base * WtsBase::Scale()); }

QColor Grey(int level) { return QColor(level, level, level); }

}  // namespace

CtrlWiredNetList::CtrlWiredNetList() = default;

CtrlWiredNetList::~CtrlWiredNetList() { SetBusy(false); }

void CtrlWiredNetList::OnCreate()
{
    WtsBase::OnCreate();
    appliedText_ = GetLocalizedString(L"PC_NORVANESETTINGS_WIRED_LIST_APPLIED");
    const struct {
        WtsTextButton* button;
        int id;
        const wchar_t* key;
    } buttons[] = {{&apply_, kIdApply, L"PC_NORVANESETTINGS_WIRED_LIST_APPLY"},
                   {&edit_, kIdEdit, L"PC_NORVANESETTINGS_WIRED_LIST_EDIT"},
                   {&delete_, kIdDelete, L"PC_NORVANESETTINGS_WIRED_LIST_DELETE"}};
    // Each button is created as a child of this control with its fixed id, which OnMessage later
    // reads back from the click's wParam. Each starts unplaced until DrawD2D finds a selected row.
    for (const auto& b : buttons) {
        b.button->Create(GetSafeHwnd(), b.id);
        b.button->SetCaption(GetLocalizedString(b.key));
        b.button->SetWindowText(GetLocalizedString(b.key));
        b.button->ClearPosition();
    }
}

void CtrlWiredNetList::AddRow(const WiredNetRow& row)
{
    rows_.push_back(row);
    rows_.back().state = 0;
}

void CtrlWiredNetList::Clear() { rows_.clear(); }

void CtrlWiredNetList::SetBusy(bool on)
{
    // The window is enabled or disabled only when busy_.Set returns true and the window still
    // exists; while busy, the list takes no input.
    if (busy_.Set(on) && IsWindow()) {
        EnableWindow(!on);
    }
}

int CtrlWiredNetList::Height() const
{
    // Example at Scale 1: three rows with the middle one selected give 60 + 112 + 60 = 232, and no
    // rows give 0.
    int height = 0;
    for (const WiredNetRow& row : rows_) {
        height += Scaled(row.state >= kStateSelected ? kSelectedHeight : kRowHeight);
    }
    return height;
}

int CtrlWiredNetList::Selected() const
{
    // Returns the first row in state 3 or above; Select leaves at most one such row.
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].state >= kStateSelected) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void CtrlWiredNetList::Select(int index)
{
    for (size_t i = 0; i < rows_.size(); ++i) {
        // Every other row is reset to 0, which clears hover and press too; an index outside the
        // rows leaves no row selected.
        rows_[i].state = static_cast<int>(i) == index ? kStateSelected : 0;
    }
    RequestRender();
}

void CtrlWiredNetList::Layout(int width)
{
    int top = 0;
    for (WiredNetRow& row : rows_) {
        // Uses the same heights as Height, so the stacked rects add up to Height's total.
        const int height = Scaled(row.state >= kStateSelected ? kSelectedHeight : kRowHeight);
        row.rect = QRect(0, top, width, height);
        top += height;
    }
}

int CtrlWiredNetList::RowAt(const QPoint& point) const
{
    // Returns the first row whose rect from the last draw holds the point, or -1.
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].rect.contains(point)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void CtrlWiredNetList::DrawD2D(QPainter& target, const QRect& rect, int /*state*/)
{
    Layout(rect.width());
    // Selection is read after Layout so the buttons below are placed using the rects just
    // computed.
    const int selected = Selected();
    for (size_t i = 0; i < rows_.size(); ++i) {
        const WiredNetRow& row = rows_[i];
        const QRect r = row.rect.translated(rect.topLeft());
        target.fillRect(r, ListRowBackground(row.state));
        if (const QImage* icon = WtsImageLibrary::Instance().GetImage(kRowIcon)) {
            target.drawImage(QRect(r.left() + Scaled(kIconOffset), r.top() + Scaled(kIconOffsetTop), Scaled(kIconSize),
                                   Scaled(kIconSize)),
                             *icon);
        }
        target.setPen(Grey(153));
        target.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        const QRectF text(r.left() + Scaled(kTextLeft), r.top() + Scaled(kIconOffsetTop), r.width() - Scaled(kTextLeft),
                          Scaled(22));
        DrawTextD2D(target, row.name, WtsUtil::FontFace(), UiFontSizes::Body(), text, Qt::black, kParagraphNear,
                    kTextLeading);
        // The applied profile's second line shows the address followed by the localized Applied
        // text.
        const std::wstring second = row.connected ? row.ipAddress + L", " + appliedText_ : row.ipAddress;
        DrawTextD2D(target, second, WtsUtil::FontFace(), UiFontSizes::Body(), text.translated(0, Scaled(24)),
                    Grey(100), kParagraphNear, kTextLeading);
    }
    if (selected >= 0) {
        const QRect r = rows_[static_cast<size_t>(selected)].rect;
        const int y = r.bottom() + 1 - Scaled(kMargin) - Scaled(kButtonHeight);
        const int right = r.right() + 1 - Scaled(kMargin);
        const QRect deleteRect(right - Scaled(kButtonWidth), y, Scaled(kButtonWidth), Scaled(kButtonHeight));
        const QRect editRect = deleteRect.translated(-Scaled(kButtonWidth) - Scaled(kMargin), 0);
        const QRect applyRect = editRect.translated(-Scaled(kButtonWidth) - Scaled(kMargin), 0);
        // Apply is disabled on the profile already in effect.
        apply_.EnableWindow(!rows_[static_cast<size_t>(selected)].connected);
        for (const auto& [button, place] : {std::pair<WtsTextButton*, QRect> {&apply_, applyRect},
                                           {&edit_, editRect},
                                           {&delete_, deleteRect}}) {
            // Each button keeps its control-relative place, and only the painted copy is shifted
            // by rect's top-left.
            button->SetPosition(place);
            button->Draw(target, place.translated(rect.topLeft()));
        }
    } else {
        // Without a selection the buttons lose their place and are not drawn.
        apply_.ClearPosition();
        edit_.ClearPosition();
        delete_.ClearPosition();
    }
    // The busy picture is drawn last, over the rows and the buttons.
    if (busy_.On()) {
        busy_.Draw(target, rect);
    }
}

bool CtrlWiredNetList::OnMouseMoveHook(unsigned /*flags*/, const QPoint& point)
{
    // Only normal rows become hovered, and only hovered or pressed rows fall back to normal, so a
    // selected row keeps its state as the pointer crosses it.
    for (size_t i = 0; i < rows_.size(); ++i) {
        WiredNetRow& row = rows_[i];
        const bool inside = row.rect.contains(point);
        if (inside && row.state == 0) {
            row.state = 1;
            RequestRender();
        } else if (!inside && (row.state == 1 || row.state == 2)) {
            row.state = 0;
            RequestRender();
        }
    }
    return false;
}

bool CtrlWiredNetList::OnLButtonDownHook(unsigned /*flags*/, const QPoint& point)
{
    const int index = RowAt(point);
    // Only a hovered row can be pressed, so pressing the already selected row does nothing.
    if (index >= 0 && rows_[static_cast<size_t>(index)].state == 1) {
        rows_[static_cast<size_t>(index)].state = 2;
        RequestRender();
    }
    return false;
}

bool CtrlWiredNetList::OnLButtonUpHook(unsigned /*flags*/, const QPoint& point)
{
    const int index = RowAt(point);
    // A press that was moved off its row leaves the selection as it was.
    if (index >= 0 && rows_[static_cast<size_t>(index)].state == 2) {
        Select(index);
    }
    return false;
}

intptr_t CtrlWiredNetList::OnMessage(WtsMessageEvent& message)
{
    if (message.Message() != WTS_MSG_TEXTBUTTON_CLICK) {
        return WtsBase::OnMessage(message);
    }
    const int selected = Selected();
    const int id = static_cast<int>(message.WParam());
    // Clicks from other buttons, or clicks that arrive with no row selected, are ignored.
    if (selected < 0 || (id != kIdApply && id != kIdEdit && id != kIdDelete)) {
        return 0;
    }
    // The event lives on this stack and SendNotify passes its address, so the parent has to handle
    // it before this call returns. Only key is filled in; name and password stay empty.
    ListEvent event;
    event.kind = id == kIdApply ? kEventApply : id == kIdEdit ? kEventEdit : kEventDelete;
    event.key = rows_[static_cast<size_t>(selected)].key;
    SendNotify(reinterpret_cast<intptr_t>(&event));
    return 0;
}

void CtrlWiredNetList::CollectFocusables()
{
    // Only the three buttons join the focus chain, in Apply, Edit, Delete order; the rows are not
    // focusable.
    FocusManager::Instance().Add(&apply_);
    FocusManager::Instance().Add(&edit_);
    FocusManager::Instance().Add(&delete_);
}
