/*
 * Forms the common base for popups shown over the settings window. ShowPopup shows one modelessly:
 * it announces it to the main window with SETTINGS_MSG_POPUP_SHOW, makes it the render host and
 * installs an application-wide key filter that sends Enter, Escape, Tab and Space to it. DoModal
 * does the same setup without telling the main window, then runs a local event loop. Close,
 * reached from the buttons or Enter/Escape whenever OnOk/OnCancel allow it, hides the window,
 * reports the result (when modeless), defers the window's destruction and ends any loop. A
 * live-object set lets a deferred re-show find out whether its popup still exists.
 */
#include "ui/settings/PopupBase.h"

#include "foundation/DisplayScale.h"
#include "ui/settings/DlgNorvaneSettings.h"
#include "ui/settings/SettingsMessages.h"
#include "ui/toolkit/WtsKeyRouter.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsMessages.h"
#include "ui/toolkit/WtsRenderContext.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <set>

using namespace Wts;

namespace {

// Keys while a popup is shown belong to it, whichever window has the focus:
// the page behind it is disabled.
class PopupKeyFilter : public QObject {
public:
    explicit PopupKeyFilter(PopupBase& popup) : popup_(popup) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Every event of the application passes through here while a popup is shown, not only key
        // presses.
        WtsMessageEvent::Arrived(event);
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) {
            return false;
        }
        auto* key = static_cast<QKeyEvent*>(event);
        const int virtualKey = WtsKeyRouter::VirtualKeyOf(*key);
        if (virtualKey == 0) {
            return false;
        }
        // Backtab counts as Shift+Tab even when no Shift modifier is reported.
        const bool shift = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
        // When the popup claims a key for one of its own fields, the key reaches that field
        // unchanged.
        if (popup_.KeyForField(watched, virtualKey)) {
            return false;
        }
        // HandleKey returns true for every key while the popup is shown, so those keys never reach
        // other widgets.
        return popup_.HandleKey(virtualKey, shift);
    }

private:
    PopupBase& popup_;
};

// Popup objects alive now (user-interface thread only): a deferred showing
// checks that its popup still exists.
std::set<PopupBase*>& LivePopups()
{
    static std::set<PopupBase*> live;
    return live;
}

}  // namespace

// Registered for the object's whole lifetime, so the deferred ShowPopup can test whether the
// object still exists.
PopupBase::PopupBase() { LivePopups().insert(this); }

PopupBase::~PopupBase()
{
    LivePopups().erase(this);
    // The filter refers to this object, so it must be removed before the object goes away. The
    // settings window is then told to stop waiting for the popup.
    RemoveKeys();
    if (DlgNorvaneSettings* dlg = DlgNorvaneSettings::Current()) {
        dlg->ForgetPopup(this);
    }
}

int PopupBase::Scaled(float base) const { return static_cast<int>(std::lround(base * DisplayScale::Get())); }

// closing_ makes a popup that is still being closed count as not shown, so keys, Enter and Escape
// ignore it.
bool PopupBase::IsShown() const { return IsWindow() && GetSafeHwnd()->isVisible() && !closing_; }

bool PopupBase::InitDialog(QWidget* owner)
{
    // The window starts at 1x1 and gets its real size only after the controls are created and the
    // message has been measured.
    if (!CreateHost(QSize(1, 1), owner, Qt::Dialog | Qt::FramelessWindowHint)) {
        return false;
    }
    // The application icon, when it loads.
    if (const QImage* icon = GetImage(128)) {
        GetSafeHwnd()->setWindowIcon(QIcon(QPixmap::fromImage(*icon)));
    }
    const PopupRecord& record = GetInfo();
    SetWindowText(record.title);
    // These are reset because the same object can be shown again after an earlier Close.
    result_ = 0;
    closing_ = false;
    focused_ = nullptr;
    titleSize_ = 20.0f * DisplayScale::Get();
    bodySize_ = 16.0f * DisplayScale::Get();
    // A button exists only when the record gives it text. FocusOrder, LayoutButtons and OnRender
    // all check IsWindow for this reason.
    if (!record.okText.empty()) {
        first_.Create(GetSafeHwnd(), kIdFirstButton);
        first_.SetCaption(record.okText);
    }
    if (!record.cancelText.empty()) {
        second_.Create(GetSafeHwnd(), kIdSecondButton);
        second_.SetCaption(record.cancelText);
        second_.SetColors(WtsColor(0xFFCCCCCCu), WtsColor(0xFFCCCCCCu), WtsColor(0xFF999999u), WtsColor(0xFF000000u),
                          WtsColor(0xFF7A7A7Au));
    }
    CreateControls();
    // The width is at least 384 scaled, or minWidth_ if that is larger.
    const int width = std::max(Scaled(384), minWidth_);
    const QSizeF message =
        MeasureTextD2D(record.message, WtsUtil::FontFace(), bodySize_, width - 2 * Scaled(22), Scaled(400));
    // 146 is the 66-pixel title area plus the 80-pixel button band. At scale 1, a message that
    // measures 40.3 high gives 146 + 41 + extraBodyHeight_.
    const int height = Scaled(146) + static_cast<int>(std::ceil(message.height())) + extraBodyHeight_;
    GetSafeHwnd()->resize(width, height);
    PlaceOver(owner);
    return true;
}

