/*
 * Drives and inspects an X server for tests through one Xlib connection, opened in the constructor
 * and closed in the destructor, with a process-wide handler that swallows X errors. Windows walks
 * the root window's direct children and keeps the viewable ones whose title or WM_CLASS instance
 * equals the name, filling in id, root-relative geometry and pid. WaitForWindows polls Windows.
 * Pointer and button events go through XTest, each followed by XSync so the server has handled it
 * before the next call. ChangeResolution adds a RandR mode and puts it on the first CRTC, and Grab
 * copies root-window pixels into a QImage.
 */
#include "tests/notify/X11TestClient.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <thread>

namespace testsupport {

namespace {

// Windows come and go while we look: their errors are expected, not fatal.
int IgnoreErrors(::Display*, XErrorEvent*) { return 0; }

// Returns the property's bytes, or an empty string when it is missing, unreadable or not 8-bit
// data; a null type accepts any property type.
std::string TextProperty(::Display* display, ::Window window, const char* name, const char* type)
{
    Atom property = XInternAtom(display, name, False);
    Atom wanted = type ? XInternAtom(display, type, False) : AnyPropertyType;
    Atom actual = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string text;
    // The length 4096 counts 32-bit units, so at most 16384 bytes are read.
    if (XGetWindowProperty(display, window, property, 0, 4096, False, wanted, &actual, &format, &items, &after, &data) ==
            Success &&
        data != nullptr) {
        if (format == 8) {
            text.assign(reinterpret_cast<const char*>(data), items);
        }
        XFree(data);
    }
    return text;
}

// Reads one 32-bit CARDINAL and returns 0 when it is absent or shaped otherwise.
long CardinalProperty(::Display* display, ::Window window, const char* name)
{
    Atom actual = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long value = 0;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, XA_CARDINAL, &actual,
                           &format, &items, &after, &data) == Success &&
        data != nullptr) {
        if (format == 32 && items == 1) {
            // Xlib hands format-32 data back as an array of C long, whatever the long's size, so
            // it is read as long.
            value = *reinterpret_cast<long*>(data);
        }
        XFree(data);
    }
    return value;
}

}  // namespace

X11TestClient::X11TestClient(const std::string& display)
{
    // The handler covers every Xlib connection in the process and is set before opening; it
    // returns 0 instead of exiting on X errors.
    XSetErrorHandler(IgnoreErrors);
    // A null display_ means the connection failed; IsOpen reports it.
    display_ = XOpenDisplay(display.c_str());
}

X11TestClient::~X11TestClient()
{
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
}

std::vector<X11TestClient::Window> X11TestClient::Windows(const std::string& name, bool byInstance)
{
    std::vector<Window> found;
    if (display_ == nullptr) {
        return found;
    }
    // The sync makes windows mapped by requests already sent show up in the query below.
    XSync(display_, False);
    const ::Window root = DefaultRootWindow(display_);
    ::Window rootReturn = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, root, &rootReturn, &parent, &children, &count)) {
        return found;
    }
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display_, children[i], &attributes) || attributes.map_state != IsViewable) {
            continue;
        }
        Window window;
        window.id = children[i];
        window.title = TextProperty(display_, children[i], "_NET_WM_NAME", "UTF8_STRING");
        if (window.title.empty()) {
            // Falls back to the legacy name, of any type, when there is no UTF-8 name.
            window.title = TextProperty(display_, children[i], "WM_NAME", nullptr);
        }
        const std::string wmClass = TextProperty(display_, children[i], "WM_CLASS", "STRING");
        // WM_CLASS holds the instance and then the class, each NUL-terminated; cutting at the
        // first NUL keeps the instance. Without a NUL, find gives npos and the whole string is
        // kept.
        window.instance = wmClass.substr(0, wmClass.find('\0'));
        window.pid = CardinalProperty(display_, children[i], "_NET_WM_PID");
        if ((byInstance ? window.instance : window.title) != name) {
            continue;
        }
        int x = 0;
        int y = 0;
        ::Window child = 0;
        // Translates the window's own origin (0,0) into root coordinates; the size comes from the
        // attributes and leaves out the border.
        XTranslateCoordinates(display_, children[i], root, 0, 0, &x, &y, &child);
        window.frame = QRect(x, y, attributes.width, attributes.height);
        found.push_back(window);
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// Polls every 10 ms and returns as soon as exactly count windows match, or whatever the last poll
// found once the deadline passes, so callers must check the size. A zero timeout means a single
// poll.
std::vector<X11TestClient::Window> X11TestClient::WaitForWindows(const std::string& name, size_t count,
                                                                 std::chrono::milliseconds timeout, bool byInstance)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::vector<Window> windows = Windows(name, byInstance);
        if (windows.size() == count || std::chrono::steady_clock::now() >= deadline) {
            return windows;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void X11TestClient::MoveTo(int x, int y)
{
    // Coordinates are absolute on the default screen; CurrentTime sends the event without delay.
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XSync(display_, False);
}

void X11TestClient::Press(int button)
{
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), True, CurrentTime);
    XSync(display_, False);
}

