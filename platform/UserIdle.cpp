/*
 * Measures how long the console user has been idle and picks a source by machine root. On a
 * non-system root, IdleMilliseconds reads the simulated last_input file. Otherwise it finds the
 * active session user and asks that user's X server through the screen-saver extension when the
 * session has a display, or asks logind over the system bus when it does not. Times are compared
 * on CLOCK_MONOTONIC in milliseconds, so the stored last input and logind's hint can be subtracted
 * from MonotonicMilliseconds directly. The idle queries record their result code with
 * SystemError::SetLast before returning.
 */
#include "platform/UserIdle.h"
#include "platform/X11UserDisplay.h"

#include "platform/AtomicFile.h"
#include "platform/DBusCall.h"
#include "platform/DBusClient.h"
#include "platform/MachinePaths.h"
#include "platform/SessionUser.h"
#include "platform/SystemError.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <mutex>
#include <vector>

#if defined(NORVANE_HAVE_XSS)
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <cstring>
#include <unistd.h>
#endif

namespace platform {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
// Time budget given to the DBusCall used for the logind queries.
constexpr std::chrono::milliseconds kBusBudget {2000};

#if defined(NORVANE_HAVE_XSS)

// Installed as the Xlib error handler during the query, so an X protocol error is dropped instead
// of reaching Xlib's default handler, which ends the process.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

#endif

}  // namespace

uint64_t UserIdle::MonotonicMilliseconds()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // tv_sec 12 and tv_nsec 345678901 give 12345; the nanoseconds are truncated, not rounded.
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

std::string UserIdle::SimulatedInputPath() { return MachinePaths::RuntimeDir() + "/desktop/last_input"; }

uint32_t UserIdle::RecordSimulatedInput(uint64_t idleMs)
{
    const uint64_t now = MonotonicMilliseconds();
    // The last input is stored as an absolute monotonic time: now 50000 and idleMs 2000 store
    // 48000, and an idleMs reaching back past boot clamps to 0.
    const uint64_t last = idleMs < now ? now - idleMs : 0;
    const std::string path = SimulatedInputPath();
    // The parent directory, the part of path before its last '/', is created first so the replace
    // has a place to write.
    if (const int err = MachinePaths::EnsureDirectory(path.substr(0, path.rfind('/')), 0755); err != 0) {
        return SystemError::SetLastFromErrno(err);
    }
    const std::string text = std::to_string(last) + "\n";
    return AtomicFile::Replace(path, std::vector<uint8_t>(text.begin(), text.end()), 0644);
}

uint32_t UserIdle::X11IdleMilliseconds(const std::string& display, const std::string& authorityFile, uint64_t& idleMs)
{
#if defined(NORVANE_HAVE_XSS)
    Display* dpy = X11UserDisplay::Open(display, authorityFile);
    if (dpy == nullptr) {
        SystemError::SetLast(SystemError::kNotReady);
        return SystemError::kNotReady;
    }
    // The previous handler is saved and put back only after the XSync below has drained any
    // pending errors through IgnoreXError.
    const XErrorHandler previous = XSetErrorHandler(IgnoreXError);
    // Stays kNotSupported when the server lacks the extension, the info allocation fails or the
    // query returns 0.
    uint32_t result = SystemError::kNotSupported;
    int eventBase = 0;
    int errorBase = 0;
    if (XScreenSaverQueryExtension(dpy, &eventBase, &errorBase)) {
        XScreenSaverInfo* info = XScreenSaverAllocInfo();
        if (info != nullptr) {
            if (XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info) != 0) {
                // The extension reports idle time in milliseconds, so the value is copied without
                // conversion.
                idleMs = info->idle;
                result = SystemError::kSuccess;
            }
            XFree(info);
        }
    }
    // Makes the server answer every outstanding request while IgnoreXError is still installed.
    XSync(dpy, False);
    XSetErrorHandler(previous);
    XCloseDisplay(dpy);
    SystemError::SetLast(result);
    return result;
