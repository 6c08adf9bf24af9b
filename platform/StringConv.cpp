/*
 * Converts text between wide strings, which hold one code point per element, and UTF-8 or UTF-16
 * bytes. DecodeUtf8 and AppendUtf8 do the UTF-8 work for conversion in both directions and for
 * validation. DecodeUtf16 holds the surrogate pairing for both byte orders, which differ only in
 * the lambda that reads one unit. Anything malformed becomes U+FFFD: a bad UTF-8 sequence, an
 * unpaired surrogate, or a wide value above U+10FFFF.
 */
#include "platform/StringConv.h"

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Decodes one UTF-8 sequence at data[i]; returns false on an invalid sequence.
bool DecodeUtf8(std::string_view s, size_t& i, char32_t& cp)
{
    // A bad lead byte or a missing or bad continuation byte moves i on by one byte only, so the
    // bytes after it are decoded anew. An overlong form, a surrogate or a value above U+10FFFF
    // consumes the whole sequence. Example: C0 80 decodes to 0, which is below the two-byte
    // minimum 0x80, so it fails after moving i by two.
    const auto b0 = static_cast<unsigned char>(s[i]);
    int extra = 0;
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    } else if ((b0 & 0xE0) == 0xC0) {
        cp = b0 & 0x1F;
        extra = 1;
    } else if ((b0 & 0xF0) == 0xE0) {
        cp = b0 & 0x0F;
        extra = 2;
    } else if ((b0 & 0xF8) == 0xF0) {
        cp = b0 & 0x07;
        extra = 3;
    } else {
        ++i;
        return false;
    }
    // The last continuation byte sits at i + extra, which must be inside s.
    if (i + static_cast<size_t>(extra) >= s.size()) {
        ++i;
        return false;
    }
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return false;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    i += extra + 1;
    if (cp < kMin[extra] || cp > 0x10FFFF || IsSurrogate(cp)) {
        return false;
    }
    return true;
}

// Example: U+00E9 is below 0x800, so it becomes 0xC0 | 0x03 = C3 followed by 0x80 | 0x29 = A9.
void AppendUtf8(char32_t cp, std::string& out)
{
    if (cp > 0x10FFFF || IsSurrogate(cp)) {
        cp = kReplacement;
    }
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Example: the units D83D DE00 pair to 0x10000 + (0x3D << 10) + 0x200 = U+1F600. A high surrogate
// with no low one after it, or a lone low surrogate, becomes U+FFFD.
template <typename ReadUnit>
std::wstring DecodeUtf16(size_t units, ReadUnit read)
{
    std::wstring out;
    out.reserve(units);
    for (size_t i = 0; i < units; ++i) {
        const char16_t u = read(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const char16_t low = read(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out += static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        out += IsSurrogate(u) ? static_cast<wchar_t>(kReplacement) : static_cast<wchar_t>(u);
    }
    return out;
}

}  // namespace

std::wstring StringConv::Utf8ToWide(std::string_view utf8)
{
    std::wstring out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp = 0;
        if (DecodeUtf8(utf8, i, cp)) {
            out += static_cast<wchar_t>(cp);
        } else {
            out += static_cast<wchar_t>(kReplacement);
        }
    }
    return out;
}

std::string StringConv::WideToUtf8(std::wstring_view wide)
{
    std::string out;
    out.reserve(wide.size());
    for (wchar_t c : wide) {
        AppendUtf8(static_cast<char32_t>(c), out);
    }
    return out;
}

std::wstring StringConv::Utf16LeToWide(const uint8_t* data, size_t size)
{
    // An odd trailing byte is dropped, because size / 2 counts whole units only.
    return DecodeUtf16(size / 2, [data](size_t i) {
        return static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    });
}

std::wstring StringConv::Utf16BeToWide(const uint8_t* data, size_t size)
{
    return DecodeUtf16(size / 2, [data](size_t i) {
        return static_cast<char16_t>((data[2 * i] << 8) | data[2 * i + 1]);
    });
}

void StringConv::AppendUtf16Le(std::wstring_view wide, std::vector<uint8_t>& out)
{
    auto put = [&out](char16_t u) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    };
    for (wchar_t wc : wide) {
        auto c = static_cast<char32_t>(wc);
        if (c > 0x10FFFF || IsSurrogate(c)) {
            c = kReplacement;
        }
        // Example: U+1F600 minus 0x10000 is 0xF600, which gives D83D then DE00, written as the
        // bytes 3D D8 00 DE.
        if (c >= 0x10000) {
            c -= 0x10000;
            put(static_cast<char16_t>(0xD800 + (c >> 10)));
            put(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            put(static_cast<char16_t>(c));
        }
    }
}

std::vector<uint8_t> StringConv::WideToUtf16Le(std::wstring_view wide)
{
    std::vector<uint8_t> out;
    out.reserve(wide.size() * 2);
    AppendUtf16Le(wide, out);
    return out;
}

bool StringConv::IsValidUtf8(std::string_view bytes)
{
    size_t i = 0;
    while (i < bytes.size()) {
        char32_t cp = 0;
        if (!DecodeUtf8(bytes, i, cp)) {
            return false;
        }
    }
    return true;
}

std::wstring StringConv::BytesToWide(std::string_view bytes)
{
    // The choice applies to the whole text: a single invalid sequence makes every byte a Latin-1
    // character of the same value, even bytes that belong to a valid multi-byte sequence.
    if (IsValidUtf8(bytes)) {
        return Utf8ToWide(bytes);
    }
    std::wstring out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        out += static_cast<wchar_t>(static_cast<unsigned char>(c));
    }
    return out;
}

size_t StringConv::Utf16Length(std::wstring_view wide)
{
    size_t n = 0;
    for (wchar_t c : wide) {
        // Code points from 0x10000 up need a surrogate pair.
        n += static_cast<char32_t>(c) >= 0x10000 ? 2 : 1;
    }
    return n;
}

}  // namespace platform
