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
    auto decoded = WtsImageLibrary::Instance().Decode(id);
    if (!decoded || decoded->isNull()) {
        return nullptr;
    }
    auto inserted = images_.emplace(id, decoded->convertToFormat(QImage::Format_ARGB32_Premultiplied));
    return &inserted.first->second;
}

void WtsRenderContext::ReleaseImages() { images_.clear(); }

}  // namespace Wts
