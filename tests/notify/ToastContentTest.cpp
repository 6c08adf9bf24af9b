// The id table's earphone rules, the XML, the logo rule, the image-path check
// and the action keys, in-process.
#include "foundation/LocalizedString.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsDataBase.h"
#include "notify/ToastActionKey.h"
#include "notify/ToastContent.h"
#include "notify/ToastMsgHandler.h"
#include "notify/ToastXml.h"
#include "platform/StringConv.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::TestMachineRoot;
using testsupport::WriteFileBytes;

namespace {

// The length is given explicitly because the bytes contain NULs that would cut a plain C-string
// constructor short. buds.png gets these bytes, while text.png with plain text is refused later,
// so the image check looks at content as well as the name.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

std::wstring W(const std::string& text) { return platform::StringConv::Utf8ToWide(text); }

// A string file of our own: UTF-16LE with byte-order mark, section 0409.
void WriteStrings(const std::string& dir, const std::wstring& lines)
{
    // Byte-order mark first, then UTF-16LE text. The section header [0409] matches the Lang value
    // the fixture sets.
    std::vector<uint8_t> bytes{0xFF, 0xFE};
    platform::StringConv::AppendUtf16Le(L"[0409]\r\n" + lines, bytes);
    WriteFileBytes(dir + "/UI_NVS_0409.ini", std::string(bytes.begin(), bytes.end()));
}

// The texts of the XML's <text> elements, parsed back.
std::vector<std::wstring> XmlTexts(const std::wstring& xml, bool& wellFormed)
{
    // readElementText decodes entities, so comparing against the raw body shows the escaping
    // round-trips. "</text><text>injected" must come back as one text element, not two.
    std::vector<std::wstring> texts;
    QXmlStreamReader reader(QString::fromStdWString(xml));
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("text")) {
            texts.push_back(reader.readElementText().toStdWString());
        }
    }
    wellFormed = !reader.hasError();
    return texts;
}

class ToastContentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Lang 0409 makes string lookups read the [0409] section written just below.
        ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Lang", L"0409"), 0u);
        strings_ = root_.Path() + "/ini";
        std::filesystem::create_directories(strings_);
        // The FOUND string has two "{}" placeholders; the cases show only the first one is filled.
        WriteStrings(strings_,
                     L"PC_NORVANESETTINGS_TOAST_EARLETS_FOUND=Found {} nearby. {} stays\r\n"
                     L"PC_NORVANESETTINGS_TOAST_EASYPAIR_BTN_CONNECT=Connect\r\n"
                     L"PC_NORVANESETTINGS_COMMON_BTN_CANCEL=Cancel\r\n");
        // Reset in TearDown so later tests do not read a directory that has been removed with the
        // root.
        LocalizedString::SetStringDirectoryForTesting(W(strings_));
        images_ = root_.Path() + "/images";
        std::filesystem::create_directories(images_);
        WriteFileBytes(images_ + "/buds.png", kPng);
        // The exe directory is never created: logo paths are only compared as strings, not checked
        // on disk.
        context_.imageDir = W(root_.Path() + "/exe");
    }
    void TearDown() override { LocalizedString::SetStringDirectoryForTesting(std::wstring()); }

    TestMachineRoot root_;
    std::string strings_;
    std::string images_;
    ToastContent::Context context_;
};

}  // namespace

