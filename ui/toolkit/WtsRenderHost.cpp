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
    if (backBuffer_.size() != size) {
        backBuffer_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
    }
    backBuffer_.fill(Qt::white);
    {
        QPainter frame(&backBuffer_);
        frame.setRenderHint(QPainter::Antialiasing);
        frame.setRenderHint(QPainter::SmoothPixmapTransform);
        OnRender(frame);
    }
    ++frames_;
    window->update();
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
