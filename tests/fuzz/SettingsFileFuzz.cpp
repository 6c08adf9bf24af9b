// The settings file reader: any bytes in, no crash; and a write after a read
// keeps the lines it does not touch byte for byte (a new key goes into a new
// section at the end, after every line that was there).
#include "foundation/IniDocument.h"
#include "foundation/SettingsFileFormat.h"

#include <cstdint>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    const std::wstring text = SettingsFileFormat::Decode(bytes);
    IniDocument doc = IniDocument::Parse(text);
    (void)doc.Serialize();
    (void)IniDocument::Lookup(text, L"Global", L"Debug");

    doc.Set(L"FuzzSectionThatIsNew", L"Key", L"Value");
    const std::wstring written = doc.Serialize();
    // Every line of the text comes back unchanged, in order, before the new section.
    size_t at = 0;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find(L"\r\n", from);
        const std::wstring line = text.substr(from, end == std::wstring::npos ? std::wstring::npos : end - from);
        const size_t found = written.find(line, at);
        if (found == std::wstring::npos) {
            std::abort();
        }
        at = found + line.size();
        if (end == std::wstring::npos) {
            break;
        }
        from = end + 2;
    }
    // (Unless the text has a section of that name already: the key joins it.)
    std::wstring lower = text;
    for (wchar_t& c : lower) {
        c = static_cast<wchar_t>(std::towlower(c));
    }
    if (lower.find(L"fuzzsectionthatisnew") == std::wstring::npos &&
        written.find(L"[FuzzSectionThatIsNew]", at) == std::wstring::npos) {
        std::abort();
    }
    // The bytes written decode to the same text.
    if (SettingsFileFormat::Decode(SettingsFileFormat::Encode(written)) != written) {
        std::abort();
    }
    return 0;
}
