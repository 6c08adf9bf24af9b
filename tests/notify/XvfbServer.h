#pragma once

#include "tests/support/ChildProcess.h"

#include <string>

namespace testsupport {

// A private X server for one test (Xvfb on a display number it picks itself),
// exported as DISPLAY, with Qt told to use it (QT_QPA_PLATFORM=xcb) in this
// process and its children. The server ends with the object.
class XvfbServer {
public:
    XvfbServer(const std::string& workDir, int width = 1280, int height = 800);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool IsRunning() const { return !display_.empty(); }
    const std::string& Display() const { return display_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    ChildProcess server_;
    std::string display_;
    int width_;
    int height_;
};

}  // namespace testsupport
