#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace settingstest {

// An independent reader of the settings file: decodes UTF-16LE by hand and
// splits at CR LF, without the product's parser.
inline std::u16string DecodeUtf16Le(const std::string& bytes, size_t from)
{
    std::u16string out;
    for (size_t i = from; i + 1 < bytes.size(); i += 2) {
        out += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
    }
    return out;
}

inline std::vector<std::u16string> SplitCrLf(const std::u16string& text)
{
    std::vector<std::u16string> lines;
    size_t pos = 0;
    for (;;) {
        size_t crlf = text.find(u"\r\n", pos);
        if (crlf == std::u16string::npos) {
            lines.push_back(text.substr(pos));
            return lines;
        }
        lines.push_back(text.substr(pos, crlf - pos));
        pos = crlf + 2;
    }
}

inline std::string Utf16LeBytes(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

inline const std::string kOwnHeader("\xFF\xFE\xBB\xAA", 4);

}  // namespace settingstest
