/*
 * Maps the platform's power schemes onto power-profiles-daemon profiles over the system bus. On a
 * simulated machine it maps them instead onto a JSON store file, which on either backend also
 * keeps per-scheme setting values for AC and DC. Effective picks the backend from UseBackend or
 * from the machine root. Every change to the store goes through ModifyStore: it makes the
 * directory, takes a file lock, reads and checks the store, applies the change and replaces the
 * file. Each call ends in Succeed or Fail, which set the last system error and the per-thread text
 * that LastProblem returns.
 */
#include "platform/PowerScheme.h"

#include "platform/AtomicFile.h"
#include "platform/DBusCall.h"
#include "platform/DBusClient.h"
#include "platform/FileLock.h"
#include "platform/MachinePaths.h"
#include "platform/SharedAccess.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cwctype>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace platform {

namespace {

// power-profiles-daemon under its current name, then under the older one;
// each object's interface has the name of the service.
struct Daemon {
    const char* name;
    const char* path;
};
// Open tries these in order. It moves on to the next name only when the current one is missing
// from the bus.
constexpr Daemon kDaemons[] = {
    {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles"},
    {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles"},
};

// The schemes in the order Available gives them, with the daemon's profile.
struct Scheme {
    const wchar_t* guid;
    const char* profile;  // null: the daemon has none
};
// This order fixes the order of Available's results and of the simulated "available" list. kMaker
// has no profile, so the daemon backend never lists or sets it, while the simulated backend can.
constexpr Scheme kSchemes[] = {
    {PowerScheme::kPowerSaver, "power-saver"},
    {PowerScheme::kBalanced, "balanced"},
    {PowerScheme::kHighPerformance, "performance"},
    {PowerScheme::kMaker, nullptr},
};

// 1 MiB: a store file larger than this is reported as damaged rather than read.
constexpr size_t kStoreLimit = size_t{1} << 20;
// A writer that stopped while holding the lock must not freeze the caller.
constexpr uint32_t kLockWaitMs = 3000;

std::atomic<PowerScheme::Backend> g_backend {PowerScheme::Backend::ByMachineRoot};
// Kept per thread, so calls on different threads do not overwrite each other's problem text.
thread_local std::wstring t_problem;

std::wstring Wide(const std::string& text) { return StringConv::Utf8ToWide(text); }

// A text from outside as a log line may quote it: printable ASCII, cut short.
std::wstring Printable(const std::wstring& text)
{
    std::wstring out;
    // For example, a 100-character text keeps its first 80 characters, with any outside 0x20..0x7e
    // shown as '?', then gets "..." appended.
    for (wchar_t c : text.substr(0, 80)) {
        out += (c >= 0x20 && c < 0x7f) ? c : L'?';
    }
    return text.size() > 80 ? out + L"..." : out;
}

// Widens byte by byte, so each byte of a multi-byte UTF-8 sequence becomes its own '?'.
std::wstring Printable(const std::string& text) { return Printable(std::wstring(text.begin(), text.end())); }

uint32_t Fail(uint32_t code, const std::wstring& text)
{
    // The text reads "PowerScheme::<call and reason>, Err=<message of code>", and the same code is
    // returned so callers can write return Fail(...).
    t_problem = L"PowerScheme::" + text + L", Err=" + SystemError::MessageText(code);
    SystemError::SetLast(code);
    return code;
}

uint32_t Succeed()
{
    t_problem.clear();
    SystemError::SetLast(SystemError::kSuccess);
    return SystemError::kSuccess;
}

bool SameGuid(const std::wstring& a, const wchar_t* b)
{
    const std::wstring other(b);
    if (a.size() != other.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        // Compares letter by letter after towupper, so a GUID given in either letter case matches.
        if (std::towupper(a[i]) != std::towupper(other[i])) {
            return false;
        }
    }
    return true;
}

// The scheme named by guid (in any letter case); null for none of ours.
const Scheme* FindScheme(const std::wstring& guid)
{
    for (const Scheme& scheme : kSchemes) {
        if (SameGuid(guid, scheme.guid)) {
            return &scheme;
        }
    }
    return nullptr;
}

PowerScheme::Backend Effective()
{
    const PowerScheme::Backend chosen = g_backend.load();
    if (chosen != PowerScheme::Backend::ByMachineRoot) {
        return chosen;
    }
    // ByMachineRoot is resolved on every call, so a change of machine root takes effect without
    // another UseBackend.
    return MachinePaths::IsSystemRoot() ? PowerScheme::Backend::Daemon : PowerScheme::Backend::Simulated;
}

// --- the store ---

std::string LockPath() { return PowerScheme::StorePath() + ".lock"; }

std::string StoreDir()
{
    const std::string path = PowerScheme::StorePath();
    // Everything before the last '/': for example, ".../power/schemes.json" gives ".../power".
    return path.substr(0, path.rfind('/'));
}

// True when every member the store's readers use has its type.
bool WellFormed(const Json::Value& store)
{
    if (!store.isObject()) {
        return false;
    }
    // Every member is optional. Only the ones present must have the types that readers rely on:
    // active is a string, available holds strings, and schemes maps to objects of setting objects
    // whose ac and dc are unsigned.
    if (store.isMember("active") && !store["active"].isString()) {
        return false;
    }
    if (store.isMember("available")) {
        if (!store["available"].isArray()) {
            return false;
        }
        for (const Json::Value& guid : store["available"]) {
            if (!guid.isString()) {
                return false;
            }
        }
    }
    if (store.isMember("schemes")) {
        if (!store["schemes"].isObject()) {
            return false;
        }
        for (const Json::Value& scheme : store["schemes"]) {
            if (!scheme.isObject()) {
                return false;
            }
            for (const Json::Value& setting : scheme) {
                if (!setting.isObject()) {
                    return false;
                }
                for (const char* power : {"ac", "dc"}) {
                    if (setting.isMember(power) && !setting[power].isUInt()) {
                        return false;
                    }
                }
            }
        }
    }
    return true;
}

// Reads the store: 0 with its content (an empty object when there is none),
// kStoreDamaged or another code, with the reason in why.
uint32_t ReadStore(Json::Value& store, std::wstring& why)
{
    const std::string path = PowerScheme::StorePath();
    std::vector<uint8_t> bytes;
    const uint32_t rc = AtomicFile::ReadRegular(path, bytes, kStoreLimit);
    // A missing store counts as an empty one. Reads then report "never written" or not ready, and
    // the first write creates the file.
    if (rc == SystemError::kFileNotFound) {
        store = Json::Value(Json::objectValue);
        return SystemError::kSuccess;
    }
    if (rc == AtomicFile::kNotRegularFile) {
        why = Wide(path) + L" is not a regular file";
        return PowerScheme::kStoreDamaged;
    }
    if (rc == AtomicFile::kTooLarge) {
        why = Wide(path) + L" is larger than " + std::to_wstring(kStoreLimit) + L" bytes";
        return PowerScheme::kStoreDamaged;
    }
    if (rc != SystemError::kSuccess) {
        why = L"cannot read " + Wide(path);
        return rc;
    }
    Json::CharReaderBuilder builder;
    // Duplicate keys make the file damaged instead of letting one of the values win.
    builder["rejectDupKeys"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const char* begin = reinterpret_cast<const char*>(bytes.data());
    std::string errors;
    Json::Value parsed;
    // A parse error and a wrongly typed member both give kStoreDamaged. Readers only report it;
    // ModifyStore also moves the file aside.
    if (!reader->parse(begin, begin + bytes.size(), &parsed, &errors) || !WellFormed(parsed)) {
        why = Wide(path) + L" is not a power scheme store";
        return PowerScheme::kStoreDamaged;
    }
    store = std::move(parsed);
    return SystemError::kSuccess;
}


// Makes the store's directory with its group and mode when it is missing.
uint32_t EnsureStoreDir()
{
    const std::string dir = StoreDir();
    struct stat st {};
    if (stat(dir.c_str(), &st) == 0) {
        // An existing non-directory at this path is reported as kPathNotFound and left in place.
        return S_ISDIR(st.st_mode) ? SystemError::kSuccess : SystemError::kPathNotFound;
    }
    // The parent is made with mode 0755. The store directory itself then gets the shared mode, and
    // SharedAccess applies its group.
    if (int err = MachinePaths::EnsureDirectory(dir.substr(0, dir.rfind('/')), 0755); err != 0) {
        return SystemError::FromErrno(err);
    }
    if (mkdir(dir.c_str(), SharedAccess::Mode(SharedItem::PowerDirectory)) != 0) {
        // Another process may make the directory between stat and mkdir. EEXIST then counts as
        // success, and applying the access is left to the process that made it.
        return errno == EEXIST ? SystemError::kSuccess : SystemError::FromErrno(errno);
    }
    return SharedAccess::Apply(dir, SharedItem::PowerDirectory);
}

// Read-modify-write of the store under its lock; change returns 0 or a code
// (with its own Fail) that leaves the store as it was.
uint32_t ModifyStore(const std::wstring& call, const std::function<uint32_t(Json::Value&)>& change)
{
    const std::string path = PowerScheme::StorePath();
    uint32_t rc = EnsureStoreDir();
    if (rc != SystemError::kSuccess) {
        return Fail(rc, call + L" cannot make " + Wide(StoreDir()));
    }
    FileLock lock;
    // Waits at most kLockWaitMs. A lock file created here gets the lock's shared mode.
    rc = lock.AcquireWithin(LockPath(), kLockWaitMs, SharedAccess::Mode(SharedItem::PowerStoreLock));
    if (rc != SystemError::kSuccess) {
        return Fail(rc, call + L" cannot lock " + Wide(LockPath()));
    }
    // Ownership and mode are applied to the lock file when this call created it. They are also
    // applied whenever the process runs as root, so an existing lock file gets them too.
    if (lock.Created() || geteuid() == 0) {
        SharedAccess::ApplyFd(lock.Fd(), SharedItem::PowerStoreLock);
    }
    Json::Value store;
    std::wstring why;
    rc = ReadStore(store, why);
    // A damaged store is moved aside rather than overwritten, and the call still fails without
    // applying the change. The next ModifyStore finds no file and starts from an empty object.
    if (rc == PowerScheme::kStoreDamaged) {
        std::string aside;
        const uint32_t moved = AtomicFile::PutAside(path, aside);
        if (moved != SystemError::kSuccess) {
            return Fail(rc, call + L" " + why + L"; it cannot be put aside (" + SystemError::MessageText(moved) + L")");
        }
        return Fail(rc, call + L" " + why + L": put aside as " + Wide(aside) + L", the next write starts a new store");
    }
    if (rc != SystemError::kSuccess) {
        return Fail(rc, call + L" " + why);
    }
    // change has already called Fail on error, so its code is passed on unchanged and nothing is
    // written.
    rc = change(store);
    if (rc != SystemError::kSuccess) {
        return rc;
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = " ";
    // Written with one-space indentation and a final newline. Replace gets a callback that applies
    // the store's shared access to the new file's descriptor.
    const std::string text = Json::writeString(builder, store) + "\n";
    rc = AtomicFile::Replace(path, std::vector<uint8_t>(text.begin(), text.end()),
                             [](int fd) { return SharedAccess::ApplyFd(fd, SharedItem::PowerStore); });
    if (rc != SystemError::kSuccess) {
        return Fail(rc, call + L" cannot write " + Wide(path));
    }
    return Succeed();
}

std::string SettingKey(const PowerScheme::Setting& setting)
{
    // For example, subgroup L"abc" and setting L"def" give the key "abc/def" under the scheme's
    // GUID.
    return StringConv::WideToUtf8(setting.subgroup) + "/" + StringConv::WideToUtf8(setting.setting);
}

bool ValidSetting(const PowerScheme::Setting& setting)
{
    // A null or empty name in either part makes the setting invalid, so no "/"-only or partial key
    // reaches the store.
    return setting.subgroup != nullptr && setting.setting != nullptr && *setting.subgroup != L'\0' &&
           *setting.setting != L'\0';
}

bool Listed(const Json::Value& available, const wchar_t* guid)
{
    for (const Json::Value& entry : available) {
        // Entries are compared with SameGuid, so a stored GUID in another letter case still
        // matches. WellFormed has already made sure each entry is a string.
        if (SameGuid(Wide(entry.asString()), guid)) {
            return true;
        }
    }
    return false;
}

// --- the daemon ---

// One exchange with power-profiles-daemon, bounded as a whole by kBusTimeoutMs.
class DaemonLink {
public:
    // Connects and finds the daemon (the current name first); active receives its active profile.
    uint32_t Open(const std::wstring& call, std::string& active)
    {
        const std::string address = DBusClient::SystemBusAddress();
        if (!bus_.Connect(address)) {
            return Fail(SystemError::kNotReady,
                        call + L" no system bus at " + Printable(address) + L": " + Wide(bus_.Failure()));
        }
        for (const Daemon& daemon : kDaemons) {
            // Reading ActiveProfile both shows that the daemon answers under this name and gives
            // its active profile.
            if (bus_.GetString(daemon.name, daemon.path, daemon.name, "ActiveProfile", active)) {
                daemon_ = &daemon;
                return SystemError::kSuccess;
            }
            // Any failure other than a missing name, such as a timeout or denied access, ends Open
            // with that error instead of trying the older name.
            if (!bus_.ServiceMissing()) {
                return BusFailure(call, std::string(daemon.name) + " ActiveProfile");
            }
        }
        return Fail(SystemError::kNotReady, call + L" no power-profiles-daemon on the system bus");
    }

    // The profiles the daemon offers.
    uint32_t Profiles(const std::wstring& call, std::vector<std::string>& profiles)
    {
        profiles.clear();
        // Profiles is an array of dicts. Only each dict's "Profile" entry holding a string is
        // kept; every other entry is skipped.
        DBusMessage reply = bus_.GetProperty(daemon_->name, daemon_->path, daemon_->name, "Profiles", "aa{sv}");
        if (!reply) {
            return BusFailure(call, std::string(daemon_->name) + " Profiles");
        }
        sd_bus_message* m = reply.get();
        int r = sd_bus_message_enter_container(m, 'a', "a{sv}");
        // r carries each step's result: positive means entered or read, 0 means the current
        // container has no more items, and negative is an error. An error ends every loop and is
        // reported after them.
        while (r > 0 && (r = sd_bus_message_enter_container(m, 'a', "{sv}")) > 0) {
            while (r > 0 && (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
                const char* key = nullptr;
                char type = 0;
                const char* contents = nullptr;
                r = sd_bus_message_read_basic(m, 's', &key);
                if (r > 0) {
                    r = sd_bus_message_peek_type(m, &type, &contents);
                }
                if (r > 0 && key != nullptr && std::string(key) == "Profile" && contents != nullptr &&
                    std::string(contents) == "s") {
                    const char* profile = nullptr;
                    r = sd_bus_message_read(m, "v", "s", &profile);
                    if (r > 0 && profile != nullptr) {
                        profiles.push_back(profile);
                    }
                } else if (r > 0) {
                    r = sd_bus_message_skip(m, "v");
                }
                if (r > 0) {
                    r = sd_bus_message_exit_container(m);
                }
            }
            // 0 here means this dict has no more entries, so it is closed before the next dict is
            // entered. Once the outer array is exhausted, the outer loop ends with r at 0.
            if (r == 0) {
                r = sd_bus_message_exit_container(m);
            }
        }
        if (r < 0) {
            return Fail(SystemError::kGenFailure, call + L" " + Wide(daemon_->name) + L" Profiles cannot be read");
        }
        return SystemError::kSuccess;
    }

    uint32_t SetActiveProfile(const std::wstring& call, const std::string& profile)
    {
        if (!bus_.SetString(daemon_->name, daemon_->path, daemon_->name, "ActiveProfile", profile)) {
            return BusFailure(call, std::string(daemon_->name) + " ActiveProfile = " + profile);
        }
        return SystemError::kSuccess;
    }

private:
    uint32_t BusFailure(const std::wstring& call, const std::string& step)
    {
        // Checked in this order: a timeout, then a missing service, then any access or
        // authorization error name, including any name containing AccessDenied or NotAuthorized.
        // Everything else is a general failure.
        uint32_t code = SystemError::kGenFailure;
        const std::string& name = bus_.ErrorName();
        if (bus_.TimedOut()) {
            code = SystemError::kTimeout;
        } else if (bus_.ServiceMissing()) {
            code = SystemError::kNotReady;
        } else if (name == SD_BUS_ERROR_ACCESS_DENIED || name == SD_BUS_ERROR_AUTH_FAILED ||
                   name == SD_BUS_ERROR_INTERACTIVE_AUTHORIZATION_REQUIRED ||
                   name.find("AccessDenied") != std::string::npos || name.find("NotAuthorized") != std::string::npos) {
            code = SystemError::kAccessDenied;
        }
        return Fail(code, call + L" " + Wide(step) + L": " + Wide(bus_.Failure()));
    }

    // Every call of a link goes through this one connection, made in Open. Profiles and
    // SetActiveProfile dereference daemon_, so they need a successful Open first.
    DBusCall bus_ {std::chrono::milliseconds(PowerScheme::kBusTimeoutMs)};
    const Daemon* daemon_ = nullptr;
};

}  // namespace

// Seen by all threads from their next call on. ByMachineRoot goes back to choosing by the machine
// root.
void PowerScheme::UseBackend(Backend backend) { g_backend.store(backend); }

std::string PowerScheme::StorePath() { return MachinePaths::Resolve("/var/lib/norvane/power/schemes.json"); }

uint32_t PowerScheme::EnsureStoreDirectory() { return EnsureStoreDir(); }

std::wstring PowerScheme::LastProblem() { return t_problem; }

uint32_t PowerScheme::GetActive(std::wstring& guid)
{
    guid.clear();
    if (Effective() == Backend::Simulated) {
        return GetActiveSimulated(guid);
    }
    DaemonLink link;
    std::string active;
    if (uint32_t rc = link.Open(L"GetActive", active); rc != SystemError::kSuccess) {
        return rc;
    }
    // Maps the daemon's profile back to a scheme. A profile that no entry of kSchemes has gives
    // kNotSupported.
    for (const Scheme& scheme : kSchemes) {
        if (scheme.profile != nullptr && active == scheme.profile) {
            guid = scheme.guid;
            return Succeed();
        }
    }
    return Fail(SystemError::kNotSupported,
                L"GetActive the active profile \"" + Printable(active) + L"\" is none of the schemes");
}

uint32_t PowerScheme::SetActive(const std::wstring& guid)
{
    // The GUID is checked before the backend is chosen, so an unknown scheme fails the same way on
    // both backends.
    const Scheme* scheme = FindScheme(guid);
    const std::wstring call = L"SetActive(" + Printable(guid) + L")";
    if (scheme == nullptr) {
        return Fail(SystemError::kNotFound, call + L" no such scheme");
    }
    if (Effective() == Backend::Simulated) {
        return SetActiveSimulated(guid);
    }
    // A scheme without a profile, such as kMaker, can never be set on the daemon.
    if (scheme->profile == nullptr) {
        return Fail(SystemError::kNotFound, call + L" this machine has no power profile for the scheme");
    }
    DaemonLink link;
    std::string active;
    if (uint32_t rc = link.Open(call, active); rc != SystemError::kSuccess) {
        return rc;
    }
    // The offered list is checked first, so a profile the daemon lacks gives kNotFound rather than
    // a bus error.
    std::vector<std::string> offered;
    if (uint32_t rc = link.Profiles(call, offered); rc != SystemError::kSuccess) {
        return rc;
    }
    if (std::find(offered.begin(), offered.end(), scheme->profile) == offered.end()) {
        return Fail(SystemError::kNotFound,
                    call + L" the daemon does not offer the profile \"" + Wide(scheme->profile) + L"\"");
    }
    if (uint32_t rc = link.SetActiveProfile(call, scheme->profile); rc != SystemError::kSuccess) {
        return rc;
    }
    return Succeed();
}

std::vector<std::wstring> PowerScheme::Available()
{
    if (Effective() == Backend::Simulated) {
        return AvailableSimulated();
    }
    std::vector<std::wstring> out;
    DaemonLink link;
    std::string active;
    std::vector<std::string> offered;
    // Any failure gives an empty list. Open or Profiles has already called Fail, so LastProblem
    // tells why.
    if (link.Open(L"Available", active) != SystemError::kSuccess ||
        link.Profiles(L"Available", offered) != SystemError::kSuccess) {
        return out;
    }
    // The result follows the order of kSchemes, not the order the daemon reports.
    for (const Scheme& scheme : kSchemes) {
        if (scheme.profile != nullptr && std::find(offered.begin(), offered.end(), scheme.profile) != offered.end()) {
            out.push_back(scheme.guid);
        }
    }
    Succeed();
    return out;
}

uint32_t PowerScheme::ReadValue(const std::wstring& scheme, const Setting& setting, bool ac, uint32_t& value)
{
    const Scheme* known = FindScheme(scheme);
    const std::wstring call = L"ReadValue(" + Printable(scheme) + L")";
    if (known == nullptr) {
        return Fail(SystemError::kNotFound, call + L" no such scheme");
    }
    if (!ValidSetting(setting)) {
        return Fail(SystemError::kInvalidParameter, call + L" no setting named");
    }
    Json::Value store;
    std::wstring why;
    if (uint32_t rc = ReadStore(store, why); rc != SystemError::kSuccess) {
        return Fail(rc, call + L" " + why);
    }
    // Indexing a missing member creates nulls only in this local copy, never in the file. A null
    // fails isUInt, so an unwritten value gives kFileNotFound.
    const Json::Value& entry =
        store["schemes"][StringConv::WideToUtf8(known->guid)][SettingKey(setting)][ac ? "ac" : "dc"];
    if (!entry.isUInt()) {
        return Fail(SystemError::kFileNotFound, call + L" " + Wide(SettingKey(setting)) + (ac ? L" ac" : L" dc") +
                                                    L" was never written");
    }
    value = entry.asUInt();
    return Succeed();
}

uint32_t PowerScheme::WriteValue(const std::wstring& scheme, const Setting& setting, bool ac, uint32_t value)
{
    const Scheme* known = FindScheme(scheme);
    const std::wstring call = L"WriteValue(" + Printable(scheme) + L")";
    if (known == nullptr) {
        return Fail(SystemError::kNotFound, call + L" no such scheme");
    }
    if (!ValidSetting(setting)) {
        return Fail(SystemError::kInvalidParameter, call + L" no setting named");
    }
    return ModifyStore(call, [&](Json::Value& store) {
        // The scheme and setting objects are created as needed. Other settings, and the other
        // power source of this one, keep their values.
        store["schemes"][StringConv::WideToUtf8(known->guid)][SettingKey(setting)][ac ? "ac" : "dc"] = value;
        return SystemError::kSuccess;
    });
}

// Builds the "available" list in kSchemes order with the constants' spelling. A GUID given twice
// still appears once.
uint32_t PowerScheme::SeedSimulated(const std::vector<std::wstring>& available, const std::wstring& active)
{
    Json::Value list(Json::arrayValue);
    bool activeListed = false;
    for (const Scheme& scheme : kSchemes) {
        bool listed = false;
        for (const std::wstring& guid : available) {
            listed = listed || SameGuid(guid, scheme.guid);
        }
        if (listed) {
            list.append(StringConv::WideToUtf8(scheme.guid));
            activeListed = activeListed || SameGuid(active, scheme.guid);
        }
    }
    // Checked before anything is written, so one unknown GUID in available fails the whole seed
    // and leaves the store unchanged.
    for (const std::wstring& guid : available) {
        if (FindScheme(guid) == nullptr) {
            return Fail(SystemError::kInvalidParameter, L"SeedSimulated " + Printable(guid) + L" is no scheme");
        }
    }
    // activeListed is set only for listed schemes. An active GUID that is unknown or not in
    // available therefore fails here, and FindScheme below cannot return null.
    if (!activeListed) {
        return Fail(SystemError::kInvalidParameter,
                    L"SeedSimulated the active scheme " + Printable(active) + L" is not among the available ones");
    }
    // The stored GUID takes the constant's spelling, whatever letter case the caller used.
    const std::wstring activeGuid = FindScheme(active)->guid;
    return ModifyStore(L"SeedSimulated", [&](Json::Value& store) {
        store["available"] = list;
        store["active"] = StringConv::WideToUtf8(activeGuid);
        return SystemError::kSuccess;
    });
}

uint32_t PowerScheme::SetActiveSimulated(const std::wstring& guid)
{
    const Scheme* scheme = FindScheme(guid);
    const std::wstring call = L"SetActive(" + Printable(guid) + L")";
    if (scheme == nullptr) {
        return Fail(SystemError::kNotFound, call + L" no such scheme");
    }
    // The checks run under the lock against the store just read. Their Fail codes make ModifyStore
    // write nothing.
    return ModifyStore(call, [&](Json::Value& store) {
        // A store without "available" has not been seeded by SeedSimulated yet.
        if (!store.isMember("available")) {
            return Fail(SystemError::kNotReady, call + L" the simulated machine has not said which schemes it has");
        }
        if (!Listed(store["available"], scheme->guid)) {
            return Fail(SystemError::kNotFound, call + L" this machine does not have the scheme");
        }
        store["active"] = StringConv::WideToUtf8(scheme->guid);
        return SystemError::kSuccess;
    });
}

std::vector<std::wstring> PowerScheme::AvailableSimulated()
{
    std::vector<std::wstring> out;
    Json::Value store;
    std::wstring why;
    // A damaged store is only reported here; moving it aside is left to ModifyStore.
    if (uint32_t rc = ReadStore(store, why); rc != SystemError::kSuccess) {
        Fail(rc, L"Available " + why);
        return out;
    }
    if (!store.isMember("available")) {
        Fail(SystemError::kNotReady, L"Available the simulated machine has not said which schemes it has");
        return out;
    }
    for (const Scheme& scheme : kSchemes) {
        if (Listed(store["available"], scheme.guid)) {
            out.push_back(scheme.guid);
        }
    }
    Succeed();
    return out;
}

uint32_t PowerScheme::GetActiveSimulated(std::wstring& guid)
{
    guid.clear();
    Json::Value store;
    std::wstring why;
    if (uint32_t rc = ReadStore(store, why); rc != SystemError::kSuccess) {
        return Fail(rc, L"GetActive " + why);
    }
    if (!store.isMember("active")) {
        return Fail(SystemError::kNotReady, L"GetActive the simulated machine has no active scheme yet");
    }
    // The stored GUID is matched in either letter case and returned in the constant's spelling. A
    // GUID outside kSchemes gives kNotSupported.
    const Scheme* scheme = FindScheme(Wide(store["active"].asString()));
    if (scheme == nullptr) {
        return Fail(SystemError::kNotSupported,
                    L"GetActive the active scheme " + Printable(store["active"].asString()) + L" is none of ours");
    }
    guid = scheme->guid;
    return Succeed();
}

}  // namespace platform
