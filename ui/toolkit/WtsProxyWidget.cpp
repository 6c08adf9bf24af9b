/*
 * Forwards every Qt event of a toolkit window's widget to its owning WtsWindow. Qt mouse data
 * becomes the toolkit's MK_ flags and client points, and toolkit message events become OnMessage
 * calls whose result is stored back. Every handler checks owner_ first, because DetachOwner clears
 * it once the owner goes away; after that the widget behaves as a plain QWidget. Destroying the
 * widget tells the owner through ProxyDestroyed.
 */
#include "ui/toolkit/WtsProxyWidget.h"

#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsMessages.h"
#include "ui/toolkit/WtsWindow.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTouchEvent>
#include <QWheelEvent>

namespace Wts {

namespace {

// Builds the wParam of a mouse message from the buttons held and the modifiers. For example, the
// left button held with Shift gives MK_LBUTTON | MK_SHIFT = 0x0005.
unsigned MouseFlags(const QMouseEvent& event)
{
    unsigned flags = 0;
    const Qt::MouseButtons buttons = event.buttons();
    if (buttons & Qt::LeftButton) {
        flags |= MK_LBUTTON;
    }
    if (buttons & Qt::RightButton) {
        flags |= MK_RBUTTON;
    }
    if (buttons & Qt::MiddleButton) {
        flags |= MK_MBUTTON;
    }
    if (event.modifiers() & Qt::ShiftModifier) {
        flags |= MK_SHIFT;
    }
    if (event.modifiers() & Qt::ControlModifier) {
        flags |= MK_CONTROL;
    }
    return flags;
}

QPoint Position(const QMouseEvent& event) { return event.position().toPoint(); }

}  // namespace

WtsProxyWidget::WtsProxyWidget(WtsWindow* owner, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), owner_(owner)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
}

// The owner hears of the widget's end unless it detached itself first.
WtsProxyWidget::~WtsProxyWidget()
{
    if (owner_ != nullptr) {
        owner_->ProxyDestroyed();
    }
}

bool WtsProxyWidget::event(QEvent* event)
{
    if (owner_ == nullptr) {
        return QWidget::event(event);
    }
    // A toolkit message ends here: the owner's return value goes back to the sender through
    // SetResult, and Qt's own handling is skipped.
    if (WtsMessageEvent* message = WtsMessageEvent::From(event)) {
        message->SetResult(owner_->OnMessage(*message));
        return true;
    }
    switch (event->type()) {
    case QEvent::Leave:
        owner_->OnMouseLeave();
        return true;
    // Touch is accepted only when the owner handles it; otherwise the event is ignored and false
    // tells Qt it went unhandled.
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        if (owner_->OnTouch(*static_cast<QTouchEvent*>(event))) {
            event->accept();
            return true;
        }
        event->ignore();
        return false;
    // Activation is only reported; the switch breaks so that QWidget::event still does its own
    // work.
    case QEvent::WindowActivate:
        owner_->OnActivate(true);
        break;
    case QEvent::WindowDeactivate:
        owner_->OnActivate(false);
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void WtsProxyWidget::paintEvent(QPaintEvent*)
{
    if (owner_ != nullptr && owner_->PaintsWindow()) {
        QPainter painter(this);
        owner_->OnPaint(painter);
    }
}

void WtsProxyWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (owner_ != nullptr) {
        owner_->OnMouseMove(MouseFlags(*event), Position(*event));
    }
}

void WtsProxyWidget::mousePressEvent(QMouseEvent* event)
{
    // Only the left button reaches the owner on press and release; right and middle buttons show
    // up only in the flags of moves.
    if (owner_ != nullptr && event->button() == Qt::LeftButton) {
        owner_->OnLButtonDown(MouseFlags(*event), Position(*event));
    }
}

void WtsProxyWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The second press of a double click is a press like any other.
    mousePressEvent(event);
}

void WtsProxyWidget::mouseReleaseEvent(QMouseEvent* event)
{
    if (owner_ != nullptr && event->button() == Qt::LeftButton) {
        owner_->OnLButtonUp(MouseFlags(*event), Position(*event));
    }
}

void WtsProxyWidget::wheelEvent(QWheelEvent* event)
{
    if (owner_ != nullptr && owner_->OnMouseWheel(*event)) {
        event->accept();
        return;
    }
    event->ignore();
}

void WtsProxyWidget::resizeEvent(QResizeEvent* event)
{
    if (owner_ != nullptr) {
        owner_->OnSize(event->size().width(), event->size().height());
    }
}

void WtsProxyWidget::moveEvent(QMoveEvent* event)
{
    if (owner_ != nullptr) {
        owner_->OnMove(event->pos());
    }
}

void WtsProxyWidget::changeEvent(QEvent* event)
{
    if (owner_ != nullptr && event->type() == QEvent::EnabledChange) {
        // isEnabledTo(parentWidget()) looks at this widget's own enabled setting, not at whether a
        // disabled ancestor greys it out.
        owner_->OnEnable(isEnabledTo(parentWidget()));
    }
    QWidget::changeEvent(event);
}

void WtsProxyWidget::hideEvent(QHideEvent* event)
{
    if (owner_ != nullptr) {
        owner_->OnHide();
    }
    QWidget::hideEvent(event);
}

}  // namespace Wts