void PopupBase::PlaceOver(QWidget* owner)
{
    QWidget* window = GetSafeHwnd();
    QRect area;
    if (owner != nullptr) {
        // The popup is centred over the owner's frame, or over the primary screen when there is no
        // owner. If neither exists, it stays where it is.
        area = owner->frameGeometry();
    } else if (QScreen* screen = QGuiApplication::primaryScreen()) {
        area = screen->geometry();
    }
    if (area.isValid()) {
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
}

void PopupBase::ShowPopup(PopupBase& popup)
{
    DlgNorvaneSettings* dlg = DlgNorvaneSettings::Current();
    if (dlg == nullptr || !dlg->IsWindow()) {
        return;
    }
    // The re-show is deferred to the next event-loop turn, and the live set guards against the
    // object having been destroyed in the meantime.
    if (popup.IsWindow() && popup.closing_) {
        // Shown again while its last window is still closing (from a handler of
        // that closing): once the old window is gone.
        PopupBase* target = &popup;
        QTimer::singleShot(0, QCoreApplication::instance(), [target] {
            if (LivePopups().count(target) != 0) {
                ShowPopup(*target);
            }
        });
        return;
    }
    if (popup.IsWindow()) {
        if (popup.IsShown()) {
            // Still on screen from an earlier showing: bring it forward instead.
            popup.GetSafeHwnd()->raise();
            popup.GetSafeHwnd()->activateWindow();
            return;
        }
        // A window that exists but is hidden is recreated, so InitDialog runs on a fresh window.
        popup.DestroyWindow();
    }
    popup.modal_ = false;
    if (!popup.InitDialog(dlg->GetSafeHwnd())) {
        return;
    }
    // The main window learns about the popup before the popup appears.
    WtsMessageEvent::Send(dlg->GetSafeHwnd(), SETTINGS_MSG_POPUP_SHOW, 0, 0, &popup);
    QWidget* window = popup.GetSafeHwnd();
    window->show();
    popup.RegisterAsRenderHost();
    window->raise();
    window->activateWindow();
    window->setFocus(Qt::OtherFocusReason);
    popup.InstallKeys();
    popup.Render();
}

int PopupBase::DoModal(QWidget* parent)
{
    if (IsWindow()) {
        DestroyWindow();
    }
    modal_ = true;
    if (!InitDialog(parent)) {
        return -1;
    }
    // A QPointer is used so that, if the earlier host is destroyed during the loop, null is
    // restored instead of a dangling pointer.
    QPointer<QWidget> previousHost = WtsRenderContext::Instance().GetRenderHost();
    QWidget* window = GetSafeHwnd();
    window->show();
    RegisterAsRenderHost();
    window->raise();
    window->activateWindow();
    InstallKeys();
    Render();
    QEventLoop loop;
    loop_ = &loop;
    // This blocks until Close quits the loop. The return value is always 0, and the chosen button
    // is left in result_.
    loop.exec();
    loop_ = nullptr;
    WtsRenderContext::Instance().SetRenderHost(previousHost.data());
    return 0;
}

void PopupBase::InstallKeys()
{
    // The old filter is removed first, so at most one filter is ever installed.
    RemoveKeys();
    keyFilter_ = std::make_unique<PopupKeyFilter>(*this);
    if (QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->installEventFilter(keyFilter_.get());
    }
}

void PopupBase::RemoveKeys()
{
    if (keyFilter_ && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeEventFilter(keyFilter_.get());
    }
    keyFilter_.reset();
}

bool PopupBase::HandleKey(int virtualKey, bool shift)
{
    if (!IsShown()) {
        return false;
    }
    switch (virtualKey) {
    case VK_RETURN:
        PressEnter();
        return true;
    case VK_ESCAPE:
        PressEscape();
        return true;
    case VK_TAB: {
        const std::vector<WtsBase*> order = FocusOrder();
        if (!order.empty()) {
            auto it = std::find(order.begin(), order.end(), focused_);
            size_t index = 0;
            if (it != order.end()) {
                const size_t at = static_cast<size_t>(it - order.begin());
                // With two buttons and focus on the second, Tab goes to index 0. Shift+Tab from
                // index 0 gives (0 + 2 - 1) % 2 = 1. When focus is on neither button, Tab picks
                // the first and Shift+Tab the last.
                index = shift ? (at + order.size() - 1) % order.size() : (at + 1) % order.size();
            } else if (shift) {
                index = order.size() - 1;
            }
            focused_ = order[index];
            focused_->SetFocus();
            Render();
        }
        return true;
    }
    case VK_SPACE: {
        // What Space does on the focused control: a button clicks, a check box flips.
        const std::vector<WtsBase*> order = FocusOrder();
        // focused_ is null after InitDialog, so Space does nothing until Tab has focused a button.
        if (std::find(order.begin(), order.end(), focused_) != order.end()) {
            focused_->OnKey(VK_SPACE);
        }
        return true;
    }
    default:
        // The page behind is disabled: arrows and Backspace do nothing while a popup is shown.
        return true;
    }
}

std::vector<WtsBase*> PopupBase::FocusOrder()
{
    std::vector<WtsBase*> order;
    // The first button comes before the second, and a button without a window is skipped.
    for (WtsBase* button : {static_cast<WtsBase*>(&first_), static_cast<WtsBase*>(&second_)}) {
        if (button->IsWindow()) {
            order.push_back(button);
        }
    }
    return order;
}

void PopupBase::PressEnter()
{
    // When OnOk or OnCancel returns false, the popup stays open.
    if (IsShown() && OnOk()) {
        Close();
    }
}

void PopupBase::PressEscape()
{
    if (IsShown() && OnCancel()) {
        Close();
    }
}

void PopupBase::Close()
{
    // A second call does nothing. closing_ is cleared only by InitDialog.
    if (closing_) {
        return;
    }
    closing_ = true;
    RemoveKeys();
    QWidget* window = GetSafeHwnd();
    // A modal popup is not reported here, because DoModal gives the render host back itself.
    if (!modal_) {
        if (DlgNorvaneSettings* dlg = DlgNorvaneSettings::Current()) {
            // The main window takes the render host back and tells the views.
            WtsMessageEvent::Send(dlg->GetSafeHwnd(), SETTINGS_MSG_POPUP_CLOSE, 0, result_, this);
        }
    }
    if (window != nullptr) {
        window->hide();
        // Destroyed once the handler that closed it has returned.
        QPointer<QWidget> guard(window);
        // Nothing happens if the window is already gone or has been replaced by a new showing of
        // the same object.
        QTimer::singleShot(0, QCoreApplication::instance(), [this, guard] {
            if (guard && GetSafeHwnd() == guard.data()) {
                DestroyWindow();
            }
        });
    }
    // This ends DoModal's loop. Modeless popups have no loop.
    if (loop_ != nullptr) {
        loop_->quit();
    }
}

void PopupBase::LayoutButtons()
{
    const QRect client = GetClientRect();
    // The buttons sit in the bottom 80-pixel band. At width 384 and scale 1, each button is (384 -
    // 48 - 8) / 2 = 164 wide, with the left one at x 22 and the right one at 198. A single button
    // goes on the right.
    const QRect buttonArea(client.left(), client.bottom() + 1 - Scaled(80), client.width(), Scaled(80));
    const int width = (buttonArea.width() - 2 * Scaled(24) - Scaled(8)) / 2;
    const int height = Scaled(32);
    const int top = buttonArea.top() + Scaled(24);
    const QRect right(client.right() + 1 - Scaled(22) - width, top, width, height);
    const QRect left(client.left() + Scaled(22), top, width, height);
    const bool both = first_.IsWindow() && second_.IsWindow();
    if (first_.IsWindow()) {
        first_.SetPosition(both ? left : right);
    }
    if (second_.IsWindow()) {
        second_.SetPosition(right);
    }
}

void PopupBase::OnRender(QPainter& frame)
{
    const QRect client = GetClientRect();
    frame.fillRect(client, MakeColor(100, 241, 241, 241));
    const PopupRecord& record = GetInfo();
    const QRect titleArea(client.left(), client.top(), client.width(), Scaled(66));
    const QRect body(client.left() + Scaled(22), client.top() + Scaled(66), client.width() - 2 * Scaled(22),
                     client.height() - Scaled(66) - Scaled(80));
    DrawTextD2D(frame, record.title, WtsUtil::FontFace(), titleSize_,
                QRectF(titleArea.left() + Scaled(22), titleArea.top() + Scaled(24), titleArea.width() - 2 * Scaled(22),
                       titleArea.height() - Scaled(24)),
                MakeColor(100, 0, 0, 0), kParagraphNear, kTextLeading);
    // DrawBody returning false means the subclass draws no body of its own, so the record's
    // message text is drawn instead.
    if (!DrawBody(frame, body)) {
        DrawTextD2D(frame, record.message, WtsUtil::FontFace(), bodySize_, QRectF(body), MakeColor(100, 0, 0, 0),
                    kParagraphNear, kTextLeading);
    }
    // Buttons are laid out on every render so they follow the client size.
    LayoutButtons();
    for (WtsTextButton* button : {&first_, &second_}) {
        if (button->IsWindow()) {
            button->Draw(frame, button->GetSafeHwnd()->geometry());
        }
    }
    const float s = DisplayScale::Get();
    frame.save();
    frame.setRenderHint(QPainter::Antialiasing, false);
    frame.setPen(QPen(MakeColor(100, 12, 125, 204), std::max(1.0f, s)));
    frame.setBrush(Qt::NoBrush);
    // The border is drawn without antialiasing, and the half-pixel shift keeps it on whole pixels
    // at any scale.
    const int inset = std::max(1, Scaled(1));
    frame.drawRect(QRectF(client).adjusted(inset - 0.5 * s, inset - 0.5 * s, -inset + 0.5 * s - 1, -inset + 0.5 * s - 1));
    frame.restore();
}

intptr_t PopupBase::OnMessage(WtsMessageEvent& message)
{
    if (message.Message() == WTS_MSG_TEXTBUTTON_CLICK) {
        const int id = static_cast<int>(message.WParam());
        if (id == kIdFirstButton || id == kIdSecondButton) {
            // result_ is set before OnOk/OnCancel run, and Close then sends it along with
            // SETTINGS_MSG_POPUP_CLOSE.
            result_ = id - 2001;
            const bool close = id == kIdFirstButton ? OnOk() : OnCancel();
            if (close) {
                Close();
            }
        }
        // The click is handled here even when its id belongs to neither button, so it is not
        // passed on.
        return 0;
    }
    return WtsRenderHost::OnMessage(message);
}

void PopupBase::OnMouseMove(unsigned flags, const QPoint& point)
{
    // This manual drag is used only when the system move could not start.
    if (dragging_ && (flags & MK_LBUTTON)) {
        GetSafeHwnd()->move(windowStart_ + GetSafeHwnd()->mapToGlobal(point) - dragStart_);
    }
}

void PopupBase::OnLButtonDown(unsigned, const QPoint& point)
{
    // The title area is the popup's caption: it drags the popup.
    if (point.y() >= Scaled(66)) {
        // Clicks below the title area belong to the body and the buttons.
        return;
    }
    QWindow* handle = GetSafeHwnd()->windowHandle();
    // The window system's own move is tried first. If it fails, the drag is tracked in global
    // coordinates by OnMouseMove.
    if (handle != nullptr && handle->startSystemMove()) {
        return;
    }
    dragging_ = true;
    dragStart_ = GetSafeHwnd()->mapToGlobal(point);
    windowStart_ = GetSafeHwnd()->pos();
}

// Releasing the button always ends the manual drag.
void PopupBase::OnLButtonUp(unsigned, const QPoint&) { dragging_ = false; }
