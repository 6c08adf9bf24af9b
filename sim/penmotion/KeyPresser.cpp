/*
 * Sends one synthetic key press with optional Control and Shift through XTEST, opening its own
 * display connection from DISPLAY on each call and closing it before returning. X errors are
 * ignored while it works, and the earlier handler is restored afterwards.
 */
#include "sim/penmotion/KeyPresser.h"

#include "platform/Environment.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// Returning 0 keeps Xlib's default handler, which exits the process, from running on protocol
// errors.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool KeyPresser::Press(const char* keyName, bool shift, bool control, std::string& error)
{
    auto name = platform::Environment::Get("DISPLAY");
    if (!name || name->empty()) {
        error = "no display";
        return false;
    }
    Display* dpy = XOpenDisplay(name->c_str());
    if (dpy == nullptr) {
        error = "cannot open display " + *name;
        return false;
    }
    XErrorHandler previous = XSetErrorHandler(IgnoreXError);
    bool done = false;
    int event = 0, base = 0, major = 0, minor = 0;
    const KeySym sym = XStringToKeysym(keyName);
    // An unknown key name gives NoSymbol, and a keysym without a key gives 0; both end in the "no
    // key" error.
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (!XTestQueryExtension(dpy, &event, &base, &major, &minor)) {
        error = "the display has no XTEST";
    } else if (code == 0) {
        error = std::string("no key for ") + keyName;
    } else {
        const KeyCode shiftCode = XKeysymToKeycode(dpy, XK_Shift_L);
        const KeyCode controlCode = XKeysymToKeycode(dpy, XK_Control_L);
        // Control goes down before Shift, and they come up in reverse order around the key's down
        // and up.
        if (control) {
            XTestFakeKeyEvent(dpy, controlCode, True, CurrentTime);
        }
        if (shift) {
            XTestFakeKeyEvent(dpy, shiftCode, True, CurrentTime);
        }
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        if (shift) {
            XTestFakeKeyEvent(dpy, shiftCode, False, CurrentTime);
        }
        if (control) {
            XTestFakeKeyEvent(dpy, controlCode, False, CurrentTime);
        }
        // XSync sends the events and waits, so they reach the server before the display closes.
        XSync(dpy, False);
        done = true;
    }
    XSetErrorHandler(previous);
    XCloseDisplay(dpy);
    return done;
}
