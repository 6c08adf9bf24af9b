// The earphones module against python3-dbusmock's bluez5 template on the
// test's own system bus: support by the adapter, recognition of the
// earphones by their friendly name (Alias, else Name; any letter case) and by
// the hardware id of their Modalias; and the module's checks of outside input.
#include "foundation/SettingsDataBase.h"
#include "modules/network/ModuleEasyConnect.h"
#include "platform/BluezClient.h"
#include "platform/UriSchemeHandler.h"
#include "tests/devices/BluezMockTest.h"
#include "tests/framework/LogCapture.h"
#include "tests/modules/PowerTestRig.h"
#include "tests/platform/MockScript.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

using testsupport::PowerTestRig;

namespace {

// Four device paths under hci0, one per address used with AddDevice in the tests below.
constexpr const char* kNamed = "/org/bluez/hci0/dev_DC_4E_F4_00_00_01";
constexpr const char* kAliased = "/org/bluez/hci0/dev_DC_4E_F4_00_00_02";
constexpr const char* kSpeaker = "/org/bluez/hci0/dev_DC_4E_F4_00_00_03";
constexpr const char* kByModalias = "/org/bluez/hci0/dev_DC_4E_F4_00_00_04";

// Fixture whose scripts get mock and a props helper that updates a device's Device1 properties.
class EasyConnectMock : public BluezMockTest {
protected:
    std::string Mock(const std::string& code)
    {
        return platformtest::RunMockScript(
            python_, "mock = dbus.Interface(bus.get_object('org.bluez', '/org/bluez'), 'org.bluez.Mock')\n"
                     "def props(path, values):\n"
                     "    dbus.Interface(bus.get_object('org.bluez', path), 'org.freedesktop.DBus.Mock')"
                     ".UpdateProperties('org.bluez.Device1', values)\n" +
                         code);
    }

    // Waits, with PowerTestRig::WaitUntil, until the debug line appears at least count times. A
    // count of 0 is met at once.
    bool Logged(testsupport::LogCapture& log, const std::wstring& line, int count = 1)
    {
        return PowerTestRig::WaitUntil([&] {
            const auto lines = log.Lines();
            return std::count(lines.begin(), lines.end(), L"[DBG]" + line) >= count;
        });
    }
};

}  // namespace

TEST_F(EasyConnectMock, SupportedExactlyWhileTheStackHasAnAdapter)
{
    ModuleEasyConnect module;
    // Without any adapter on the bus the module is unsupported and answers no custom key.
    EXPECT_FALSE(module.Support());
    std::wstring value;
    EXPECT_FALSE(module.CustomData(L"GET_QUICKTRAY", value)) << "no key is served without support";
    Mock("mock.AddAdapter('hci0', 'notebook')\n");
    EXPECT_TRUE(module.Support());
    // One adapter is enough: GET_QUICKTRAY is then served with the value 1.
    EXPECT_TRUE(module.CustomData(L"GET_QUICKTRAY", value));
    EXPECT_EQ(value, L"1");
}

TEST_F(EasyConnectMock, ArrivalsAreRecognisedByFriendlyNameInAnyCaseAndTheSearchByModalias)
{
    // The second device keeps an earphones Name but gets another Alias. The first has the name in
    // mixed case.
    Mock("mock.AddAdapter('hci0', 'notebook')\n"
         "mock.AddDevice('hci0', 'DC:4E:F4:00:00:01', 'nebula EARLETS pro')\n"
         "mock.AddDevice('hci0', 'DC:4E:F4:00:00:02', 'My buds')\n"
         "props('" + std::string(kAliased) + "', {'Name': 'Nebula Earlets Live', 'Alias': 'Living room'})\n"
         "mock.AddDevice('hci0', 'DC:4E:F4:00:00:03', 'Speaker')\n");
    // Switched on already: recognition changes nothing but the log, no companion is started.
    ASSERT_EQ(SettingsDataBase::Set(ModuleEasyConnect::kSection, L"OnOff", L"1"), 0u);
    // FirstPopup stored as 1 keeps the search by Modalias from running.
    ASSERT_EQ(SettingsDataBase::Set(ModuleEasyConnect::kSection, L"FirstPopup", L"1"), 0u);
    testsupport::LogCapture log;
    ModuleEasyConnect module;

    struct Case {
        std::string path;
        bool earphones;
    };
    // The unknown path and the path outside the stack must be answered and treated as not
    // earphones.
    const Case cases[] = {
        {kNamed, true},                     // by Name, lower and upper case mixed
        {kAliased, false},                  // the Alias is the friendly name, not the Name
        {kSpeaker, false},
        {"/org/bluez/hci0/dev_00_00_00_00_00_09", false},  // no such device
        {"/com/example/nebula_earlets", false},            // not the stack's object
    };
    int notEarphones = 0;
    int earphones = 0;
    for (const Case& c : cases) {
        std::wstring path(c.path.begin(), c.path.end());
        // BTHENUM is accepted for every path, known or not, so the outcome shows only in the log.
        EXPECT_TRUE(module.CustomData(L"BTHENUM", path));
        (c.earphones ? earphones : notEarphones)++;
        EXPECT_TRUE(Logged(log, L"Find Earlets", earphones)) << c.path;
        EXPECT_TRUE(Logged(log, L"START FirstPopup", notEarphones)) << c.path;
    }
    const auto lines = log.Lines();
    // Only the first device was recognised, and only once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), L"[DBG]Find Earlets"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), L"[DBG]FIND All Earlets"), 0) << "FirstPopup is stored";
    // OnOff, already 1, is left as it was.
    EXPECT_EQ(PowerTestRig::Setting(ModuleEasyConnect::kSection, L"OnOff"), L"1");
}

