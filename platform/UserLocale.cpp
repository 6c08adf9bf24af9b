#include "platform/UserLocale.h"

#include "platform/Environment.h"
#include "platform/MachinePaths.h"

#include <array>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

constexpr std::array<const char*, 3> kPrecedence = {
    Environment::kLocaleAll, Environment::kLocaleMessages, Environment::kLocaleLang};

bool IsNeutral(const std::string& name)
{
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

}  // namespace

std::string UserLocale::FromLocaleFileText(const std::string& text)
{
    std::array<std::string, kPrecedence.size()> found;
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
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        for (size_t i = 0; i < kPrecedence.size(); ++i) {
            if (key == kPrecedence[i] && found[i].empty()) {
                found[i] = value;
            }
        }
    }
    for (const auto& value : found) {
        if (!value.empty()) {
            return value;
        }
    }
    return std::string();
}

std::string UserLocale::MessagesLocale()
{
    for (const char* name : kPrecedence) {
        auto value = Environment::Get(name);
        if (value && !value->empty()) {
            return IsNeutral(*value) ? std::string() : *value;
        }
    }
    std::ifstream in(MachinePaths::Resolve("/etc/default/locale"));
    if (!in) {
        return std::string();
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string value = FromLocaleFileText(text.str());
    return IsNeutral(value) ? std::string() : value;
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
