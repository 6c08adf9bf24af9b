/*
 * Tests string lookup by language code, choice of language from the Lang setting, the session
 * environment and the machine locale file, font face and size tables, and locale name mapping. The
 * fixture gives each test its own machine root, sets the session locale to C and builds a string
 * directory holding the built English file and a Korean fixture. It then points LocalizedString at
 * that directory and clears its cached state. A text missing from the chosen language falls back
 * to English, and a key found nowhere comes back with "__" in front.
 */
#include "foundation/LanguageCodeTable.h"
#include "foundation/LocalizedString.h"
#include "foundation/SettingsDataBase.h"
#include "foundation/UiFontSizes.h"
#include "platform/StringConv.h"
#include "platform/UserLocale.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using platform::StringConv;
using testsupport::TestMachineRoot;

namespace {

namespace fs = std::filesystem;

std::string Utf16File(const std::wstring& text)
{
    // UTF-16 little-endian byte order mark, followed by the text's code units as bytes.
    std::string bytes = "\xFF\xFE";
    for (uint8_t b : StringConv::WideToUtf16Le(text)) {
        bytes.push_back(static_cast<char>(b));
    }
    return bytes;
}

// A private machine root, a neutral locale and a string directory holding
// the real English file and the Korean fixture.
class StringFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("LC_MESSAGES");
        unsetenv("LANG");
        // LC_ALL is set to C, so the machine's own environment cannot decide the language.
        setenv("LC_ALL", "C", 1);
        dir_ = root_.Path() + "/strings";
        fs::create_directories(dir_);
        fs::copy_file(TestMachineRoot::BinDir() + "/ini/UI_NVS_0409.ini", dir_ + "/UI_NVS_0409.ini");
        fs::copy_file(std::string(NORVANE_TOOLKIT_FIXTURES) + "/ini/UI_NVS_0412.ini", dir_ + "/UI_NVS_0412.ini");
        LocalizedString::SetStringDirectoryForTesting(StringConv::Utf8ToWide(dir_));
        LocalizedString::ResetForTesting();
    }
    // The directory override is cleared so that later tests use the normal lookup.
    void TearDown() override { LocalizedString::SetStringDirectoryForTesting(std::wstring()); }

    // Writes Global/Lang into the settings under the test root; 0 means the write succeeded.
    void SetLang(const std::wstring& value) { ASSERT_EQ(0u, SettingsDataBase::Set(L"Global", L"Lang", value)); }

    TestMachineRoot root_;
    std::string dir_;
};

// Present in both files; the next key exists only in the English file.
const std::wstring kTitle = L"PC_NORVANESETTINGS_TITLE";
const std::wstring kEnglishOnly = L"PC_NORVANESETTINGS_COMMON_BTN_SAVE";

TEST_F(StringFixture, LookupCasesUnderKorean)
{
    SetLang(L"0412");
    EXPECT_EQ(L"0412", GetLanguageCode());
    EXPECT_EQ(L"Malgun Gothic", GetUiFontFace());

    // A language passed explicitly overrides the Lang setting for this one lookup.
    const std::wstring english = GetLocalizedString(kEnglishOnly, L"0409");
    ASSERT_EQ(L"Save", english);
    struct Case {
        std::wstring key;
        std::wstring expected;
    };
    const Case cases[] = {
        {kTitle, L"노르베인 설정"},
        {kEnglishOnly, english},                                                  // only in the English file
        {L"PC_NORVANESETTINGS_NOWHERE", L"__PC_NORVANESETTINGS_NOWHERE"},          // in no file
        {L"PC_NORVANESETTINGS_AUTOBOOTING_DESC", L"덮개를 열면\r\n노트북이 저절로 켜집니다."},  // "<br>"
        {L"PC_NORVANESETTINGS_EMPTY_IN_KOREAN", L"__PC_NORVANESETTINGS_EMPTY_IN_KOREAN"},  // empty counts as missing
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, GetLocalizedString(c.key)) << StringConv::WideToUtf8(c.key);
        // The second lookup comes from the cache and says the same.
        EXPECT_EQ(c.expected, GetLocalizedString(c.key)) << StringConv::WideToUtf8(c.key);
    }
}

