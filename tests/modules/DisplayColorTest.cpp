// Display colour on the simulated machine: the panel and its colour libraries
// in the firmware simulator, the real system-support service, norvanectl, and
// the NorvaneColorEngine stand-in; the vendor choice and the engine's version
// in-process.
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "messaging/SerializeUtil.h"
#include "modules/display/ColorGPUCommon.h"
#include "platform/ColorLibrary.h"
#include "platform/RegistryStore.h"
#include "platform/RemoteWindow.h"
#include "platform/StringConv.h"
#include "tests/framework/LogCapture.h"
#include "tests/modules/ColorTestLog.h"
#include "tests/modules/PowerTestRig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using testsupport::PowerTestRig;
using testsupport::SimMachine;
using testsupport::TestMachineRoot;
using colortest::EngineMessages;
using colortest::LibraryCalls;
using colortest::Panel;

// Module id passed to EventHelper for every DisplayColor value and custom call in these tests.
constexpr int kDisplayColor = 11;
// Settings section read here for DisplayColor, GameOffColor, Colortone and DPST.
constexpr const wchar_t* kSection = L"ModuleDisplayColor";

// Sends a custom request to the DisplayColor module in-process and returns its text answer; calls
// that need no value pass an empty one.
std::wstring Custom(const std::wstring& key, const std::wstring& value = L"")
{
    return EventHelper::Instance().CustomData(kDisplayColor, key, value);
}

// Setting mode 5 through norvanectl must move the simulated panel and write 5 to both DisplayColor
// and GameOffColor, while the panel's tone stays at 2.
TEST(DisplayColorTest, NorvanectlSetMovesThePanelAndStoresTheModeTwice)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start("default"));
    ASSERT_TRUE(rig.StartService());
    ASSERT_EQ(PowerTestRig::Ctl({"set", "DisplayColor", "5"}), 0);
    const Json::Value panel = Panel(rig.sim);
    EXPECT_EQ(panel["mode"].asInt(), 5);
    EXPECT_EQ(panel["tone"].asInt(), 2);
    EXPECT_EQ(PowerTestRig::Setting(kSection, L"DisplayColor"), L"5");
    EXPECT_EQ(PowerTestRig::Setting(kSection, L"GameOffColor"), L"5");
    // The library saw the mode with the stored tone and the 3D look-up table off.
    const auto calls = LibraryCalls(rig.sim, "SetColorMode");
    // Exactly one SetColorMode request goes out, and its input lists the mode, the tone 2 and 0 as
    // the third value.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["library"].asString(), "TintBridgeIntel");
    EXPECT_EQ(calls[0]["input"].asString(), "TintBridgeIntel SetColorMode 5 2 0");
}

// On the gaming profile, mode 12 changes DisplayColor to 12 while GameOffColor keeps 4, the mode
// set before it.
TEST(DisplayColorTest, GameModeKeepsTheOrdinaryModeAndFourteenUpReturnsToIt)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start("gaming"));
    ASSERT_TRUE(rig.StartService());
    EXPECT_EQ(Custom(L"SupportGAME"), L"1");
    EXPECT_EQ(Custom(L"SupportBlackEqLevel"), L"1");
    ASSERT_EQ(PowerTestRig::Ctl({"set", "DisplayColor", "4"}), 0);
    ASSERT_EQ(PowerTestRig::Ctl({"set", "DisplayColor", "12"}), 0);
    EXPECT_EQ(Panel(rig.sim)["mode"].asInt(), 12);
    EXPECT_EQ(PowerTestRig::Setting(kSection, L"DisplayColor"), L"12");
    EXPECT_EQ(PowerTestRig::Setting(kSection, L"GameOffColor"), L"4");
    // NVIDIA gets the black equaliser level as its third value.
    EXPECT_EQ(LibraryCalls(rig.sim, "SetColorMode").back()["input"].asString(),
              "TintBridgeNvidia SetColorMode 12 2 5");

    // Value 20 (14 or above) returns to the stored ordinary mode: the panel, the setting and
    // GetValue all read 4.
    EventHelper::Instance().SetValue(kDisplayColor, 20);
    EXPECT_EQ(Panel(rig.sim)["mode"].asInt(), 4);
    EXPECT_EQ(PowerTestRig::Setting(kSection, L"DisplayColor"), L"4");
    EXPECT_EQ(EventHelper::Instance().GetValue(kDisplayColor), 4);

    // A stored game colour that is no ordinary mode counts as standard, with an error line.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "DisplayColor", "11"}), 0);
    // Writes an out-of-range GameOffColor directly into the settings, past the module's checks, so
    // the return on 14 must fall back to standard mode 2 and log the stored value.
    ASSERT_EQ(SettingsDataBase::Set(kSection, L"GameOffColor", L"-5"), 0u);
    EventHelper::Instance().SetValue(kDisplayColor, 14);
    EXPECT_EQ(Panel(rig.sim)["mode"].asInt(), 2);
    EXPECT_EQ(PowerTestRig::Setting(kSection, L"DisplayColor"), L"2");
    EXPECT_TRUE(rig.WaitForServiceLog("ColorGPUCommon::GetGameOffColor - stored mode -5")) << rig.ServiceLog();
}

