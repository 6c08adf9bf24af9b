#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform {

// The interface language of the desktop user this process runs for. Linux has
// no "default user-interface language"; the session's message locale plays
// that part: LC_ALL, LC_MESSAGES, LANG in POSIX precedence (an empty variable
// counts as unset), else the machine's locale settings (SystemSettings) with
// the same keys.
class UserLocale {
public:
    // One "NAME=value" line of a locale file: LANG, LANGUAGE, LC_ALL or an LC_ category.
    using Setting = std::pair<std::string, std::string>;

    // The locale name as set ("ko_KR.UTF-8"); empty for none, "C" and "POSIX".
    static std::string MessagesLocale();

    // The language tag of a locale name: "ko_KR.UTF-8@x" gives "ko-KR",
    // "zh_Hant_TW" gives "zh-Hant-TW"; "C", "POSIX" and "" give "".
    static std::string LanguageTag(const std::string& localeName);

    // Reads the value of the first of LC_ALL, LC_MESSAGES, LANG found in the
    // text of a locale file (KEY=value lines, optional quotes, # comments).
    static std::string FromLocaleFileText(const std::string& text);

    // The locale settings of a locale file's text in file order (the first line
    // of a name counts). Only LANG, LANGUAGE, LC_ALL and the LC_ categories are
    // taken, and only with a value that IsLocaleName accepts (LANGUAGE: a ":"
    // list of such names); anything else is left out.
    static std::vector<Setting> SettingsFromLocaleFileText(const std::string& text);

    // The machine's default locale: the settings of <root>/etc/locale.conf,
    // else of <root>/etc/default/locale (the first of them with any setting).
    static std::vector<Setting> SystemSettings();

    // A locale name as a program may be given it: 1 to 64 characters, a letter
    // first, then letters, digits and "_ . @ -" ("ko_KR.UTF-8", "sr_RS@latin", "C").
    static bool IsLocaleName(const std::string& value);

    // The locale variables ("NAME=value") of a new process of a desktop user
    // whose own language is userLanguage (empty: none), over the machine's
    // settings. With a user language LANG is that language and nothing that
    // would override it for messages (LC_ALL, LC_MESSAGES, LANGUAGE) is taken
    // from the machine; the machine's other LC_ categories stay. Without one the
    // machine's settings are taken as they are.
    static std::vector<std::string> EnvironmentFor(const std::string& userLanguage,
                                                   const std::vector<Setting>& systemSettings);
};

}  // namespace platform
