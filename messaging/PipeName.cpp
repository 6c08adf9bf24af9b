/*
 * Maps pipe names to socket paths. A receiver name is the pipe name minus the fixed prefix. The
 * receivers listed in IsSessionReceiver get a socket in a per-user runtime directory, and every
 * other receiver gets one in the machine-wide directory. ListenPath is used by the receiver and
 * creates the directory, while ConnectPaths is used by the sender and may give two candidates,
 * which are tried in order.
 */
#include "messaging/PipeName.h"

#include "platform/MachinePaths.h"
#include "platform/SessionUser.h"
#include "platform/StringConv.h"

#include <unistd.h>

using platform::MachinePaths;
using platform::StringConv;

std::wstring PipeName::FromReceiver(std::wstring_view receiver) { return std::wstring(kPrefix) + std::wstring(receiver); }

std::wstring PipeName::ReceiverOf(std::wstring_view pipeName)
{
    const std::wstring_view prefix(kPrefix);
    // A name without the prefix comes back whole, so a pipe name and its bare receiver name give
    // the same receiver.
    if (pipeName.substr(0, prefix.size()) == prefix) {
        pipeName.remove_prefix(prefix.size());
    }
    return std::wstring(pipeName);
}

bool PipeName::IsSessionReceiver(std::wstring_view receiver)
{
    return receiver == L"NorvaneSettings" || receiver == L"NorvaneSettingsSub" || receiver == L"NorSysSupQuick" ||
           receiver == L"NorSysSupQuickSub" || receiver == L"NorSysSupTray";
}

bool PipeName::IsValid(std::wstring_view pipeName)
{
    if (pipeName.empty() || pipeName == L"." || pipeName == L"..") {
        return false;
    }
    // The explicit length of 2 makes the view hold both '/' and U+0000; without it the view would
    // stop at the zero unit.
    return pipeName.find_first_of(std::wstring_view(L"/\0", 2)) == std::wstring_view::npos;
}

std::string PipeName::ListenPath(std::wstring_view pipeName)
{
    const std::string file = StringConv::WideToUtf8(pipeName);
    if (IsSessionReceiver(ReceiverOf(pipeName))) {
        const std::string dir = MachinePaths::EnsureUserRuntimeDir();
        // When the user runtime directory cannot be had, the result is an empty path, never a bare
        // "/" + file at the filesystem root.
        return dir.empty() ? std::string() : dir + "/" + file;
    }
    const std::string dir = MachinePaths::RuntimeDir();
    // Machine-wide sockets sit in a directory of mode 0755, so every user may traverse it.
    MachinePaths::EnsureDirectory(dir, 0755);
    return dir + "/" + file;
}

std::vector<std::string> PipeName::ConnectPaths(std::wstring_view pipeName)
{
    const std::string file = StringConv::WideToUtf8(pipeName);
    if (!IsSessionReceiver(ReceiverOf(pipeName))) {
        return {MachinePaths::RuntimeDir() + "/" + file};
    }
    std::vector<std::string> paths;
    // Only an effective-root sender gets the console user's path; an active session of uid 0 adds
    // nothing here.
    if (geteuid() == 0) {
        // The service reaches the windows of the user at the console.
        if (auto user = platform::SessionUser::FindActive(); user && user->uid != 0) {
            paths.push_back(MachinePaths::UserRuntimeDirOf(user->uid) + "/" + file);
        }
    }
    paths.push_back(MachinePaths::UserRuntimeDir() + "/" + file);
    return paths;
}
