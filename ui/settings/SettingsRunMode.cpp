/*
 * Owns the process-wide Qt application and the window's run loop. InitToolkit creates the
 * application once, and only when a display is reachable. ShowWindow returns 3 without it, so
 * InitToolkit must come first. ShowWindow runs the dialog modally. SIGTERM and SIGINT become one
 * byte on a socket pair, which the event loop reads to end the dialog. ReleaseToolkit frees
 * drawing resources, and Shutdown destroys the application last.
 */
#include "ui/settings/SettingsRunMode.h"

#include "foundation/DisplayScale.h"
#include "foundation/ExitGuard.h"
#include "foundation/Logger.h"
#include "platform/Environment.h"
#include "ui/settings/DlgNorvaneSettings.h"
#include "ui/settings/ViewRegistry.h"
#include "ui/toolkit/WtsRenderContext.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <cstdlib>

#include <cmath>
#include <csignal>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::unique_ptr<QApplication> g_application;
// QApplication keeps references to argc and argv, so both live in globals that outlive it.
int g_argc = 1;
char* g_argv[2] = {nullptr, nullptr};

int g_signalPipe[2] = {-1, -1};

// Only writes one byte, which is allowed inside a signal handler; the dialog is ended later from
// the event loop.
void OnTerminate(int)
{
    const char byte = 1;
    ssize_t n = write(g_signalPipe[1], &byte, 1);
    (void)n;
}

bool HasDisplay()
{
    using platform::Environment;
    const auto platformName = Environment::Get("QT_QPA_PLATFORM");
    // "offscreen" returns true here; "xcb" or "wayland-egl" fall through to the display variables.
    // An empty variable counts as unset.
    if (platformName && !platformName->empty() && platformName->rfind("xcb", 0) != 0 &&
        platformName->rfind("wayland", 0) != 0) {
        return true;  // offscreen, vnc and the like need no desktop
    }
    const auto x11 = Environment::Get("DISPLAY");
    const auto wayland = Environment::Get("WAYLAND_DISPLAY");
    return (x11 && !x11->empty()) || (wayland && !wayland->empty());
}

}  // namespace

bool SettingsRunMode::InitToolkit(const char* program)
{
    if (g_application) {
        return true;
    }
    if (!HasDisplay()) {
        LogError(L"NorvaneSettings needs a desktop: neither DISPLAY nor WAYLAND_DISPLAY is set");
        return false;
    }
    Wts::WtsUtil::PrepareApplication();
    // Only the program name reaches Qt: our switches are not Qt's options.
    static std::string name = program != nullptr ? program : "NorvaneSettings";
    g_argv[0] = name.data();
    g_application = std::make_unique<QApplication>(g_argc, g_argv);
    QCoreApplication::setApplicationName(QStringLiteral("NorvaneSettings"));
    Wts::WtsUtil::Startup();
    return true;
}

std::optional<int> SettingsRunMode::ScreenDpi()
{
    if (QGuiApplication::instance() == nullptr) {
        return std::nullopt;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return std::nullopt;
    }
    // Rounds to the nearest integer: 96.4 gives 96.
    return static_cast<int>(std::lround(screen->logicalDotsPerInchX()));
}

void SettingsRunMode::InitFonts() { Wts::WtsUtil::SetupFonts(DisplayScale::Get()); }

std::vector<std::pair<int, int>> SettingsRunMode::ViewPages() { return ViewRegistry::Instance().Pages(); }

int SettingsRunMode::ShowWindow(int startCategory, const std::wstring& commandLine)
{
    if (QApplication::instance() == nullptr) {
        return 3;
    }
    DlgNorvaneSettings dialog(ViewRegistry::Instance());
    dialog.SetStartCategory(startCategory);
    dialog.SetCommandLine(commandLine);
    // SIGTERM and SIGINT (a session that ends, Ctrl+C) close the window as its close button does.
    std::unique_ptr<QSocketNotifier> terminate;
    // The socket pair is made once and reused by later calls. If creating it fails, both ends are
    // reset to -1 and the window runs without signal handling.
    if (g_signalPipe[0] < 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0) {
        g_signalPipe[0] = g_signalPipe[1] = -1;
    }
    if (g_signalPipe[0] >= 0) {
        // Declared after dialog, so the notifier and the lambda that refers to the dialog are
        // destroyed first.
        terminate = std::make_unique<QSocketNotifier>(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(terminate.get(), &QSocketNotifier::activated, [&dialog] {
            char byte = 0;
            ssize_t n = read(g_signalPipe[0], &byte, 1);
            (void)n;
            LogInfo(L"NorvaneSettings - asked to end");
            dialog.EndDialog();
        });
        struct sigaction action {};
        action.sa_handler = OnTerminate;
        sigemptyset(&action.sa_mask);
        // SA_RESTART lets system calls interrupted by the signal resume instead of failing.
        action.sa_flags = SA_RESTART;
        sigaction(SIGTERM, &action, nullptr);
        sigaction(SIGINT, &action, nullptr);
    }
    // The guard is armed by the running event loop, never after this scope.
    QObject scope;
    // A zero timeout fires only once DoModal's loop is running. Tying it to scope drops the call
    // if the loop never gets to run it.
    QTimer::singleShot(0, &scope, [] { ExitGuard::Arm(); });
    const int rc = dialog.DoModal();
    ExitGuard::Disarm();
    // Restores default handling once the window is gone; the socket pair stays open for the next
    // call.
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    return rc;
}

void SettingsRunMode::ReleaseToolkit()
{
    // Images go before the image library is unloaded.
    Wts::WtsRenderContext::Instance().ReleaseImages();
    Wts::UnloadImageLibrary();
}

void SettingsRunMode::Shutdown() { g_application.reset(); }