TEST_F(ToastContentTest, EarphoneIdsGiveTheirFieldsAndWellFormedXml)
{
    const std::wstring exe = context_.imageDir;
    const std::wstring buds = W(images_ + "/buds.png");
    struct Case {
        std::wstring id;
        std::wstring contentId;
        std::wstring logo;
        std::wstring body;
        std::wstring inlineImage;
        bool buttons;
    };
    const Case cases[] = {
        // "$" with three fields: the key of field 2, "{}" replaced by field 3.
        {L"TOAST_EARLETS_CONN_AA:BB$PC_NORVANESETTINGS_TOAST_EARLETS_FOUND$Buds <Pro> & 'Co' \"X\"",
         L"TOAST_EARLETS_CONN_AA:BB", exe + L"/earlets_white.png", L"Found Buds <Pro> & 'Co' \"X\" nearby. {} stays",
         L"", true},
        // Four fields: no logo, field 3 is the body, field 4 the picture.
        {L"TOAST_EARLETS_CONN_11$x$Ready </text><text>injected$" + buds, L"TOAST_EARLETS_CONN_11", L"",
         L"Ready </text><text>injected", buds, true},
        // A picture that is not an image file by an absolute path is dropped.
        {L"TOAST_EARLETS_CONN_12$x$Body$/etc/hostname", L"TOAST_EARLETS_CONN_12", L"", L"Body", L"", true},
        {L"TOAST_EARLETS_CONN_13$x$Body$relative/buds.png", L"TOAST_EARLETS_CONN_13", L"", L"Body", L"", true},
        // Missing fields read as empty.
        {L"TOAST_EARLETS_CONN_14$", L"TOAST_EARLETS_CONN_14", exe + L"/earlets_white.png", L"", L"", true},
        {L"TOAST_EARLETS_CONN_15$PC_NORVANESETTINGS_TOAST_EARLETS_FOUND", L"TOAST_EARLETS_CONN_15",
         exe + L"/earlets_white.png", L"Found  nearby. {} stays", L"", true},
        // ":" without "$": the application logo, id up to the first ":".
        {L"TOAST_EARLETS_CONN_16:PC_NORVANESETTINGS_TOAST_EARLETS_FOUND:Pods&", L"TOAST_EARLETS_CONN_16",
         exe + L"/NorvaneSettings_w.png", L"Found Pods& nearby. {} stays", L"", true},
        // Other earphone ids: id and group become "TOAST_EARLETS".
        {L"TOAST_EARLETS_PC_NORVANESETTINGS_TOAST_EARLETS_FOUND$<Buds>", L"TOAST_EARLETS",
         exe + L"/earlets_white.png", L"Found <Buds> nearby. {} stays", L"", false},
        {L"TOAST_EARLETS_$Plain 'body'$" + buds, L"TOAST_EARLETS", L"", L"Plain 'body'", buds, false},
        {L"TOAST_EARLETS_PC_NORVANESETTINGS_TOAST_EARLETS_FOUND:\"Q\"", L"TOAST_EARLETS",
         exe + L"/NorvaneSettings_w.png", L"Found \"Q\" nearby. {} stays", L"", false},
        {L"TOAST_EARLETS_", L"TOAST_EARLETS", exe + L"/NorvaneSettings_w.png", L"", L"", false},
        {L"TOAST_EARLETS_$", L"TOAST_EARLETS", exe + L"/earlets_white.png", L"", L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::StringConv::WideToUtf8(c.id));
        // The id is padded with spaces and a tab to show that surrounding whitespace is trimmed
        // before parsing.
        const ToastContent content = ToastContent::FromId(L"  " + c.id + L"\t", context_);
        EXPECT_EQ(content.id, c.contentId);
        EXPECT_EQ(content.group, L"TOAST_EARLETS");
        EXPECT_EQ(content.logo, c.logo);
        EXPECT_EQ(content.body, c.body);
        EXPECT_EQ(content.inlineImage, c.inlineImage);
        // Earphone connection ids carry both buttons; the other earphone ids carry neither.
        EXPECT_EQ(!content.button1.empty() && !content.button2.empty(), c.buttons);

        bool wellFormed = false;
        const auto texts = XmlTexts(ToastXml::Build(content), wellFormed);
        EXPECT_TRUE(wellFormed);
        // Each XML has exactly one <text>, the body, even when the body is empty.
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0], c.body);
    }
}

TEST_F(ToastContentTest, ButtonArgumentsOfHostileIdsStayInsideTheirAttribute)
{
    // The content id ends at the first "$", so the quotes and tag characters land in the button
    // arguments. Parsing back must give exactly two action elements whose attribute holds that raw
    // text plus "_btn1" or "_btn2".
    const ToastContent content = ToastContent::FromId(L"TOAST_EARLETS_CONN_a' b='x'/><x y='$x$b$", context_);
    const std::wstring xml = ToastXml::Build(content);
    QXmlStreamReader reader(QString::fromStdWString(xml));
    std::vector<std::wstring> arguments;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("action")) {
            arguments.push_back(reader.attributes().value(QLatin1String("arguments")).toString().toStdWString());
        }
    }
    ASSERT_FALSE(reader.hasError());
    EXPECT_EQ(arguments,
              (std::vector<std::wstring>{L"TOAST_EARLETS_CONN_a' b='x'/><x y='_btn1", L"TOAST_EARLETS_CONN_a' b='x'/><x y='_btn2"}));
}

