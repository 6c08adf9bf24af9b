/*
 * Table-tests the check SettingsDataBase makes at the first Set of a process on an existing
 * settings file: reads before that Set see the old values in any encoding, then the Set either
 * keeps the file or replaces it with a fresh own-format file holding only the new key. Each case
 * resets the check; a foreign file written later survives because the check does not run again. A
 * last test shows a refused Set neither runs the check nor creates the file.
 */
#include "foundation/SettingsDataBase.h"
#include "platform/MachinePaths.h"
#include "tests/foundation/SettingsTestUtil.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace settingstest;
using testsupport::ReadFileBytes;
using testsupport::TestMachineRoot;
using testsupport::WriteFileBytes;

namespace {

struct FileCheckCase {
    const char* name;
    std::string initial;  // empty: no file
    bool kept;
};

void PrintTo(const FileCheckCase& c, std::ostream* os) { *os << c.name; }

// Writes each UTF-16 unit high byte first, building the big-endian case.
std::string Utf16Be(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) {
        out += static_cast<char>(c >> 8);
        out += static_cast<char>(c & 0xFF);
    }
    return out;
}

const std::u16string kBody = u"[Old]\r\nKey=kept\r\n";
const std::u16string kBodyWithVersion = u"[Expansion]\r\nVersion=1.2.12\r\n[Old]\r\nKey=kept\r\n";

std::vector<FileCheckCase> Cases()
{
    // Only the own header and UTF-16LE with a byte-order mark and a non-null [Expansion] Version
    // keep their contents; every other start is replaced.
    return {
        {"Own", kOwnHeader + Utf16LeBytes(u"\r\n" + kBody), true},
        {"ForeignUtf16LeWithVersion", std::string("\xFF\xFE", 2) + Utf16LeBytes(kBodyWithVersion), true},
        {"ForeignUtf16LeWithoutVersion", std::string("\xFF\xFE", 2) + Utf16LeBytes(kBody), false},
        {"ForeignUtf16LeWithNullVersion",
         std::string("\xFF\xFE", 2) + Utf16LeBytes(u"[Expansion]\r\nVersion=null\r\n" + kBody), false},
        {"Utf16Be", std::string("\xFE\xFF", 2) + Utf16Be(kBodyWithVersion), false},
        {"Utf8", "\xEF\xBB\xBF[Expansion]\r\nVersion=1.2.12\r\n[Old]\r\nKey=kept\r\n", false},
        {"SingleByte", "[Old]\r\nKey=kept\r\n", false},
        {"ShortFile", "\xFF", false},
        {"None", "", false},
    };
}

class SettingsFileCheckTest : public ::testing::TestWithParam<FileCheckCase> {
protected:
    void SetUp() override { SettingsDataBase::ResetFileCheckForTesting(); }
    TestMachineRoot root;
};

}  // namespace

TEST_P(SettingsFileCheckTest, FirstSetKeepsOrReplacesTheFile)
{
    const auto& c = GetParam();
    const std::string path = platform::MachinePaths::DataDir() + "/SettingsREZ.ini";
    if (!c.initial.empty()) {
        WriteFileBytes(path, c.initial);
        // Reads before the first write see the file as it is, whatever its encoding.
        if (c.initial.size() > 4) {
            std::wstring value;
            EXPECT_EQ(SettingsDataBase::Get(L"Old", L"Key", value), 0u);
            EXPECT_EQ(value, L"kept");
        }
    }
    ASSERT_EQ(SettingsDataBase::Set(L"New", L"Key", L"v"), 0u);

    std::wstring value;
    EXPECT_EQ(SettingsDataBase::Get(L"New", L"Key", value), 0u);
    EXPECT_EQ(value, L"v");
    EXPECT_EQ(SettingsDataBase::Get(L"Old", L"Key", value), c.kept ? 0u : 1168u);

    const std::string bytes = ReadFileBytes(path);
    if (!c.kept) {
        // A replaced file holds the header and only the value of that first write.
        EXPECT_EQ(bytes, kOwnHeader + Utf16LeBytes(u"\r\n[New]\r\nKey=v\r\n"));
    }
    // The check runs once: a later foreign file is no longer replaced.
    WriteFileBytes(path, "[Later]\r\nK=1\r\n");
    ASSERT_EQ(SettingsDataBase::Set(L"New", L"Key2", L"w"), 0u);
    // The single-byte text written after the check is still readable after the second Set.
    EXPECT_EQ(SettingsDataBase::Get(L"Later", L"K", value), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsFileCheckTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFileCheckNewFileTest, ARefusedWriteRunsNoCheckAndCreatesNoFile)
{
    TestMachineRoot root;
    SettingsDataBase::ResetFileCheckForTesting();
    // A refused write runs no check and writes nothing.
    EXPECT_EQ(SettingsDataBase::Set(L"S", L"K", L"a\nb"), 87u);
    EXPECT_FALSE(std::filesystem::exists(platform::MachinePaths::DataDir() + "/SettingsREZ.ini"));
}
