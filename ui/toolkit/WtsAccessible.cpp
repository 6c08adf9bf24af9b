/*
 * Gives Qt's accessibility layer a view of toolkit controls: a factory hands out a WtsAccessible
 * for any widget that is the proxy of a window object. Each query reads role, name, checked,
 * enabled and focus state, and the default action from that window object at call time, so nothing
 * is cached. The default action's name drives the action list, the Space binding and doAction,
 * which all call DefaultActionName first. The factory has effect only once InstallFactory has run.
 */
#include "ui/toolkit/WtsAccessible.h"

#include "ui/toolkit/WtsMessages.h"
#include "ui/toolkit/WtsWindow.h"

#include <QWidget>

#include <mutex>

namespace Wts {

namespace {

QAccessibleInterface* Factory(const QString&, QObject* object)
{
    // Returning nullptr leaves the widget to Qt's other factories and its default interface.
    if (object != nullptr && object->isWidgetType() && WtsWindow::FromWidget(object) != nullptr) {
        return new WtsAccessible(static_cast<QWidget*>(object));
    }
    return nullptr;
}

}  // namespace

WtsAccessible::WtsAccessible(QWidget* widget) : QAccessibleWidget(widget) {}

WtsWindow* WtsAccessible::Window() const { return WtsWindow::FromWidget(object()); }

QAccessible::Role WtsAccessible::role() const
{
    WtsWindow* window = Window();
    const int role = window ? window->GetAccessibleRole() : -1;
    // A negative role from the window object keeps QAccessibleWidget's role; any other value is
    // cast straight to QAccessible::Role.
    return role >= 0 ? static_cast<QAccessible::Role>(role) : QAccessibleWidget::role();
}

QString WtsAccessible::text(QAccessible::Text t) const
{
    WtsWindow* window = Window();
    if (window != nullptr && t == QAccessible::Name) {
        return QString::fromStdWString(window->GetAccessibleName());
    }
    return QAccessibleWidget::text(t);
}

QAccessible::State WtsAccessible::state() const
{
    QAccessible::State s = QAccessibleWidget::state();
    WtsWindow* window = Window();
    if (window != nullptr) {
        if (window->GetAccessibleRole() == ROLE_SYSTEM_CHECKBUTTON) {
            s.checkable = true;
        }
        if (window->GetAccessibleState() & STATE_SYSTEM_CHECKED) {
            s.checked = true;
        }
        // Disabled and focused are overwritten from the window object, not only set, so they can
        // clear what the widget itself reported.
        s.disabled = !window->IsWindowEnabled();
        s.focused = window->HasFocus();
    }
    return s;
}

QString WtsAccessible::DefaultActionName() const
{
    WtsWindow* window = Window();
    if (window == nullptr) {
        return QString();
    }
    switch (window->GetDefaultAction()) {
    case WtsWindow::DefaultAction::kPress:
        return QAccessibleActionInterface::pressAction();
    case WtsWindow::DefaultAction::kToggle:
        return QAccessibleActionInterface::toggleAction();
    default:
        return QString();
    }
}

QStringList WtsAccessible::actionNames() const
{
    QStringList names = QAccessibleWidget::actionNames();
    const QString own = DefaultActionName();
    if (!own.isEmpty()) {
        // The first action is the default one.
        names.removeAll(own);
        // For example, a base list [A, press] becomes [press, A], with no second copy of press.
        names.prepend(own);
    }
    return names;
}

void WtsAccessible::doAction(const QString& actionName)
{
    const QString own = DefaultActionName();
    if (!own.isEmpty() && actionName == own) {
        // The control checks its own enabled state, as it does for the key.
        Window()->DoDefaultAction();
        return;
    }
    QAccessibleWidget::doAction(actionName);
}

QStringList WtsAccessible::keyBindingsForAction(const QString& actionName) const
{
    const QString own = DefaultActionName();
    if (!own.isEmpty() && actionName == own) {
        return {QStringLiteral("Space")};
    }
    return QAccessibleWidget::keyBindingsForAction(actionName);
}

void WtsAccessible::InstallFactory()
{
    static std::once_flag once;
    // call_once keeps concurrent first creations from installing the factory twice.
    std::call_once(once, [] { QAccessible::installFactory(Factory); });
}

}  // namespace Wts