TEST_F(ToastContentTest, TheLogoFollowsHighContrastLuminanceElseTheLightTheme)
{
    struct Case {
        bool highContrast;
        unsigned windowRgb;
        bool lightTheme;
        bool light;
    };
    // With high contrast, the window colour's luminance decides: 0x808080 is light but 0x7F7F7F is
    // not, and pure green is light while magenta is not. Without high contrast, the colour is
    // ignored and the result equals the light-theme flag.
    const Case cases[] = {
        {true, 0xFFFFFF, false, true},  {true, 0x000000, true, false}, {true, 0x808080, false, true},
        {true, 0x7F7F7F, true, false},  {true, 0x00FF00, false, true}, {true, 0xFF00FF, false, false},
        {false, 0x000000, true, true},  {false, 0xFFFFFF, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToastContent::IsLightLogo(c.highContrast, c.windowRgb, c.lightTheme), c.light)
            << std::hex << c.windowRgb << " hc=" << c.highContrast << " theme=" << c.lightTheme;
    }

    // This process: the console user's light theme picks "_b"; high contrast (black windows) "_w".
    RegistryKey theme;
    // CurrentContext reads the theme from this key. A light theme gives lightLogo true, which
    // selects the "_b" files.
    theme.SetRoot(RegistryKey::Root::CurrentUser, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
    ASSERT_TRUE(theme.WriteDword(L"SystemUsesLightTheme", 1));
    ToastContent::Context context = ToastContent::CurrentContext();
    EXPECT_TRUE(context.lightLogo);
    EXPECT_TRUE(context.lightTheme);
    EXPECT_EQ(ToastContent::FromId(L"TOAST_WCL_OFF", context).logo, context.imageDir + L"/wcl_end_b.png");
    EXPECT_EQ(ToastContent::FromId(L"TOAST_EASYPAIR_START", context).logo, context.imageDir + L"/earlets_black.png");
    // With HighContrast set, the context follows window luminance instead of the theme and picks
    // the "_w" logo.
    ASSERT_EQ(SettingsDataBase::Set(L"Global", L"HighContrast", L"1"), 0u);
    context = ToastContent::CurrentContext();
    EXPECT_FALSE(context.lightLogo);
    EXPECT_EQ(ToastContent::FromId(L"TOAST_WCL_OFF", context).logo, context.imageDir + L"/wcl_end_w.png");
}

TEST_F(ToastContentTest, OnlyExistingRegularImageFilesByAbsolutePathAreUsable)
{
    WriteFileBytes(images_ + "/text.png", "just text");
    WriteFileBytes(images_ + "/photo.jpg", std::string("\xff\xd8\xff\xe0", 4));
    WriteFileBytes(images_ + "/anim.gif", "GIF89a....");
    // A symlink to a real image counts as usable. A directory, a FIFO, a missing file or a device
    // with an image name or path is refused, as are relative and empty paths.
    std::filesystem::create_symlink(images_ + "/buds.png", images_ + "/link.png");
    std::filesystem::create_directories(images_ + "/dir.png");
    ASSERT_EQ(mkfifo((images_ + "/fifo.png").c_str(), 0600), 0);
    struct Case {
        std::string path;
        bool usable;
    };
    const Case cases[] = {
        {images_ + "/buds.png", true},    {images_ + "/photo.jpg", true},   {images_ + "/anim.gif", true},
        {images_ + "/link.png", true},    {images_ + "/text.png", false},   {images_ + "/dir.png", false},
        {images_ + "/fifo.png", false},   {images_ + "/missing.png", false}, {"images/buds.png", false},
        {"", false},                      {"/dev/zero", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToastContent::IsUsableImagePath(W(c.path)), c.usable) << c.path;
    }
    // A wide string with an embedded NUL is refused even though the part before the NUL is a
    // usable path.
    EXPECT_FALSE(ToastContent::IsUsableImagePath(W(images_ + "/buds.png") + std::wstring(1, L'\0') + L"x"));
}

TEST_F(ToastContentTest, TableRowsSetGroupsPicturesAndButtons)
{
    const std::wstring exe = context_.imageDir;
    struct Case {
        std::wstring id;
        std::wstring group;
        std::wstring logo;
        std::wstring inlineImage;
        bool button1;
        bool button2;
    };
    const Case cases[] = {
        {L"TOAST_WCL_REALIGN", L"TOAST_WCL", exe + L"/wcl_charging_w.png", L"", false, false},
        {L"TOAST_WCL_OFF_LOWPOWER", L"TOAST_WCL", exe + L"/wcl_lowbatt_w.png", L"", false, false},
        {L"TOAST_STYLO_BTOFF", L"TOAST_STYLO", exe + L"/NorvaneSettings_w.png", L"", false, false},
        {L"TOAST_MSG_HDRPLUS", L"TOAST_MSG_HDRPLUS", exe + L"/NorvaneSettings_w.png", exe + L"/HdrPlus.png", true, false},
        {L"x TOAST_PERFORMANCE_MODE3", L"TOAST_PERFORMANCE_MODE", exe + L"/NorvaneSettings_w.png", L"", false, false},
        {L"TOAST_BATTERY_PROTECT_1", L"TOAST_BATTERY_PROTECT", exe + L"/NorvaneSettings_w.png", L"", true, true},
        {L"TOAST_BATTERY_PROTECT_2", L"TOAST_BATTERY_PROTECT", exe + L"/NorvaneSettings_w.png", L"", false, false},
        {L"TOAST_EASYPAIR_START_X", L"TOAST_EASYPAIR_START_X", exe + L"/earlets_white.png", L"", true, false},
        {L"TOAST_INSTALL_SECURITY", L"TOAST_INSTALL_SECURITY", exe + L"/NorvaneSettings_w.png", L"", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::StringConv::WideToUtf8(c.id));
        const ToastContent content = ToastContent::FromId(c.id, context_);
        EXPECT_EQ(content.id, c.id);
        EXPECT_EQ(content.group, c.group);
        EXPECT_EQ(content.logo, c.logo);
        EXPECT_EQ(content.inlineImage, c.inlineImage);
        EXPECT_EQ(!content.button1.empty(), c.button1);
        EXPECT_EQ(!content.button2.empty(), c.button2);
        // No table row sets a hero image.
        EXPECT_TRUE(content.heroImage.empty());
    }
    // The realigned toast has a title and an empty body; the XML still has the body line.
    const ToastContent realign = ToastContent::FromId(L"TOAST_WCL_REALIGN", context_);
    EXPECT_TRUE(realign.body.empty());
    // An empty <text></text> follows the title, so the XML keeps its two-line shape even with no
    // body.
    EXPECT_NE(ToastXml::Build(realign).find(L"</text>  <text></text>"), std::wstring::npos);
}

TEST(ToastActionKeyTest, KeysCarryArgumentAndInputsThroughAnyText)
{
    struct Case {
        std::wstring argument;
        std::map<std::wstring, std::wstring> inputs;
        std::wstring key;
    };
    // ?, &, = and % are percent-escaped in the argument and in input names and values, so "?" and
    // "&" can separate them. Example: "a?b" gives "a%3Fb". An empty argument with no inputs
    // encodes to "".
    const Case cases[] = {
        {L"TOAST_INSTALL_SECURITY_btn1", {}, L"TOAST_INSTALL_SECURITY_btn1"},
        {L"TOAST_BLEPLUS_NOTI_btn1", {{L"TOAST_BLEPLUS_NOTI_sel", L"s1"}},
         L"TOAST_BLEPLUS_NOTI_btn1?TOAST_BLEPLUS_NOTI_sel=s1"},
        {L"a?b&c=d%e_btn1", {{L"k=?", L"v&%"}}, L"a%3Fb%26c%3Dd%25e_btn1?k%3D%3F=v%26%25"},
        {L"", {}, L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToastActionKey::Encode(c.argument, c.inputs), c.key);
        std::wstring argument;
        std::map<std::wstring, std::wstring> inputs;
        ASSERT_TRUE(ToastActionKey::Decode(c.key, argument, inputs));
        EXPECT_EQ(argument, c.argument);
        EXPECT_EQ(inputs, c.inputs);
    }
    // Rejected are a bad hex escape, a truncated escape, an input without "=", an empty input name
    // and a trailing "&". A failed Decode clears both outputs, which is checked by presetting them
    // to "x".
    for (const std::wstring bad : {L"a%zz", L"a%4", L"a?b", L"a?=v", L"a?b=1&"}) {
        std::wstring argument = L"x";
        std::map<std::wstring, std::wstring> inputs{{L"x", L"y"}};
        EXPECT_FALSE(ToastActionKey::Decode(bad, argument, inputs)) << platform::StringConv::WideToUtf8(bad);
        EXPECT_TRUE(argument.empty());
        EXPECT_TRUE(inputs.empty());
    }
}
