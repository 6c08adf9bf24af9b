/*
 * Works out locale settings for programs started on a user's behalf. ParseLines turns shell-style
 * locale file text into ordered key/value pairs. SettingsFromLocaleFileText keeps the known locale
 * variables whose values pass IsLocaleName or IsLanguageList, and SystemSettings applies it to the
 * machine's locale files. EnvironmentFor lays a user's language over those settings,
 * MessagesLocale picks the locale for messages from the process environment and then from the
 * system files, and LanguageTag turns a locale name into a dash-separated tag.
 */
#include "platform/UserLocale.h"

#include "platform/Environment.h"
#include "platform/MachinePaths.h"

#include <array>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

// Lookup order for the locale of messages: the first of kLocaleAll, kLocaleMessages and
// kLocaleLang that is found wins.
constexpr std::array<const char*, 3> kPrecedence = {
    Environment::kLocaleAll, Environment::kLocaleMessages, Environment::kLocaleLang};

// The variables a locale file may set for a session.
constexpr std::array<const char*, 15> kLocaleVariables = {
    "LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY",
    "LC_MESSAGES", "LC_PAPER", "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"};

// The variables that decide the language of messages, besides LANG.
constexpr std::array<const char*, 3> kMessageOverrides = {"LC_ALL", "LC_MESSAGES", "LANGUAGE"};

constexpr size_t kMaxLocaleName = 64;
constexpr size_t kMaxLanguageList = 256;

bool IsNeutral(const std::string& name)
{
    // Empty, POSIX, C and C.<codeset> all mean no particular language, so callers turn them into
    // an empty result.
    if (name.empty() || name == "POSIX") {
        return true;
    }
    // "C", "C.UTF-8", "C.utf8": the neutral locale in any encoding.
    return name == "C" || name.rfind("C.", 0) == 0;
}

std::string Trim(const std::string& s)
{
    const char* blanks = " \t\r\n";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos) {
        return std::string();
    }
    size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

template <size_t N>
bool IsOneOf(const std::string& name, const std::array<const char*, N>& names)
{
    for (const char* n : names) {
        if (name == n) {
            return true;
        }
    }
    return false;
}

// The KEY=value lines of a locale file, quotes removed, the first line of a
// key kept; a line with an empty value counts as not there.
std::vector<UserLocale::Setting> ParseLines(const std::string& text)
{
    std::vector<UserLocale::Setting> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        // Matching surrounding quotes are removed: LANG="de_DE.UTF-8" and LANG='de_DE.UTF-8' both
        // give de_DE.UTF-8, while a lone or mismatched quote stays.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        // Empty values are dropped before the duplicate check, so with LANG="" followed by
        // LANG=fr_FR.UTF-8 the second line is kept.
        if (value.empty()) {
            continue;
        }
        bool seen = false;
        // Only the first non-empty line of a key is kept; later lines of that key are ignored.
        for (const auto& s : out) {
            seen = seen || s.first == key;
        }
        if (!seen) {
            out.emplace_back(std::move(key), std::move(value));
        }
    }
    return out;
}

// LANGUAGE: locale names separated by ":" ("ko:en_US").
bool IsLanguageList(const std::string& value)
{
    if (value.empty() || value.size() > kMaxLanguageList) {
        return false;
    }
    size_t start = 0;
    while (true) {
        size_t colon = value.find(':', start);
        const size_t length = colon == std::string::npos ? std::string::npos : colon - start;
        // Each piece between colons must be a locale name: ko:en_US passes, while ko: and ko::en
        // fail on their empty piece.
        if (!UserLocale::IsLocaleName(value.substr(start, length))) {
            return false;
        }
        if (colon == std::string::npos) {
            return true;
        }
        start = colon + 1;
    }
}

std::string ReadSmallFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in) {
        return std::string();
    }
    // At most 16384 bytes are read; a missing file gives empty text and so no settings.
    std::string text(16384, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    return text;
}

}  // namespace

