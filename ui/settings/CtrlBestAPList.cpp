/*
 * Draws and drives a list of wireless access points in which a selected row shows an information
 * link, a connect or disconnect button and, for a secured network without a profile, a key entry.
 * Rows sit in a vector guarded by rowsMutex_, which the row methods, painting and the mouse hooks
 * all take; the hooks move rows through hover and pressed states and select on release. The
 * selection is copied into selection_, which Send reports to the owner along with the typed key.
 * SetBusy disables the list, shows the spinner and can start a deadline that ends the wait with a
 * time-out event.
 */
#include "ui/settings/CtrlBestAPList.h"

#include "foundation/LocalizedString.h"
#include "foundation/UiFontSizes.h"
#include "ui/settings/DlgEdit.h"
#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsImageLibrary.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QPainter>

#include <chrono>
#include <cstdio>

using namespace Wts;

namespace {

// Unscaled sizes, multiplied by WtsBase::Scale through Scaled before use; RowHeight picks among
// the heights by row state and by whether a key entry is drawn.
constexpr float kRowHeight = 60.0f;
constexpr float kConnectedHeight = 112.0f;
constexpr float kSelectedHeight = 154.0f;
constexpr float kKeyHeight = 235.0f;
constexpr float kKeyErrorHeight = 289.0f;
constexpr float kMinHeight = 40.0f;
constexpr float kHeadingHeight = 32.0f;
constexpr float kIconOffset = 10.0f;
constexpr float kIconOffsetTop = 8.0f;
constexpr float kIconSize = 44.0f;
constexpr float kTextLeft = 64.0f;
constexpr float kButtonWidth = 120.0f;
constexpr float kButtonHeight = 32.0f;
constexpr float kLinkWidth = 200.0f;
constexpr float kLinkHeight = 22.0f;
constexpr float kMargin = 10.0f;
constexpr float kEntryWidth = 300.0f;
constexpr float kEntryHeight = 32.0f;
constexpr int kRowIcon = 2000;

int Scaled(float base) { return static_cast<int>(base * WtsBase::Scale()); }

QColor Grey(int level) { return QColor(level, level, level); }

// One decimal place: 3.14 shows as 3.1, and 7 as 7.0.
std::wstring Score(float value)
{
    wchar_t text[32];
    std::swprintf(text, 32, L"%0.1f", static_cast<double>(value));
    return text;
}

}  // namespace

CtrlBestAPList::CtrlBestAPList()
{
    // Single-shot, so each start of the deadline yields at most one time-out event.
    deadline_.setSingleShot(true);
    QObject::connect(&deadline_, &QTimer::timeout, [this] {
        // The time-out comes on the user-interface thread, like every other event of the list.
        SetBusy(false);
        Send(kEventTimeout);
    });
}

CtrlBestAPList::~CtrlBestAPList()
{
    // The deadline is stopped before the spinner is turned off, which joins the spinner's thread.
    deadline_.stop();
    SetBusy(false);
}

void CtrlBestAPList::OnCreate()
{
    WtsBase::OnCreate();
    securedText_ = GetLocalizedString(L"PC_NORVANESETTINGS_BESTAP_LIST_SECURED");
    openText_ = GetLocalizedString(L"PC_NORVANESETTINGS_APINFO_AUTHENTICATION_NONE");
    connectedText_ = GetLocalizedString(L"PC_NORVANESETTINGS_BESTAP_CONNECTEDAP");
    keyText_ = GetLocalizedString(L"PC_NORVANESETTINGS_BESTAP_LIST_KEY");
    keyErrorText_ = GetLocalizedString(L"PC_NORVANESETTINGS_BESTAP_LIST_KEYERROR");
    noListText_ = GetLocalizedString(L"PC_NORVANESETTINGS_BESTAP_NOLIST");
    // The link and button start without a position; DrawD2D places them only while a row is
    // selected.
    link_.Create(GetSafeHwnd(), kIdLink);
    link_.SetCaption(GetLocalizedString(L"PC_NORVANESETTINGS_BESTAP_LIST_APINFO"));
    link_.SetWindowText(GetLocalizedString(L"PC_NORVANESETTINGS_BESTAP_LIST_APINFO"));
    // On the selected row's grey.
    link_.SetColors(WtsColor(0xFFF5F5F5u), WtsColor(0xFF0C7DCCu), WtsColor(0xFF757575u), WtsColor(0xFFADADADu));
    link_.ClearPosition();
    button_.Create(GetSafeHwnd(), kIdButton);
    button_.SetCaption(GetLocalizedString(L"PC_NORVANESETTINGS_BESTAP_LIST_CONNECT"));
    button_.SetWindowText(GetLocalizedString(L"PC_NORVANESETTINGS_BESTAP_LIST_CONNECT"));
    button_.ClearPosition();
    // The key entry is a separate editor created hidden; pressing Enter in it sends a connect for
    // the current selection with its text.
    password_ = new DlgEdit(GetSafeHwnd(), DlgEdit::kPassword);
    password_->onEnter = [this] { Send(kEventConnect); };
    password_->hide();
}

