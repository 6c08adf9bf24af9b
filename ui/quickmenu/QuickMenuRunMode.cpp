#include "ui/quickmenu/QuickMenuRunMode.h"

#include "ui/quickmenu/DlgQuickMenu.h"
#include "ui/quickmenu/QuickMenuInstance.h"
#include "ui/toolkit/WtsUtil.h"

#include "foundation/Logger.h"

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <cstdlib>

namespace {

// exit() while the menu is open: Qt calls exit(1) when the X server goes away
// under it. The process then ends with that status at once, after the log is
// written, so nothing the receivers and the refresh pass use is destroyed
// under them (a pass may wait a minute for a hung service).
std::atomic<bool> g_menuOpen{false};

void EndWhileOpen(int status, void*)
{
    if (g_menuOpen.load()) {
        Logger::Flush();
        std::_Exit(status);
    }
}

// Registered once the menu's event loop runs, after all it set up at start:
// exit handlers run in the reverse order of their registration.
void GuardExitWhileOpen()
{
    static const bool registered = [] {
        Logger::Flush();  // the log writer, when there is one, exists from here on
        return on_exit(EndWhileOpen, nullptr) == 0;
    }();
    g_menuOpen = registered;
}

}  // namespace

int QuickMenuRunMode::Background(const char* program, const std::wstring& /*commandLine*/)
{
    // Only the program name reaches Qt: our switches are not Qt's options.
    Wts::WtsUtil::PrepareApplication();
    int argc = 1;
    char* argv[] = {const_cast<char*>(program), nullptr};
    QApplication app(argc, argv);
    Wts::WtsUtil::Startup();
    QuickMenuInstance::CloseRunning();
    // The guard is armed by the running event loop, never after this scope.
    QObject scope;
    QTimer::singleShot(0, &scope, [] { GuardExitWhileOpen(); });
    const int code = DlgQuickMenu::Instance().DoModal();
    g_menuOpen = false;
    if (!DlgQuickMenu::Instance().RefreshEnded()) {
        // A refresh pass stopped on close may still wait for a hung service's
        // reply (up to a minute). The process ends now, without running the
        // destructors of what that pass uses (the service client, the logger).
        LogDebug(L"DlgQuickMenu - ends while a refresh waits for the service");
        Logger::Flush();
        std::_Exit(code);
    }
    return code;
}
