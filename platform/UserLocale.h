#pragma once

#include <string>

namespace platform {

// The interface language of the desktop user this process runs for. Linux has
// no "default user-interface language"; the session's message locale plays
// that part: LC_ALL, LC_MESSAGES, LANG in POSIX precedence (an empty variable
// counts as unset), else the machine's default locale file
// <root>/etc/default/locale with the same keys.
class UserLocale {
public:
    // The locale name as set ("ko_KR.UTF-8"); empty for none, "C" and "POSIX".
    static std::string MessagesLocale();

    // The language tag of a locale name: "ko_KR.UTF-8@x" gives "ko-KR",
    // "zh_Hant_TW" gives "zh-Hant-TW"; "C", "POSIX" and "" give "".
    static std::string LanguageTag(const std::string& localeName);

    // Reads the value of the first of LC_ALL, LC_MESSAGES, LANG found in the
    // text of a locale file (KEY=value lines, optional quotes, # comments).
    static std::string FromLocaleFileText(const std::string& text);
};

}  // namespace platform
