#pragma once

#include <string>

struct _XDisplay;

namespace platform {

// Opens an X display with the MIT-MAGIC-COOKIE-1 that a user's authority file
// holds for it (without one, Xlib's usual authority). Xlib's authorization
// choice is process-wide: every such open in the process is set, made and
// reset under one lock. nullptr when the display cannot be opened or the
// build has no X11 client libraries. The caller closes it (XCloseDisplay).
class X11UserDisplay {
public:
    static _XDisplay* Open(const std::string& display, const std::string& authorityFile);
};

}  // namespace platform
