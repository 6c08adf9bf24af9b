#pragma once

#include <string>

// Maps a language tag ("ko-KR", "zh-Hant-TW", "de") onto the four-digit
// language code the string files are named by ("0412", "0404", "0407").
class LanguageCodeTable {
public:
    // The code of the tag: an exact language and region match first, then the
    // language's usual code; empty when the language is not in the table.
    static std::wstring FromLanguageTag(const std::string& tag);

    // True for exactly four hexadecimal digits, the only form of a language
    // code that may become part of a file name.
    static bool IsValidCode(const std::wstring& code);
};