#else
    (void)display;
    (void)authorityFile;
    (void)idleMs;
    SystemError::SetLast(SystemError::kNotSupported);
    return SystemError::kNotSupported;
#endif
}

uint32_t UserIdle::LogindIdleMilliseconds(const std::string& sessionId, uint64_t& idleMs)
{
    DBusCall bus {kBusBudget};
    if (!bus.Connect(DBusClient::SystemBusAddress())) {
        SystemError::SetLast(SystemError::kNotReady);
        return SystemError::kNotReady;
    }
    DBusMessage reply = bus.Call(kLogind, kManagerPath, kManagerInterface, "GetSession",
                                 [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", sessionId.c_str()); });
    const char* path = nullptr;
    if (!reply || sd_bus_message_read(reply.get(), "o", &path) < 0 || path == nullptr) {
        // A missing or malformed GetSession reply counts as kTimeout only when the bus ran out of
        // its budget; otherwise it is kNotReady.
        const uint32_t code = bus.TimedOut() ? SystemError::kTimeout : SystemError::kNotReady;
        SystemError::SetLast(code);
        return code;
    }
    const std::string sessionPath = path;
    int hint = 0;
    DBusMessage idle = bus.GetProperty(kLogind, sessionPath, kSessionInterface, "IdleHint", "b");
    if (!idle || sd_bus_message_read(idle.get(), "b", &hint) < 0) {
        SystemError::SetLast(SystemError::kGenFailure);
        return SystemError::kGenFailure;
    }
    // An unset hint means the session is not idle, so the idle time is reported as 0.
    if (hint == 0) {
        idleMs = 0;
        SystemError::SetLast(SystemError::kSuccess);
        return SystemError::kSuccess;
    }
    uint64_t sinceUs = 0;
    DBusMessage since = bus.GetProperty(kLogind, sessionPath, kSessionInterface, "IdleSinceHintMonotonic", "t");
    if (!since || sd_bus_message_read(since.get(), "t", &sinceUs) < 0) {
        SystemError::SetLast(SystemError::kGenFailure);
        return SystemError::kGenFailure;
    }
    const uint64_t now = MonotonicMilliseconds();
    // The hint time is in microseconds on the same monotonic clock: sinceUs 840000000 becomes
    // 840000 ms, so with now at 900000 the idle time is 60000; a time later than now gives 0.
    const uint64_t sinceMs = sinceUs / 1000u;
    idleMs = now > sinceMs ? now - sinceMs : 0;
    SystemError::SetLast(SystemError::kSuccess);
    return SystemError::kSuccess;
}

uint32_t UserIdle::IdleMilliseconds(uint64_t& idleMs)
{
    if (!MachinePaths::IsSystemRoot()) {
        // A last_input that is missing, unreadable or not starting with a number means the
        // simulated desktop has recorded no input yet.
        std::ifstream in(SimulatedInputPath());
        unsigned long long last = 0;
        if (!(in >> last)) {
            SystemError::SetLast(SystemError::kNotReady);
            return SystemError::kNotReady;
        }
        const uint64_t now = MonotonicMilliseconds();
        idleMs = now > last ? now - last : 0;
        SystemError::SetLast(SystemError::kSuccess);
        return SystemError::kSuccess;
    }
    const auto user = SessionUser::FindActive();
    if (!user) {
        SystemError::SetLast(SystemError::kNotReady);
        return SystemError::kNotReady;
    }
    if (!user->display.empty()) {
        // A user without a home passes an empty authority file to the display open.
        return X11IdleMilliseconds(user->display, user->home.empty() ? std::string() : user->home + "/.Xauthority",
                                   idleMs);
    }
    // Without an X display, the session is looked up in logind by its id.
    return LogindIdleMilliseconds(user->sessionId, idleMs);
}

}  // namespace platform