// The cache keeps the language with the key, so the same key gives different texts for 0409 and
// 0412, whichever is asked first.
TEST_F(StringFixture, CacheKeepsLanguagesApart)
{
    SetLang(L"0412");
    EXPECT_EQ(L"Norvane Settings", GetLocalizedString(kTitle, L"0409"));
    EXPECT_EQ(L"노르베인 설정", GetLocalizedString(kTitle));
    EXPECT_EQ(L"노르베인 설정", GetLocalizedString(kTitle, L"0412"));
    EXPECT_EQ(L"Norvane Settings", GetLocalizedString(kTitle, L"0409"));
}

TEST_F(StringFixture, MissingLanguageFileFallsBackToEnglish)
{
    // No 0411 file was copied: the code stays 0411, but texts and font come from the English
    // defaults.
    SetLang(L"0411");
    EXPECT_EQ(L"0411", GetLanguageCode());
    EXPECT_EQ(L"Norvane Settings", GetLocalizedString(kTitle));
    EXPECT_EQ(L"Segoe UI", GetUiFontFace());
}

TEST_F(StringFixture, HostileLangIsIgnored)
{
    // A file that a path-walking "Lang" would reach: <dir>/UI_NVS_../evil.ini.
    fs::create_directories(dir_ + "/UI_NVS_..");
    testsupport::WriteFileBytes(dir_ + "/UI_NVS_../evil.ini", Utf16File(L"[../evil]\r\nPC_NORVANESETTINGS_TITLE=EVIL\r\n"));
    // None of these is four hex digits: "04120" has five characters, "zz12" and "0x12" contain
    // non-hex letters and "04 2" a space. Each falls back to 0409.
    for (const std::wstring lang : {L"../evil", L"0412/../../x", L"04120", L"zz12", L"0x12", L"04 2"}) {
        // Reset before each value, so the language is worked out again rather than reused from the
        // previous pass.
        LocalizedString::ResetForTesting();
        SetLang(lang);
        EXPECT_EQ(L"0409", GetLanguageCode()) << StringConv::WideToUtf8(lang);
        EXPECT_EQ(L"Norvane Settings", GetLocalizedString(kTitle)) << StringConv::WideToUtf8(lang);
    }
    // The same goes for a language named by the caller.
    LocalizedString::ResetForTesting();
    EXPECT_EQ(L"Norvane Settings", GetLocalizedString(kTitle, L"../evil"));
}

TEST_F(StringFixture, LowerCaseLangIsTheSameCode)
{
    // A lower-case hex code is accepted and reported in upper case.
    SetLang(L"0c04");
    EXPECT_EQ(L"0C04", GetLanguageCode());
    EXPECT_EQ(L"Microsoft JhengHei UI", GetUiFontFace());
}

TEST_F(StringFixture, LanguageFromTheSessionLocale)
{
    struct Case {
        const char* all;
        const char* messages;
        const char* lang;
        const wchar_t* code;
    };
    const Case cases[] = {
        {nullptr, nullptr, "ko_KR.UTF-8", L"0412"},
        {nullptr, "zh_TW.UTF-8", "ko_KR.UTF-8", L"0404"},   // LC_MESSAGES before LANG
        {"zh_HK.UTF-8", "zh_TW.UTF-8", "ko_KR.UTF-8", L"0C04"},  // LC_ALL first
        {"", nullptr, "zh_CN.UTF-8", L"0804"},               // empty counts as unset
        {nullptr, nullptr, "C.UTF-8", L"0409"},
        {nullptr, nullptr, "xx_YY", L"0409"},                 // unknown language
    };
    for (const Case& c : cases) {
        // Reset each time, so the environment set below is read afresh.
        LocalizedString::ResetForTesting();
        auto set = [](const char* name, const char* value) {
            if (value) {
                setenv(name, value, 1);
            } else {
                unsetenv(name);
            }
        };
        set("LC_ALL", c.all);
        set("LC_MESSAGES", c.messages);
        set("LANG", c.lang);
        EXPECT_EQ(c.code, GetLanguageCode()) << (c.lang ? c.lang : "");
    }
}

