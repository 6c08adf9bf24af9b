#pragma once

#include <QAccessibleWidget>

namespace Wts {

class WtsWindow;

// The accessibility object of a window object's proxy: role, name (the window
// text, or what the control makes of it) and checked state come from the
// window object, so screen readers see the controls rather than empty widgets.
// Its first action is the window object's default action ("press" or
// "toggle", bound to Space), which does what Space does on the control.
class WtsAccessible : public QAccessibleWidget {
public:
    explicit WtsAccessible(QWidget* widget);

    QAccessible::Role role() const override;
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;

    // QAccessibleActionInterface (QAccessibleWidget implements it).
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

    // Installs the factory once per process (WtsWindow does it on creation).
    static void InstallFactory();

private:
    WtsWindow* Window() const;
    // The name of the window object's default action; empty when it has none.
    QString DefaultActionName() const;
};

}  // namespace Wts
