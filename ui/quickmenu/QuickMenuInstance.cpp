/*
 * Finds an open quick menu and asks it to close. With an X display, FindWindow searches the window
 * tree for the menu's title, and CloseRunning sends the window a WM_DELETE_WINDOW client message;
 * without one, a "Close" message goes over the menu's pipe. Any X errors raised during the search
 * are swallowed, and after a request the caller waits briefly so the old menu can end.
 */
#include "ui/quickmenu/QuickMenuInstance.h"
#include "platform/X11Desktop.h"

#include "foundation/Logger.h"
#include "messaging/EventHelper.h"
#include "messaging/MsgApp.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "platform/StringConv.h"
#include "ui/quickmenu/DlgQuickMenu.h"

#include <QGuiApplication>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <thread>

namespace {

Display* QtDisplay()
{
    // Null when there is no application or Qt is not running on X11.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

std::string Title(Display* display, Window window)
{
    return platform::X11Desktop::WindowTitle(display, window);
}

// Top-level windows sit under the root, or one or two levels down inside a
// window manager's frames.
Window Find(Display* display, Window parent, const std::string& title, int depth)
{
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) {
        return 0;
    }
    Window found = 0;
    // Stops at the first match, checking each child's title before its subtree; depth 2 reaches
    // the root's children, grandchildren and great-grandchildren.
    for (unsigned i = 0; i < count && found == 0; ++i) {
        if (Title(display, children[i]) == title) {
            found = children[i];
        } else if (depth > 0) {
            found = Find(display, children[i], title, depth - 1);
        }
    }
    if (children != nullptr) {
        // The children list from XQueryTree belongs to the caller.
        XFree(children);
    }
    return found;
}

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

unsigned long QuickMenuInstance::FindWindow(const std::wstring& title)
{
    Display* display = QtDisplay();
    if (display == nullptr) {
        return 0;
    }
    // Windows may vanish while we look.
    auto previous = XSetErrorHandler(IgnoreErrors);
    const Window window = Find(display, DefaultRootWindow(display), platform::StringConv::WideToUtf8(title), 2);
    // Makes errors from the search arrive while IgnoreErrors is still installed, not after the
    // previous handler is back.
    XSync(display, False);
    XSetErrorHandler(previous);
    return window;
}

bool QuickMenuInstance::CloseRunning()
{
    Display* display = QtDisplay();
    bool asked = false;
    if (display != nullptr) {
        const Window window = FindWindow(DlgQuickMenu::kTitle);
        if (window != 0) {
            LogDebug(L"Quick Menu is running");
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
            event.xclient.format = 32;
            // Qt turns this protocol message into a close event, which the menu's close filter
            // answers by closing.
            event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, window, False, NoEventMask, &event);
            XFlush(display);
            asked = true;
        }
    } else {
        // No X server to look at: ask the running menu over its pipe.
        MsgApp message;
        message.action = L"Close";
        // A result of 0 counts as a delivered request.
        if (MsgSender::SendJson(PipeName::FromReceiver(EventHelper::kQuickMenuReceiver), message) == 0) {
            LogDebug(L"Quick Menu is running");
            asked = true;
        }
    }
    if (asked) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kWaitAfterCloseMs));
    }
    return asked;
}