// Example at scale 1: a selected secured row without a profile is 235 high, but 154 if it is open
// or has a profile, since no key entry is drawn then; at scale 1.5 the 235 becomes 352 after
// truncation.
int CtrlBestAPList::RowHeight(const BestAPRow& row)
{
    const bool noKey = !row.secured || row.hasProfile;
    switch (row.state) {
    case kStateConnected: return Scaled(kConnectedHeight);
    case kStateSelected: return Scaled(noKey ? kSelectedHeight : kKeyHeight);
    case kStateKeyError: return Scaled(noKey ? kSelectedHeight : kKeyErrorHeight);
    default: return Scaled(kRowHeight);
    }
}

void CtrlBestAPList::AddRow(const BestAPRow& row)
{
    std::lock_guard<std::mutex> lock(rowsMutex_);
    rows_.push_back(row);
    // Every new row starts unselected, whatever state the caller passed.
    rows_.back().state = 0;
}

// Every row with the key is updated; its state and rectangle stay, and selection_ keeps its older
// copy until the row is selected again.
void CtrlBestAPList::UpdateRow(const BestAPRow& row)
{
    std::lock_guard<std::mutex> lock(rowsMutex_);
    for (BestAPRow& r : rows_) {
        if (r.key == row.key) {
            r.name = row.name;
            r.value = row.value;
            r.secured = row.secured;
            r.connected = row.connected;
            r.hasProfile = row.hasProfile;
            r.section = row.section;
        }
    }
}

void CtrlBestAPList::Clear()
{
    std::lock_guard<std::mutex> lock(rowsMutex_);
    rows_.clear();
}

std::vector<BestAPRow> CtrlBestAPList::Rows() const
{
    std::lock_guard<std::mutex> lock(rowsMutex_);
    return rows_;
}

// Off always stops the deadline; on with seconds 0 leaves a running deadline untouched. Example:
// SetBusy(true, 30) disables the window and sends kEventTimeout after 30 s unless SetBusy(false)
// comes first.
void CtrlBestAPList::SetBusy(bool on, int seconds)
{
    busy_.Set(on);
    if (IsWindow()) {
        EnableWindow(!on);
    }
    if (on && seconds > 0) {
        deadline_.start(seconds * 1000);
    } else if (!on) {
        deadline_.stop();
    }
    RequestRender();
}

void CtrlBestAPList::HidePassword()
{
    // The entry stays hidden across repaints until SelectLocked clears this flag.
    passwordHidden_ = true;
    if (password_) {
        password_->SetText(L"");
        password_->hide();
    }
    SetBusy(false);
}

void CtrlBestAPList::SetKeyError(const std::wstring& key)
{
    {
        std::lock_guard<std::mutex> lock(rowsMutex_);
        for (BestAPRow& row : rows_) {
            // Only a row that is still selected takes the error, so a key error for a row no
            // longer selected changes nothing.
            if (row.key == key && row.state == kStateSelected) {
                row.state = kStateKeyError;
                selection_.state = kStateKeyError;
            }
        }
    }
    RequestRender();
}

// A heading is added where a non-empty section differs from the previous row's. Example at scale 1
// with sections A, A, B and plain rows: 32+60+60+32+60 = 244; an empty list still reports 40.
int CtrlBestAPList::Height() const
{
    std::lock_guard<std::mutex> lock(rowsMutex_);
    int height = 0;
    std::wstring section;
    for (const BestAPRow& row : rows_) {
        if (!row.section.empty() && row.section != section) {
            height += Scaled(kHeadingHeight);
        }
        section = row.section;
        height += RowHeight(row);
    }
    return std::max(height, Scaled(kMinHeight));
}

