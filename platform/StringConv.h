#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Conversions between the system's wide texts and the byte encodings that cross
// files, sockets and the log: UTF-8 and UTF-16 little-endian. Invalid input is
// replaced by U+FFFD rather than failing.
class StringConv {
public:
    static std::wstring Utf8ToWide(std::string_view utf8);
    static std::string WideToUtf8(std::wstring_view wide);

    // UTF-16 code units in little-endian byte order, no byte-order mark.
    static std::wstring Utf16LeToWide(const uint8_t* data, size_t size);
    static void AppendUtf16Le(std::wstring_view wide, std::vector<uint8_t>& out);
    static std::vector<uint8_t> WideToUtf16Le(std::wstring_view wide);
    static std::wstring Utf16BeToWide(const uint8_t* data, size_t size);

    // Single-byte text: UTF-8 when it is valid, else Latin-1.
    static std::wstring BytesToWide(std::string_view bytes);
    static bool IsValidUtf8(std::string_view bytes);

    // Number of UTF-16 code units the text occupies.
    static size_t Utf16Length(std::wstring_view wide);
};

}  // namespace platform