TEST(DisplayColorTest, NextColorModeFromSixOverTheProfiles)
{
    struct Case {
        const char* profile;
        const wchar_t* next;
        size_t arrayCalls;  // modes asked of the library
    };
    // With the engine automatic comes next; without it the first supported mode;
    // with nothing supported seven tries end on the mode asked about.
    const Case cases[] = {{"default", L"0", 0}, {"gaming", L"1", 1}, {"bare", L"6", 6}};
    for (const Case& c : cases) {
        // Each profile runs with a fresh rig, and ClearLog before the step makes arrayCalls count
        // only the IsColorModeSupportArray requests of that one NextColorMode call, whose answer
        // is also stored as DisplayColor.
        SCOPED_TRACE(c.profile);
        PowerTestRig rig;
        ASSERT_TRUE(rig.sim.Start(c.profile));
        ASSERT_TRUE(rig.StartService());
        ASSERT_TRUE(rig.sim.ClearLog());
        EXPECT_EQ(Custom(L"NextColorMode", L"6"), c.next);
        EXPECT_EQ(PowerTestRig::Setting(kSection, L"DisplayColor"), c.next);
        EXPECT_EQ(LibraryCalls(rig.sim, "IsColorModeSupportArray").size(), c.arrayCalls);
    }
}

// The classic profile's library reports modes 2 and 5 only, so SupportColorMode returns them as a
// JSON array and the service logs the count and the adapter choice. No automatic mode and no DPST
// are reported, but colour tone is.
TEST(DisplayColorTest, SupportedModesOfALibraryWithTwo)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start("classic"));
    ASSERT_TRUE(rig.StartService());
    std::string out;
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "DisplayColor", "SupportColorMode"}, &out), 0);
    const auto modes = SerializeUtil::Json2Vec(platform::StringConv::Utf8ToWide(out));
    EXPECT_EQ(modes, (std::vector<std::wstring> {L"2", L"5"}));
    EXPECT_TRUE(rig.WaitForServiceLog("ModuleDisplayColor SupportColorMode Cnt =2"));
    EXPECT_TRUE(rig.WaitForServiceLog("ColorGPUCommon - ColorAMD Support"));
    EXPECT_EQ(Custom(L"SupportAuto"), L"0");
    EXPECT_EQ(Custom(L"SupportDPST"), L"0");
    EXPECT_EQ(Custom(L"SupportColortone"), L"1");
    // From 5 the cycle goes past 6 and automatic (no engine here) and 1 to 2.
    EXPECT_EQ(Custom(L"NextColorMode", L"5"), L"2");
}

