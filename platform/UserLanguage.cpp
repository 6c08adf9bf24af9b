/*
 * Looks up a desktop user's chosen language, either from AccountsService over the system bus or
 * from AccountsService's user file under a simulated root, with Of choosing by
 * MachinePaths::IsSystemRoot. Both back-ends reset a thread-local Problem when they start and fill
 * it through Report when a lookup fails for a reason worth logging. LastProblem therefore
 * describes only the latest lookup on the calling thread. Every value found passes through
 * Checked, which drops anything UserLocale::IsLocaleName refuses.
 */
#include "platform/UserLanguage.h"

#include "platform/DBusCall.h"
#include "platform/DBusClient.h"
#include "platform/MachinePaths.h"
#include "platform/UserLocale.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <systemd/sd-bus.h>

namespace platform {

namespace {

constexpr const char* kAccountsService = "org.freedesktop.Accounts";
constexpr const char* kAccountsPath = "/org/freedesktop/Accounts";
constexpr const char* kUserInterface = "org.freedesktop.Accounts.User";
constexpr size_t kMaxUserFile = 65536;

// Kept per thread, so lookups on different threads do not overwrite each other's Problem.
thread_local UserLanguage::Problem t_problem;

void Report(bool error, std::string text)
{
    t_problem.error = error;
    t_problem.text = "UserLanguage - " + std::move(text);
}

std::string Trim(const std::string& s)
{
    const char* blanks = " \t\r";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos) {
        return std::string();
    }
    return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// A value as a log line may quote it: printable ASCII, cut short.
std::string Printable(const std::string& value)
{
    std::string out;
    for (char c : value.substr(0, 80)) {
        // Bytes outside printable ASCII, including each byte of a multibyte character, become '?';
        // a 100-byte value shows as its first 80 bytes followed by "...".
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return value.size() > 80 ? out + "..." : out;
}

// The user's value checked; "" (and a report) when it is no locale name.
std::string Checked(const std::string& value, const std::string& whose)
{
    // An empty value passes through with no report, because it means the user chose no language.
    if (value.empty() || UserLocale::IsLocaleName(value)) {
        return value;
    }
    Report(true, "the language of " + whose + " is not a locale name, ignored: \"" + Printable(value) + "\"");
    return std::string();
}

// An account name as it may name a file in AccountsService's directory.
bool IsFileName(const std::string& name)
{
    // Rejects names such as ".." or "a/b" that would leave the users directory or enter a
    // subdirectory, so the built path names one entry of that directory.
    return !name.empty() && name.size() <= 256 && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace

std::string UserLanguage::Of(uid_t uid, const std::string& userName)
{
    return MachinePaths::IsSystemRoot() ? FromAccountsService(uid) : FromAccountsFile(userName);
}

std::string UserLanguage::FromAccountsService(uid_t uid)
{
    t_problem = Problem();
    const std::string address = DBusClient::SystemBusAddress();
    const std::string user = "user " + std::to_string(static_cast<unsigned long>(uid));

    DBusCall bus {std::chrono::milliseconds(kTimeoutMs)};
    if (!bus.Connect(address)) {
        Report(false, "no system bus at " + Printable(address) + ": " + bus.Failure() + "; no language for " + user);
        return std::string();
    }
    // Each failure after connecting goes through fail, which decides whether it counts as an
    // error.
    auto fail = [&](const std::string& step) {
        // No AccountsService on the machine is a normal setup; anything else is not.
        const bool unknownUser =
            step == "FindUserById" && !bus.TimedOut() && bus.ErrorName().rfind("org.freedesktop.Accounts.", 0) == 0;
        Report(!bus.ServiceMissing() && !unknownUser, "AccountsService " + step + " for " + user + ": " + bus.Failure());
        return std::string();
    };

    DBusMessage reply = bus.Call(kAccountsService, kAccountsPath, kAccountsService, "FindUserById",
                                 [uid](sd_bus_message* m) { return sd_bus_message_append(m, "x", static_cast<int64_t>(uid)); });
    if (!reply) {
        return fail("FindUserById");
    }
    const char* path = nullptr;
    if (sd_bus_message_read(reply.get(), "o", &path) < 0 || path == nullptr) {
        // A reply that is not an object path is always reported as an error, unlike the failures
        // routed through fail.
        Report(true, "AccountsService FindUserById for " + user + ": the answer is not an object path");
        return std::string();
    }
    std::string language;
    if (!bus.GetString(kAccountsService, path, kUserInterface, "Language", language)) {
        return fail("Language");
    }
    return Checked(language, user);
}

std::string UserLanguage::FromAccountsFile(const std::string& userName)
{
    t_problem = Problem();
    if (!IsFileName(userName)) {
        return std::string();
    }
    std::ifstream in(MachinePaths::Resolve("/var/lib/AccountsService/users/" + userName));
    if (!in) {
        return std::string();  // the user never chose a language
    }
    // Only the first 64 KiB of the file is read; a Language line beyond that is not seen.
    std::string text(kMaxUserFile, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return Checked(LanguageFromAccountsFileText(text), "user " + Printable(userName));
}

std::string UserLanguage::LanguageFromAccountsFileText(const std::string& text)
{
    std::istringstream in(text);
    std::string line;
    bool inUser = false;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            inUser = line == "[User]";
            continue;
        }
        const size_t eq = line.find('=');
        // Only the first Language key inside [User] counts, and quotes around the value are kept:
        // the line Language = de_DE.UTF-8 under [User] gives de_DE.UTF-8.
        if (inUser && eq != std::string::npos && Trim(line.substr(0, eq)) == "Language") {
            return Trim(line.substr(eq + 1));
        }
    }
    return std::string();
}

UserLanguage::Problem UserLanguage::LastProblem() { return t_problem; }

}  // namespace platform
