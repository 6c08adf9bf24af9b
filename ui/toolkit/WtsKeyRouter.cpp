/*
 * Intercepts key presses application-wide and turns a few keys into focus moves or key calls on
 * FocusManager's current item. Install creates the single filter instance. eventFilter first calls
 * WtsMessageEvent::Arrived for every event. For key presses on widgets it skips text-entry fields,
 * maps the Qt key with VirtualKeyOf and hands it to RouteKey. The Backspace behaviour lives in the
 * file-scope g_backAction.
 */
#include "ui/toolkit/WtsKeyRouter.h"

#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsMessages.h"
#include "ui/toolkit/WtsRenderContext.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace Wts {

namespace {

// The single installed filter; null while nothing is installed.
WtsKeyRouter* g_router = nullptr;
std::function<bool()> g_backAction;

// An editable combo box counts as text entry; a non-editable one does not.
bool IsTextEntry(QObject* object)
{
    if (qobject_cast<QLineEdit*>(object) || qobject_cast<QTextEdit*>(object) ||
        qobject_cast<QPlainTextEdit*>(object) || qobject_cast<QAbstractSpinBox*>(object)) {
        return true;
    }
    auto* combo = qobject_cast<QComboBox*>(object);
    return combo != nullptr && combo->isEditable();
}

}  // namespace

void WtsKeyRouter::Install()
{
    // Calling Install again is a no-op while a filter is installed. Without an application object
    // nothing is installed, so it can be called again later.
    if (g_router == nullptr && QCoreApplication::instance() != nullptr) {
        g_router = new WtsKeyRouter();
        QCoreApplication::instance()->installEventFilter(g_router);
    }
}

void WtsKeyRouter::Uninstall()
{
    if (g_router != nullptr) {
        if (QCoreApplication::instance() != nullptr) {
            // The filter is removed from the application before it is deleted.
            QCoreApplication::instance()->removeEventFilter(g_router);
        }
        delete g_router;
        g_router = nullptr;
    }
}

void WtsKeyRouter::SetBackAction(std::function<bool()> action) { g_backAction = std::move(action); }

int WtsKeyRouter::VirtualKeyOf(const QKeyEvent& event)
{
    switch (event.key()) {
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as Key_Backtab, so both map to VK_TAB, and eventFilter derives shift
    // separately.
    case Qt::Key_Backtab:
        return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return VK_RETURN;
    case Qt::Key_Escape:
        return VK_ESCAPE;
    case Qt::Key_Space:
        return VK_SPACE;
    case Qt::Key_Left:
        return VK_LEFT;
    case Qt::Key_Up:
        return VK_UP;
    case Qt::Key_Right:
        return VK_RIGHT;
    case Qt::Key_Down:
        return VK_DOWN;
    case Qt::Key_Backspace:
        return VK_BACK;
    default:
        return 0;
    }
}

bool WtsKeyRouter::RouteKey(int virtualKey, bool shift)
{
    FocusManager& focus = FocusManager::Instance();
    switch (virtualKey) {
    case VK_TAB:
        if (shift) {
            focus.MovePrevious();
        } else {
            focus.MoveNext();
        }
        // Relies on FocusManager having a current item after the move.
        focus.GetCurrent()->TakeFocus();
        WtsRenderContext::Instance().RequestRender();
        return true;
    case VK_RETURN:
    case VK_ESCAPE:
    case VK_SPACE:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
        focus.GetCurrent()->OnKey(virtualKey);
        return true;
    case VK_BACK:
        // An empty action returns false, which leaves the key to normal processing.
        return g_backAction && g_backAction();
    default:
        return false;
    }
}

bool WtsKeyRouter::eventFilter(QObject* watched, QEvent* event)
{
    // Runs for every event before any filtering, so a message posted from another thread is
    // ordered before its handler reads it.
    WtsMessageEvent::Arrived(event);
    // A key reaches the window object first and then its focus widget; route it once.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) {
        return false;
    }
    // Keys a text field does not use travel on to its parents; they stay out
    // of the routing as well.
    if (IsTextEntry(watched) || IsTextEntry(QApplication::focusWidget())) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    const int virtualKey = VirtualKeyOf(*key);
    if (virtualKey == 0) {
        return false;
    }
    // Backtab counts as shifted even when the Shift modifier is not reported.
    const bool shift = key->key() == Qt::Key_Backtab || (key->modifiers() & Qt::ShiftModifier);
    // Returning true stops the event here; false lets Qt deliver it as usual.
    return RouteKey(virtualKey, shift);
}

}  // namespace Wts
