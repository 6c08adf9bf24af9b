/*
 * Serves user-interface texts by key from per-language ini files named after a four-digit language
 * code. One mutex-guarded process-wide state holds the language, the directory, parsed files and
 * finished texts, and every *Locked helper expects its caller to hold that lock.
 * GetLocalizedString tries the language's file, then the English file, then "__" plus the key, and
 * caches the result per language and key.
 */
#include "foundation/LocalizedString.h"

#include "foundation/IniDocument.h"
#include "foundation/LanguageCodeTable.h"
#include "foundation/Logger.h"
#include "foundation/SettingsDataBase.h"
#include "foundation/SettingsFileFormat.h"
#include "foundation/SysUtil.h"
#include "platform/MachinePaths.h"
#include "platform/StringConv.h"
#include "platform/UserLocale.h"

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <utility>

using platform::StringConv;

namespace {

constexpr wchar_t kEnglish[] = L"0409";

// Lookups come from the user-interface thread, view workers and toast workers;
// one lock keeps the language, the cache and the parsed files consistent.
struct StringState {
    std::mutex lock;
    std::optional<std::wstring> languageCode;
    std::optional<std::wstring> directory;
    std::wstring directoryOverride;
    // Keyed by (language code, key): a text looked up for one language is never
    // handed out for another.
    std::map<std::pair<std::wstring, std::wstring>, std::wstring> cache;
    // Parsed string files by language code; null when the file is missing.
    std::map<std::wstring, std::shared_ptr<const IniDocument>> files;
};

StringState& State()
{
    static StringState state;
    return state;
}

// Only a to f need raising in a valid code, so "040c" and "040C" share one cache entry and one
// file name.
std::wstring Upper(std::wstring code)
{
    for (wchar_t& c : code) {
        if (c >= L'a' && c <= L'f') {
            c = static_cast<wchar_t>(c - L'a' + L'A');
        }
    }
    return code;
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The code is worked out once and kept until ResetForTesting, so this process does not see a later
// change to Lang.
std::wstring LanguageCodeLocked(StringState& state)
{
    if (state.languageCode) {
        return *state.languageCode;
    }
    std::wstring stored;
    // Lang counts only as four hex digits. Anything else is logged, and the user's messages locale
    // then decides, with English when its tag is not in the table.
    if (SettingsDataBase::Get(L"Global", L"Lang", stored) == 0) {
        if (LanguageCodeTable::IsValidCode(stored)) {
            state.languageCode = Upper(stored);
            return *state.languageCode;
        }
        LogError(L"GetLanguageCode - Lang is not a language code, ignored: " + stored);
    }
    const std::string locale = platform::UserLocale::MessagesLocale();
    std::wstring code = LanguageCodeTable::FromLanguageTag(platform::UserLocale::LanguageTag(locale));
    state.languageCode = code.empty() ? std::wstring(kEnglish) : code;
    return *state.languageCode;
}

std::wstring DirectoryLocked(StringState& state)
{
    if (!state.directoryOverride.empty()) {
        return state.directoryOverride;
    }
    if (!state.directory) {
        state.directory = LocalizedString::StringDirectoryFor(StringConv::Utf8ToWide(platform::MachinePaths::DataFilesDir()));
    }
    return *state.directory;
}

// A missing file is stored as null too, so it is not reopened on every lookup.
std::shared_ptr<const IniDocument> FileLocked(StringState& state, const std::wstring& code)
{
    auto it = state.files.find(code);
    if (it != state.files.end()) {
        return it->second;
    }
    std::shared_ptr<const IniDocument> doc;
    const std::string path = StringConv::WideToUtf8(DirectoryLocked(state) + L"/UI_NVS_" + code + L".ini");
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        doc = std::make_shared<IniDocument>(IniDocument::Parse(SettingsFileFormat::Decode(bytes)));
    }
    state.files.emplace(code, doc);
    return doc;
}

// Cuts to the read buffer's limit without splitting a surrogate pair.
std::wstring CutToLimit(std::wstring text)
{
    // A code point at or above 0x10000 counts as two units. With one unit left, such a character
    // is cut off together with everything after it.
    size_t units = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        size_t width = static_cast<uint32_t>(text[i]) >= 0x10000 ? 2 : 1;
        if (units + width > LocalizedString::kTextLimit) {
            text.resize(i);
            break;
        }
        units += width;
    }
    return text;
}

