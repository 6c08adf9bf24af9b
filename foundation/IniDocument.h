#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The text of an ini file as the system's private-profile functions read and
// write it: section and key names compare case-insensitively, blanks around
// names and values are trimmed, one pair of enclosing quotes is removed from a
// value on read, the first occurrence wins. Writing changes only the line of
// the key (or appends a key to the end of its section, a section to the end of
// the file); every other line stays as it was, line ends included.
class IniDocument {
public:
    static IniDocument Parse(std::wstring_view text);

    std::optional<std::wstring> Get(std::wstring_view section, std::wstring_view key) const;
    // The same answer as Parse(text).Get(section, key), without building the document.
    static std::optional<std::wstring> Lookup(std::wstring_view text, std::wstring_view section,
                                              std::wstring_view key);
    void Set(std::wstring_view section, std::wstring_view key, std::wstring_view value);
    std::wstring Serialize() const;

    static bool NamesEqual(std::wstring_view a, std::wstring_view b);
    static std::wstring_view Trim(std::wstring_view s);

private:
    struct Line {
        std::wstring text;
        std::wstring eol;  // "\r\n", "\n" or "" for a last line without break
    };

    // Returns the section name when the line is a section line.
    std::optional<std::wstring_view> SectionName(size_t index) const;
    // Returns the index of the first line of the first section with that name, or npos.
    size_t FindSection(std::wstring_view section) const;
    // One past the last line of the section starting at index.
    size_t SectionEnd(size_t sectionIndex) const;
    // Returns the key line index inside [begin, end), or npos.
    size_t FindKey(size_t begin, size_t end, std::wstring_view key) const;
    // Text of a line as parsed: the file marker U+AABB before the first line is skipped.
    std::wstring_view ParsedText(size_t index) const;

    std::vector<Line> lines_;
};