void X11TestClient::Release(int button)
{
    XTestFakeButtonEvent(display_, static_cast<unsigned>(button), False, CurrentTime);
    XSync(display_, False);
}

void X11TestClient::Click(int x, int y, int button)
{
    // Moves first so that the press lands at (x, y).
    MoveTo(x, y);
    Press(button);
    Release(button);
}

// Creates a mode named like "1024x768" with no blanking, so the refresh rate is dotClock / (hTotal
// * vTotal) = 60 Hz. For 1024x768 the dot clock is 60 * 786432 = 47185920. The mode is set on the
// first CRTC at (0,0) with only the first output, and the result reflects only XRRSetCrtcConfig's
// status.
bool X11TestClient::ChangeResolution(int width, int height)
{
    if (display_ == nullptr) {
        return false;
    }
    const ::Window root = DefaultRootWindow(display_);
    XRRScreenResources* resources = XRRGetScreenResources(display_, root);
    if (resources == nullptr) {
        return false;
    }
    bool done = false;
    if (resources->ncrtc > 0 && resources->noutput > 0) {
        std::string name = std::to_string(width) + "x" + std::to_string(height);
        XRRModeInfo mode{};
        mode.width = static_cast<unsigned>(width);
        mode.height = static_cast<unsigned>(height);
        mode.hTotal = mode.width;
        mode.vTotal = mode.height;
        // Computed in unsigned long, so the product of width and height is not done in int.
        mode.dotClock = 60ul * mode.width * mode.height;
        mode.name = name.data();
        mode.nameLength = static_cast<unsigned>(name.size());
        const RRMode added = XRRCreateMode(display_, root, &mode);
        XRRAddOutputMode(display_, resources->outputs[0], added);
        done = XRRSetCrtcConfig(display_, resources, resources->crtcs[0], CurrentTime, 0, 0, added, RR_Rotate_0,
                                resources->outputs, 1) == Success;
    }
    XRRFreeScreenResources(resources);
    XSync(display_, False);
    return done;
}

QImage X11TestClient::Grab(const QRect& rect)
{
    // An empty rect returns a null image without asking the server.
    if (display_ == nullptr || rect.isEmpty()) {
        return QImage();
    }
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), rect.x(), rect.y(),
                              static_cast<unsigned>(rect.width()), static_cast<unsigned>(rect.height()), AllPlanes,
                              ZPixmap);
    // With the error handler above, a request that fails, such as a rect reaching past the screen,
    // shows up here as a null image.
    if (image == nullptr) {
        return QImage();
    }
    QImage out(rect.size(), QImage::Format_RGB32);
    for (int y = 0; y < rect.height(); ++y) {
        for (int x = 0; x < rect.width(); ++x) {
            // The raw pixel is taken as 0xRRGGBB, which holds for a 24-bit visual with red in the
            // high byte; the top byte is set so the pixel is opaque.
            out.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)) | 0xFF000000u);
        }
    }
    XDestroyImage(image);
    return out;
}

}  // namespace testsupport
