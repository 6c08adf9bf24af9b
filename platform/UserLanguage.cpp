#include "platform/UserLanguage.h"

#include "platform/Environment.h"
#include "platform/MachinePaths.h"
#include "platform/UserLocale.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <systemd/sd-bus.h>

namespace platform {

namespace {

constexpr const char* kDefaultSystemBus = "unix:path=/run/dbus/system_bus_socket";
constexpr const char* kAccountsService = "org.freedesktop.Accounts";
constexpr const char* kAccountsPath = "/org/freedesktop/Accounts";
constexpr const char* kUserInterface = "org.freedesktop.Accounts.User";
constexpr size_t kMaxUserFile = 65536;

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
        out += (c >= 0x20 && c < 0x7f) ? c : '?';
    }
    return value.size() > 80 ? out + "..." : out;
}

// The user's value checked; "" (and a report) when it is no locale name.
std::string Checked(const std::string& value, const std::string& whose)
{
    if (value.empty() || UserLocale::IsLocaleName(value)) {
        return value;
    }
    Report(true, "the language of " + whose + " is not a locale name, ignored: \"" + Printable(value) + "\"");
    return std::string();
}

// An account name as it may name a file in AccountsService's directory.
bool IsFileName(const std::string& name)
{
    return !name.empty() && name.size() <= 256 && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

uint64_t NowUsec()
{
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

struct BusDeleter {
    void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct SlotDeleter {
    void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using BusPtr = std::unique_ptr<sd_bus, BusDeleter>;
using MessagePtr = std::unique_ptr<sd_bus_message, MessageDeleter>;
using SlotPtr = std::unique_ptr<sd_bus_slot, SlotDeleter>;

std::string ErrnoText(int negativeErrno) { return std::strerror(-negativeErrno); }

// One method call that ends by the deadline, whatever the far side does (also
// while the connection is still authenticating). Returns the reply, or null
// with the reason in failure.
MessagePtr CallBy(sd_bus* bus, sd_bus_message* call, uint64_t deadline, std::string& failure, bool& timedOut)
{
    timedOut = false;
    MessagePtr reply;
    auto onReply = [](sd_bus_message* m, void* userdata, sd_bus_error*) -> int {
        static_cast<MessagePtr*>(userdata)->reset(sd_bus_message_ref(m));
        return 1;
    };
    const uint64_t now = NowUsec();
    if (now >= deadline) {
        timedOut = true;
        return nullptr;
    }
    sd_bus_slot* rawSlot = nullptr;
    int r = sd_bus_call_async(bus, &rawSlot, call, onReply, &reply, deadline - now);
    SlotPtr slot(rawSlot);
    if (r < 0) {
        failure = "cannot send to the system bus: " + ErrnoText(r);
        return nullptr;
    }
    while (!reply) {
        r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            failure = "the system bus connection failed: " + ErrnoText(r);
            return nullptr;
        }
        if (reply) {
            break;
        }
        const uint64_t t = NowUsec();
        if (t >= deadline) {
            timedOut = true;
            return nullptr;
        }
        if (r > 0) {
            continue;
        }
        r = sd_bus_wait(bus, deadline - t);
        if (r < 0 && r != -EINTR) {
            failure = "waiting on the system bus failed: " + ErrnoText(r);
            return nullptr;
        }
    }
    const sd_bus_error* error = sd_bus_message_get_error(reply.get());
    if (error != nullptr && sd_bus_error_is_set(error)) {
        if (sd_bus_error_has_name(error, SD_BUS_ERROR_TIMEOUT) || sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY)) {
            timedOut = true;
        }
        failure = std::string(error->name) + (error->message ? std::string(": ") + error->message : std::string());
        return nullptr;
    }
    return reply;
}

}  // namespace

std::string UserLanguage::Of(uid_t uid, const std::string& userName)
{
    return MachinePaths::IsSystemRoot() ? FromAccountsService(uid) : FromAccountsFile(userName);
}

std::string UserLanguage::FromAccountsService(uid_t uid)
{
    t_problem = Problem();
    const uint64_t deadline = NowUsec() + static_cast<uint64_t>(kTimeoutMs) * 1000u;
    std::string address = Environment::Get(Environment::kSystemBusAddress).value_or("");
    if (address.empty()) {
        address = kDefaultSystemBus;
    }
    const std::string user = "user " + std::to_string(static_cast<unsigned long>(uid));

    sd_bus* rawBus = nullptr;
    int r = sd_bus_new(&rawBus);
    BusPtr bus(rawBus);
    if (r >= 0) {
        r = sd_bus_set_address(bus.get(), address.c_str());
    }
    if (r >= 0) {
        r = sd_bus_set_bus_client(bus.get(), 1);
    }
    if (r >= 0) {
        r = sd_bus_start(bus.get());
    }
    if (r < 0) {
        Report(false, "no system bus at " + Printable(address) + ": " + ErrnoText(r) + "; no language for " + user);
        return std::string();
    }

    std::string failure;
    bool timedOut = false;
    auto fail = [&](const std::string& step) {
        if (timedOut && failure.empty()) {
            failure = "no answer within " + std::to_string(kTimeoutMs) + " ms";
        }
        // No AccountsService on the machine is a normal setup; anything else is not.
        const bool missing = failure.rfind(SD_BUS_ERROR_SERVICE_UNKNOWN, 0) == 0 ||
                             failure.rfind(SD_BUS_ERROR_NAME_HAS_NO_OWNER, 0) == 0;
        const bool unknownUser =
            step == "FindUserById" && !timedOut && failure.rfind("org.freedesktop.Accounts.", 0) == 0;
        Report(!missing && !unknownUser, "AccountsService " + step + " for " + user + ": " + failure);
        return std::string();
    };

    sd_bus_message* rawCall = nullptr;
    r = sd_bus_message_new_method_call(bus.get(), &rawCall, kAccountsService, kAccountsPath, kAccountsService,
                                       "FindUserById");
    MessagePtr call(rawCall);
    if (r >= 0) {
        r = sd_bus_message_append(call.get(), "x", static_cast<int64_t>(uid));
    }
    if (r < 0) {
        failure = ErrnoText(r);
        return fail("FindUserById");
    }
    MessagePtr reply = CallBy(bus.get(), call.get(), deadline, failure, timedOut);
    if (!reply) {
        return fail("FindUserById");
    }
    const char* path = nullptr;
    r = sd_bus_message_read(reply.get(), "o", &path);
    if (r < 0 || path == nullptr) {
        failure = "the answer is not an object path";
        return fail("FindUserById");
    }
    const std::string userPath = path;

    rawCall = nullptr;
    r = sd_bus_message_new_method_call(bus.get(), &rawCall, kAccountsService, userPath.c_str(),
                                       "org.freedesktop.DBus.Properties", "Get");
    call.reset(rawCall);
    if (r >= 0) {
        r = sd_bus_message_append(call.get(), "ss", kUserInterface, "Language");
    }
    if (r < 0) {
        failure = ErrnoText(r);
        return fail("Language");
    }
    reply = CallBy(bus.get(), call.get(), deadline, failure, timedOut);
    if (!reply) {
        return fail("Language");
    }
    const char* language = nullptr;
    r = sd_bus_message_enter_container(reply.get(), 'v', "s");
    if (r >= 0) {
        r = sd_bus_message_read(reply.get(), "s", &language);
    }
    if (r < 0 || language == nullptr) {
        failure = "the property is not a string";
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
        if (inUser && eq != std::string::npos && Trim(line.substr(0, eq)) == "Language") {
            return Trim(line.substr(eq + 1));
        }
    }
    return std::string();
}

UserLanguage::Problem UserLanguage::LastProblem() { return t_problem; }

}  // namespace platform
