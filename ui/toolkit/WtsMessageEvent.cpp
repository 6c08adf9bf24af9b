#include "ui/toolkit/WtsMessageEvent.h"

#include "platform/ThreadAnnotations.h"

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

// A posted event whose receiver went away is deleted without being delivered.
WtsMessageEvent::~WtsMessageEvent() { platform::AcquireFrom(this); }

WtsMessageEvent* WtsMessageEvent::From(QEvent* event)
{
    if (event == nullptr) {
        return nullptr;
    }
    Arrived(event);
    if (!IsMessageNumber(static_cast<uint32_t>(event->type()))) {
        return nullptr;
    }
    return dynamic_cast<WtsMessageEvent*>(event);
}

// Pairs with the release in Post: the poster's writes (the event, its payload
// and what that describes) are seen by the receiver.
void WtsMessageEvent::Arrived(const QEvent* event) { platform::AcquireFrom(event); }

bool WtsMessageEvent::Post(QObject* target, uint32_t message, uintptr_t wParam, intptr_t lParam, std::any payload)
{
    if (target == nullptr || !IsMessageNumber(message)) {
        return false;
    }
    auto* event = new WtsMessageEvent(message, wParam, lParam, std::move(payload));
    // Qt's event queue orders the post before the delivery, but its lock is
    // built without ThreadSanitizer; From acquires what is released here.
    platform::ReleaseTo(event);
    QCoreApplication::postEvent(target, event);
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
