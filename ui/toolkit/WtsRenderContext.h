#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <map>

class QPainter;

namespace Wts {

class WtsWindow;

// Process-wide drawing state of the toolkit: the render host (the top-level
// window that composes every frame: the main window, a popup while it is
// shown, or the quick menu) and the host's picture cache. User-interface
// thread only; no locks.
class WtsRenderContext {
public:
    static WtsRenderContext& Instance();

    // Registers the window that receives render requests; null clears it.
    void SetRenderHost(QWidget* host);
    void SetRenderHost(WtsWindow* host);
    QWidget* GetRenderHost() const { return host_.data(); }

    // Posts WTS_MSG_RENDER to the host when one is registered and its window
    // still exists; false otherwise.
    bool RequestRender();

    // The picture of id made for the host's drawing (decoded once and kept
    // until ReleaseImages); null when the library has no such picture.
    const QImage* GetImage(QPainter* target, int id);
    void ReleaseImages();
    size_t ImageCount() const { return images_.size(); }

private:
    WtsRenderContext() = default;

    QPointer<QWidget> host_;
    std::map<int, QImage> images_;
};

}  // namespace Wts