// The panel is saved after a valid mode 5 and tone 3; every refused request below must leave the
// panel, the three stored settings and the library log as they were.
TEST(DisplayColorTest, BadNumbersAreRefusedAndNothingChanges)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start("default"));
    ASSERT_TRUE(rig.StartService());
    ASSERT_EQ(PowerTestRig::Ctl({"set", "DisplayColor", "5"}), 0);
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "DisplayColor", "SetColorTone", "3"}), 0);
    const Json::Value before = Panel(rig.sim);
    ASSERT_TRUE(rig.sim.ClearLog());

    // Each of these modes is refused both by set and by SetColorWithoutRecord, each time with a
    // non-zero exit code.
    for (const char* mode : {"-3", "8", "7", "9", "-5"}) {
        EXPECT_NE(PowerTestRig::Ctl({"set", "DisplayColor", mode}), 0) << mode;
        EXPECT_NE(PowerTestRig::Ctl({"custom", "DisplayColor", "SetColorWithoutRecord", mode}), 0) << mode;
    }
    for (const char* tone : {"9", "-1", "5"}) {
        EXPECT_NE(PowerTestRig::Ctl({"custom", "DisplayColor", "SetColorTone", tone}), 0) << tone;
    }
    // A step from no ordinary mode answers the stored one and sets nothing.
    EXPECT_EQ(Custom(L"NextColorMode", L"-5"), L"5");
    // 11 also counts as no ordinary mode here, so this step likewise answers the stored 5.
    EXPECT_EQ(Custom(L"NextColorMode", L"11"), L"5");

    EXPECT_EQ(PowerTestRig::Setting(kSection, L"DisplayColor"), L"5");
    EXPECT_EQ(PowerTestRig::Setting(kSection, L"GameOffColor"), L"5");
    EXPECT_EQ(PowerTestRig::Setting(kSection, L"Colortone"), L"3");
    EXPECT_EQ(Panel(rig.sim), before);
    // Since ClearLog, no SetColorMode request has reached the library.
    EXPECT_TRUE(LibraryCalls(rig.sim, "SetColorMode").empty());
    EXPECT_TRUE(rig.WaitForServiceLog("[DisplayColor] SetValue refused value=-3"));
    EXPECT_TRUE(rig.WaitForServiceLog("ModuleDisplayColor SetColorTone - 9 is no tone"));

    // A stored mode that is none reads as standard.
    ASSERT_EQ(SettingsDataBase::Set(kSection, L"DisplayColor", L"8"), 0u);
    EXPECT_EQ(EventHelper::Instance().GetValue(kDisplayColor), 2);
}

