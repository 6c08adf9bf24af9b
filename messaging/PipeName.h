#pragma once

#include <string>
#include <string_view>
#include <vector>

// Pipe names and where their sockets live. A pipe name is the fixed prefix
// followed by a receiver name; its socket is a file of that name in the
// machine-wide runtime directory, or, for the receivers of the settings window
// and the quick menu, in the runtime directory of the user who runs them.
class PipeName {
public:
    static constexpr const wchar_t* kPrefix = L"{BE50E34E-8040-46CF-BE8A-38E81400B8B6}_";

    static std::wstring FromReceiver(std::wstring_view receiver);
    // The receiver name of a pipe name (the name itself when it lacks the prefix).
    static std::wstring ReceiverOf(std::wstring_view pipeName);
    // "NorvaneSettings", "NorSysSupQuick" and their "Sub" names.
    static bool IsSessionReceiver(std::wstring_view receiver);
    // False for names that are no plain file name (empty, "/", NUL, "." or "..").
    static bool IsValid(std::wstring_view pipeName);

    // The socket a receiver of pipeName listens at (its directory is created).
    static std::string ListenPath(std::wstring_view pipeName);
    // The sockets a sender tries, in order: a privileged sender reaches the
    // console user's window receivers first and its own after them.
    static std::vector<std::string> ConnectPaths(std::wstring_view pipeName);
};