TEST_F(StringFixture, MachineLocaleFileWhenTheSessionHasNone)
{
    // LANG and LC_MESSAGES were unset in SetUp and no Lang setting is written, so the file under
    // the root decides: its comment line is skipped and the quotes around the value are removed.
    unsetenv("LC_ALL");
    testsupport::WriteFileBytes(root_.Resolve("/etc/default/locale"), "# set by the installer\nLANG=\"zh_CN.UTF-8\"\n");
    EXPECT_EQ(L"0804", GetLanguageCode());
}

TEST_F(StringFixture, LongTextIsCutToTheBuffer)
{
    std::wstring longText(1500, L'x');
    // The 'y' at index 1022 is the 1023rd character: a result that is kTextLimit long and ends in
    // 'y' means the limit is 1023.
    longText[1022] = L'y';
    // This overwrites only the copy of the Korean fixture in this test's directory.
    testsupport::WriteFileBytes(dir_ + "/UI_NVS_0412.ini", Utf16File(L"[0412]\r\nLONG=" + longText + L"\r\n"));
    SetLang(L"0412");
    const std::wstring text = GetLocalizedString(L"LONG");
    ASSERT_EQ(LocalizedString::kTextLimit, text.size());
    EXPECT_EQ(L'y', text.back());
}

TEST_F(StringFixture, LookupsFromSeveralThreads)
{
    SetLang(L"0412");
    const std::vector<std::pair<std::wstring, std::wstring>> keys = {
        {kTitle, L""}, {kTitle, L"0409"}, {kEnglishOnly, L""}, {L"PC_NORVANESETTINGS_AUTOBOOTING_DESC", L""},
        {L"PC_NORVANESETTINGS_COMMON_BTN_ON", L"0409"}, {L"PC_NORVANESETTINGS_COMMON_BTN_ON", L""},
        {L"NOT_THERE", L""}, {L"PC_NORVANESETTINGS_COMMON_BTN_OFF", L"0412"},
    };
    // The texts one thread sees; then the cache starts empty for the race.
    std::vector<std::wstring> expected;
    for (const auto& k : keys) {
        expected.push_back(GetLocalizedString(k.first, k.second));
    }
    LocalizedString::ResetForTesting();

    std::vector<std::thread> threads;
    // Each thread counts failures in its own slot, so the threads share no counter.
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                // Starting at key t spreads the eight threads over different keys, so they miss
                // the cache on different entries at the same time.
                const size_t k = static_cast<size_t>(t + i) % keys.size();
                if (GetLocalizedString(keys[k].first, keys[k].second) != expected[k]) {
                    ++failures[t];
                }
                if (GetLanguageCode() != L"0412") {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < 8; ++t) {
        EXPECT_EQ(0, failures[t]) << "thread " << t;
    }
}

TEST(StringDirectoryTest, IniDirectoryOrTheExecutablesOwn)
{
    TestMachineRoot root;
    const std::string exeDir = root.Path() + "/bin";
    fs::create_directories(exeDir);
    // Without an ini subdirectory the executable's directory itself is the string directory; once
    // exeDir/ini exists, that is chosen instead.
    EXPECT_EQ(StringConv::Utf8ToWide(exeDir), LocalizedString::StringDirectoryFor(StringConv::Utf8ToWide(exeDir)));
    fs::create_directories(exeDir + "/ini");
    EXPECT_EQ(StringConv::Utf8ToWide(exeDir + "/ini"),
              LocalizedString::StringDirectoryFor(StringConv::Utf8ToWide(exeDir)));
}

