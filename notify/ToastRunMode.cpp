/*
 * Turns each toast run mode into one call of RunDialog, which makes a QCoreApplication and runs
 * DlgToast modally with that mode's request. Only the activated mode clears all toasts first and
 * passes no request.
 */
#include "notify/ToastRunMode.h"

#include "foundation/Logger.h"
#include "notify/DlgToast.h"
#include "notify/ToastMsgHandler.h"

#include <QCoreApplication>

namespace {

// Only the program name reaches Qt: our switches are not Qt's options.
int RunDialog(const char* program, const std::wstring& toastRequest, const std::wstring& clearRequest,
              bool activated)
{
    // QCoreApplication takes argc by reference and keeps argv, so both live in this frame for as
    // long as app does.
    int argc = 1;
    char* argv[] = {const_cast<char*>(program), nullptr};
    QCoreApplication app(argc, argv);
    if (activated) {
        LogDebug(L"ToastMsgHandler::ClearToasts");
        ToastMsgHandler::ClearToasts();
        LogDebug(L"ToastActivated");
    }
    DlgToast dialog(toastRequest, clearRequest);
    return dialog.DoModal();
}

}  // namespace

int ToastRunMode::Toast(const char* program, const std::wstring& commandLine)
{
    return RunDialog(program, commandLine, std::wstring(), false);
}

int ToastRunMode::ClearToast(const char* program, const std::wstring& commandLine)
{
    return RunDialog(program, std::wstring(), commandLine, false);
}

int ToastRunMode::ToastActivated(const char* program, const std::wstring& /*commandLine*/)
{
    return RunDialog(program, std::wstring(), std::wstring(), true);
}
