/*
 * Asks the X server named by DISPLAY for the active window and fills Info from its properties: the
 * owning process, title and class, plus the executable path through /proc. Each call opens and
 * closes its own display connection and installs an error handler that ignores X errors meanwhile,
 * so a window that vanishes mid-query leaves fields empty instead of ending the process. Without X
 * support compiled in, Get only clears Info and reports kNotSupported.
 */
#include "platform/ForegroundApp.h"

#include "platform/Environment.h"
#include "platform/SystemError.h"

#include <climits>
#include <unistd.h>

#if defined(NORVANE_HAVE_XRANDR)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#endif

namespace platform {

#if defined(NORVANE_HAVE_XRANDR)

namespace {

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

unsigned long WindowProperty(Display* dpy, Window w, const char* name, Atom type)
{
    // only_if_exists is True, so a property name the server has never interned yields None and 0
    // without creating an atom.
    Atom prop = XInternAtom(dpy, name, True);
    if (prop == None) {
        return 0;
    }
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    unsigned long value = 0;
    // Only a single 32-bit item is taken; Xlib hands format-32 data back as longs, hence the
    // unsigned long read.
    if (XGetWindowProperty(dpy, w, prop, 0, 1, False, type, &actual, &format, &count, &after, &data) == Success &&
        data != nullptr && count == 1 && format == 32) {
        value = *reinterpret_cast<unsigned long*>(data);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return value;
}

std::string Title(Display* dpy, Window w)
{
    std::string title;
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom prop = XInternAtom(dpy, "_NET_WM_NAME", True);
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (prop != None && XGetWindowProperty(dpy, w, prop, 0, 1024, False, utf8, &actual, &format, &count, &after,
                                           &data) == Success && data != nullptr && format == 8) {
        title.assign(reinterpret_cast<char*>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    // WM_NAME through XFetchName is used when _NET_WM_NAME is absent or empty.
    if (title.empty()) {
        char* name = nullptr;
        if (XFetchName(dpy, w, &name) != 0 && name != nullptr) {
            title = name;
            XFree(name);
        }
    }
    return title;
}

pid_t Pid(Display* dpy, Window w) { return static_cast<pid_t>(WindowProperty(dpy, w, "_NET_WM_PID", XA_CARDINAL)); }

}  // namespace

uint32_t ForegroundApp::Get(Info& info)
{
    info = Info();
    auto name = Environment::Get("DISPLAY");
    if (!name || name->empty()) {
        return SystemError::kNotSupported;
    }
    Display* dpy = XOpenDisplay(name->c_str());
    if (dpy == nullptr) {
        return SystemError::kNotSupported;
    }
    XErrorHandler previous = XSetErrorHandler(IgnoreXError);
    // This is 0 when no window is active or the property is missing, which leaves rc at kNotFound.
    const Window active = WindowProperty(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    uint32_t rc = SystemError::kNotFound;
    if (active != 0) {
        info.window = active;
        info.pid = Pid(dpy, active);
        // A hosting frame: the first child window of another process is the application.
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(dpy, active, &root, &parent, &children, &count) != 0 && children != nullptr) {
            for (unsigned int i = 0; i < count; ++i) {
                const pid_t child = Pid(dpy, children[i]);
                // A child without _NET_WM_PID reads 0 and is skipped.
                if (child != 0 && child != info.pid) {
                    info.pid = child;
                    break;
                }
            }
            XFree(children);
        }
        info.title = Title(dpy, active);
        XClassHint hint {};
        if (XGetClassHint(dpy, active, &hint) != 0) {
            if (hint.res_class != nullptr) {
                info.windowClass = hint.res_class;
                XFree(hint.res_class);
            }
            if (hint.res_name != nullptr) {
                XFree(hint.res_name);
            }
        }
        if (info.pid > 0) {
            char path[PATH_MAX] = {};
            const std::string link = "/proc/" + std::to_string(info.pid) + "/exe";
            // readlink does not terminate its result, so the length n is used and one byte of room
            // is kept.
            const ssize_t n = readlink(link.c_str(), path, sizeof(path) - 1);
            if (n > 0) {
                info.imagePath.assign(path, static_cast<size_t>(n));
            }
        }
        rc = SystemError::kSuccess;
    }
    // XSync flushes outstanding requests so their errors reach IgnoreXError before the previous
    // handler is restored.
    XSync(dpy, False);
    XSetErrorHandler(previous);
    XCloseDisplay(dpy);
    return rc;
}

#else

uint32_t ForegroundApp::Get(Info& info)
{
    info = Info();
    return SystemError::kNotSupported;
}

#endif

}  // namespace platform
