// norvane_xshot: writes what an X display shows to a PNG file.
//   norvane_xshot --out FILE [--display :N] [--window TITLE] [--timeout-ms N]
// With --window it first waits until a top-level window of that title is
// viewable and its picture has settled (two grabs 200 ms apart are equal and
// not blank), then writes the screen. Exit codes: 0 written, 1 timed out or
// failed, 2 usage.
#include <QImage>
#include "platform/X11Desktop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Installed as the X error handler, so an error such as a window vanishing between queries does
// not end the process under Xlib's default handler; the callers check return values instead.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

std::string Title(Display* display, Window window)
{
    return platform::X11Desktop::WindowTitle(display, window);
}

// A viewable window of the title among the root's children and grandchildren (frames of a window manager).
bool FindWindow(Display* display, const std::string& title)
{
    Window root = DefaultRootWindow(display);
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // XQueryTree returns 0 on failure, and no list is allocated in that case.
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) == 0) {
        return false;
    }
    bool found = false;
    // Only viewable children of the root are considered. A child's own title is checked first,
    // then the titles of its children one level down, which covers a window manager's frame.
    // Grandchildren are matched by title alone, without the viewable check. The loop stops at the
    // first match, and both child lists are released with XFree.
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) {
            continue;
        }
        if (Title(display, children[i]) == title) {
            found = true;
            break;
        }
        Window* inner = nullptr;
        unsigned innerCount = 0;
        if (XQueryTree(display, children[i], &rootReturn, &parent, &inner, &innerCount) != 0) {
            for (unsigned j = 0; j < innerCount && !found; ++j) {
                found = Title(display, inner[j]) == title;
            }
            if (inner != nullptr) {
                XFree(inner);
            }
        }
    }
    if (children != nullptr) {
        XFree(children);
    }
    return found;
}

// Reads the whole root window of the default screen as one ZPixmap and copies it pixel by pixel
// into RGB32, forcing the alpha byte to 0xFF. It returns a null QImage when XGetImage fails.
QImage Grab(Display* display)
{
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return QImage();
    }
    QImage out(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            line[x] = static_cast<QRgb>(XGetPixel(image, x, y)) | 0xFF000000u;
        }
    }
    XDestroyImage(image);
    return out;
}

// Compares every seventh pixel in each direction with the top-left pixel. A 1920x1080 screen is
// sampled at 275x155 points, and if all of them match, the picture counts as blank.
bool IsBlank(const QImage& image)
{
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); y += 7) {
        for (int x = 0; x < image.width(); x += 7) {
            if (image.pixel(x, y) != first) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string out;
    std::string displayName;
    std::string title;
    int timeoutMs = 20000;
    // Every option except help takes a value, so an option at the end of the line is rejected
    // before its name is checked. --timeout-ms goes through atoi, so text that is not a number
    // gives 0.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::printf("usage: norvane_xshot --out FILE [--display :N] [--window TITLE] [--timeout-ms N]\n"
                        "Writes what the X display shows to FILE (PNG). With --window it first waits until a\n"
                        "top-level window of that title is shown and its picture has settled.\n"
                        "Exit codes: 0 written, 1 timed out or failed, 2 usage.\n");
            return 0;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "norvane_xshot: %s needs a value\n", arg.c_str());
            return 2;
        }
        if (arg == "--out") {
            out = argv[++i];
        } else if (arg == "--display") {
            displayName = argv[++i];
        } else if (arg == "--window") {
            title = argv[++i];
        } else if (arg == "--timeout-ms") {
            timeoutMs = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: norvane_xshot --out FILE [--display :N] [--window TITLE] [--timeout-ms N]\n");
            return 2;
        }
    }
    if (out.empty()) {
        std::fprintf(stderr, "usage: norvane_xshot --out FILE [--display :N] [--window TITLE] [--timeout-ms N]\n");
        return 2;
    }
    // Installed before the display is opened, so every later Xlib request is covered by it.
    XSetErrorHandler(IgnoreErrors);
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (display == nullptr) {
        std::fprintf(stderr, "norvane_xshot: cannot open the display\n");
        return 1;
    }
    // The deadline is checked only after each attempt, so at least one attempt is made even with a
    // timeout of 0.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    QImage picture;
    // Without --window the first grab is written at once. With --window a grab counts only when a
    // second grab 200 ms later is equal to it and not blank. Otherwise the loop retries every 50
    // ms until the deadline.
    for (;;) {
        if (title.empty() || FindWindow(display, title)) {
            picture = Grab(display);
            if (title.empty()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const QImage again = Grab(display);
            if (!again.isNull() && again == picture && !IsBlank(again)) {
                break;
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "norvane_xshot: no settled window \"%s\" within %d ms\n", title.c_str(), timeoutMs);
            XCloseDisplay(display);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    XCloseDisplay(display);
    // A failed grab leaves the picture null and is reported as a write failure with exit code 1.
    if (picture.isNull() || !picture.save(QString::fromStdString(out), "PNG")) {
        std::fprintf(stderr, "norvane_xshot: cannot write %s\n", out.c_str());
        return 1;
    }
    std::printf("%s\n", out.c_str());
    return 0;
}
