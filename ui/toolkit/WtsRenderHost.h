#pragma once

#include "ui/toolkit/WtsRenderContext.h"
#include "ui/toolkit/WtsWindow.h"

#include <QImage>

#include <vector>

namespace Wts {

// A top-level window that composes its whole client area in one pass. Render
// lays out and draws everything (OnRender) into a back buffer outside any
// paint event and schedules a paint; the paint only copies the buffer, so the
// frame that tests read from BackBuffer is exactly what the screen shows.
// Render requests (WTS_MSG_RENDER) that are still queued when a frame is
// drawn are merged into it. The focus marks the frame's controls ask for
// (WtsRenderContext::AddFocusMark) are drawn last, on top of everything,
// around the windows that asked, wherever those windows are in the host.
class WtsRenderHost : public WtsWindow {
public:
    WtsRenderHost();
    ~WtsRenderHost() override;

    // Creates the top-level window (hidden) with the client size.
    bool CreateHost(const QSize& clientSize, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Window);
    // Makes this window the toolkit's render host (WtsRenderContext).
    void RegisterAsRenderHost();

    void Render();
    const QImage& BackBuffer() const { return backBuffer_; }
    int FrameCount() const { return frames_; }

protected:
    // Draws the frame; the buffer is cleared to white first.
    virtual void OnRender(QPainter& frame) = 0;

    bool PaintsWindow() const override { return true; }
    void OnPaint(QPainter& painter) override;
    void OnSize(int width, int height) override;
    // WTS_MSG_RENDER renders; a subclass that handles other messages passes the
    // rest on to this one.
    intptr_t OnMessage(WtsMessageEvent& message) override;

private:
    void DrawFocusMarks(QPainter& frame, const std::vector<WtsRenderContext::FocusMarkRequest>& marks);

    QImage backBuffer_;
    int frames_ = 0;
};

}  // namespace Wts
