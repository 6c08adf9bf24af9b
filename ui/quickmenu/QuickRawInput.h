#pragma once

#include <QAbstractNativeEventFilter>

#include <functional>

// Mouse button presses anywhere on the desktop, whichever window they go to:
// the X server's raw input events (XInput 2) selected on the root window of
// the application's own connection and picked out of its event stream.
class QuickRawInput : public QAbstractNativeEventFilter {
public:
    // button: 1 left, 2 middle, 3 right.
    using PressHandler = std::function<void(int button)>;

    ~QuickRawInput() override;

    // False where there is no X server with XInput 2 (the caller logs it).
    bool Register(PressHandler handler);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    PressHandler handler_;
    int opcode_ = -1;
    bool installed_ = false;
};