int CtrlBestAPList::Selected() const
{
    std::lock_guard<std::mutex> lock(rowsMutex_);
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].state >= kStateConnected) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void CtrlBestAPList::Select(int index)
{
    {
        std::lock_guard<std::mutex> lock(rowsMutex_);
        SelectLocked(index);
    }
    RequestRender();
}

// A connected row is always restored as connected; any other row takes the saved state, but never
// below kStateSelected. Unlike Select, this leaves other rows and the entry's text as they are,
// and an index out of range does nothing.
void CtrlBestAPList::Restore(int index, int state)
{
    {
        std::lock_guard<std::mutex> lock(rowsMutex_);
        if (index < 0 || static_cast<size_t>(index) >= rows_.size()) {
            return;
        }
        BestAPRow& row = rows_[static_cast<size_t>(index)];
        row.state = row.connected ? kStateConnected : std::max(state, static_cast<int>(kStateSelected));
        selection_ = row;
        if (row.connected && password_) {
            password_->hide();
        }
    }
    RequestRender();
}

// Takes -1 for no selection or a row index; with -1 every row is cleared and selection_ keeps its
// last copy. Each call empties the key entry and lets it show again: it is hidden for a connected
// row or no selection, and otherwise PlacePassword shows it at the next paint once a key entry is
// drawn.
void CtrlBestAPList::SelectLocked(int index)
{
    for (size_t i = 0; i < rows_.size(); ++i) {
        BestAPRow& row = rows_[i];
        if (static_cast<int>(i) != index) {
            row.state = 0;
            continue;
        }
        row.state = row.connected ? kStateConnected : kStateSelected;
        selection_ = row;
    }
    if (!password_) {
        return;
    }
    // The key entry: hidden on the connected row, emptied and shown on another (when it needs a key).
    passwordHidden_ = false;
    password_->SetText(L"");
    if (index < 0 || rows_[static_cast<size_t>(index)].connected) {
        password_->hide();
    }
}

// Both the selected and the key-error state show the entry; open networks and networks with a
// profile never do.
bool CtrlBestAPList::KeyEntryShownLocked(const BestAPRow& row) const
{
    return (row.state == kStateSelected || row.state == kStateKeyError) && row.secured && !row.hasProfile;
}

// Row rectangles are in list coordinates from 0; a heading takes space above its first row but
// gets no rectangle, so RowAtLocked never hits it.
void CtrlBestAPList::LayoutLocked(int width)
{
    int top = 0;
    std::wstring section;
    for (BestAPRow& row : rows_) {
        if (!row.section.empty() && row.section != section) {
            top += Scaled(kHeadingHeight);
        }
        section = row.section;
        const int height = RowHeight(row);
        row.rect = QRect(0, top, width, height);
        top += height;
    }
}

