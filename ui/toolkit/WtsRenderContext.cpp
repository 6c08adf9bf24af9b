/*
 * Keeps the toolkit's process-wide render host, a per-id cache of decoded pictures, and the list
 * that collects focus-mark requests while a frame is drawn. The render host swaps its own list in
 * through CollectFocusMarks around drawing, so AddFocusMark records only during a frame.
 */
#include "ui/toolkit/WtsRenderContext.h"

#include "ui/toolkit/WtsImageLibrary.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsMessages.h"
#include "ui/toolkit/WtsWindow.h"

namespace Wts {

WtsRenderContext& WtsRenderContext::Instance()
{
    static WtsRenderContext context;
    return context;
}

void WtsRenderContext::SetRenderHost(QWidget* host) { host_ = host; }

void WtsRenderContext::SetRenderHost(WtsWindow* host) { host_ = host ? host->GetSafeHwnd() : nullptr; }

bool WtsRenderContext::RequestRender()
{
    // QPointer turns null when the host widget is destroyed, so a vanished host yields false
    // instead of a post.
    if (host_.isNull()) {
        return false;
    }
    return WtsMessageEvent::Post(host_.data(), WTS_MSG_RENDER, 0, 0);
}

const QImage* WtsRenderContext::GetImage(QPainter*, int id)
{
    auto it = images_.find(id);
    if (it != images_.end()) {
        return &it->second;
    }
    // A missing or null picture is not cached, so the next call for that id decodes again.
    auto decoded = WtsImageLibrary::Instance().Decode(id);
    if (!decoded || decoded->isNull()) {
        return nullptr;
    }
    auto inserted = images_.emplace(id, decoded->convertToFormat(QImage::Format_ARGB32_Premultiplied));
    // The returned pointer stays valid until ReleaseImages clears the map, because std::map nodes
    // do not move when others are inserted.
    return &inserted.first->second;
}

void WtsRenderContext::ReleaseImages() { images_.clear(); }

void WtsRenderContext::AddFocusMark(const WtsWindow& window, const QRect& clientRect, const FocusMarkStyle& style)
{
    QWidget* widget = window.GetSafeHwnd();
    if (focusMarks_ == nullptr || widget == nullptr) {
        return;
    }
    // A linear search by window makes a repeated request overwrite the earlier one instead of
    // adding a second ring.
    for (FocusMarkRequest& request : *focusMarks_) {
        if (request.window == widget) {
            request.rect = clientRect;
            request.style = style;
            return;
        }
    }
    focusMarks_->push_back(FocusMarkRequest{widget, clientRect, style});
}

std::vector<WtsRenderContext::FocusMarkRequest>* WtsRenderContext::CollectFocusMarks(std::vector<FocusMarkRequest>* marks)
{
    std::vector<FocusMarkRequest>* previous = focusMarks_;
    focusMarks_ = marks;
    return previous;
}

}  // namespace Wts
