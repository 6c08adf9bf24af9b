#pragma once

#include <string>
#include <sys/types.h>

namespace platform {

// The language a desktop user chose for the desktop, as AccountsService keeps
// it for the display managers and the desktops (the user's "Language"): a
// locale name such as "ko_KR.UTF-8". A process that starts programs for the
// user from outside the user's session (the privileged service) has no other
// way to learn it; logind's session environment is not readable.
//
// Installed machine ("/" root): AccountsService over the system bus
// (DBUS_SYSTEM_BUS_ADDRESS, else the standard socket), FindUserById, then the
// user object's Language property; the whole exchange is bounded by
// kTimeoutMs. Simulated machine: the file AccountsService itself keeps,
// <root>/var/lib/AccountsService/users/<user name>, key Language of [User].
//
// A value that UserLocale::IsLocaleName refuses is ignored, and an empty one
// means the user chose none: both give "".
class UserLanguage {
public:
    static constexpr int kTimeoutMs = 2000;

    // Why the last lookup on this thread found no language although it tried
    // (no bus, no AccountsService, no answer in time, a refused value); empty
    // text when it found one or the user simply chose none. error is set for
    // what should not happen on a working machine (timeouts, refused values).
    struct Problem {
        bool error = false;
        std::string text;
    };

    // The language of the user (uid, account name) from the back-end of this machine.
    static std::string Of(uid_t uid, const std::string& userName);

    // The two back-ends, whatever the machine root.
    static std::string FromAccountsService(uid_t uid);
    static std::string FromAccountsFile(const std::string& userName);

    // The Language value of the [User] section of an AccountsService user
    // file's text, as it stands (not yet checked); "" without one.
    static std::string LanguageFromAccountsFileText(const std::string& text);

    static Problem LastProblem();
};

}  // namespace platform
