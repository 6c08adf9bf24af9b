#include "ui/quickmenu/QuickMenuRunMode.h"

#include "ui/quickmenu/DlgQuickMenu.h"
#include "ui/quickmenu/QuickMenuInstance.h"
#include "ui/toolkit/WtsUtil.h"

#include <QApplication>

int QuickMenuRunMode::Background(const char* program, const std::wstring& /*commandLine*/)
{
    // Only the program name reaches Qt: our switches are not Qt's options.
    Wts::WtsUtil::PrepareApplication();
    int argc = 1;
    char* argv[] = {const_cast<char*>(program), nullptr};
    QApplication app(argc, argv);
    Wts::WtsUtil::Startup();
    QuickMenuInstance::CloseRunning();
    return DlgQuickMenu::Instance().DoModal();
}
