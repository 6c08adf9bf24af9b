/*
 * Checks platform::StringConv: wide text survives a round trip through UTF-8 and UTF-16LE, and
 * malformed UTF-8 or UTF-16 becomes U+FFFD, while BytesToWide falls back to Latin-1.
 */
#include "platform/StringConv.h"

#include <gtest/gtest.h>

using platform::StringConv;

TEST(StringConvTest, RoundTripsThroughUtf8AndUtf16Le)
{
    const std::wstring text = L"a\u00e9\u4e2d\U0001F600z";
    EXPECT_EQ(StringConv::Utf8ToWide(StringConv::WideToUtf8(text)), text);
    auto le = StringConv::WideToUtf16Le(text);
    // Five characters become six UTF-16 units, so 12 bytes.
    EXPECT_EQ(le.size(), 2u * 6u);  // the emoji takes a surrogate pair
    EXPECT_EQ(StringConv::Utf16LeToWide(le.data(), le.size()), text);
}

TEST(StringConvTest, InvalidInputBecomesReplacementCharacters)
{
    EXPECT_EQ(StringConv::Utf8ToWide("a\xff" "b"), L"a\ufffdb");
    // Two bytes of a three-byte sequence give one replacement character each.
    EXPECT_EQ(StringConv::Utf8ToWide("\xe4\xb8"), L"\ufffd\ufffd");  // truncated sequence
    const uint8_t lone[] = {0x00, 0xD8, 0x41, 0x00};                  // lone high surrogate, then 'A'
    EXPECT_EQ(StringConv::Utf16LeToWide(lone, sizeof(lone)), L"\ufffdA");
    EXPECT_EQ(StringConv::BytesToWide("caf\xe9"), L"caf\u00e9");      // Latin-1 fallback
}
