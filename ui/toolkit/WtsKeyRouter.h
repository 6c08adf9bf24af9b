#pragma once

#include <QObject>

#include <functional>

class QKeyEvent;

namespace Wts {

// The keyboard routing of the windows that own the focus list, installed once
// as an application-wide event filter (Qt's own Tab chain is not used):
//   Tab / Shift+Tab        FocusManager MoveNext / MovePrevious, TakeFocus of
//                          the new current item, render request; consumed
//   Enter, Escape, Space,  OnKey of the current item; consumed
//   Left, Up, Right, Down
//   Backspace              the back action when one is set and it acts (a
//                          back button is shown); consumed then
//   anything else          normal processing
// Keys typed into real text-entry fields are left alone.
class WtsKeyRouter : public QObject {
public:
    static void Install();
    static void Uninstall();
    // The action of Backspace (the main window's back button); empty: none.
    // It answers whether it acted: false (no back button shown) leaves the key
    // to normal processing.
    static void SetBackAction(std::function<bool()> action);

    // The virtual-key code the routing gives a key, 0 for keys it leaves alone.
    static int VirtualKeyOf(const QKeyEvent& event);
    // Routes one key; true when it was consumed.
    static bool RouteKey(int virtualKey, bool shift);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WtsKeyRouter() = default;
};

}  // namespace Wts
