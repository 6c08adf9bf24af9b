#pragma once

#include <QImage>
#include <QRect>

#include <chrono>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace testsupport {

// Looks at and drives a test's X server the way a user would: lists the
// viewable top-level windows, moves the pointer and clicks through the XTest
// extension (real device input, raw events included), and grabs pixels.
class X11TestClient {
public:
    struct Window {
        unsigned long id = 0;
        QRect frame;           // root coordinates
        std::string title;     // _NET_WM_NAME, else WM_NAME
        std::string instance;  // WM_CLASS instance name
        long pid = 0;          // _NET_WM_PID
    };

    explicit X11TestClient(const std::string& display);
    ~X11TestClient();
    X11TestClient(const X11TestClient&) = delete;
    X11TestClient& operator=(const X11TestClient&) = delete;

    bool IsOpen() const { return display_ != nullptr; }

    // Viewable top-level windows whose title (or, with byInstance, WM_CLASS instance) is name.
    std::vector<Window> Windows(const std::string& name, bool byInstance = false);
    // Waits until exactly count such windows are viewable; returns them.
    std::vector<Window> WaitForWindows(const std::string& name, size_t count, std::chrono::milliseconds timeout,
                                       bool byInstance = false);

    void MoveTo(int x, int y);
    void Press(int button = 1);
    void Release(int button = 1);
    void Click(int x, int y, int button = 1);

    // Shows the first output at another resolution (a display configuration
    // change); true when the server did it.
    bool ChangeResolution(int width, int height);

    // The screen's pixels in rect (root coordinates).
    QImage Grab(const QRect& rect);

private:
    Display* display_ = nullptr;
};

}  // namespace testsupport