int CtrlBestAPList::RowAtLocked(const QPoint& point) const
{
    for (size_t i = 0; i < rows_.size(); ++i) {
        if (rows_[i].rect.contains(point)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The rows are laid out again on every paint, so the mouse hooks hit-test against the last painted
// layout.
void CtrlBestAPList::DrawD2D(QPainter& target, const QRect& rect, int /*state*/)
{
    std::unique_lock<std::mutex> lock(rowsMutex_);
    LayoutLocked(rect.width());
    // The empty-list text is skipped while busy, so a busy empty list shows only the spinner.
    if (rows_.empty() && !busy_.On()) {
        DrawTextD2D(target, noListText_, WtsUtil::FontFace(), UiFontSizes::Body(), QRectF(rect), Qt::black,
                    kParagraphNear, kTextLeading);
    }
    int selected = -1;
    std::wstring section;
    for (size_t i = 0; i < rows_.size(); ++i) {
        const BestAPRow& row = rows_[i];
        const QRect r = row.rect.translated(rect.topLeft());
        if (!row.section.empty() && row.section != section) {
            // The heading fills the space LayoutLocked left above the row.
            const QRectF heading(r.left(), r.top() - Scaled(kHeadingHeight), r.width(), Scaled(kHeadingHeight));
            DrawTextD2D(target, row.section, WtsUtil::FontFace(), UiFontSizes::Body(), heading, Qt::black,
                        kParagraphCenter, kTextLeading);
        }
        section = row.section;
        target.fillRect(r, ListRowBackground(row.state));
        if (const QImage* icon = WtsImageLibrary::Instance().GetImage(kRowIcon)) {
            target.drawImage(QRect(r.left() + Scaled(kIconOffset), r.top() + Scaled(kIconOffsetTop), Scaled(kIconSize),
                                   Scaled(kIconSize)),
                             *icon);
        }
        const QRectF text(r.left() + Scaled(kTextLeft), r.top() + Scaled(kIconOffsetTop), r.width() - Scaled(kTextLeft),
                          Scaled(22));
        DrawTextD2D(target, row.name, WtsUtil::FontFace(), UiFontSizes::Body(), text, Qt::black, kParagraphNear,
                    kTextLeading);
        const std::wstring second = (row.secured ? securedText_ : openText_) + L"  " + Score(row.value) +
                                    (row.connected ? L"  " + connectedText_ : L"");
        DrawTextD2D(target, second, WtsUtil::FontFace(), UiFontSizes::Body(), text.translated(0, Scaled(24)),
                    Grey(100), kParagraphNear, kTextLeading);
        if (row.state >= kStateConnected) {
            selected = static_cast<int>(i);
        }
    }
    passwordRect_ = QRect();
    if (selected >= 0) {
        const BestAPRow& row = rows_[static_cast<size_t>(selected)];
        const QRect r = row.rect;
        // Trace at scale 1 from the row top: the link spans 60 to 82, the key label starts at 92,
        // the entry spans 124 to 156 and the error text 166 to 210, and the button ends 10 above
        // the row bottom; QRect::bottom is top+height-1, hence the +1.
        int y = r.top() + Scaled(kRowHeight);
        const QRect linkRect(r.left() + Scaled(kTextLeft), y, Scaled(kLinkWidth), Scaled(kLinkHeight));
        link_.SetPosition(linkRect);
        link_.Draw(target, linkRect.translated(rect.topLeft()));
        y = linkRect.bottom() + 1 + Scaled(kMargin);
        if (KeyEntryShownLocked(row)) {
            const QRectF label(r.left() + Scaled(kTextLeft), y, r.width() - Scaled(kTextLeft), Scaled(22));
            DrawTextD2D(target, keyText_, WtsUtil::FontFace(), UiFontSizes::Body(), label.translated(rect.topLeft()),
                        Qt::black, kParagraphNear, kTextLeading);
            y += Scaled(22) + Scaled(kMargin);
            passwordRect_ = QRect(r.left() + Scaled(kTextLeft), y, Scaled(kEntryWidth), Scaled(kEntryHeight));
            y = passwordRect_.bottom() + 1 + Scaled(kMargin);
            if (row.state == kStateKeyError) {
                const QRectF error(r.left() + Scaled(kTextLeft), y, r.width() - Scaled(kTextLeft), Scaled(44));
                DrawTextD2D(target, keyErrorText_, WtsUtil::FontFace(), UiFontSizes::Body(),
                            error.translated(rect.topLeft()), QColor(196, 43, 28), kParagraphNear, kTextLeading);
            }
        }
        // The caption is set again on every paint, so it follows the selected row's connected
        // flag.
        const std::wstring caption = GetLocalizedString(row.connected ? L"PC_NORVANESETTINGS_BESTAP_LIST_DISCONNECT"
                                                                      : L"PC_NORVANESETTINGS_BESTAP_LIST_CONNECT");
        button_.SetCaption(caption);
        button_.SetWindowText(caption);
        const QRect buttonRect(r.right() + 1 - Scaled(kMargin) - Scaled(kButtonWidth),
                               r.bottom() + 1 - Scaled(kMargin) - Scaled(kButtonHeight), Scaled(kButtonWidth),
                               Scaled(kButtonHeight));
        button_.SetPosition(buttonRect);
        button_.Draw(target, buttonRect.translated(rect.topLeft()));
    } else {
        link_.ClearPosition();
        button_.ClearPosition();
    }
    // The row lock is released before the key entry is moved and the spinner drawn; the spinner is
    // painted last, so it covers the rows and the controls.
    lock.unlock();
    PlacePassword();
    if (busy_.On()) {
        busy_.Draw(target, rect);
    }
}

void CtrlBestAPList::PlacePassword()
{
    if (!password_) {
        return;
    }
    QWidget* window = GetSafeHwnd();
    // The entry is a window of its own: placed at its rectangle, shown only where the list can be seen.
    QRect visible = window != nullptr ? window->rect() : QRect();
    if (window != nullptr && window->parentWidget() != nullptr) {
        // mapFromParent of the parent's origin gives the parent's top-left in list coordinates;
        // e.g. a list moved 100 up inside its parent gets y 100, so anything above 100 counts as
        // hidden.
        const QRect parentArea(window->mapFromParent(QPoint(0, 0)), window->parentWidget()->size());
        visible = visible.intersected(parentArea);
    }
    // Hidden for any of three reasons: HidePassword was called, the last paint drew no key entry,
    // or the entry's rectangle lies outside the visible area.
    if (passwordHidden_ || passwordRect_.isEmpty() || !visible.intersects(passwordRect_)) {
        password_->hide();
        return;
    }
    password_->setGeometry(passwordRect_);
    // show is called only while the entry is hidden, so later repaints just move a visible entry.
    if (!password_->isVisible()) {
        password_->show();
    }
}

// A move changes what the parent shows, so the entry is placed again without waiting for a
// repaint.
void CtrlBestAPList::OnMove() { PlacePassword(); }

DlgEdit* CtrlBestAPList::Password() { return password_.data(); }

// Hover moves rows only between 0 and 1, and a pressed row (2) drops back to 0 once the pointer
// leaves it; rows in other states are left alone, and only a change asks for a repaint.
bool CtrlBestAPList::OnMouseMoveHook(unsigned /*flags*/, const QPoint& point)
{
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(rowsMutex_);
        for (BestAPRow& row : rows_) {
            const bool inside = row.rect.contains(point);
            if (inside && row.state == 0) {
                row.state = 1;
                changed = true;
            } else if (!inside && (row.state == 1 || row.state == 2)) {
                row.state = 0;
                changed = true;
            }
        }
    }
    if (changed) {
        RequestRender();
    }
    return false;
}

bool CtrlBestAPList::OnLButtonDownHook(unsigned /*flags*/, const QPoint& point)
{
    {
        std::lock_guard<std::mutex> lock(rowsMutex_);
        const int index = RowAtLocked(point);
        // Only a row in the hover state can be pressed; a press anywhere else changes nothing.
        if (index < 0 || rows_[static_cast<size_t>(index)].state != 1) {
            return false;
        }
        rows_[static_cast<size_t>(index)].state = 2;
    }
    RequestRender();
    return false;
}

bool CtrlBestAPList::OnLButtonUpHook(unsigned /*flags*/, const QPoint& point)
{
    bool selected = false;
    {
        std::lock_guard<std::mutex> lock(rowsMutex_);
        const int index = RowAtLocked(point);
        // A press that was moved off its row leaves the selection as it was.
        if (index >= 0 && rows_[static_cast<size_t>(index)].state == 2) {
            // SelectLocked also resets every other row, including one still showing hover.
            SelectLocked(index);
            selected = true;
        }
    }
    if (selected) {
        RequestRender();
    }
    return false;
}

// Key and name come from selection_, the copy made when the row was selected; the password is read
// only for a connect. The address passed is that of this local event, which ends when Send
// returns.
void CtrlBestAPList::Send(int kind)
{
    ListEvent event;
    event.kind = kind;
    {
        std::lock_guard<std::mutex> lock(rowsMutex_);
        event.key = selection_.key;
        event.name = selection_.name;
    }
    if (kind == kEventConnect && password_) {
        event.password = password_->GetText();
    }
    SendNotify(reinterpret_cast<intptr_t>(&event));
}

intptr_t CtrlBestAPList::OnMessage(WtsMessageEvent& message)
{
    const int id = static_cast<int>(message.WParam());
    if (message.Message() == WTS_MSG_LINK_CLICK && id == kIdLink) {
        Send(kEventInfo);
        return 0;
    }
    if (message.Message() == WTS_MSG_TEXTBUTTON_CLICK && id == kIdButton) {
        // With no selected row the button click does nothing; otherwise selection_'s connected
        // flag chooses between disconnect and connect.
        if (Selected() < 0) {
            return 0;
        }
        bool connected = false;
        {
            std::lock_guard<std::mutex> lock(rowsMutex_);
            connected = selection_.connected;
        }
        Send(connected ? kEventDisconnect : kEventConnect);
        return 0;
    }
    return WtsBase::OnMessage(message);
}

void CtrlBestAPList::CollectFocusables()
{
    // Only the link and the button are added; the key entry is not added here.
    FocusManager::Instance().Add(&link_);
    FocusManager::Instance().Add(&button_);
}
