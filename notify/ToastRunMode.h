#pragma once

#include <string>

// The jobs of the toast run modes. They need no display: the application
// object is a QCoreApplication, made here after the mode was chosen.
class ToastRunMode {
public:
    // "-Toast ": hands the toast of the command line to the session's toast
    // owner, or shows it and waits for it to be clicked or closed (DlgToast).
    static int Toast(const char* program, const std::wstring& commandLine);
    // "-ClearToast": closes a group (or all), lingers one second.
    static int ClearToast(const char* program, const std::wstring& commandLine);
    // "-ToastActivated": registers, closes all our toasts and lingers one
    // second so the click that started us is served.
    static int ToastActivated(const char* program, const std::wstring& commandLine);
};