// No engine window exists after service start; the first notice starts the engine, and every later
// message must arrive in the order it was sent.
TEST(DisplayColorTest, TheEngineStartsOnTheFirstNoticeAndHearsTheLaterOnesInOrder)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start("default"));
    ASSERT_TRUE(rig.StartService());
    ASSERT_FALSE(platform::RemoteWindow::Find(ColorGPUCommon::kEngineClass, ColorGPUCommon::kEngineTitle));
    ASSERT_EQ(PowerTestRig::Ctl({"set", "DisplayColor", "3"}), 0);
    ASSERT_TRUE(PowerTestRig::WaitUntil([] {
        return platform::RemoteWindow::Find(ColorGPUCommon::kEngineClass, ColorGPUCommon::kEngineTitle).has_value();
    }));
    // The mode's notice went out before the engine ran: lost.
    for (const Json::Value& m : EngineMessages(rig.root)) {
        EXPECT_NE(m["message"].asUInt(), ColorGPUCommon::kMsgColorMode);
    }
    // seen marks the messages already present once the engine runs, so only those caused by the
    // four later commands are compared.
    const size_t seen = EngineMessages(rig.root).size();

    ASSERT_EQ(PowerTestRig::Ctl({"custom", "DisplayColor", "SetColorTone", "4"}), 0);
    ASSERT_TRUE(rig.sim.ClearLog());
    ASSERT_EQ(PowerTestRig::Ctl({"set", "DisplayColor", "0"}), 0);
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "DisplayColor", "SetDPST", "1"}), 0);
    ASSERT_EQ(PowerTestRig::Ctl({"set", "DisplayColor", "6"}), 0);

    // Waits for at least five new messages, then drops the first seen entries and expects exactly
    // five.
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return EngineMessages(rig.root).size() >= seen + 5; }));
    auto messages = EngineMessages(rig.root);
    messages.erase(messages.begin(), messages.begin() + static_cast<long>(seen));
    struct Expected {
        uint32_t message;
        int64_t wParam;
        int64_t lParam;
    };
    // Each entry is compared in arrival order as message id, wParam and lParam.
    const Expected expected[] = {{0x5221, 0, 1}, {0x522F, 0, 0}, {0x5222, 0, 1}, {0x5221, 0, 0}, {0x522F, 6, 1}};
    ASSERT_EQ(messages.size(), std::size(expected));
    for (size_t i = 0; i < messages.size(); ++i) {
        EXPECT_EQ(messages[i]["message"].asUInt(), expected[i].message) << i;
        EXPECT_EQ(messages[i]["wParam"].asInt64(), expected[i].wParam) << i;
        EXPECT_EQ(messages[i]["lParam"].asInt64(), expected[i].lParam) << i;
    }
    // Automatic resets the tone to neutral and asks the panel for standard.
    const auto calls = LibraryCalls(rig.sim, "SetColorMode");
    // ClearLog came after SetColorTone, so the two calls come from set 0 and set 6. The first asks
    // the panel for mode 2 with tone 2, and Colortone reads 2 even though tone 4 was set.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["input"].asString(), "TintBridgeIntel SetColorMode 2 2 0");
    EXPECT_EQ(PowerTestRig::Setting(kSection, L"Colortone"), L"2");
    // GameOffColor holds the last mode set, 6, and DPST keeps the 1 set between the two modes.
    EXPECT_EQ(PowerTestRig::Setting(kSection, L"GameOffColor"), L"6");
    EXPECT_EQ(PowerTestRig::Setting(kSection, L"DPST"), L"1");
}

// The simulator CLI injects faults into one library export: an erroring or missing export makes
// the matching Support query answer 0, and clearing the faults brings the answer back.
TEST(DisplayColorTest, LibraryFaultsAnswerNoAndLogTheException)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start("default"));
    ASSERT_TRUE(rig.StartService());
    EXPECT_EQ(Custom(L"SupportDPST"), L"1");
    ASSERT_EQ(SimMachine::Cli({"fault", "library", "TintBridgeIntel", "error", "IsDPSTSupport"}), 0);
    EXPECT_EQ(Custom(L"SupportDPST"), L"0");
    EXPECT_TRUE(rig.WaitForServiceLog("ColorIntel::OnIsDPSTSupport Exception"));
    ASSERT_EQ(SimMachine::Cli({"fault", "library", "TintBridgeIntel", "missing", "IsColortoneSupport"}), 0);
    EXPECT_EQ(Custom(L"SupportColortone"), L"0");
    // With the colour-tone export missing, the supported mode list still answers all six modes, in
    // exactly this JSON text.
    EXPECT_EQ(Custom(L"SupportColorMode"), L"[  \"1\",  \"2\",  \"3\",  \"4\",  \"5\",  \"6\" ]");
    ASSERT_EQ(SimMachine::Cli({"fault", "clear", "library"}), 0);
    EXPECT_EQ(Custom(L"SupportColortone"), L"1");
    // A fault on a library the simulator does not know is refused with a non-zero exit code.
    EXPECT_NE(SimMachine::Cli({"fault", "library", "TintBridgeElse", "missing"}), 0);
    std::string log;
    ASSERT_EQ(SimMachine::Cli({"log"}, &log), 0);
    // The simulator's own log records the failed call with result 0 and no bytes returned.
    EXPECT_NE(log.find("library in [TintBridgeIntel IsDPSTSupport] -> result 0, 0 bytes [error"), std::string::npos)
        << log;
}

