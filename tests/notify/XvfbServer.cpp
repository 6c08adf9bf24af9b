/*
 * Starts a private Xvfb through ChildProcess with -displayfd 1, so the server picks a free display
 * and prints its number on stdout. The constructor polls that output for up to 20 s and, on the
 * first full line, records the display and exports DISPLAY and QT_QPA_PLATFORM. display_ stays
 * empty on any failure, which IsRunning reports. The destructor sends SIGTERM, escalates to
 * SIGKILL and unsets DISPLAY.
 */
#include "tests/notify/XvfbServer.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>

namespace testsupport {

XvfbServer::XvfbServer(const std::string& workDir, int width, int height) : width_(width), height_(height)
{
    if (mkdir("/tmp/.X11-unix", 01777) == 0) {
        // mkdir's mode is cut by the umask, so the sticky, world-writable mode is set again.
        chmod("/tmp/.X11-unix", 01777);  // as the X server makes it, whatever our umask
    }
    // -displayfd: the server takes the first free display and writes its number when ready.
    if (!server_.Start("/usr/bin/Xvfb",
                       {"-displayfd", "1", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                        "-nolisten", "tcp", "-noreset"},
                       {}, workDir)) {
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string out = server_.Stdout();
        const size_t eol = out.find('\n');
        if (eol != std::string::npos) {
            // A first line of "99" gives ":99".
            display_ = ":" + out.substr(0, eol);
            setenv("DISPLAY", display_.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "xcb", 1);
            return;
        }
        int code = 0;
        // A true result here ends the wait with display_ still empty.
        if (server_.WaitFor(0, code)) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

XvfbServer::~XvfbServer()
{
    server_.Kill(SIGTERM);
    int code = 0;
    // SIGKILL follows only when the five-second wait does not succeed.
    if (!server_.WaitFor(5000, code)) {
        server_.Kill(SIGKILL);
        server_.Wait();
    }
    // Only DISPLAY is removed; QT_QPA_PLATFORM stays set.
    unsetenv("DISPLAY");
}

}  // namespace testsupport
