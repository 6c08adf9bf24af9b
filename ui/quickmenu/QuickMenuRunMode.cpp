#include "ui/quickmenu/QuickMenuRunMode.h"

#include "ui/quickmenu/DlgQuickMenu.h"
#include "ui/quickmenu/QuickMenuInstance.h"
#include "ui/toolkit/WtsUtil.h"

#include "foundation/ExitGuard.h"
#include "foundation/Logger.h"

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <cstdlib>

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
    QTimer::singleShot(0, &scope, [] { ExitGuard::Arm(); });
    const int code = DlgQuickMenu::Instance().DoModal();
    ExitGuard::Disarm();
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
