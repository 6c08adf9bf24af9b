/*
 * Turns a hyphen-separated language tag into a four-digit code by normalising its letter case and
 * scanning a fixed table. It tries the whole tag first, then language and region without the
 * script, then language and script, then the bare language. IsValidCode checks only the shape of a
 * code, not whether the table holds it.
 */
#include "foundation/LanguageCodeTable.h"

#include <cctype>
#include <string_view>

namespace {

// One table row; tag holds exactly the case Normalize produces, since Find compares byte for byte.
struct Entry {
    std::string_view tag;   // lower-case language, "-", upper-case region (or language alone)
    const wchar_t* code;
};

// Region-specific codes; the first entry of a language also serves the bare language.
constexpr Entry kTable[] = {
    {"en-US", L"0409"}, {"en", L"0409"}, {"en-GB", L"0809"}, {"en-AU", L"0C09"}, {"en-CA", L"1009"},
    {"en-NZ", L"1409"}, {"en-IE", L"1809"}, {"en-ZA", L"1C09"}, {"en-IN", L"4009"}, {"en-SG", L"4809"},
    {"ko-KR", L"0412"}, {"ko", L"0412"},
    {"zh-CN", L"0804"}, {"zh", L"0804"}, {"zh-Hans", L"0804"}, {"zh-SG", L"1004"},
    {"zh-TW", L"0404"}, {"zh-Hant", L"0404"}, {"zh-HK", L"0C04"}, {"zh-MO", L"1404"},
    {"ja-JP", L"0411"}, {"ja", L"0411"},
    {"de-DE", L"0407"}, {"de", L"0407"}, {"de-CH", L"0807"}, {"de-AT", L"0C07"}, {"de-LU", L"1007"},
    {"fr-FR", L"040C"}, {"fr", L"040C"}, {"fr-BE", L"080C"}, {"fr-CA", L"0C0C"}, {"fr-CH", L"100C"},
    {"es-ES", L"0C0A"}, {"es", L"0C0A"}, {"es-MX", L"080A"},
    {"it-IT", L"0410"}, {"it", L"0410"}, {"it-CH", L"0810"},
    {"pt-BR", L"0416"}, {"pt", L"0416"}, {"pt-PT", L"0816"},
    {"nl-NL", L"0413"}, {"nl", L"0413"}, {"nl-BE", L"0813"},
    {"ru-RU", L"0419"}, {"ru", L"0419"}, {"uk-UA", L"0422"}, {"uk", L"0422"},
    {"pl-PL", L"0415"}, {"pl", L"0415"}, {"cs-CZ", L"0405"}, {"cs", L"0405"},
    {"sk-SK", L"041B"}, {"sk", L"041B"}, {"sl-SI", L"0424"}, {"sl", L"0424"},
    {"hr-HR", L"041A"}, {"hr", L"041A"}, {"hu-HU", L"040E"}, {"hu", L"040E"},
    {"ro-RO", L"0418"}, {"ro", L"0418"}, {"bg-BG", L"0402"}, {"bg", L"0402"},
    {"el-GR", L"0408"}, {"el", L"0408"}, {"tr-TR", L"041F"}, {"tr", L"041F"},
    {"sv-SE", L"041D"}, {"sv", L"041D"}, {"sv-FI", L"081D"},
    {"da-DK", L"0406"}, {"da", L"0406"}, {"fi-FI", L"040B"}, {"fi", L"040B"},
    {"nb-NO", L"0414"}, {"nb", L"0414"}, {"no", L"0414"}, {"nn-NO", L"0814"}, {"nn", L"0814"},
    {"et-EE", L"0425"}, {"et", L"0425"}, {"lv-LV", L"0426"}, {"lv", L"0426"}, {"lt-LT", L"0427"}, {"lt", L"0427"},
    {"ar-SA", L"0401"}, {"ar", L"0401"}, {"he-IL", L"040D"}, {"he", L"040D"},
    {"th-TH", L"041E"}, {"th", L"041E"}, {"vi-VN", L"042A"}, {"vi", L"042A"},
    {"id-ID", L"0421"}, {"id", L"0421"}, {"ms-MY", L"043E"}, {"ms", L"043E"},
    {"hi-IN", L"0439"}, {"hi", L"0439"}, {"fa-IR", L"0429"}, {"fa", L"0429"},
    {"ca-ES", L"0403"}, {"ca", L"0403"}, {"eu-ES", L"042D"}, {"eu", L"042D"}, {"gl-ES", L"0456"}, {"gl", L"0456"},
    {"kk-KZ", L"043F"}, {"kk", L"043F"},
};

// Example: "ZH-hant-tw" becomes "zh-Hant-TW". Any later piece of four characters is capitalised
// like a script, and only '-' separates pieces.
std::string Normalize(const std::string& tag)
{
    // language lower case, a four-letter script capitalised, a region upper case.
    std::string out;
    size_t start = 0;
    int part = 0;
    // The <= lets the piece after the last '-' (or the whole tag) run. start = end + 1 then passes
    // the size and ends the loop; for "en", start becomes 3.
    while (start <= tag.size()) {
        size_t end = tag.find('-', start);
        if (end == std::string::npos) {
            end = tag.size();
        }
        std::string piece = tag.substr(start, end - start);
        for (size_t i = 0; i < piece.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(piece[i]);
            if (part == 0) {
                piece[i] = static_cast<char>(std::tolower(c));
            } else if (piece.size() == 4) {
                piece[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
            } else {
                piece[i] = static_cast<char>(std::toupper(c));
            }
        }
        if (!out.empty()) {
            out += '-';
        }
        out += piece;
        ++part;
        start = end + 1;
    }
    return out;
}

// Linear, case-sensitive scan; returns null when no row matches.
const wchar_t* Find(std::string_view tag)
{
    for (const auto& entry : kTable) {
        if (entry.tag == tag) {
            return entry.code;
        }
    }
    return nullptr;
}

}  // namespace

std::wstring LanguageCodeTable::FromLanguageTag(const std::string& tag)
{
    // An empty tag returns empty at once, without normalising or scanning.
    if (tag.empty()) {
        return std::wstring();
    }
    const std::string norm = Normalize(tag);
    // An exact row for the normalised tag wins over every fallback, so "de-CH" gives 0807 rather
    // than the 0407 of de.
    if (const wchar_t* code = Find(norm)) {
        return code;
    }
    // "zh-Hant-TW": try language-region without the script, then language-script.
    const size_t first = norm.find('-');
    const std::string language = norm.substr(0, first);
    if (first != std::string::npos) {
        const size_t second = norm.find('-', first + 1);
        // p1 is the second piece, up to the next '-' or the end.
        const std::string p1 = norm.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        // "zh-Hant-TW" has no row, so zh with region TW is tried and gives 0404. "zh-Hans-XX"
        // finds no zh-XX and falls to zh-Hans, which gives 0804. The region is everything after
        // the second '-'.
        if (second != std::string::npos && p1.size() == 4) {
            const std::string region = norm.substr(second + 1);
            if (const wchar_t* code = Find(language + "-" + region)) {
                return code;
            }
            if (const wchar_t* code = Find(language + "-" + p1)) {
                return code;
            }
        } else if (p1.size() == 4) {
            if (const wchar_t* code = Find(language + "-" + p1)) {
                return code;
            }
        }
    }
    // The last resort is the bare language: "de-BE" gives 0407 from the de row, and an unknown
    // "xx-YY" gives empty.
    if (const wchar_t* code = Find(language)) {
        return code;
    }
    return std::wstring();
}

bool LanguageCodeTable::IsValidCode(const std::wstring& code)
{
    // Upper- and lower-case hex digits both pass; "04O9" and the three-digit "409" fail.
    if (code.size() != 4) {
        return false;
    }
    for (wchar_t c : code) {
        if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f'))) {
            return false;
        }
    }
    return true;
}
