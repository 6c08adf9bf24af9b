/*
 * Builds and parses notification action keys. Encode escapes each part with Escape and joins the
 * inputs after '?' as name=value pairs separated by '&'. Decode splits at '?', '&' and '=',
 * unescapes each part and fails on any malformed piece, leaving both outputs empty. IsButtonOf
 * decodes a key and compares only its argument with the toast's two button names.
 */
#include "notify/ToastActionKey.h"

namespace {

bool IsReserved(wchar_t c) { return c == L'%' || c == L'?' || c == L'&' || c == L'='; }

// Writes the two hex digits of the character's low byte: '?' (0x3F) becomes "%3F" and '=' (0x3D)
// becomes "%3D".
std::wstring Escape(const std::wstring& text)
{
    static const wchar_t* hex = L"0123456789ABCDEF";
    std::wstring out;
    for (wchar_t c : text) {
        if (IsReserved(c)) {
            out += L'%';
            out += hex[(c >> 4) & 0xF];
            out += hex[c & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

int HexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    return -1;
}

// Decodes every %XX, not only the four reserved characters, and accepts either letter case. A '%'
// without two following hex digits fails: in "ab%4", i + 2 reaches the size.
bool Unescape(const std::wstring& text, std::wstring& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) {
            return false;
        }
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            return false;
        }
        out += static_cast<wchar_t>(high * 16 + low);
        i += 2;
    }
    return true;
}

}  // namespace

// Pairs come in the map's sorted name order: argument "a?b" with {"sel": "1"} gives "a%3Fb?sel=1".
std::wstring ToastActionKey::Encode(const std::wstring& argument, const std::map<std::wstring, std::wstring>& inputs)
{
    std::wstring key = Escape(argument);
    bool first = true;
    for (const auto& [name, value] : inputs) {
        key += first ? L'?' : L'&';
        key += Escape(name) + L"=" + Escape(value);
        first = false;
    }
    return key;
}

bool ToastActionKey::Decode(const std::wstring& key, std::wstring& argument, std::map<std::wstring, std::wstring>& inputs)
{
    argument.clear();
    inputs.clear();
    // Only the first '?' separates the parts; a '?' inside the argument was written as %3F and
    // cannot be taken for it.
    const size_t query = key.find(L'?');
    std::wstring decoded;
    if (!Unescape(key.substr(0, query), decoded)) {
        return false;
    }
    std::map<std::wstring, std::wstring> parsed;
    if (query != std::wstring::npos) {
        const std::wstring rest = key.substr(query + 1);
        size_t start = 0;
        // The <= bound also visits the empty piece after a final '&' or a bare '?'; that piece has
        // no '=' and fails the key.
        while (start <= rest.size()) {
            size_t end = rest.find(L'&', start);
            if (end == std::wstring::npos) {
                end = rest.size();
            }
            const std::wstring pair = rest.substr(start, end - start);
            const size_t eq = pair.find(L'=');
            std::wstring name;
            std::wstring value;
            if (eq == std::wstring::npos || !Unescape(pair.substr(0, eq), name) || !Unescape(pair.substr(eq + 1), value) ||
                name.empty()) {
                return false;
            }
            // A name given twice keeps its last value.
            parsed[name] = value;
            start = end + 1;
        }
    }
    // The outputs are set only after every piece has parsed.
    argument = decoded;
    inputs = std::move(parsed);
    return true;
}

bool ToastActionKey::IsButtonOf(const std::wstring& key, const std::wstring& toastId)
{
    std::wstring argument;
    std::map<std::wstring, std::wstring> inputs;
    if (toastId.empty() || !Decode(key, argument, inputs)) {
        return false;
    }
    // Inputs are ignored; for toast "X", the argument must be exactly "X_btn1" or "X_btn2".
    return argument == toastId + L"_btn1" || argument == toastId + L"_btn2";
}
