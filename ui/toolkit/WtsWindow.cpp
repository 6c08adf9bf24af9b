/*
 * Gives each window object its proxy widget and passes geometry, visibility, focus, text and paint
 * requests on to it. While no proxy exists, these calls answer with zero rectangles, false or the
 * point unchanged. CreateProxy makes the proxy at zero size and calls OnCreate before any show.
 * DestroyWindow deletes the widget itself, while ProxyDestroyed runs after the parent deleted it;
 * both call OnDestroy and clear the pointer. The default handlers do nothing and return false or
 * 0.
 */
#include "ui/toolkit/WtsWindow.h"

#include "ui/toolkit/WtsAccessible.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsProxyWidget.h"

#include <QCoreApplication>
#include <QTouchEvent>
#include <QWheelEvent>

namespace Wts {

WtsWindow::WtsWindow() = default;

WtsWindow::~WtsWindow()
{
    // proxy_ is a QPointer, so it is null here when the widget was already deleted elsewhere, as
    // after ProxyDestroyed.
    if (proxy_) {
        proxy_->DetachOwner();
        // After the application object is gone a widget can no longer be deleted
        // safely; the process is ending then anyway.
        if (QCoreApplication::instance() != nullptr) {
            delete proxy_.data();
        }
    }
}

bool WtsWindow::CreateProxy(QWidget* parent, Qt::WindowFlags flags, int id, bool visible)
{
    // A second create is refused, leaving the existing proxy and id unchanged.
    if (proxy_) {
        return false;
    }
    WtsAccessible::InstallFactory();
    id_ = id;
    proxy_ = new WtsProxyWidget(this, parent, flags);
    // The proxy starts with a zero rectangle; callers place it later with MoveWindow.
    proxy_->setGeometry(QRect(0, 0, 0, 0));
    // OnCreate runs once proxy_ is set, so handlers can already use GetSafeHwnd, and before a
    // child window is shown.
    OnCreate();
    if (visible) {
        proxy_->show();
    }
    return true;
}

bool WtsWindow::Create(QWidget* parent, int id) { return CreateProxy(parent, Qt::Widget, id, true); }

bool WtsWindow::CreateTopLevel(QWidget* parent, Qt::WindowFlags flags)
{
    return CreateProxy(parent, flags, 0, false);
}

void WtsWindow::DestroyWindow()
{
    if (!proxy_) {
        return;
    }
    OnDestroy();
    // proxy_ is cleared before the delete, so IsWindow is already false while the widget is torn
    // down.
    WtsProxyWidget* proxy = proxy_.data();
    proxy->DetachOwner();
    proxy_ = nullptr;
    delete proxy;
}

void WtsWindow::ProxyDestroyed()
{
    // The parent widget deleted the window before this object went away.
    OnDestroy();
    // No delete here, because the widget is already being destroyed by its parent.
    proxy_ = nullptr;
}

QWidget* WtsWindow::GetSafeHwnd() const { return proxy_.data(); }

bool WtsWindow::IsWindow() const { return !proxy_.isNull(); }

QWidget* WtsWindow::GetParent() const { return proxy_ ? proxy_->parentWidget() : nullptr; }

void WtsWindow::MoveWindow(const QRect& rect)
{
    if (proxy_) {
        proxy_->setGeometry(rect);
    }
}

QRect WtsWindow::GetClientRect() const { return proxy_ ? QRect(QPoint(0, 0), proxy_->size()) : QRect(0, 0, 0, 0); }

QRect WtsWindow::GetWindowRect() const
{
    if (!proxy_) {
        return QRect(0, 0, 0, 0);
    }
    return QRect(proxy_->mapToGlobal(QPoint(0, 0)), proxy_->size());
}

QPoint WtsWindow::ClientToScreen(const QPoint& point) const { return proxy_ ? proxy_->mapToGlobal(point) : point; }

QPoint WtsWindow::ScreenToClient(const QPoint& point) const { return proxy_ ? proxy_->mapFromGlobal(point) : point; }

void WtsWindow::ShowWindow(bool show)
{
    if (proxy_) {
        proxy_->setVisible(show);
    }
}

bool WtsWindow::IsWindowVisible() const { return proxy_ && proxy_->isVisible(); }

// isEnabledTo(parent) ignores disabled ancestors, so a proxy under a disabled parent still reports
// true.
bool WtsWindow::IsWindowEnabled() const { return proxy_ && proxy_->isEnabledTo(proxy_->parentWidget()); }

void WtsWindow::EnableWindow(bool enable)
{
    if (proxy_) {
        proxy_->setEnabled(enable);
    }
}

void WtsWindow::SetWindowText(const std::wstring& text)
{
    // The text is kept even without a proxy, so GetWindowText and the accessible name still return
    // it.
    windowText_ = text;
    if (proxy_) {
        proxy_->setWindowTitle(QString::fromStdWString(text));
    }
}

void WtsWindow::SetFocus()
{
    if (proxy_) {
        proxy_->setFocus(Qt::OtherFocusReason);
    }
}

bool WtsWindow::HasFocus() const { return proxy_ && proxy_->hasFocus(); }

void WtsWindow::Invalidate()
{
    if (proxy_) {
        proxy_->update();
    }
}

void WtsWindow::UpdateWindow()
{
    if (proxy_) {
        proxy_->repaint();
    }
}

WtsWindow* WtsWindow::FromWidget(const QObject* widget)
{
    // For a null input or any widget that is not a proxy, the cast yields null and so does the
    // result.
    auto* proxy = dynamic_cast<const WtsProxyWidget*>(widget);
    return proxy ? proxy->Owner() : nullptr;
}

void WtsWindow::OnMouseMove(unsigned, const QPoint&) {}
void WtsWindow::OnLButtonDown(unsigned, const QPoint&) {}
void WtsWindow::OnLButtonUp(unsigned, const QPoint&) {}
bool WtsWindow::OnMouseWheel(QWheelEvent&) { return false; }
bool WtsWindow::OnTouch(QTouchEvent&) { return false; }
void WtsWindow::OnSize(int, int) {}
void WtsWindow::OnMove(const QPoint&) {}
void WtsWindow::OnEnable(bool) {}
void WtsWindow::OnActivate(bool) {}
void WtsWindow::OnPaint(QPainter&) {}
intptr_t WtsWindow::OnMessage(WtsMessageEvent&) { return 0; }

}  // namespace Wts
