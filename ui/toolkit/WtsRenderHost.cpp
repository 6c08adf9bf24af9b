/*
 * Composes a top-level window in one pass. Render draws everything into an image through the
 * subclass's OnRender, collects the focus marks asked for during that pass, and draws them on top.
 * It then schedules a paint that only copies the image. Rendering runs on each WTS_MSG_RENDER
 * message and on every resize. The destructor unregisters the window only while it is still the
 * context's render host, so a newer host stays registered.
 */
#include "ui/toolkit/WtsRenderHost.h"

#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsMessages.h"
#include "ui/toolkit/WtsRenderContext.h"

#include <QCoreApplication>
#include <QPainter>
#include <QWidget>

namespace Wts {

WtsRenderHost::WtsRenderHost() = default;

WtsRenderHost::~WtsRenderHost()
{
    if (WtsRenderContext::Instance().GetRenderHost() == GetSafeHwnd()) {
        WtsRenderContext::Instance().SetRenderHost(static_cast<QWidget*>(nullptr));
    }
}

bool WtsRenderHost::CreateHost(const QSize& clientSize, QWidget* parent, Qt::WindowFlags flags)
{
    if (!CreateTopLevel(parent, flags)) {
        return false;
    }
    GetSafeHwnd()->setAttribute(Qt::WA_OpaquePaintEvent);
    GetSafeHwnd()->resize(clientSize);
    return true;
}

void WtsRenderHost::RegisterAsRenderHost() { WtsRenderContext::Instance().SetRenderHost(this); }

void WtsRenderHost::Render()
{
    QWidget* window = GetSafeHwnd();
    if (window == nullptr) {
        return;
    }
    // Requests still queued are served by this frame.
    QCoreApplication::removePostedEvents(window, WTS_MSG_RENDER);
    const QSize size = window->size();
    if (size.isEmpty()) {
        return;
    }
    // The buffer is reallocated only when the size changes; otherwise it is reused and cleared.
    if (backBuffer_.size() != size) {
        backBuffer_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
    }
    backBuffer_.fill(Qt::white);
    {
        // The painter lives in its own block so that it ends on the image before update schedules
        // the paint.
        QPainter frame(&backBuffer_);
        frame.setRenderHint(QPainter::Antialiasing);
        frame.setRenderHint(QPainter::SmoothPixmapTransform);
        std::vector<WtsRenderContext::FocusMarkRequest> marks;
        WtsRenderContext& context = WtsRenderContext::Instance();
        // The previous collection is restored after drawing, so a frame drawn inside another one
        // hands the outer frame's list back intact.
        std::vector<WtsRenderContext::FocusMarkRequest>* outer = context.CollectFocusMarks(&marks);
        OnRender(frame);
        context.CollectFocusMarks(outer);
        DrawFocusMarks(frame, marks);
    }
    ++frames_;
    window->update();
}

void WtsRenderHost::DrawFocusMarks(QPainter& frame, const std::vector<WtsRenderContext::FocusMarkRequest>& marks)
{
    QWidget* host = GetSafeHwnd();
    for (const WtsRenderContext::FocusMarkRequest& mark : marks) {
        QWidget* widget = mark.window.data();
        // Marks of deleted windows, of windows outside this host and of hidden windows are
        // skipped.
        if (widget == nullptr || !host->isAncestorOf(widget) || !widget->isVisibleTo(host)) {
            continue;
        }
        // The ring lies outside the window, so it is clipped to the host's
        // child window that holds it (a scrolled pane), not to the window itself.
        QWidget* top = widget;
        while (top->parentWidget() != host) {
            top = top->parentWidget();
        }
        const QRect clip = top == widget ? QRect(QPoint(0, 0), host->size()) : top->geometry();
        // For example, a mark rect at (-3,-3) of a window whose origin is at (110,40) in the host
        // becomes a ring rect starting at (107,37).
        const QRect rect(widget->mapTo(host, mark.rect.topLeft()), mark.rect.size());
        frame.save();
        frame.setClipRect(clip);
        WtsFocusMark::DrawAround(frame, rect, mark.style);
        frame.restore();
    }
}

void WtsRenderHost::OnPaint(QPainter& painter)
{
    if (!backBuffer_.isNull()) {
        painter.drawImage(0, 0, backBuffer_);
    }
}

void WtsRenderHost::OnSize(int, int) { Render(); }

intptr_t WtsRenderHost::OnMessage(WtsMessageEvent& message)
{
    if (message.Message() == WTS_MSG_RENDER) {
        Render();
        return 0;
    }
    return WtsWindow::OnMessage(message);
}

}  // namespace Wts
