#pragma once

#include <QEvent>

#include <any>
#include <cstdint>

class QObject;

namespace Wts {

// One window message as a Qt event: the event type is the message number.
// A payload that the original passed by pointer travels as data owned by the
// event (std::any), so nothing is freed by hand and nothing leaks when the
// receiver is gone.
class WtsMessageEvent : public QEvent {
public:
    WtsMessageEvent(uint32_t message, uintptr_t wParam, intptr_t lParam, std::any payload = {});
    ~WtsMessageEvent() override;

    uint32_t Message() const { return static_cast<uint32_t>(type()); }
    uintptr_t WParam() const { return wParam_; }
    intptr_t LParam() const { return lParam_; }
    const std::any& Payload() const { return payload_; }
    intptr_t Result() const { return result_; }
    void SetResult(intptr_t result) { result_ = result; }

    // The message carried by an event, or nullptr for other events.
    static WtsMessageEvent* From(QEvent* event);
    // Code that looks at events before From (an application-wide event
    // filter) calls this first: it orders a message posted by another thread,
    // and what its payload describes, before the reads that follow. Qt's
    // queue orders them too, but inside Qt, where ThreadSanitizer cannot see.
    static void Arrived(const QEvent* event);

    // Queues the message for target; safe from any thread while target lives.
    // False for a null target or a number outside 1000..65535.
    static bool Post(QObject* target, uint32_t message, uintptr_t wParam, intptr_t lParam, std::any payload = {});
    // Delivers the message now and returns the receiver's result; user-interface
    // thread only. 0 for a null target.
    static intptr_t Send(QObject* target, uint32_t message, uintptr_t wParam, intptr_t lParam, std::any payload = {});

private:
    uintptr_t wParam_;
    intptr_t lParam_;
    std::any payload_;
    intptr_t result_ = 0;
};

}  // namespace Wts
