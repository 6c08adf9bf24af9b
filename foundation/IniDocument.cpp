/*
 * Holds an ini file as a list of lines, each keeping its own ending, so Serialize gives back
 * Parse's input unchanged and Set touches only one line or appends. Get walks FindSection,
 * SectionEnd and FindKey over ParsedText, which hides the file marker on the first line. Lookup
 * applies the same rules straight to the text. Names compare through a fixed case folding that
 * does not depend on the locale.
 */
#include "foundation/IniDocument.h"

#include <cstdint>

namespace {

constexpr wchar_t kFileMarker = 0xAABB;
constexpr std::wstring_view kCrLf = L"\r\n";

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Locale-independent case folding for the scripts names are written in:
// ASCII, Latin-1, Latin Extended-A, Greek and Cyrillic capitals.
wchar_t Fold(wchar_t wc)
{
    const auto c = static_cast<uint32_t>(wc);
    // These are capitals whose small letter is 0x20 higher; the two points excluded from these
    // ranges have no such pair.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F)) {
        return static_cast<wchar_t>(c + 0x20);
    }
    // These Cyrillic capitals sit 0x50 below their small letters, so 0x401 folds to 0x451.
    if (c >= 0x400 && c <= 0x40F) {
        return static_cast<wchar_t>(c + 0x50);
    }
    // For example, 0x100 is even and folds to 0x101, 0x139 is odd inside the first shifted run and
    // folds to 0x13A, and 0x17D folds to 0x17E.
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149 && c != 0x17F) {
        // Pairs: even capital, odd small (shifted by one between 0x139 and 0x148, and from 0x179).
        const bool shifted = (c >= 0x139 && c <= 0x148) || c >= 0x179;
        const bool capital = shifted ? (c % 2 == 1) : (c % 2 == 0);
        return capital ? static_cast<wchar_t>(c + 1) : wc;
    }
    return wc;
}

}  // namespace

std::wstring_view IniDocument::Trim(std::wstring_view s)
{
    while (!s.empty() && IsBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool IniDocument::NamesEqual(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (Fold(a[i]) != Fold(b[i])) {
            return false;
        }
    }
    return true;
}

IniDocument IniDocument::Parse(std::wstring_view text)
{
    IniDocument doc;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find(L'\n', pos);
        // A text without a final break keeps its last line with an empty ending. A text that ends
        // in a break gets no extra empty line, and an empty text gives no lines at all.
        if (nl == std::wstring_view::npos) {
            doc.lines_.push_back(Line{std::wstring(text.substr(pos)), L""});
            break;
        }
        size_t end = nl;
        std::wstring eol = L"\n";
        // Only a CR right before the LF joins the ending, and a lone CR stays in the text. The end
        // > pos test keeps an empty line from reading the previous line's last character.
        if (end > pos && text[end - 1] == L'\r') {
            --end;
            eol = L"\r\n";
        }
        doc.lines_.push_back(Line{std::wstring(text.substr(pos, end - pos)), eol});
        pos = nl + 1;
    }
    return doc;
}

std::wstring IniDocument::Serialize() const
{
    std::wstring out;
    size_t total = 0;
    for (const Line& line : lines_) {
        total += line.text.size() + line.eol.size();
    }
    out.reserve(total);
    for (const Line& line : lines_) {
        out += line.text;
        out += line.eol;
    }
    return out;
}

std::wstring_view IniDocument::ParsedText(size_t index) const
{
    std::wstring_view text = lines_[index].text;
    if (index == 0 && !text.empty() && text.front() == kFileMarker) {
        text.remove_prefix(1);
    }
    return text;
}

namespace {

std::optional<std::wstring_view> SectionNameOf(std::wstring_view line)
{
    std::wstring_view text = IniDocument::Trim(line);
    if (text.empty() || text.front() != L'[') {
        return std::nullopt;
    }
    // The name ends at the first ']' and is trimmed, and text after it is ignored, so "[ Lang ] x"
    // names Lang. A line without ']' is not a section line.
    size_t close = text.find(L']');
    if (close == std::wstring_view::npos) {
        return std::nullopt;
    }
    return IniDocument::Trim(text.substr(1, close - 1));
}

std::wstring ValueOf(std::wstring_view keyLine)
{
    // Callers pass only lines that contain '=', and the value is everything after the first one.
    // Quotes are removed only when both ends carry the same kind, so "a" gives a but "a' stays as
    // it is.
    std::wstring_view value = IniDocument::Trim(keyLine.substr(keyLine.find(L'=') + 1));
    if (value.size() >= 2 && value.front() == value.back() && (value.front() == L'"' || value.front() == L'\'')) {
        value = value.substr(1, value.size() - 2);
    }
    return std::wstring(value);
}

}  // namespace

std::optional<std::wstring_view> IniDocument::SectionName(size_t index) const
{
    return SectionNameOf(ParsedText(index));
}

