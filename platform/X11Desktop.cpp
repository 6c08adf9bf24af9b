/*
 * Queries and steers an X11 desktop with Xlib and RandR: it lists monitors with their work areas,
 * reads and sets the active window, and reads a window's title. Each public call except
 * WindowTitle opens its own display connection through Connection, which takes the display from
 * DISPLAY, swaps in an error handler that ignores protocol errors, and restores the old one on
 * close. WindowTitle works on a display the caller already holds. When the code is built without
 * RandR, every call reports kNotSupported or an empty result.
 */
#include "platform/X11Desktop.h"

#include "platform/Environment.h"
#include "platform/SystemError.h"

#if defined(NORVANE_HAVE_XRANDR)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <algorithm>
#include <cstring>
#endif

namespace platform {

#if defined(NORVANE_HAVE_XRANDR)

namespace {

// Xlib's default handler ends the process on any protocol error (a window
// that went away); our requests are answered by their results instead.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// One connection per call, closed on every path.
class Connection {
public:
    // When DISPLAY is unset or empty, display_ stays null and every caller returns kNotSupported.
    // The handler is only swapped on a real connection, so the destructor restores only what was
    // replaced.
    Connection()
    {
        auto name = Environment::Get("DISPLAY");
        if (name && !name->empty()) {
            display_ = XOpenDisplay(name->c_str());
        }
        if (display_ != nullptr) {
            previous_ = XSetErrorHandler(IgnoreXError);
        }
    }
    ~Connection()
    {
        if (display_ != nullptr) {
            // Syncing first makes errors from requests still in flight arrive while IgnoreXError
            // is installed; restoring the handler first would let them reach the process-ending
            // default.
            XSync(display_, False);
            XSetErrorHandler(previous_);
            XCloseDisplay(display_);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Display* Get() const { return display_; }

private:
    Display* display_ = nullptr;
    XErrorHandler previous_ = nullptr;
};

// _NET_WORKAREA of the current desktop: the screen minus panels; nothing without a window manager.
bool ReadWorkArea(Display* dpy, ScreenRect& area)
{
    // With only_if_exists set, a server where no one has created the atom answers None and nothing
    // is created.
    Atom prop = XInternAtom(dpy, "_NET_WORKAREA", True);
    if (prop == None) {
        return false;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Reads the first four values: x, y, width and height. Xlib hands 32-bit items back as longs,
    // hence the cast below, and they become right and bottom: 0, 30, 1920, 1050 gives {0, 30,
    // 1920, 1080}.
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), prop, 0, 4, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) != Success ||
        data == nullptr) {
        return false;
    }
    bool ok = false;
    if (format == 32 && count >= 4) {
        const long* v = reinterpret_cast<const long*>(data);
        area = ScreenRect{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[0] + v[2]),
                          static_cast<int>(v[1] + v[3])};
        ok = true;
    }
    XFree(data);
    return ok;
}

ScreenRect Intersect(const ScreenRect& a, const ScreenRect& b)
{
    ScreenRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
    // An empty overlap falls back to a, so a monitor outside the work area keeps its full
    // rectangle as its work area.
    return r.IsEmpty() ? a : r;
}

// Created if missing; the property lookups then just find nothing.
Atom ActiveWindowAtom(Display* dpy) { return XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False); }

}  // namespace

bool X11Desktop::Available()
{
    Connection c;
    return c.Get() != nullptr;
}

