#pragma once

#include "ui/toolkit/WtsFocusMark.h"

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <map>
#include <vector>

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

    // A focus mark asked for while a frame is drawn: a ring around rect (the
    // window's client coordinates), which the render host draws on top of
    // the finished frame where the window is.
    struct FocusMarkRequest {
        QPointer<QWidget> window;
        QRect rect;
        FocusMarkStyle style;
    };
    // Asks for the mark of window in the frame being drawn; a later request
    // for the same window replaces the earlier one. Outside a frame nothing.
    void AddFocusMark(const WtsWindow& window, const QRect& clientRect, const FocusMarkStyle& style);
    // The render host collects the requests of its frame into marks; returns
    // the collection it replaces (a frame drawn inside another one).
    std::vector<FocusMarkRequest>* CollectFocusMarks(std::vector<FocusMarkRequest>* marks);

private:
    WtsRenderContext() = default;

    QPointer<QWidget> host_;
    std::map<int, QImage> images_;
    std::vector<FocusMarkRequest>* focusMarks_ = nullptr;
};

}  // namespace Wts