TEST(FontTablesTest, FacesAndSizes)
{
    EXPECT_EQ(L"Malgun Gothic", LocalizedString::FontFaceOf(L"0412"));
    EXPECT_EQ(L"Microsoft YaHei UI", LocalizedString::FontFaceOf(L"0804"));
    EXPECT_EQ(L"Microsoft JhengHei UI", LocalizedString::FontFaceOf(L"0C04"));
    EXPECT_EQ(L"Segoe UI", LocalizedString::FontFaceOf(L"0404"));  // only Hong Kong gets JhengHei
    EXPECT_EQ(L"Segoe UI", LocalizedString::FontFaceOf(L"0409"));

    // Sizes are base sizes times the scale: 36 = 24 x 1.5, and the English body 24 = 16 x 1.5,
    // while 0804 gets 27 = 18 x 1.5.
    UiFontSizes::Compute(1.5f, L"0804");
    EXPECT_FLOAT_EQ(27.0f, UiFontSizes::Body());
    EXPECT_FLOAT_EQ(36.0f, UiFontSizes::Title());
    UiFontSizes::Compute(1.5f, L"0409");
    EXPECT_FLOAT_EQ(24.0f, UiFontSizes::Body());
    const std::array<int, UiFontSizes::kCount> bases = {14, 16, 24, 16, 20, 16, 12, 16, 14, 24, 20, 15, 16, 15, 12};
    EXPECT_EQ(bases, UiFontSizes::BaseSizes(L"0409"));
    // Base 15 at index 11 gives 15 x 1.5 = 22.5; an index at or past kCount returns 0.
    EXPECT_FLOAT_EQ(22.5f, UiFontSizes::Get(11));
    EXPECT_FLOAT_EQ(0.0f, UiFontSizes::Get(UiFontSizes::kCount));
}

TEST(LanguageCodeTableTest, TagsAndLocaleNames)
{
    struct Case {
        const char* locale;
        const wchar_t* code;
    };
    const Case cases[] = {
        {"en_US.UTF-8", L"0409"}, {"ko_KR.UTF-8", L"0412"}, {"ko", L"0412"},       {"zh_CN.UTF-8", L"0804"},
        {"zh_HK.UTF-8", L"0C04"}, {"zh_TW.UTF-8", L"0404"}, {"zh_SG", L"1004"},     {"zh", L"0804"},
        {"zh_Hant_HK", L"0C04"},  {"zh_Hant", L"0404"},     {"de_AT.UTF-8@euro", L"0C07"}, {"de_BE", L"0407"},
        {"pt_BR", L"0416"},       {"pt_PT", L"0816"},       {"en_GB.UTF-8", L"0809"}, {"ja_JP.eucJP", L"0411"},
        {"C", L""},               {"POSIX", L""},           {"xx_YY", L""},           {"", L""},
    };
    for (const Case& c : cases) {
        // A locale name becomes a language tag first, then a code. C, POSIX, unknown and empty
        // names all give an empty code, and a script such as Hant or a region such as HK can
        // change it.
        EXPECT_EQ(std::wstring(c.code), LanguageCodeTable::FromLanguageTag(platform::UserLocale::LanguageTag(c.locale)))
            << c.locale;
    }
    // Exactly four hex digits are required, in either case: "0g04" has a non-hex letter and "409"
    // has only three.
    EXPECT_TRUE(LanguageCodeTable::IsValidCode(L"0c04"));
    EXPECT_FALSE(LanguageCodeTable::IsValidCode(L"0g04"));
    EXPECT_FALSE(LanguageCodeTable::IsValidCode(L"409"));
}

TEST(UserLocaleTest, LocaleFileText)
{
    // LC_MESSAGES wins over LANG, and quotes are stripped. Spaces around the name, the '=' and the
    // value are ignored, commented lines are skipped, and LANGUAGE is not read as LANG.
    EXPECT_EQ("de_DE.UTF-8", platform::UserLocale::FromLocaleFileText("LANG=en_US.UTF-8\nLC_MESSAGES='de_DE.UTF-8'\n"));
    EXPECT_EQ("fr_FR", platform::UserLocale::FromLocaleFileText("# LC_ALL=ko_KR\n LANG = fr_FR \n"));
    EXPECT_EQ("", platform::UserLocale::FromLocaleFileText("LANGUAGE=en\n"));
}

}  // namespace