uint32_t X11Desktop::Monitors(std::vector<MonitorInfo>& out)
{
    out.clear();
    Connection c;
    Display* dpy = c.Get();
    if (dpy == nullptr) {
        return SystemError::kNotSupported;
    }
    ScreenRect workArea;
    const bool haveWorkArea = ReadWorkArea(dpy, workArea);
    int count = 0;
    // Only active monitors are listed. Each monitor's name atom serves as its handle and, through
    // XGetAtomName, as its device name.
    XRRMonitorInfo* monitors = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
    if (monitors != nullptr && count > 0) {
        for (int i = 0; i < count; ++i) {
            MonitorInfo m;
            m.handle = static_cast<uintptr_t>(monitors[i].name);
            m.monitor = ScreenRect{monitors[i].x, monitors[i].y, monitors[i].x + monitors[i].width,
                                   monitors[i].y + monitors[i].height};
            m.work = haveWorkArea ? Intersect(m.monitor, workArea) : m.monitor;
            m.flags = monitors[i].primary ? MonitorInfo::kPrimary : 0;
            char* name = XGetAtomName(dpy, monitors[i].name);
            if (name != nullptr) {
                m.deviceName = name;
                XFree(name);
            }
            out.push_back(std::move(m));
        }
    }
    if (monitors != nullptr) {
        XRRFreeMonitors(monitors);
    }
    if (out.empty()) {
        // A server without RandR monitors: the one screen.
        MonitorInfo m;
        m.handle = 1;
        m.monitor = ScreenRect{0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
        m.work = haveWorkArea ? Intersect(m.monitor, workArea) : m.monitor;
        m.flags = MonitorInfo::kPrimary;
        m.deviceName = "screen0";
        out.push_back(std::move(m));
    }
    // The desktop has a primary monitor even when no output is marked.
    if (std::none_of(out.begin(), out.end(), [](const MonitorInfo& m) { return m.IsPrimary(); })) {
        out.front().flags |= MonitorInfo::kPrimary;
    }
    return SystemError::kSuccess;
}

uint32_t X11Desktop::ActiveWindow(uintptr_t& window)
{
    window = 0;
    Connection c;
    Display* dpy = c.Get();
    if (dpy == nullptr) {
        return SystemError::kNotSupported;
    }
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // One window-typed item from the root window; any other format or count leaves window at 0.
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), ActiveWindowAtom(dpy), 0, 1, False, XA_WINDOW, &type, &format,
                           &count, &after, &data) == Success &&
        data != nullptr) {
        if (format == 32 && count == 1) {
            window = static_cast<uintptr_t>(*reinterpret_cast<const Window*>(data));
        }
        XFree(data);
    } else {
        // Without a window manager the focus window is the foreground window.
        Window focus = None;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        // None (0) and PointerRoot (1) are not real windows, so both give 0.
        window = focus > PointerRoot ? static_cast<uintptr_t>(focus) : 0;
    }
    return SystemError::kSuccess;
}

uint32_t X11Desktop::Activate(uintptr_t window)
{
    Connection c;
    Display* dpy = c.Get();
    if (dpy == nullptr) {
        return SystemError::kNotSupported;
    }
    const Window w = static_cast<Window>(window);
    XWindowAttributes attrs {};
    // With the ignoring handler, a window that no longer exists just makes XGetWindowAttributes
    // return 0.
    if (w == 0 || XGetWindowAttributes(dpy, w, &attrs) == 0) {
        return SystemError::kInvalidHandle;
    }
    // Source indication 2 (a pager): the window manager grants the request instead of flashing.
    XEvent ev {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = ActiveWindowAtom(dpy);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;
    ev.xclient.data.l[1] = CurrentTime;
    // The message goes to the root window with the substructure masks so that the window manager
    // receives it; raising and focusing directly cover a desktop without one.
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XRaiseWindow(dpy, w);
    // Only a viewable window can take input focus; for any other one the request would fail with
    // an error.
    if (attrs.map_state == IsViewable) {
        XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    }
    XSync(dpy, False);
    return SystemError::kSuccess;
}

std::string X11Desktop::WindowTitle(void* displayHandle, unsigned long window)
{
    auto* display = static_cast<Display*>(displayHandle);
    // _NET_WM_NAME is tried first and WM_NAME second. The first one that has non-empty 8-bit data
    // wins, reading up to 1024 32-bit units, that is 4096 bytes.
    for (const char* name : {"_NET_WM_NAME", "WM_NAME"}) {
        Atom actual = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, AnyPropertyType,
                               &actual, &format, &items, &after, &data) == Success &&
            data != nullptr) {
            // Data of any format other than 8 is taken as no title, and the next name is tried.
            std::string text(reinterpret_cast<const char*>(data), format == 8 ? items : 0);
            XFree(data);
            if (!text.empty()) {
                return text;
            }
        }
    }
    return std::string();
}

#else

// Without RandR support there is no display access at all, so this always answers false.
bool X11Desktop::Available() { return false; }

uint32_t X11Desktop::Monitors(std::vector<MonitorInfo>& out)
{
    out.clear();
    return SystemError::kNotSupported;
}

uint32_t X11Desktop::ActiveWindow(uintptr_t& window)
{
    window = 0;
    return SystemError::kNotSupported;
}

uint32_t X11Desktop::Activate(uintptr_t /*window*/) { return SystemError::kNotSupported; }

std::string X11Desktop::WindowTitle(void* /*display*/, unsigned long /*window*/) { return std::string(); }

#endif

}  // namespace platform