std::wstring ReadLocked(StringState& state, const std::wstring& code, const std::wstring& key)
{
    // This keeps anything but four hex digits out of the file path. An invalid section argument
    // therefore reads nothing, and the caller falls back to English.
    if (!LanguageCodeTable::IsValidCode(code)) {
        return std::wstring();
    }
    auto doc = FileLocked(state, code);
    if (!doc) {
        return std::wstring();
    }
    // As the private-profile functions do, blanks around the key do not count (" PC_X" finds "PC_X").
    std::wstring_view name = key;
    while (!name.empty() && (name.front() == L' ' || name.front() == L'\t')) {
        name.remove_prefix(1);
    }
    while (!name.empty() && (name.back() == L' ' || name.back() == L'\t')) {
        name.remove_suffix(1);
    }
    // Inside each file the section is the language code itself, as in [0412] in UI_NVS_0412.ini.
    auto value = doc->Get(code, name);
    return value ? CutToLimit(*value) : std::wstring();
}

void ReplaceAll(std::wstring& text, std::wstring_view from, std::wstring_view to)
{
    // The search resumes after the inserted text, so that text is never scanned again: "a<br>b"
    // becomes "a", CRLF, "b".
    for (size_t pos = text.find(from); pos != std::wstring::npos; pos = text.find(from, pos + to.size())) {
        text.replace(pos, from.size(), to);
    }
}

}  // namespace

std::wstring GetLanguageCode()
{
    StringState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return LanguageCodeLocked(state);
}

std::wstring GetLocalizedString(const std::wstring& key, const std::wstring& section)
{
    StringState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // A non-empty section picks the language outright, upper-cased, instead of the current one.
    const std::wstring code = section.empty() ? LanguageCodeLocked(state) : Upper(section);
    auto cached = state.cache.find({code, key});
    if (cached != state.cache.end() && !cached->second.empty()) {
        return cached->second;
    }
    std::wstring text = ReadLocked(state, code, key);
    if (text.empty()) {
        text = ReadLocked(state, kEnglish, key);
    }
    if (text.empty()) {
        text = L"__" + key;
    }
    ReplaceAll(text, L"<br>", L"\r\n");
    // The text is cached after the <br> replacement and under the key as passed, so " PC_X" and
    // "PC_X" get separate entries with the same text.
    state.cache[{code, key}] = text;
    return text;
}

std::wstring GetUiFontFace() { return LocalizedString::FontFaceOf(GetLanguageCode()); }

namespace LocalizedString {

std::wstring FontFaceOf(const std::wstring& code)
{
    // The codes of ko, zh-CN and zh-HK get their own faces; every other code, 0404 included, gets
    // the default face.
    if (code == L"0412") {
        return L"Malgun Gothic";
    }
    if (code == L"0804") {
        return L"Microsoft YaHei UI";
    }
    if (code == L"0C04") {
        return L"Microsoft JhengHei UI";
    }
    return L"Segoe UI";
}

std::wstring StringDirectoryFor(const std::wstring& executableDir)
{
    // An ini subdirectory is used when it exists; otherwise the files are read from the
    // executable's directory.
    const std::wstring ini = executableDir + L"/ini";
    return IsDirectory(StringConv::WideToUtf8(ini)) ? ini : executableDir;
}

std::wstring StringDirectory()
{
    StringState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    return DirectoryLocked(state);
}

void SetStringDirectoryForTesting(const std::wstring& dir)
{
    StringState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    // Parsed files and texts are dropped so that later lookups read from the new directory; the
    // language code is kept.
    state.directoryOverride = dir;
    state.files.clear();
    state.cache.clear();
}

void ResetForTesting()
{
    StringState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.languageCode.reset();
    state.directory.reset();
    state.cache.clear();
    state.files.clear();
}

}  // namespace LocalizedString
