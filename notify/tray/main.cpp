// NorvaneSystemSupportTray: the system-support service's notification-area
// entry in the user's session (started with the session, see
// norvane-system-support-tray.desktop). A click opens the quick menu. It is
// also the session's toast owner: toast runs hand their toasts to it, so the
// clicks on them are served from here however late they come.
#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "notify/ToastOwner.h"
#include "notify/tray/TrayEntry.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    std::wstring debug;
    if (SettingsDataBase::Get(L"Global", L"Debug", debug) == 0 && !debug.empty() && debug != L"0") {
        Logger::SetLevel(Logger::kLevelDebug);
        EnableFileLog();
    }
    ToastOwner toasts;
    toasts.Start();
    TrayEntry entry;
    entry.Start();
    const int code = app.exec();
    entry.Stop();
    toasts.Stop();
    return code;
}
