/*
 * Starts programs, finds processes and reads machine and user state for the rest of the system.
 * Every program start goes through LaunchForUser, which takes the console user's identity when the
 * caller is privileged, after ProgramPath has settled a ".exe" suffix and OneArgument has packed
 * the arguments. OpenUri reads the opener and launcher directory that SetUriOpener and
 * SetUriLauncherDir store under one shared mutex.
 */
#include "foundation/SysUtil.h"

#include "foundation/Logger.h"
#include "foundation/RegistryKey.h"
#include "platform/FileVersionInfo.h"
#include "platform/ForegroundWindow.h"
#include "platform/MachinePaths.h"
#include "platform/SharedAccess.h"
#include "platform/UserLanguage.h"
#include "platform/ProcFs.h"
#include "platform/ProcessLauncher.h"
#include "platform/SessionUser.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"
#include "platform/TabletMode.h"

#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using platform::MachinePaths;
using platform::ProcessLauncher;
using platform::SessionUser;
using platform::StringConv;
using platform::SystemError;

namespace {

constexpr const wchar_t* kUriLauncherName = L"NorvaneSystemSupportUriLauncher";
constexpr const wchar_t* kDefaultUriOpener = L"xdg-open";

std::mutex& OpenerMutex()
{
    // Function-local statics are built on first use, and that construction is thread-safe; the two
    // settings below are only read or written while this mutex is held.
    static std::mutex m;
    return m;
}

std::wstring& UriOpener()
{
    static std::wstring opener;
    return opener;
}

std::wstring& UriLauncherDir()
{
    static std::wstring dir;
    return dir;
}

std::wstring ToLower(std::wstring text)
{
    for (auto& c : text) {
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return text;
}

bool EndsWithExe(const std::wstring& name)
{
    // Needs at least one character before the suffix, so ".exe" alone does not count, while
    // "Tool.EXE" does.
    return name.size() > 4 && ToLower(name.substr(name.size() - 4)) == L".exe";
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Our programs are named without the ".exe" the callers may still write.
std::string ProgramPath(const std::wstring& path)
{
    std::string utf8 = StringConv::WideToUtf8(path);
    // The bare name is tried only when the given path does not exist: with "/opt/x/Tool.exe"
    // missing and "/opt/x/Tool" present the latter is returned; otherwise the path is kept as
    // given.
    if (!FileExists(utf8) && EndsWithExe(path)) {
        std::string bare = StringConv::WideToUtf8(path.substr(0, path.size() - 4));
        if (FileExists(bare)) {
            return bare;
        }
    }
    return utf8;
}

std::vector<std::string> OneArgument(const std::wstring& arguments)
{
    if (arguments.empty()) {
        return {};
    }
    // The whole text becomes one argument, spaces included; an empty text gives no argument at all
    // rather than an empty one.
    return {StringConv::WideToUtf8(arguments)};
}

std::string DirectoryOf(const std::string& path)
{
    auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return std::string();
    }
    // "/usr/bin/x" gives "/usr/bin", "/x" gives "/", and a name without a slash gives an empty
    // text.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Starts program as the console user when we may act for others, as ourselves
// otherwise. A privileged caller without a console user starts nothing: the
// program must never run with the rights of the service.
uint32_t LaunchForUser(const std::string& program, const std::vector<std::string>& args, const std::string& workDir)
{
    ProcessLauncher::Options options;
    if (ProcessLauncher::IsPrivileged()) {
        auto user = SessionUser::FindActive();
        if (!user) {
            SystemError::SetLast(SystemError::kNotFound);
            return SystemError::kNotFound;
        }
        options = ProcessLauncher::ForUser(*user);
        // Why the user's own language could not be had (the machine's locale is used then).
        if (const auto problem = platform::UserLanguage::LastProblem(); !problem.text.empty()) {
            (problem.error ? LogErrorUtf8 : LogDebugUtf8)(problem.text);
        }
    }
    options.program = program;
    options.args = args;
    options.workDir = workDir;
    return ProcessLauncher::Launch(options);
}

// RFC 3986 scheme, then ':'; no control characters anywhere.
bool IsWellFormedUri(const std::wstring& uri)
{
    auto colon = uri.find(L':');
    // The first colon ends the scheme; ":x" and "x" are refused, and "1ab:x" then fails the letter
    // check below.
    if (colon == std::wstring::npos || colon == 0) {
        return false;
    }
    auto isAlpha = [](wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); };
    if (!isAlpha(uri[0])) {
        return false;
    }
    for (size_t i = 1; i < colon; ++i) {
        wchar_t c = uri[i];
        if (!isAlpha(c) && !(c >= L'0' && c <= L'9') && c != L'+' && c != L'-' && c != L'.') {
            return false;
        }
    }
    // Covers the whole text, scheme and rest alike, so a tab or newline anywhere refuses the URI.
    for (wchar_t c : uri) {
        if (c < 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace SysUtil {

std::wstring GetAppDataDir()
{
    const std::string dir = MachinePaths::DataDir();
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) {
        // Collect the missing directories, then create them outermost first.
        std::vector<std::string> missing;
        std::string path = dir;
        // Walks up to an existing ancestor: for "/var/lib/a/b" with only "/var/lib" present,
        // missing becomes "/var/lib/a/b", "/var/lib/a". A first-level path such as "/var" also
        // ends the walk after being collected.
        while (!path.empty() && stat(path.c_str(), &st) != 0) {
            missing.push_back(path);
            auto slash = path.rfind('/');
            if (slash == std::string::npos || slash == 0) {
                break;
            }
            path.resize(slash);
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            // Only the data directory itself is group-shared: mode 02775, whose set-group-ID bit
            // makes new entries inherit its group, plus the shared-access rules; parents get 0755.
            // The umask still reduces both modes.
            const bool shared = (*it == dir);
            uint32_t err = SystemError::kSuccess;
            if (mkdir(it->c_str(), shared ? 02775 : 0755) != 0) {
                err = SystemError::FromErrno(errno);
            } else if (shared) {
                platform::SharedAccess::Apply(*it, platform::SharedItem::DataDirectory);
            }
            // A failed mkdir neither stops the loop nor changes the returned path; it is only
            // logged.
            LogDebug(L"SysUtil::GetAppDataDir Create dir : " + StringConv::Utf8ToWide(*it) + L", err=" +
                     SystemError::MessageText(err));
        }
    }
    return StringConv::Utf8ToWide(dir);
}

void CreateProcessUser(const std::wstring& programPath, const std::wstring& arguments)
{
    const uint32_t err = LaunchForUser(ProgramPath(programPath), OneArgument(arguments), std::string());
    // kNotFound from a privileged caller means no console user was found; IsPrivileged is asked
    // again because LaunchForUser does not report which branch it took.
    if (err == SystemError::kNotFound && ProcessLauncher::IsPrivileged()) {
        LogError(L"SysUtil::CreateProcessUser - no user is logged on at the console, not started: " + programPath);
    }
    LogDebugErr(L"SysUtil::CreateProcessUser", err);
}

bool IsAtoRunning(const std::wstring& exeName)
{
    std::vector<platform::ProcFs::ProcessEntry> processes;
    const uint32_t err = platform::ProcFs::EnumerateProcesses(processes);
    if (err != SystemError::kSuccess) {
        LogDebugErr(L"SysUtil::IsAtoRunning Process32First Fail", err);
        return false;
    }
    // "Tool.EXE" becomes "tool.exe" and "tool", and a process whose lowercased executable name
    // equals either one matches. A failed enumeration answers false, the same as no match.
    const std::wstring wanted = ToLower(exeName);
    const std::wstring bare = EndsWithExe(wanted) ? wanted.substr(0, wanted.size() - 4) : wanted;
    for (const auto& p : processes) {
        const std::wstring name = ToLower(StringConv::Utf8ToWide(p.exeName));
        if (name == wanted || name == bare) {
            return true;
        }
    }
    return false;
}

void SetUriOpener(const std::wstring& program)
{
    std::lock_guard<std::mutex> lock(OpenerMutex());
    UriOpener() = program;
}

void SetUriLauncherDir(const std::wstring& dir)
{
    std::lock_guard<std::mutex> lock(OpenerMutex());
    UriLauncherDir() = dir;
}

}  // namespace SysUtil

std::wstring GetModuleDir()
{
    return StringConv::Utf8ToWide(MachinePaths::ExecutableDir());
}

bool StartProcessAsConsoleUser(const std::wstring& programPath, const std::wstring& arguments)
{
    const std::string program = ProgramPath(programPath);
    // Unlike CreateProcessUser, the program runs in its own directory.
    const uint32_t err = LaunchForUser(program, OneArgument(arguments), DirectoryOf(program));
    if (err != SystemError::kSuccess) {
        // The decimal error code goes to standard output and is flushed at once, before any
        // further logging.
        std::printf("%u\n", err);
        std::fflush(stdout);
        if (err == SystemError::kNotFound && ProcessLauncher::IsPrivileged()) {
            LogError(L"StartProcessAsConsoleUser - no user is logged on at the console, not started: " + programPath);
        }
        return false;
    }
    return true;
}

bool OpenUri(const std::wstring& uri)
{
    if (!IsWellFormedUri(uri)) {
        LogError(L"OpenUri - not a URI, refused");
        return false;
    }
    std::wstring opener;
    std::wstring launcherDir;
    {
        std::lock_guard<std::mutex> lock(OpenerMutex());
        // Both values are copied under the lock, so the launch below uses one consistent pair even
        // if another thread changes them meanwhile.
        opener = UriOpener().empty() ? kDefaultUriOpener : UriOpener();
        launcherDir = UriLauncherDir().empty() ? GetModuleDir() : UriLauncherDir();
    }
    const std::wstring launcher = launcherDir + L"/" + kUriLauncherName;
    // The launcher is used only when it exists and this process may execute it; it gets the URI as
    // its one argument.
    if (access(StringConv::WideToUtf8(launcher).c_str(), X_OK) == 0) {
        SysUtil::CreateProcessUser(launcher, uri);
        // CreateProcessUser returns nothing, so success is read from the last system error once it
        // returns.
        return SystemError::GetLast() == SystemError::kSuccess;
    }
    // An empty result means the opener was not found, and nothing is started.
    const std::string program = ProcessLauncher::FindProgram(StringConv::WideToUtf8(opener));
    if (program.empty()) {
        LogErrorErr(L"OpenUri - no program opens URIs: " + opener, SystemError::kFileNotFound);
        return false;
    }
    const uint32_t err = LaunchForUser(program, OneArgument(uri), std::string());
    if (err != SystemError::kSuccess) {
        LogErrorErr(L"OpenUri - " + opener, err);
        return false;
    }
    return true;
}

std::wstring GetFileVersion(const std::wstring& path)
{
    uint32_t v[4] = {};
    if (platform::FileVersionInfo::Read(StringConv::WideToUtf8(path), v) != SystemError::kSuccess) {
        return std::wstring();
    }
    return std::to_wstring(v[0]) + L"." + std::to_wstring(v[1]) + L"." + std::to_wstring(v[2]) + L"." +
           std::to_wstring(v[3]);
}

bool IsLightTheme()
{
    RegistryKey key;
    key.SetRoot(RegistryKey::Root::CurrentUser, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
    uint32_t value = 0;
    // A missing or unreadable value is logged and answers false, the same as a dark theme.
    if (!key.ReadDword(L"SystemUsesLightTheme", value)) {
        LogError(L"IsSystemUsesLightTheme Get RegData fail");
        return false;
    }
    return value != 0;
}

int GetInteractionMode(uintptr_t /*window*/)
{
    return platform::TabletMode::Query();
}

uint32_t GetBluetoothPanelState()
{
    RegistryKey key;
    key.SetRoot(RegistryKey::Root::LocalMachine,
                L"SYSTEM\\CurrentControlSet\\Services\\bthserv\\Parameters\\BluetoothControlPanelTasks");
    uint32_t value = 0;
    // A value that cannot be read gives 0, which cannot be told apart from a stored 0.
    return key.ReadDword(L"State", value) ? value : 0;
}

void SetForeground(uintptr_t window)
{
    uintptr_t current = 0;
    // When the current foreground window cannot be queried, the window is set anyway.
    if (platform::ForegroundWindow::Get(current) == SystemError::kSuccess && current == window) {
        return;
    }
    const uint32_t err = platform::ForegroundWindow::Set(window);
    if (err != SystemError::kSuccess) {
        LogErrorErr(L"SetForeground Fail", err);
    }
}
