#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Encodings a settings file can arrive in, told apart by its first bytes, and
// the byte form the system writes.
class SettingsFileFormat {
public:
    enum class Kind {
        None,            // no file
        Own,             // FF FE BB AA: written by this system
        ForeignUtf16Le,  // FF FE, without the marker
        Utf16Be,         // FE FF
        Utf8,            // EF BB
        SingleByte,      // anything else
    };

    // Classifies the first four bytes (missing bytes read as 0).
    static Kind Classify(const std::vector<uint8_t>& head, bool exists);
    static const char* KindName(Kind kind);

    // The text of a file of any kind, without byte-order mark.
    static std::wstring Decode(const std::vector<uint8_t>& bytes);
    // UTF-16 little-endian with byte-order mark.
    static std::vector<uint8_t> Encode(const std::wstring& text);
    // The exact content of a newly created file: the byte-order mark and the
    // marker U+AABB, which tells a file of this system from a foreign one.
    static std::vector<uint8_t> NewFileBytes();
    static constexpr wchar_t kMarker = 0xAABB;
    // The text with the marker in front: a text without it gets the marker on
    // a line of its own, so that no write drops it.
    static std::wstring WithMarker(std::wstring text);
};
