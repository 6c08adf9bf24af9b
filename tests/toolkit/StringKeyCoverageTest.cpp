/*
 * Guards that every text key the program's code looks up has an English text. KeysIn pulls keys
 * out of one source text with two regular expressions, and KeysOfTheCode runs it over every .cpp
 * and .h file under the listed source directories. The second test decodes the UTF-16LE English
 * string file, parses it and lists each key whose entry in section [0409] is absent or empty. The
 * first test pins down what the scanner does and does not count as a key.
 */
#include "foundation/IniDocument.h"
#include "foundation/SettingsFileFormat.h"
#include "platform/StringConv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Directories with code that shows texts; tests use keys of their own.
const char* const kCodeDirs[] = {"app", "foundation", "messaging", "modules", "notify", "service", "ui", "tools", "sim"};

// Text keys in source text: every "PC_NORVANESETTINGS_..." literal, and any
// literal handed straight to GetLocalizedString.
std::set<std::string> KeysIn(const std::string& source)
{
    // A key may start with a blank (" PC_NORVANESETTINGS_POPUP_AUTOCOLOR"): the lookup skips it.
    static const std::regex prefixed(R"re(L?" ?(PC_NORVANESETTINGS_[A-Z0-9_]*[A-Z0-9])")re");
    // The second pattern takes the first literal argument of GetLocalizedString, also when that
    // argument is wrapped in std::wstring(...), whatever its prefix.
    static const std::regex lookedUp(R"re(GetLocalizedString\s*\(\s*(?:std::wstring\s*\(\s*)?L?"([A-Za-z0-9_]+)")re");
    std::set<std::string> keys;
    // Both patterns capture the key in group 1, and the set drops keys found twice or found by
    // both patterns.
    for (const std::regex* re : {&prefixed, &lookedUp}) {
        for (std::sregex_iterator it(source.begin(), source.end(), *re), end; it != end; ++it) {
            keys.insert((*it)[1].str());
        }
    }
    return keys;
}

std::set<std::string> KeysOfTheCode()
{
    std::set<std::string> keys;
    for (const char* dir : kCodeDirs) {
        const fs::path root = fs::path(NORVANE_SOURCE_DIR) / dir;
        // A listed directory that does not exist under the source root is skipped rather than
        // failing the test.
        if (!fs::is_directory(root)) {
            continue;
        }
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            const std::string ext = entry.path().extension().string();
            // Only regular C++ source and header files are read; all other entries are passed
            // over.
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) {
                continue;
            }
            std::ifstream in(entry.path());
            std::stringstream text;
            // The whole file is read at once, so a call spread over several lines still matches
            // through the \s* gaps.
            text << in.rdbuf();
            for (const std::string& key : KeysIn(text.str())) {
                keys.insert(key);
            }
        }
    }
    return keys;
}

TEST(StringKeyCoverageTest, ScannerFindsKeys)
{
    const std::string code = R"(
        auto a = GetLocalizedString(L"PC_NORVANESETTINGS_TITLE");
        static const wchar_t* kKeys[] = {L"PC_NORVANESETTINGS_WCL_TITLE", L"TOAST_WCL"};
        auto b = GetLocalizedString(std::wstring(L"ORBIT_SETTINGS_BUTTON20"), section);
        auto prefix = L"PC_NORVANESETTINGS_";  // a prefix to build keys with, not a key
        auto blank = L" PC_NORVANESETTINGS_POPUP_AUTOCOLOR";
    )";
    // TOAST_WCL is absent because it is neither prefixed nor handed to GetLocalizedString. The
    // bare prefix is absent too, because a key must end in a letter or digit. The leading blank is
    // not part of the captured key.
    const std::set<std::string> expected = {"PC_NORVANESETTINGS_TITLE", "PC_NORVANESETTINGS_WCL_TITLE",
                                            "ORBIT_SETTINGS_BUTTON20", "PC_NORVANESETTINGS_POPUP_AUTOCOLOR"};
    EXPECT_EQ(expected, KeysIn(code));
}

TEST(StringKeyCoverageTest, EnglishFileHasEveryKeyTheCodeUses)
{
    const fs::path file = fs::path(NORVANE_SOURCE_DIR) / "resources/ini/UI_NVS_0409.ini";
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    // The file is read as raw bytes so the byte-order mark can be checked before decoding.
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 2u);
    ASSERT_EQ(0xFF, bytes[0]) << "string files are UTF-16LE with byte-order mark";
    ASSERT_EQ(0xFE, bytes[1]) << "string files are UTF-16LE with byte-order mark";
    const IniDocument english = IniDocument::Parse(SettingsFileFormat::Decode(bytes));

    const std::set<std::string> keys = KeysOfTheCode();
    std::string missing;
    for (const std::string& key : keys) {
        // The patterns only accept ASCII keys, so converting from UTF-8 to wide keeps each
        // character as it is.
        auto text = english.Get(L"0409", platform::StringConv::Utf8ToWide(key));
        if (!text || text->empty()) {
            // Missing keys are collected rather than asserted one by one, so a single failure
            // lists them all.
            missing += "  " + key + "\n";
        }
    }
    EXPECT_TRUE(missing.empty()) << "keys used by the code but missing from resources/ini/UI_NVS_0409.ini "
                                    "(add them to section [0409]; the file is UTF-16LE with BOM):\n"
                                 << missing;
}

}  // namespace
