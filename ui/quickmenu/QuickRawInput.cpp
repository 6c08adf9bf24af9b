#include "ui/quickmenu/QuickRawInput.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <X11/Xlib.h>
#include <X11/extensions/XI2proto.h>
#include <X11/extensions/XInput2.h>
#include <xcb/xcb.h>

QuickRawInput::~QuickRawInput()
{
    if (installed_ && QCoreApplication::instance() != nullptr) {
        QCoreApplication::instance()->removeNativeEventFilter(this);
    }
}

bool QuickRawInput::Register(PressHandler handler)
{
    auto* app = qGuiApp;
    auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (display == nullptr) {
        return false;
    }
    int event = 0;
    int error = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode_, &event, &error)) {
        return false;
    }
    // The toolkit's connection has announced its XInput version already; asking
    // for a lower one is an error, so ask for the highest we know and take what
    // the server has (raw events reach the root window whatever the grabs from 2.1 on).
    int major = 2;
    int minor = 4;
    if (XIQueryVersion(display, &major, &minor) != Success || major < 2) {
        return false;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask;
    mask.deviceid = XIAllMasterDevices;
    mask.mask_len = sizeof(bits);
    mask.mask = bits;
    if (XISelectEvents(display, DefaultRootWindow(display), &mask, 1) != Success) {
        return false;
    }
    XFlush(display);
    handler_ = std::move(handler);
    app->installNativeEventFilter(this);
    installed_ = true;
    return true;
}

bool QuickRawInput::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/)
{
    if (eventType != "xcb_generic_event_t" || opcode_ < 0) {
        return false;
    }
    auto* generic = static_cast<xcb_generic_event_t*>(message);
    if ((generic->response_type & 0x7F) != XCB_GE_GENERIC) {
        return false;
    }
    auto* ge = static_cast<xcb_ge_generic_event_t*>(message);
    if (ge->extension != opcode_ || ge->event_type != XI_RawButtonPress) {
        return false;
    }
    const auto* raw = static_cast<const xXIRawEvent*>(message);
    if (handler_) {
        handler_(static_cast<int>(raw->detail));
    }
    return true;  // ours alone: the toolkit has no use for raw events
}
