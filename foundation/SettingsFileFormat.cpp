/*
 * Classifies a settings file by its leading bytes, decodes any kind to text, and encodes text back
 * in this system's one form: UTF-16 little-endian with byte-order mark. New files hold only the
 * mark and marker U+AABB. WithMarker restores that marker in front of text that lacks it, so each
 * later Encode is classified as Own again.
 */
#include "foundation/SettingsFileFormat.h"

#include "platform/StringConv.h"

using platform::StringConv;

SettingsFileFormat::Kind SettingsFileFormat::Classify(const std::vector<uint8_t>& head, bool exists)
{
    if (!exists) {
        return Kind::None;
    }
    // Short heads are zero-padded, so an existing but empty file reads as four zero bytes and is
    // classified SingleByte.
    uint8_t b[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < 4 && i < head.size(); ++i) {
        b[i] = head[i];
    }
    if (b[0] == 0xFF && b[1] == 0xFE) {
        // FF FE BB AA is Own; FF FE followed by anything else, such as FF FE 5B 00, is
        // ForeignUtf16Le.
        return (b[2] == 0xBB && b[3] == 0xAA) ? Kind::Own : Kind::ForeignUtf16Le;
    }
    if (b[0] == 0xFE && b[1] == 0xFF) {
        return Kind::Utf16Be;
    }
    // Only two bytes are checked here, while Decode drops a UTF-8 mark only when all three bytes
    // EF BB BF are present.
    if (b[0] == 0xEF && b[1] == 0xBB) {
        return Kind::Utf8;
    }
    return Kind::SingleByte;
}

const char* SettingsFileFormat::KindName(Kind kind)
{
    switch (kind) {
    case Kind::None: return "none";
    case Kind::Own: return "own";
    case Kind::ForeignUtf16Le: return "UTF-16LE";
    case Kind::Utf16Be: return "UTF-16BE";
    case Kind::Utf8: return "UTF-8";
    case Kind::SingleByte: return "single-byte";
    }
    return "unknown";
}

std::wstring SettingsFileFormat::Decode(const std::vector<uint8_t>& bytes)
{
    const size_t n = bytes.size();
    if (n >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        return StringConv::Utf16LeToWide(bytes.data() + 2, n - 2);
    }
    if (n >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        return StringConv::Utf16BeToWide(bytes.data() + 2, n - 2);
    }
    size_t skip = (n >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) ? 3 : 0;
    return StringConv::BytesToWide(
        std::string_view(reinterpret_cast<const char*>(bytes.data()) + skip, n - skip));
}

std::vector<uint8_t> SettingsFileFormat::Encode(const std::wstring& text)
{
    std::vector<uint8_t> out;
    out.reserve(2 + text.size() * 2);
    out.push_back(0xFF);
    out.push_back(0xFE);
    StringConv::AppendUtf16Le(text, out);
    return out;
}

std::vector<uint8_t> SettingsFileFormat::NewFileBytes() { return {0xFF, 0xFE, 0xBB, 0xAA}; }

std::wstring SettingsFileFormat::WithMarker(std::wstring text)
{
    if (!text.empty() && text[0] == kMarker) {
        return text;
    }
    return text.empty() ? std::wstring(1, kMarker) : std::wstring(1, kMarker) + L"\r\n" + text;
}
