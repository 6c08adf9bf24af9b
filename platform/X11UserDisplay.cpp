/*
 * Opens an Xlib connection to a display with the MIT-MAGIC-COOKIE-1 stored for that display's
 * number in an authority file. DisplayNumber reduces the display name to the number that authority
 * entries are keyed by. CookieFor picks the matching cookie out of the file, and Open installs it
 * as Xlib's authorization only for the one XOpenDisplay call.
 */
#include "platform/X11UserDisplay.h"

#if defined(NORVANE_HAVE_COLOR_X11) || defined(NORVANE_HAVE_XSS)
#include <X11/Xauth.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The display number of ":1", ":1.0", "host:1".
std::string DisplayNumber(const std::string& display)
{
    const size_t colon = display.rfind(':');
    if (colon == std::string::npos) {
        return {};
    }
    std::string number = display.substr(colon + 1);
    // Drops the screen suffix, so ":1.0" becomes "1". Without a dot, find returns npos and the
    // whole rest is kept.
    return number.substr(0, number.find('.'));
}

// The MIT-MAGIC-COOKIE-1 for the display's number in the authority file; empty when it has none.
std::vector<char> CookieFor(const std::string& authorityFile, const std::string& number)
{
    std::vector<char> cookie;
    FILE* file = std::fopen(authorityFile.c_str(), "rbe");
    if (file == nullptr) {
        return cookie;
    }
    // Every entry is read and disposed, even after a match. Only the first matching entry is kept,
    // because the cookie is assigned only while it is still empty.
    while (Xauth* entry = XauReadAuth(file)) {
        const std::string entryNumber(entry->number, entry->number_length);
        const std::string name(entry->name, entry->name_length);
        if (cookie.empty() && entryNumber == number && name == "MIT-MAGIC-COOKIE-1") {
            cookie.assign(entry->data, entry->data + entry->data_length);
        }
        XauDisposeAuth(entry);
    }
    std::fclose(file);
    return cookie;
}

}  // namespace

_XDisplay* platform::X11UserDisplay::Open(const std::string& display, const std::string& authorityFile)
{
    // Static, so every caller shares one lock. XSetAuthorization changes process-wide state, so
    // the set, open and reset must not interleave with another Open.
    static std::mutex authorization;
    std::lock_guard<std::mutex> lock(authorization);
    std::vector<char> cookie =
        authorityFile.empty() ? std::vector<char>() : CookieFor(authorityFile, DisplayNumber(display));
    if (!cookie.empty()) {
        char scheme[] = "MIT-MAGIC-COOKIE-1";
        XSetAuthorization(scheme, static_cast<int>(std::strlen(scheme)), cookie.data(), static_cast<int>(cookie.size()));
    }
    Display* dpy = XOpenDisplay(display.c_str());
    if (!cookie.empty()) {
        // Clears the installed cookie so later opens fall back to Xlib's usual authority.
        XSetAuthorization(nullptr, 0, nullptr, 0);
    }
    return dpy;
}

#else

_XDisplay* platform::X11UserDisplay::Open(const std::string&, const std::string&) { return nullptr; }

#endif