TEST_F(EasyConnectMock, TheSearchAfterAnotherDeviceFindsTheEarphonesByTheirModaliasOnce)
{
    // The speaker is the arriving device. The buds are told apart only by a Modalias that
    // HardwareId maps to VID&00010075_PID&A013, the id checked in RecognitionTextsAndHardwareIds.
    Mock("mock.AddAdapter('hci0', 'notebook')\n"
         "mock.AddDevice('hci0', 'DC:4E:F4:00:00:03', 'Speaker')\n"
         "mock.AddDevice('hci0', 'DC:4E:F4:00:00:04', 'Buds')\n"
         "props('" + std::string(kByModalias) + "', {'Modalias': 'bluetooth:v0075pa013d0100'})\n");
    // "OnOff" stored: the search finds them without switching anything.
    ASSERT_EQ(SettingsDataBase::Set(ModuleEasyConnect::kSection, L"OnOff", L"0"), 0u);
    testsupport::LogCapture log;
    ModuleEasyConnect module;
    std::wstring path(kSpeaker, kSpeaker + std::strlen(kSpeaker));
    // Three arrivals while one search is pending: one search.
    for (int i = 0; i < 3; ++i) {
        // Each arrival still logs START FirstPopup, three in all, while only one search runs.
        EXPECT_TRUE(module.CustomData(L"BTHENUM", path));
    }
    // The counts are taken only once Find Earlets2 is logged.
    ASSERT_TRUE(Logged(log, L"Find Earlets2"));
    const auto lines = log.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), L"[DBG]START FirstPopup"), 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), L"[DBG]FIND All Earlets"), 1);
    // The search changes no setting: OnOff stays 0 and FirstPopup reads empty.
    EXPECT_EQ(PowerTestRig::Setting(ModuleEasyConnect::kSection, L"OnOff"), L"0");
    EXPECT_EQ(PowerTestRig::Setting(ModuleEasyConnect::kSection, L"FirstPopup"), L"");
}

// Only plain decimal digits up to 2147483647 are accepted, with no sign, blank or overflow. With
// withButton, a trailing _btn1 is allowed after a number and no other suffix is; a bare number
// still passes.
TEST(EasyConnectChecks, DeviceIdsAreDecimalNumbersWithinThirtyOneBits)
{
    struct Case {
        std::wstring text;
        bool withButton;
        bool ok;
        int id;
    };
    const Case cases[] = {
        {L"0", false, true, 0},           {L"17", false, true, 17},
        {L"2147483647", false, true, 2147483647},
        {L"2147483648", false, false, 0}, {L"99999999999", false, false, 0},
        {L"-3", false, false, 0},         {L"abc", false, false, 0},
        {L"", false, false, 0},           {L" 1", false, false, 0},
        {L"1 ", false, false, 0},         {L"+1", false, false, 0},
        {L"1_btn1", false, false, 0},     {L"1_btn1", true, true, 1},
        {L"_btn1", true, false, 0},       {L"1_btn2", true, false, 0},
        {L"x_btn1", true, false, 0},      {L"3", true, true, 3},
    };
    for (const Case& c : cases) {
        // id starts at -1 and is checked only when parsing succeeds.
        int id = -1;
        EXPECT_EQ(ModuleEasyConnect::ParseDeviceId(c.text, c.withButton, id), c.ok) << std::string(c.text.begin(), c.text.end());
        if (c.ok) {
            EXPECT_EQ(id, c.id);
        }
    }
}

TEST(EasyConnectChecks, RecognitionTextsAndHardwareIds)
{
    // Names match the phrase in any letter case anywhere in the text. A doubled blank inside it
    // breaks the match.
    EXPECT_TRUE(ModuleEasyConnect::IsEarletsName(L"Nebula Earlets Pro"));
    EXPECT_TRUE(ModuleEasyConnect::IsEarletsName(L"my nebula earlets"));
    EXPECT_FALSE(ModuleEasyConnect::IsEarletsName(L"Nebula  Earlets"));
    EXPECT_FALSE(ModuleEasyConnect::IsEarletsName(L""));
    // Hardware ids are compared whole, so another source number fails.
    EXPECT_TRUE(ModuleEasyConnect::IsEarletsHardwareId(L"VID&00010075_PID&A013"));
    EXPECT_FALSE(ModuleEasyConnect::IsEarletsHardwareId(L"VID&00020075_PID&A013"));

    struct Case {
        const char* modalias;
        const char* id;
    };
    // HardwareId takes the vendor and product from a modalias. It prefixes the vendor with 0001
    // for bluetooth and 0002 for usb, and upper-cases the product. A missing product, a non-hex
    // vendor, another bus or empty input gives an empty id.
    const Case cases[] = {
        {"bluetooth:v0075pA013d0100", "VID&00010075_PID&A013"},
        {"bluetooth:v0075pa013d0100", "VID&00010075_PID&A013"},
        {"usb:v0075pA013d0100", "VID&00020075_PID&A013"},
        {"bluetooth:v0075", ""},
        {"bluetooth:vZZ75pA013d0100", ""},
        {"pci:v00008086d00001234", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::BluezClient::HardwareId(c.modalias), c.id) << c.modalias;
    }
}

