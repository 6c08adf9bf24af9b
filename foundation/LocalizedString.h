#pragma once

#include <cstddef>
#include <string>

// User-visible texts by key from the per-language string files
// "UI_NVS_<code>.ini" in the "ini" directory beside the executable (or the
// executable's directory when there is no "ini" directory). The files are
// UTF-16LE ini files read with the private-profile rules; inside, the section
// is the language code.

// The language code of this process, fixed on first use: "Global"/"Lang" from
// the settings database when it holds four hexadecimal digits (other values
// would become part of a file name and count as missing), else the session
// user's locale through LanguageCodeTable, else "0409".
std::wstring GetLanguageCode();

// The text of key in the language section (empty: the current language), with
// English ("0409") as fallback and "__" + key when neither file has it. "<br>"
// becomes a line break. Never empty; cached for the life of the process.
std::wstring GetLocalizedString(const std::wstring& key, const std::wstring& section = std::wstring());

// The font face of the current language (LocalizedString::FontFaceOf).
std::wstring GetUiFontFace();

namespace LocalizedString {

// Texts longer than this many UTF-16 code units are cut (a 1024-character buffer).
constexpr size_t kTextLimit = 1023;

// "0412" Malgun Gothic, "0804" Microsoft YaHei UI, "0C04" Microsoft JhengHei UI,
// any other code Segoe UI. The faces are names; the toolkit maps them onto
// installed fonts.
std::wstring FontFaceOf(const std::wstring& code);

// The directory of the string files for an executable directory.
std::wstring StringDirectoryFor(const std::wstring& executableDir);
// The directory in use (the override when set).
std::wstring StringDirectory();

// Tests: read the string files from dir (empty restores the default) and
// forget the language code, the cache and the files read so far.
void SetStringDirectoryForTesting(const std::wstring& dir);
void ResetForTesting();

}  // namespace LocalizedString
