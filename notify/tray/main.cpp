// NorvaneSystemSupportTray: the system-support service's notification-area
// entry in the user's session (started with the session, see
// norvane-system-support-tray.desktop). A click opens the quick menu.
#include "foundation/Logger.h"
#include "notify/tray/TrayEntry.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TrayEntry entry;
    entry.Start();
    return app.exec();
}
