/*
 * Makes this process the D-Bus activatable handler for toast clicks and turns each click's action
 * key into an app action. Register runs once per process under a mutex: it writes the bus service
 * file, unless the identical text is already there, then exports the activation object and asks
 * for the bus name. OnActionKey decodes a key into an argument and input pairs for OnActive, which
 * tests the argument for known substrings in a fixed order and runs the first branch that matches.
 */
#include "notify/ToastNotificationActivator.h"

#include "foundation/AppUtil.h"
#include "foundation/Logger.h"
#include "foundation/SysUtil.h"
#include "messaging/EventHelper.h"
#include "notify/ToastActionKey.h"
#include "notify/ToastActivationService.h"
#include "platform/AtomicFile.h"
#include "platform/MachinePaths.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <QDBusConnectionInterface>

#include <cwchar>
#include <map>
#include <pwd.h>
#include <unistd.h>

using platform::AtomicFile;
using platform::MachinePaths;
using platform::SystemError;

namespace {

constexpr const wchar_t* kEarletsConnPrefix = L"TOAST_EARLETS_CONN_";

bool Has(const std::wstring& text, const wchar_t* part) { return text.find(part) != std::wstring::npos; }

// The user's home directory from the account database.
std::string HomeDirectory()
{
    // A fixed 16 KiB buffer is used; a lookup error, no entry or a null directory all yield an
    // empty string.
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr) {
        return std::string();
    }
    return found->pw_dir;
}

// Double-quoted for the bus daemon's Exec line, which unescapes \" \\ \$ \`.
std::string QuotedExec(const std::string& path)
{
    // For example, the path a"b$c becomes "a\"b\$c", quotes included.
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

}  // namespace

ToastNotificationActivator& ToastNotificationActivator::Instance()
{
    // Lives until the process ends; its bus objects belong to the bus connection.
    static auto* instance = new ToastNotificationActivator();
    return *instance;
}

ToastNotificationActivator::ToastNotificationActivator() = default;

ToastNotificationActivator::~ToastNotificationActivator() = default;

std::string ToastNotificationActivator::ServiceFilePath()
{
    const std::string home = HomeDirectory();
    if (home.empty()) {
        return std::string();
    }
    // The path is ~/.local/share/dbus-1/services/ followed by the bus name and ".service", passed
    // through MachinePaths::Resolve.
    return MachinePaths::Resolve(home + "/.local/share/dbus-1/services/" + kBusName + ".service");
}

std::string ToastNotificationActivator::ServiceFileText(const std::string& executablePath)
{
    // The text is three lines: the section header, Name= the bus name, and Exec= the quoted
    // executable followed by -ToastActivated.
    return std::string("[D-BUS Service]\nName=") + kBusName + "\nExec=" + QuotedExec(executablePath) +
           " -ToastActivated\n";
}

uint32_t ToastNotificationActivator::EnsureServiceFile()
{
    const std::string path = ServiceFilePath();
    const std::string executable = MachinePaths::ExecutablePath();
    if (path.empty() || executable.empty()) {
        return SystemError::kPathNotFound;
    }
    const std::string text = ServiceFileText(executable);
    std::vector<uint8_t> existing;
    // An unchanged file is not rewritten; any read failure or any difference leads to a rewrite.
    if (AtomicFile::ReadAll(path, existing) == SystemError::kSuccess &&
        std::string(existing.begin(), existing.end()) == text) {
        return SystemError::kSuccess;
    }
    // The parent directory is created with mode 0700 when it is missing.
    const int err = MachinePaths::EnsureDirectory(path.substr(0, path.rfind('/')), 0700);
    if (err != 0) {
        return SystemError::FromErrno(err);
    }
    return AtomicFile::Replace(path, std::vector<uint8_t>(text.begin(), text.end()), 0644);
}

