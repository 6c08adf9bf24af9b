#pragma once

#include <string>

// NorvaneSystemSupportUriLauncher: opens the system's own URIs. It knows one:
// "settings-service12:", which makes sure the settings companion service runs
// (it starts NorvaneSettingsCompanion beside itself when the companion does
// not answer, and waits until it does).
// Other URIs go to the program of the desktop entry that handles their scheme
// (platform::UriSchemeHandler), with the URI as its one argument.
class UriLauncher {
public:
    static constexpr int kExitOk = 0;
    static constexpr int kExitFailed = 1;
    static constexpr int kExitUsage = 2;

    // Opens uri; returns the exit code of the launcher.
    static int Open(const std::wstring& uri);

private:
    static bool CompanionAnswers();
};
