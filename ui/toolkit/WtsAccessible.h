#pragma once

#include <QAccessibleWidget>

namespace Wts {

class WtsWindow;

// The accessibility object of a window object's proxy: role, name (the window
// text, or what the control makes of it) and checked state come from the
// window object, so screen readers see the controls rather than empty widgets.
class WtsAccessible : public QAccessibleWidget {
public:
    explicit WtsAccessible(QWidget* widget);

    QAccessible::Role role() const override;
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;

    // Installs the factory once per process (WtsWindow does it on creation).
    static void InstallFactory();

private:
    WtsWindow* Window() const;
};

}  // namespace Wts
