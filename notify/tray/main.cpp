// NorvaneSystemSupportTray: the system-support service's notification-area
// entry in the user's session (started with the session, see
// norvane-system-support-tray.desktop). A click opens the quick menu. It is
// also the session's toast owner: toast runs hand their toasts to it, so the
// clicks on them are served from here however late they come. It mirrors the
// session's touchpad switch for the service's touchpad module.
#include "foundation/Logger.h"
#include "foundation/DebugSwitch.h"
#include "notify/ToastOwner.h"
#include "notify/tray/TouchpadSwitchMirror.h"
#include "notify/tray/TrayEntry.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    if (DebugSwitch::Read().value_or(false)) {
        Logger::SetLevel(Logger::kLevelDebug);
        EnableFileLog();
    }
    ToastOwner toasts;
    toasts.Start();
    TrayEntry entry;
    entry.Start();
    TouchpadSwitchMirror touchpad;
    touchpad.Start();
    const int code = app.exec();
    touchpad.Stop();
    entry.Stop();
    toasts.Stop();
    return code;
}
