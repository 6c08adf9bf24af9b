#include "ui/toolkit/WtsMessageEvent.h"

#include <QCoreApplication>
#include <QObject>

namespace Wts {

namespace {

bool IsMessageNumber(uint32_t message) { return message >= QEvent::User && message <= QEvent::MaxUser; }

}  // namespace

WtsMessageEvent::WtsMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam, std::any payload)
    : QEvent(static_cast<QEvent::Type>(message)), wParam_(wParam), lParam_(lParam), payload_(std::move(payload))
{
}

WtsMessageEvent::~WtsMessageEvent() = default;

WtsMessageEvent* WtsMessageEvent::From(QEvent* event)
{
    if (event == nullptr || !IsMessageNumber(static_cast<uint32_t>(event->type()))) {
        return nullptr;
    }
    return dynamic_cast<WtsMessageEvent*>(event);
}

bool WtsMessageEvent::Post(QObject* target, uint32_t message, uintptr_t wParam, intptr_t lParam, std::any payload)
{
    if (target == nullptr || !IsMessageNumber(message)) {
        return false;
    }
    QCoreApplication::postEvent(target, new WtsMessageEvent(message, wParam, lParam, std::move(payload)));
    return true;
}

intptr_t WtsMessageEvent::Send(QObject* target, uint32_t message, uintptr_t wParam, intptr_t lParam, std::any payload)
{
    if (target == nullptr || !IsMessageNumber(message)) {
        return 0;
    }
    WtsMessageEvent event(message, wParam, lParam, std::move(payload));
    QCoreApplication::sendEvent(target, &event);
    return event.Result();
}

}  // namespace Wts
