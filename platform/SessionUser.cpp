/*
 * Finds the console user from logind's state files under the machine root: first seat0's ACTIVE
 * session, otherwise the lowest-sorting session id whose file reads active and of class user. A
 * session file's UID is looked up in the account database, which fills the name, home, shell and
 * group list. EnvironmentBlock builds a new process's environment from those fields, the user's
 * locale and the machine-root variables of this process.
 */
#include "platform/SessionUser.h"

#include "platform/Environment.h"
#include "platform/MachinePaths.h"
#include "platform/UserLanguage.h"
#include "platform/UserLocale.h"

#include <algorithm>
#include <dirent.h>
#include <fstream>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

// logind's state files: "KEY=value" lines.
std::map<std::string, std::string> ReadKeyValueFile(const std::string& path)
{
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string line;
    // A missing file reads as an empty map; a repeated key keeps its last value.
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        // Splits at the first '=' only, so "A=b=c" gives key "A" and value "b=c".
        out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

bool ParseUid(const std::string& text, uid_t& uid)
{
    // At most ten digits keeps v far below the range of unsigned long long, so the loop cannot
    // overflow.
    if (text.empty() || text.size() > 10) {
        return false;
    }
    unsigned long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    // Refuses 4294967295, the value (uid_t)-1 takes with a 32-bit uid_t, and anything larger.
    if (v >= 0xFFFFFFFFull) {
        return false;
    }
    uid = static_cast<uid_t>(v);
    return true;
}

// A session id names a file; anything that could leave the directory is refused.
bool IsPlainName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    return name.find('/') == std::string::npos;
}

std::optional<SessionUser> FromSessionFile(const std::string& sessionId)
{
    if (!IsPlainName(sessionId)) {
        return std::nullopt;
    }
    auto kv = ReadKeyValueFile(MachinePaths::Resolve("/run/systemd/sessions/" + sessionId));
    uid_t uid = 0;
    // A missing UID key reads as an empty string, which ParseUid refuses.
    if (!ParseUid(kv["UID"], uid)) {
        return std::nullopt;
    }
    auto user = SessionUser::FromUid(uid);
    if (!user) {
        return std::nullopt;
    }
    user->sessionId = sessionId;
    // Only DISPLAY is taken from the file; waylandDisplay stays empty.
    user->display = kv["DISPLAY"];
    return user;
}

bool IsActiveUserSession(const std::string& sessionId)
{
    // Callers check the id with IsPlainName before this runs.
    auto kv = ReadKeyValueFile(MachinePaths::Resolve("/run/systemd/sessions/" + sessionId));
    const std::string& cls = kv["CLASS"];
    // A session without a CLASS line counts; any class other than "user" does not.
    return kv["STATE"] == "active" && (cls.empty() || cls == "user");
}

}  // namespace

std::optional<SessionUser> SessionUser::FindActive()
{
    // The seat's own record names the session in front of the screen.
    auto seat = ReadKeyValueFile(MachinePaths::Resolve("/run/systemd/seats/seat0"));
    const std::string active = seat["ACTIVE"];
    // If the seat's choice fails any check, the directory scan below still runs.
    if (IsPlainName(active) && IsActiveUserSession(active)) {
        if (auto user = FromSessionFile(active)) {
            return user;
        }
    }
    // No seat record (a machine without a seat, or logind still starting): the first active session.
    const std::string dir = MachinePaths::Resolve("/run/systemd/sessions");
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        return std::nullopt;
    }
    std::vector<std::string> ids;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // Names containing a dot are left out, as are names that IsPlainName refuses.
        if (IsPlainName(name) && name.find('.') == std::string::npos) {
            ids.push_back(name);
        }
    }
    closedir(d);
    // Sorting is by string, so "10" comes before "2".
    std::sort(ids.begin(), ids.end());
    for (const auto& id : ids) {
        if (IsActiveUserSession(id)) {
            if (auto user = FromSessionFile(id)) {
                return user;
            }
        }
    }
    return std::nullopt;
}

std::optional<SessionUser> SessionUser::FromUid(uid_t uid)
{
    std::vector<char> buf(16384);
    passwd pw {};
    passwd* result = nullptr;
    // The buffer is fixed at 16 KiB; an error or an unknown uid gives nullopt.
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &result) != 0 || result == nullptr) {
        return std::nullopt;
    }
    SessionUser user;
    user.uid = pw.pw_uid;
    user.gid = pw.pw_gid;
    // Null passwd fields fall back to an empty name, "/" and "/bin/sh".
    user.name = pw.pw_name ? pw.pw_name : "";
    user.home = pw.pw_dir ? pw.pw_dir : "/";
    user.shell = pw.pw_shell ? pw.pw_shell : "/bin/sh";
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // getgrouplist returns -1 and sets count to the number needed when the array is too small, so
    // the retry gets the exact size.
    if (getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) < 0 && count > 64) {
        groups.resize(static_cast<size_t>(count));
        getgrouplist(user.name.c_str(), user.gid, groups.data(), &count);
    }
    // Negative counts are clamped, and the vector is trimmed to the entries actually filled.
    groups.resize(static_cast<size_t>(count > 0 ? count : 0));
    if (groups.empty()) {
        // Guarantees at least the primary group, so groups is never empty.
        groups.push_back(user.gid);
    }
    user.groups = std::move(groups);
    return user;
}

std::vector<std::string> SessionUser::EnvironmentBlock() const
{
    // The runtime directory and bus path come from the uid alone, not from any file.
    const std::string runtimeDir = "/run/user/" + std::to_string(static_cast<unsigned long>(uid));
    std::vector<std::string> env = {
        "HOME=" + home,
        "USER=" + name,
        "LOGNAME=" + name,
        "SHELL=" + shell,
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "XDG_RUNTIME_DIR=" + runtimeDir,
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtimeDir + "/bus",
    };
    if (!display.empty()) {
        env.push_back("DISPLAY=" + display);
    }
    if (!waylandDisplay.empty()) {
        env.push_back("WAYLAND_DISPLAY=" + waylandDisplay);
    }
    if (!sessionId.empty()) {
        env.push_back("XDG_SESSION_ID=" + sessionId);
    }
    // The user's own language for messages, over the machine's locale settings.
    for (auto& entry : UserLocale::EnvironmentFor(UserLanguage::Of(uid, name), UserLocale::SystemSettings())) {
        env.push_back(std::move(entry));
    }
    // The child must see the same machine as we do.
    for (const char* name : {Environment::kMachineRoot, Environment::kTestHooks}) {
        // Each variable is copied only when this process has it set.
        if (auto value = Environment::Get(name)) {
            env.push_back(std::string(name) + "=" + *value);
        }
    }
    return env;
}

}  // namespace platform
