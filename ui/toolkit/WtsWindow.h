#pragma once

#include <QPointer>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <string>

class QPainter;
class QTouchEvent;
class QWheelEvent;
class QWidget;

namespace Wts {

class WtsMessageEvent;
class WtsProxyWidget;

// A window object: a plain C++ object that may exist before the application
// object does and that gets its window from Create. The window is a thin proxy
// QWidget (not native, no background, paints nothing unless PaintsWindow)
// that hands every input event to the virtual handlers below, as the window
// procedure of the original framework did. Controls, views, the menu, the
// content pane, popups and host windows all derive from it.
//
// Enabled state: Qt disables children with their parent; a window object only
// looks at its own flag (IsWindowEnabled), as the original framework did.
class WtsWindow {
public:
    WtsWindow();
    virtual ~WtsWindow();
    WtsWindow(const WtsWindow&) = delete;
    WtsWindow& operator=(const WtsWindow&) = delete;

    // Creates the child window under parent with a dialog-control identifier,
    // visible, with a zero rectangle. False when the window exists already.
    bool Create(QWidget* parent, int id);
    // Creates a top-level window (popup list, tool tip, dialog) with the given
    // flags, hidden. parent, when given, owns it and keeps it above itself.
    bool CreateTopLevel(QWidget* parent, Qt::WindowFlags flags);
    // Destroys the window (not from inside its own handlers).
    void DestroyWindow();

    QWidget* GetSafeHwnd() const;
    bool IsWindow() const;
    int GetDlgCtrlID() const { return id_; }
    QWidget* GetParent() const;

    void MoveWindow(const QRect& rect);
    QRect GetClientRect() const;   // (0, 0, width, height)
    QRect GetWindowRect() const;   // screen coordinates
    QPoint ClientToScreen(const QPoint& point) const;
    QPoint ScreenToClient(const QPoint& point) const;

    void ShowWindow(bool show);
    // Visible with all its ancestors (the original IsWindowVisible).
    bool IsWindowVisible() const;
    // The window's own enabled flag, whatever its ancestors' state.
    bool IsWindowEnabled() const;
    void EnableWindow(bool enable);

    void SetWindowText(const std::wstring& text);
    const std::wstring& GetWindowText() const { return windowText_; }

    // Gives the keyboard focus to this window; HasFocus is the GetFocus test.
    void SetFocus();
    bool HasFocus() const;

    // Schedules a paint of a window that paints itself / paints it now.
    void Invalidate();
    void UpdateWindow();

    // Accessibility: role number (ROLE_SYSTEM_*; -1 leaves Qt's default),
    // name and state bits (STATE_SYSTEM_*).
    virtual int GetAccessibleRole() const { return -1; }
    virtual std::wstring GetAccessibleName() const { return windowText_; }
    virtual unsigned GetAccessibleState() const { return 0; }
    // The default action assistive technology may run: what Space does on the
    // focused window (none, a press, a toggle), and running it.
    enum class DefaultAction { kNone, kPress, kToggle };
    virtual DefaultAction GetDefaultAction() const { return DefaultAction::kNone; }
    virtual void DoDefaultAction() {}

    // The window object behind a widget, when it is a proxy.
    static WtsWindow* FromWidget(const QObject* widget);

protected:
    // The handlers; the proxy calls them with client coordinates.
    virtual void OnCreate() {}
    virtual void OnDestroy() {}
    virtual void OnMouseMove(unsigned flags, const QPoint& point);
    // The pointer left the window while no button held it (Qt's leave event).
    virtual void OnMouseLeave() {}
    virtual void OnLButtonDown(unsigned flags, const QPoint& point);
    virtual void OnLButtonUp(unsigned flags, const QPoint& point);
    // True swallows the wheel; false passes it to the parent.
    virtual bool OnMouseWheel(QWheelEvent& event);
    // True keeps touch input here; false passes it to the parent.
    virtual bool OnTouch(QTouchEvent& event);
    virtual void OnSize(int width, int height);
    virtual void OnMove(const QPoint& position);
    virtual void OnEnable(bool enabled);
    // Top-level windows: the window became active or lost activation.
    virtual void OnActivate(bool active);
    // The window was hidden (also when the system closed a popup).
    virtual void OnHide() {}
    // Only windows that answer true paint; everything else is composed by the host.
    virtual bool PaintsWindow() const { return false; }
    virtual void OnPaint(QPainter& painter);
    // A message (WtsMessageEvent) arrived; the result goes back to a sender.
    virtual intptr_t OnMessage(WtsMessageEvent& message);

private:
    friend class WtsProxyWidget;
    bool CreateProxy(QWidget* parent, Qt::WindowFlags flags, int id, bool visible);
    void ProxyDestroyed();

    QPointer<WtsProxyWidget> proxy_;
    int id_ = 0;
    std::wstring windowText_;
};

}  // namespace Wts