void ToastNotificationActivator::Register()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (registered_) {
        return;
    }
    // Set before any step can fail, so a failed registration is not retried in this process.
    registered_ = true;

    // A service file failure is only logged; the bus steps still run.
    const uint32_t written = EnsureServiceFile();
    if (written != SystemError::kSuccess) {
        LogDebugErr(L"ToastNotificationActivator::Register service file", written);
    }

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) {
        LogDebug(L"ToastNotificationActivator::Register no session bus: " + bus.lastError().message().toStdWString());
        return;
    }
    // The object first: the bus delivers a queued activation as soon as the name is ours.
    service_ = std::make_unique<ToastActivationService>();
    if (!bus.registerVirtualObject(QString::fromLatin1(kObjectPath), service_.get())) {
        LogDebug(L"ToastNotificationActivator::Register object fail");
    }
    // With QueueService, the request waits in the name's queue when another connection owns it;
    // AllowReplacement lets a later requester take the name over.
    const auto reply = bus.interface()->registerService(QString::fromLatin1(kBusName),
                                                        QDBusConnectionInterface::QueueService,
                                                        QDBusConnectionInterface::AllowReplacement);
    if (!reply.isValid()) {
        LogDebug(L"ToastNotificationActivator::Register name fail: " + reply.error().message().toStdWString());
    }
}

void ToastNotificationActivator::OnActionKey(const std::wstring& key)
{
    std::wstring argument;
    std::map<std::wstring, std::wstring> inputs;
    if (!ToastActionKey::Decode(key, argument, inputs)) {
        LogError(L"ToastNotificationActivator::OnActive malformed action: " + key);
        return;
    }
    // Decoding into a map leaves the inputs sorted by key with one value each.
    OnActive(argument, Inputs(inputs.begin(), inputs.end()));
}

void ToastNotificationActivator::OnActive(const std::wstring& arguments, const Inputs& inputs)
{
    LogDebug(L"ToastNotificationActivator::OnActive:" + arguments);
    std::map<std::wstring, std::wstring> values;
    for (const auto& [key, value] : inputs) {
        LogDebug(L"-UserInputData: key=" + key + L", Value=" + value);
        // For a repeated key, the later value wins.
        values[key] = value;
    }

    // The first matching substring decides, so an argument that contains several names runs only
    // the earliest branch.
    if (Has(arguments, L"TOAST_INSTALL_SECURITY")) {
        OpenUri(kSecurityStoreUri);
    } else if (Has(arguments, L"TOAST_BLEPLUS_NOTI_btn1")) {
        // A missing key reads as an empty text here, which matches neither option and does
        // nothing.
        const std::wstring selected = values[L"TOAST_BLEPLUS_NOTI_sel"];
        if (selected == L"s0") {
            AppUtil::LaunchAppSync(AppUtil::kOwnAppId, L"");
        } else if (selected == L"s1") {
            EventHelper::Instance().CustomData(6, L"DoNotShowAgain", L"");
        }
    } else if (Has(arguments, L"TOAST_EASYPAIR_START")) {
        EventHelper::Instance().CustomData(37, L"SHOW_EARLETS_ST_PAGE", L"");
    } else if (Has(arguments, L"TOAST_MSG_VIDEOHDR") || Has(arguments, L"TOAST_MSG_HDRPLUS")) {
        AppUtil::LaunchAppSync(AppUtil::kOwnAppId, L"");
    } else if (Has(arguments, kEarletsConnPrefix) && Has(arguments, L"_btn1") &&
               arguments.size() > std::wcslen(kEarletsConnPrefix)) {
        // Everything after the prefix length is passed on: "TOAST_EARLETS_CONN_dev_btn1" sends
        // "dev_btn1".
        EventHelper::Instance().CustomData(37, L"CONNECT", arguments.substr(std::wcslen(kEarletsConnPrefix)));
    } else if (Has(arguments, L"TOAST_BATTERY_PROTECT_1_btn1")) {
        EventHelper::Instance().CustomData(6, L"GoPage", L"");
    }
}