TEST(EasyConnectChecks, ToastKeysMustBeOneShortLine)
{
    // Markup characters are fine. A key must stay within 1024 characters and hold no control
    // character, so newline, BEL and DEL are refused.
    EXPECT_TRUE(ModuleEasyConnect::IsShowableToastKey(L"TOAST_EARLETS_CONN_0$KEY$Nebula Earlets <Pro> & 'Co'"));
    EXPECT_TRUE(ModuleEasyConnect::IsShowableToastKey(std::wstring(1024, L'x')));
    EXPECT_FALSE(ModuleEasyConnect::IsShowableToastKey(std::wstring(1025, L'x')));
    EXPECT_FALSE(ModuleEasyConnect::IsShowableToastKey(L"TOAST_EARLETS_CONN_0$KEY$two\nlines"));
    EXPECT_FALSE(ModuleEasyConnect::IsShowableToastKey(L"TOAST_EARLETS_CONN_0$KEY$bell\x07"));
    EXPECT_FALSE(ModuleEasyConnect::IsShowableToastKey(L"TOAST_EARLETS_CONN_0$KEY$del\x7f"));
}

TEST(EasyConnectChecks, TheSyncSchemesProgramIsTheExecOfTheDesktopEntryThatHandlesIt)
{
    testsupport::TestMachineRoot root;
    // Desktop entries are looked up in the applications directory resolved under the test's
    // machine root.
    const std::string dir = root.Resolve("/usr/share/applications");
    // This program exists; an entry whose program does not exist is passed over.
    const std::string program = testsupport::TestMachineRoot::BinDir() + "/NorvaneBluetoothSync";
    EXPECT_FALSE(platform::UriSchemeHandler::IsInstalled("norvanencloudsync")) << "no entries at all";
    // An entry that lists the scheme in another group, one whose program is missing, one for another scheme.
    testsupport::WriteFileBytes(dir + "/a-other-group.desktop",
                                "[Desktop Entry]\nExec=" + program + "\n[Desktop Action x]\n"
                                "MimeType=x-scheme-handler/norvanencloudsync;\n");
    // Exec names a program that does not exist, so this entry is not taken.
    testsupport::WriteFileBytes(dir + "/b-missing.desktop", "[Desktop Entry]\nExec=/nonexistent/sync %u\n"
                                                            "MimeType=x-scheme-handler/norvanencloudsync;\n");
    testsupport::WriteFileBytes(dir + "/c-mail.desktop",
                                "[Desktop Entry]\nExec=" + program + " %u\nMimeType=x-scheme-handler/mailto;\n");
    // Only files ending in .desktop are read.
    testsupport::WriteFileBytes(dir + "/d-not-an-entry.txt",
                                "[Desktop Entry]\nExec=" + program + "\nMimeType=x-scheme-handler/norvanencloudsync;\n");
    // None of the four counts: wrong group, absent program, other scheme, not a desktop file.
    EXPECT_EQ(platform::UriSchemeHandler::ProgramFor("norvanencloudsync"), "");
    // The sync app's entry (quoted program, CRLF lines, the scheme in another letter case).
    testsupport::WriteFileBytes(dir + "/e-sync.desktop", "[Desktop Entry]\r\nType=Application\r\nExec=\"" + program +
                                                             "\" %u\r\nMimeType=text/plain;X-Scheme-Handler/NorvaneNCloudSync;\r\n");
    // The scheme matches in any letter case. Quotes around the program and the %u field are
    // dropped, and CRLF lines are read.
    EXPECT_EQ(platform::UriSchemeHandler::ProgramFor("NORVANENCLOUDSYNC"), program);
    // c-mail.desktop names an existing program, so mailto resolves to it.
    EXPECT_EQ(platform::UriSchemeHandler::ProgramFor("mailto"), program);

    struct Case {
        const char* uri;
        const char* scheme;
    };
    // SchemeOf lower-cases the scheme. It must be non-empty, start with a letter and hold no
    // blank, or else the answer is empty.
    const Case cases[] = {{"norvanencloudsync:SYNC_ON", "norvanencloudsync"},
                          {"HTTPS://x", "https"},
                          {"ms-settings:bluetooth", "ms-settings"},
                          {"no scheme", ""},
                          {":x", ""},
                          {"1abc:x", ""},
                          {"a b:x", ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(platform::UriSchemeHandler::SchemeOf(c.uri), c.scheme) << c.uri;
    }
}