std::string UserLocale::FromLocaleFileText(const std::string& text)
{
    const auto lines = ParseLines(text);
    for (const char* name : kPrecedence) {
        for (const auto& [key, value] : lines) {
            // Values are returned as the file has them, not checked.
            if (key == name) {
                return value;
            }
        }
    }
    return std::string();
}

std::vector<UserLocale::Setting> UserLocale::SettingsFromLocaleFileText(const std::string& text)
{
    std::vector<Setting> out;
    for (auto& [key, value] : ParseLines(text)) {
        if (!IsOneOf(key, kLocaleVariables)) {
            continue;
        }
        // LANGUAGE holds a list and is checked as one; every other variable must be a single
        // locale name, or its line is dropped.
        if (key == "LANGUAGE" ? IsLanguageList(value) : IsLocaleName(value)) {
            out.emplace_back(key, value);
        }
    }
    return out;
}

std::vector<UserLocale::Setting> UserLocale::SystemSettings()
{
    // systemd's file first; Debian keeps the machine's locale in /etc/default/locale.
    for (const char* path : {"/etc/locale.conf", "/etc/default/locale"}) {
        // A file that is missing or yields no valid setting falls through to the next one; the
        // first file with any valid setting is used on its own.
        auto settings = SettingsFromLocaleFileText(ReadSmallFile(MachinePaths::Resolve(path)));
        if (!settings.empty()) {
            return settings;
        }
    }
    return {};
}

bool UserLocale::IsLocaleName(const std::string& value)
{
    if (value.empty() || value.size() > kMaxLocaleName) {
        return false;
    }
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // A name must start with an ASCII letter and use only letters, digits, '_', '.', '@' and '-':
    // ko_KR.UTF-8 and sr_RS@latin pass, while "en US" and 1C fail.
    if (!isLetter(value[0])) {
        return false;
    }
    for (char c : value) {
        const bool ok = isLetter(c) || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '@' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> UserLocale::EnvironmentFor(const std::string& userLanguage,
                                                    const std::vector<Setting>& systemSettings)
{
    std::vector<std::string> env;
    // An empty or invalid user language leaves systemSettings passed through unchanged.
    const bool hasUserLanguage = IsLocaleName(userLanguage);
    if (hasUserLanguage) {
        env.push_back(std::string(Environment::kLocaleLang) + "=" + userLanguage);
    }
    for (const auto& [name, value] : systemSettings) {
        // With a user language, the system's kLocaleLang, LC_ALL, LC_MESSAGES and LANGUAGE entries
        // are dropped so none can override it: user ko_KR.UTF-8 with system
        // LC_MESSAGES=en_US.UTF-8 and LC_TIME=en_GB.UTF-8 gives the kLocaleLang entry for
        // ko_KR.UTF-8, then LC_TIME=en_GB.UTF-8.
        if (hasUserLanguage && (name == Environment::kLocaleLang || IsOneOf(name, kMessageOverrides))) {
            continue;
        }
        env.push_back(name + "=" + value);
    }
    return env;
}

std::string UserLocale::MessagesLocale()
{
    for (const char* name : kPrecedence) {
        auto value = Environment::Get(name);
        // The first non-empty variable decides, so a neutral value in an earlier variable hides a
        // real locale in a later one and yields empty.
        if (value && !value->empty()) {
            return IsNeutral(*value) ? std::string() : *value;
        }
    }
    // The system files are read only when none of the variables is set in the process environment.
    const auto settings = SystemSettings();
    for (const char* name : kPrecedence) {
        for (const auto& [key, value] : settings) {
            if (key == name) {
                return IsNeutral(value) ? std::string() : value;
            }
        }
    }
    return std::string();
}

std::string UserLocale::LanguageTag(const std::string& localeName)
{
    if (IsNeutral(localeName)) {
        return std::string();
    }
    // Cut the encoding and the modifier: language[_territory][.codeset][@modifier].
    std::string name = localeName.substr(0, localeName.find_first_of(".@"));
    for (char& c : name) {
        if (c == '_') {
            c = '-';
        }
    }
    return name;
}

}  // namespace platform