// Lowering stores the panel's earlier DPST settings as a JSON map; restoring writes them back to
// the panel and empties the stored record.
TEST(ColorGPUCommonTest, EnhancedDPSTKeepsThePanelsOwnRecordAndRestoreEmptiesIt)
{
    TestMachineRoot root;
    SimMachine sim;
    ASSERT_TRUE(sim.Start("default"));
    // The first call records enable 1, level 3 and EPSM 0 from the default panel.
    ColorGPUCommon::SetBatteryPlusDPSTLev(1);
    ColorGPUCommon::SetBatteryPlusDPSTLev(1);  // the panel is lowered already: its record must survive
    std::wstring record;
    SettingsDataBase::Get(ColorGPUCommon::kBatteryPlusSection, ColorGPUCommon::kIntelDPSTRecord, record);
    const auto kept = SerializeUtil::Json2Map(record);
    EXPECT_EQ(kept, (std::map<std::wstring, std::wstring> {
                        {L"preDPSTEnable", L"1"}, {L"preDPSTLevel", L"3"}, {L"preEPSMEnable", L"0"}}));
    EXPECT_TRUE(Panel(sim)["enhancedDPST"].asBool());

    // Level 0 restores, so the panel's dpstRecord must hold the kept values 1, 3 and 0 in that
    // order.
    ColorGPUCommon::SetBatteryPlusDPSTLev(0);
    const Json::Value panel = Panel(sim);
    EXPECT_FALSE(panel["enhancedDPST"].asBool());
    EXPECT_EQ(panel["dpstRecord"][0].asInt(), 1);
    EXPECT_EQ(panel["dpstRecord"][1].asInt(), 3);
    EXPECT_EQ(panel["dpstRecord"][2].asInt(), 0);
    SettingsDataBase::Get(ColorGPUCommon::kBatteryPlusSection, ColorGPUCommon::kIntelDPSTRecord, record);
    EXPECT_TRUE(record.empty());
    // Nothing kept: restoring again asks nothing of the library.
    ASSERT_TRUE(sim.ClearLog());
    ColorGPUCommon::SetBatteryPlusDPSTLev(0);
    EXPECT_TRUE(LibraryCalls(sim, "RestoreLevelEnhancedDPST").empty());
}

// Creates /sys/class/drm/<card>/device/vendor under the test root, holding the given id and a
// newline.
void WriteVendor(const TestMachineRoot& root, const std::string& card, const std::string& id)
{
    const std::string dir = root.Resolve("/sys/class/drm/" + card + "/device");
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/vendor") << id << "\n";
}

size_t Count(const std::vector<std::wstring>& lines, const std::wstring& text)
{
    // Counts only lines equal to "[INF]" plus the text, so a line with anything else around the
    // text does not count.
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), L"[INF]" + text));
}

TEST(ColorGPUCommonTest, VendorChoiceOverTheCards)
{
    TestMachineRoot root;
    // Switches ColorLibrary to its installed-library mode for this test; the call at the end
    // switches it back.
    platform::ColorLibrary::UseInstalledForTesting(true, ":65000");
    {
        // Nothing known: every call asks all three again and answers with Intel.
        testsupport::LogCapture log;
        // With no vendor files nothing is kept between calls, so both calls probe all three
        // adapters, each Support line appears twice, and the answer is ColorIntel.
        EXPECT_EQ(ColorGPUCommon::GetInstance()->AdapterName(), L"ColorIntel");
        EXPECT_EQ(ColorGPUCommon::GetInstance()->AdapterName(), L"ColorIntel");
        EXPECT_EQ(Count(log.Lines(), L"ColorIntel::Support"), 2u);
        EXPECT_EQ(Count(log.Lines(), L"ColorNvidia::Support"), 2u);
        EXPECT_EQ(Count(log.Lines(), L"ColorAMD::Support"), 2u);
    }
    {
        // Intel beside NVIDIA: Intel, decided once.
        WriteVendor(root, "card0", "0x10de");
        WriteVendor(root, "card1", "0x8086");
        testsupport::LogCapture log;
        // With vendor files present the choice is kept after the first call, so the second call
        // logs no further probe.
        EXPECT_EQ(ColorGPUCommon::GetInstance()->AdapterName(), L"ColorIntel");
        EXPECT_EQ(ColorGPUCommon::GetInstance()->AdapterName(), L"ColorIntel");
        EXPECT_EQ(Count(log.Lines(), L"ColorIntel::Support"), 1u);
        EXPECT_EQ(Count(log.Lines(), L"ColorGPUCommon - ColorIntel Support"), 1u);
        EXPECT_EQ(Count(log.Lines(), L"ColorNvidia::Support"), 0u);
    }
    {
        std::filesystem::remove_all(root.Resolve("/sys/class/drm/card1"));
        WriteVendor(root, "card0-eDP-1", "0x8086");  // a connector is no card
        // After the kept choice is cleared, card0 is the only card read, and its vendor id leads
        // to ColorNvidia.
        ColorGPUCommon::ResetChoiceForTesting();
        testsupport::LogCapture log;
        EXPECT_EQ(ColorGPUCommon::GetInstance()->AdapterName(), L"ColorNvidia");
        EXPECT_EQ(Count(log.Lines(), L"ColorGPUCommon - ColorNvidia Support"), 1u);
    }
    platform::ColorLibrary::UseInstalledForTesting(false);
}