std::optional<std::wstring> IniDocument::Lookup(std::wstring_view text, std::wstring_view section,
                                                std::wstring_view key)
{
    const std::wstring_view wantedSection = Trim(section);
    const std::wstring_view wantedKey = Trim(key);
    bool inSection = false;
    size_t pos = 0;
    for (bool first = true; pos < text.size(); first = false) {
        const size_t nl = text.find(L'\n', pos);
        std::wstring_view line = text.substr(pos, (nl == std::wstring_view::npos ? text.size() : nl) - pos);
        // A CR is dropped only from a line closed by LF, as in Parse, which leaves the CR on an
        // unterminated last line.
        if (nl != std::wstring_view::npos && !line.empty() && line.back() == L'\r') {
            line.remove_suffix(1);
        }
        if (first && !line.empty() && line.front() == kFileMarker) {
            line.remove_prefix(1);
        }
        if (auto name = SectionNameOf(line)) {
            if (inSection) {
                return std::nullopt;  // only the first section of a name counts
            }
            inSection = NamesEqual(*name, wantedSection);
        } else if (inSection) {
            const size_t eq = line.find(L'=');
            if (eq != std::wstring_view::npos && NamesEqual(Trim(line.substr(0, eq)), wantedKey)) {
                return ValueOf(line);
            }
        }
        if (nl == std::wstring_view::npos) {
            break;
        }
        pos = nl + 1;
    }
    return std::nullopt;
}

size_t IniDocument::FindSection(std::wstring_view section) const
{
    const std::wstring_view wanted = Trim(section);
    for (size_t i = 0; i < lines_.size(); ++i) {
        auto name = SectionName(i);
        if (name && NamesEqual(*name, wanted)) {
            return i;
        }
    }
    return std::wstring::npos;
}

size_t IniDocument::SectionEnd(size_t sectionIndex) const
{
    size_t i = sectionIndex + 1;
    while (i < lines_.size() && !SectionName(i)) {
        ++i;
    }
    return i;
}

size_t IniDocument::FindKey(size_t begin, size_t end, std::wstring_view key) const
{
    const std::wstring_view wanted = Trim(key);
    for (size_t i = begin; i < end; ++i) {
        std::wstring_view text = ParsedText(i);
        size_t eq = text.find(L'=');
        if (eq == std::wstring_view::npos) {
            continue;
        }
        if (NamesEqual(Trim(text.substr(0, eq)), wanted)) {
            return i;
        }
    }
    return std::wstring::npos;
}

std::optional<std::wstring> IniDocument::Get(std::wstring_view section, std::wstring_view key) const
{
    size_t s = FindSection(section);
    if (s == std::wstring::npos) {
        return std::nullopt;
    }
    size_t k = FindKey(s + 1, SectionEnd(s), key);
    if (k == std::wstring::npos) {
        return std::nullopt;
    }
    return ValueOf(ParsedText(k));
}

void IniDocument::Set(std::wstring_view section, std::wstring_view key, std::wstring_view value)
{
    // The key is written trimmed and the value exactly as given, so Get later reads back any
    // blanks or enclosing quotes in it stripped.
    std::wstring keyLine(Trim(key));
    keyLine += L'=';
    keyLine += value;

    size_t s = FindSection(section);
    if (s == std::wstring::npos) {
        // An unterminated last line gets CRLF first so the new header starts a line of its own.
        // Lines added by Set always end in CRLF, whatever the file uses.
        if (!lines_.empty() && lines_.back().eol.empty()) {
            lines_.back().eol = kCrLf;
        }
        lines_.push_back(Line{L"[" + std::wstring(Trim(section)) + L"]", std::wstring(kCrLf)});
        lines_.push_back(Line{keyLine, std::wstring(kCrLf)});
        return;
    }
    size_t end = SectionEnd(s);
    size_t k = FindKey(s + 1, end, key);
    if (k != std::wstring::npos) {
        std::wstring_view old = lines_[k].text;
        // The file marker stays in front of a key written on the first line.
        lines_[k].text = (k == 0 && !old.empty() && old.front() == kFileMarker) ? std::wstring(1, kFileMarker) + keyLine
                                                                                 : keyLine;
        return;
    }
    // After the last non-blank line of the section.
    size_t after = end;
    // Example: header at 3, "a=1" at 4, blank lines at 5 and 6, next section at 7. end is 7, after
    // steps back to 5, and the key goes in at 5, ahead of the blanks. A section holding only blank
    // lines gets the key right after its header.
    while (after > s + 1 && Trim(ParsedText(after - 1)).empty()) {
        --after;
    }
    // lines_[after - 1] is the last kept line or the header, and it must end before the new line
    // is inserted behind it.
    if (lines_[after - 1].eol.empty()) {
        lines_[after - 1].eol = kCrLf;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(after), Line{keyLine, std::wstring(kCrLf)});
}
