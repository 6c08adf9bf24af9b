#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// The user logged on at the console: the active session of seat0 as logind
// records it under <root>/run/systemd (seats/seat0 and sessions/<id>). On an
// installed machine that is logind's own state; a simulated machine writes the
// same files under its root. The account data comes from the user database.
class SessionUser {
public:
    std::string sessionId;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;  // supplementary groups, the primary one included
    std::string name;
    std::string home;
    std::string shell;
    std::string display;         // DISPLAY of an X11 session, empty otherwise
    std::string waylandDisplay;  // WAYLAND_DISPLAY of a Wayland session

    // The user of the active session on seat0, else of the first session whose
    // state is "active"; nullopt when nobody is logged on at the console or the
    // session's user has no account.
    static std::optional<SessionUser> FindActive();

    // The account of uid with the session fields empty; nullopt without an account.
    static std::optional<SessionUser> FromUid(uid_t uid);

    // The environment of a new process of this user ("NAME=value"): HOME, USER,
    // LOGNAME, SHELL, PATH, XDG_RUNTIME_DIR, the session's display and bus, the
    // locale (LANG the user's language as UserLanguage finds it, the machine's
    // other locale settings as UserLocale::EnvironmentFor combines them), and
    // the machine-root variables of this process so the child sees the same
    // machine. Asks AccountsService on an installed machine, so it may take up
    // to UserLanguage::kTimeoutMs; UserLanguage::LastProblem tells what failed.
    std::vector<std::string> EnvironmentBlock() const;
};

}  // namespace platform