TEST(ColorGPUCommonTest, EngineVersionsComparedAsNumbers)
{
    struct Case {
        const wchar_t* version;
        bool installed;
    };
    const Case cases[] = {{L"4.3.9.0", false}, {L"4.4.0.0", true},  {L"4.10.0.0", true}, {L"5.0.0.0", true},
                          {L"4.4.0", true},    {L"3.99.99.0", false}, {L"", false},      {L"4.x.0.0", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(ColorGPUCommon::IsColorEngineVersionSupported(c.version), c.installed) << c.version;
    }
}

TEST(ColorGPUCommonTest, EngineInstalledByItsRegisteredFile)
{
    TestMachineRoot root;
    // Without the registry value the engine counts as not installed.
    EXPECT_FALSE(ColorGPUCommon::IsColorEngineInstalled());
    // Copies of the engine with other versions written into their version section.
    const std::string original = TestMachineRoot::BinDir() + "/NorvaneColorEngine";
    std::ifstream in(original, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Searches for the version with its terminating NUL, so a longer string starting with the same
    // characters is not matched.
    const size_t at = bytes.find(std::string("4.4.0.0\0", 8));
    ASSERT_NE(at, std::string::npos);
    std::filesystem::create_directories(root.Resolve("/opt"));
    struct Case {
        const char* version;
        bool installed;
    };
    for (const Case& c : {Case {"4.3.9.0", false}, Case {"4.4.0.0", true}, Case {"5.0.0.0", true}}) {
        SCOPED_TRACE(c.version);
        std::string copy = bytes;
        // Replaces the 7 version characters with another 7-character version, keeping the file
        // size and the NUL in place.
        copy.replace(at, 7, c.version);
        // The path contains a space; the registry value wraps it in quotes, and ColorEnginePath
        // must return it without them.
        const std::string path = root.Resolve(std::string("/opt/engine ") + c.version);
        std::ofstream(path, std::ios::binary) << copy;
        std::string keyDir;
        // Each case reopens the same key and overwrites the value with the new copy's path.
        ASSERT_EQ(platform::RegistryStore::CreateKey(platform::RegistryHive::LocalMachine, 0,
                                                     ColorGPUCommon::kEngineKey, keyDir),
                  0u);
        platform::RegistryStore::Value value;
        value.text = L"\"" + platform::StringConv::Utf8ToWide(path) + L"\"";
        ASSERT_EQ(platform::RegistryStore::SetValue(keyDir, ColorGPUCommon::kEngineValue, value), 0u);
        EXPECT_EQ(ColorGPUCommon::ColorEnginePath(), platform::StringConv::Utf8ToWide(path));
        EXPECT_EQ(ColorGPUCommon::IsColorEngineInstalled(), c.installed);
    }
}

}  // namespace
