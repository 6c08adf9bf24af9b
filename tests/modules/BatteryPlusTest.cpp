// Vadeder Uzar (module type 14) on the simulated machine: switched through
// the real service with norvanectl, the Fn key and the power source, every
// value it replaces (power scheme and battery-side values, wallpaper, DPST,
// graphics type) comes back, and a second switch to the same state changes
// nothing. The desktop's real road (GSettings on a keyfile store) and the
// stored records' edge cases run with the modules in this process.
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "messaging/MsgEngine.h"
#include "messaging/MsgSender.h"
#include "messaging/PipeName.h"
#include "messaging/SerializeUtil.h"
#include "modules/ModuleSet.h"
#include "modules/display/Lut3D.h"
#include "modules/framework/ModuleRegistry.h"
#include "modules/power/ModuleBatteryPlus.h"
#include "platform/DesktopWallpaper.h"
#include "platform/MachinePaths.h"
#include "platform/PowerScheme.h"
#include "platform/ProcessLauncher.h"
#include "service/FirmwareEventTable.h"
#include "tests/framework/LogCapture.h"
#include "tests/modules/PowerTestRig.h"
#include "tests/platform/BackgroundSchema.h"

#include <json/json.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

using platform::DesktopWallpaper;
using platform::PowerScheme;
using testsupport::PowerTestRig;
using testsupport::SimMachine;
using testsupport::TestMachineRoot;
using testsupport::WriteFileBytes;

namespace {

namespace fs = std::filesystem;

// The three scheme identifiers come from PowerScheme itself, so the comparisons below follow
// whatever values that class defines.
const std::wstring kSaver = PowerScheme::kPowerSaver;
const std::wstring kBalanced = PowerScheme::kBalanced;
const std::wstring kMaker = PowerScheme::kMaker;
// The space in the file name checks that the path is stored and restored whole. It comes back
// unchanged in the wallpaper record and on the desktop.
constexpr const char* kPicture = "/home/u/Pictures/sea side.jpg";

// A model without the three-step performance mode (so Vadeder Uzar is offered),
// on battery, with an Intel panel that has DPST and all four schemes.
std::string WriteProfile(const TestMachineRoot& root, int generation = 1)
{
    // The profile is written inside the test's machine root, so each rig gets its own copy.
    const std::string path = root.Resolve("/battery-saver.json");
    std::string text = R"({
  "name": "battery-saver",
  "description": "first performance generation with Vadeder Uzar, unplugged",
  "power": { "ac": false, "batteryPercent": 60 },
  "enableCodes": [122],
  "panel": { "gpu": "intel", "modes": [1, 2, 3, 4, 5, 6], "colorEngine": false, "lut3d": true,
             "capabilities": { "tone": true, "dpst": true } },
  "features": { "performanceMode": { "generation": GENERATION }, "batteryPlus": {} },
  "powerSchemes": { "available": ["power-saver", "balanced", "high-performance", "maker"], "active": "balanced" }
})";
    // The placeholder is 10 characters long, so exactly "GENERATION" is replaced. For generation 2
    // the text becomes "generation": 2, and the service then offers no BatteryPlus (see
    // TheThreeStepPerformanceModeReplacesIt).
    text.replace(text.find("GENERATION"), 10, std::to_string(generation));
    WriteFileBytes(path, text);
    return path;
}

// The result of GetActive is ignored. If it fails, the empty or partly set guid makes the caller's
// comparison fail.
std::wstring Active()
{
    std::wstring guid;
    PowerScheme::GetActive(guid);
    return guid;
}

// The battery-side values of a scheme; -1 for one never written.
std::vector<int> DcValues(const std::wstring& scheme)
{
    // The order is energy preference, battery-saver threshold, critical level. It matches
    // WriteDcValues and the expected vectors such as {33, 20, 5}.
    std::vector<int> values;
    for (const auto* setting : {&PowerScheme::kEnergyPerformancePreference, &PowerScheme::kBatterySaverThreshold,
                                &PowerScheme::kCriticalBatteryLevel}) {
        uint32_t value = 0;
        // A read counts as written only when ReadValue returns 0. For example, a scheme with EPP
        // 33 but no threshold yields {33, -1, ...}.
        values.push_back(PowerScheme::ReadValue(scheme, *setting, false, value) == 0 ? static_cast<int>(value) : -1);
    }
    return values;
}

void WriteDcValues(const std::wstring& scheme, int epp, int saver, int critical)
{
    // Only the battery-side values are written (the false argument). The results are ignored, and
    // DcValues reads them back for the checks.
    PowerScheme::WriteValue(scheme, PowerScheme::kEnergyPerformancePreference, false, static_cast<uint32_t>(epp));
    PowerScheme::WriteValue(scheme, PowerScheme::kBatterySaverThreshold, false, static_cast<uint32_t>(saver));
    PowerScheme::WriteValue(scheme, PowerScheme::kCriticalBatteryLevel, false, static_cast<uint32_t>(critical));
}

Json::Value ReadJson(const std::string& path)
{
    Json::Value value;
    // A parse failure is not reported. The caller gets a null value, whose members then read as
    // empty strings or zero.
    Json::Reader().parse(testsupport::ReadFileBytes(path), value);
    return value;
}

Json::Value Desktop() { return ReadJson(DesktopWallpaper::SimulatedFile()); }

void WriteDesktop(const std::string& picture, const std::string& style, int color)
{
    Json::Value desktop;
    desktop["picture"] = picture;
    desktop["wallPaperStyle"] = style;
    desktop["tileWallpaper"] = "0";
    desktop["color"] = color;
    // The four fields are the ones the wallpaper record stores as preType/prePath,
    // preWallPaperStyle, preTileWallpaper and preColor.
    WriteFileBytes(DesktopWallpaper::SimulatedFile(), Json::writeString(Json::StreamWriterBuilder(), desktop));
}

bool DesktopIs(const std::string& picture, int color)
{
    const Json::Value desktop = Desktop();
    // A picture of "" with colour 0 is what the mode leaves on the desktop. The solid-colour case
    // restores "" with the user's colour.
    return desktop["picture"].asString() == picture && desktop["color"].asInt() == color;
}

std::string GfxFile() { return platform::MachinePaths::Resolve("/var/lib/norvane/sim/gfx.json"); }
// A file without "type" reads as 3. After the service start with no graphics backup, the test
// expects exactly 3.
int GfxType() { return ReadJson(GfxFile()).get("type", 3).asInt(); }
void WriteGfxType(int type) { WriteFileBytes(GfxFile(), "{\"type\": " + std::to_string(type) + "}"); }

std::wstring Stored(const wchar_t* key) { return PowerTestRig::Setting(ModuleBatteryPlus::kSection, key); }
// The record is stored as a JSON text of string pairs. It is turned into a map so a test can
// compare whole records or pick single keys with at().
std::map<std::wstring, std::wstring> StoredMap(const wchar_t* key) { return SerializeUtil::Json2Map(Stored(key)); }
std::wstring Dpst() { return PowerTestRig::Setting(L"ModuleDisplayColor", L"DPST"); }

std::wstring Ask(const std::wstring& function, const std::wstring& value)
{
    MsgEngine request;
    request.module = L"BatteryPlus";
    request.function = function;
    request.dataValue = value;
    // The reply overwrites request.dataValue in place. A send failure gives a fixed marker instead
    // of a value, which the quick-pairs test ignores.
    if (MsgSender::SendJson(PipeName::FromReceiver(EventHelper::kServiceReceiver), request) != 0) {
        return L"<no answer>";
    }
    return request.dataValue;
}

std::vector<int> PowerCommand(PowerTestRig& rig)
{
    std::vector<int> command;
    // The simulated firmware keeps the last performance-mode command as a list of bytes. Without
    // the mode it is all zeros.
    const Json::Value feature = rig.Feature("performanceMode");
    for (const Json::Value& byte : feature["powerCommand"]) {
        command.push_back(byte.asInt());
    }
    return command;
}

// The simulated panel: its colour mode and whether its 3D look-up table is on.
Json::Value Panel(SimMachine& sim)
{
    Json::Value request;
    request["cmd"] = "panel";
    // The reply holds the panel state under "panel". The tests read ["lut3d"]["on"] from it.
    return sim.Control(request)["panel"];
}

bool Logged(testsupport::LogCapture& log, const std::wstring& text)
{
    // Substring match over every captured line, so a message with extra detail still counts.
    for (const std::wstring& line : log.Lines()) {
        if (line.find(text) != std::wstring::npos) {
            return true;
        }
    }
    return false;
}

bool RaiseFnKey(SimMachine& sim)
{
    Json::Value request;
    request["cmd"] = "event";
    // The firmware code for the key is looked up by route name and sent as a simulator event. The
    // result is whether the simulator accepted it, not whether the service acted.
    request["code"] = FindFirmwareEventRoute(std::string_view("battery-plus-key"))->code;
    return sim.Control(request)["ok"].asBool();
}

// The simulated machine on battery with the service, a picture on the desktop,
// the user's own battery values on Power saver, DPST 2 and graphics type 2.
class BatteryPlusMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The service finds the graphics library beside its executable.
        fs::copy_file(TestMachineRoot::BinDir() + "/libGfxModeBridge.so", rig.root.Resolve("/opt/norvane/libGfxModeBridge.so"));
        // The simulator must run before the desktop, scheme values, graphics type and LUT below
        // are written. Those writes go through the simulated machine root it sets up.
        ASSERT_TRUE(rig.sim.Start(WriteProfile(rig.root)));
        WriteDesktop(kPicture, "10", 0x123456);
        WriteDcValues(kSaver, 33, 20, 5);
        WriteGfxType(2);
        SettingsDataBase::Set(L"ModuleDisplayColor", L"DPST", L"2");
        // The 3D look-up table starts on. The mode must switch it off and store 1 as its backup.
        ASSERT_TRUE(Lut3D::SetState(1));
    }

    // The values checked are the state the fixture set up, with the balanced scheme active again.
    // Only the desktop is polled with WaitUntil. Every other value is expected to be in place when
    // the off command returns.
    void ExpectEverythingBack(const std::string& picture, int color)
    {
        EXPECT_EQ(Active(), kBalanced);
        EXPECT_EQ(DcValues(kSaver), (std::vector<int> {33, 20, 5}));
        EXPECT_EQ(Dpst(), L"2");
        EXPECT_EQ(GfxType(), 2);
        // All four bytes at zero means the command the mode sent on switch-on has been taken back.
        EXPECT_EQ(PowerCommand(rig), (std::vector<int> {0, 0, 0, 0}));
        EXPECT_TRUE(Panel(rig.sim)["lut3d"]["on"].asBool());
        EXPECT_EQ(PowerTestRig::Setting(Lut3D::kSection, Lut3D::kKey), L"1");
        EXPECT_TRUE(PowerTestRig::WaitUntil([&] { return DesktopIs(picture, color); })) << Desktop();
    }

    PowerTestRig rig;
};

}  // namespace

TEST_F(BatteryPlusMachine, OnSavesEverythingAndOffPutsItBackFromAPictureAndFromASolidColour)
{
    ASSERT_TRUE(rig.StartService());
    ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryPlus", "on"}), 0);
    // Each value the mode replaces is checked in pairs: the mode's value now, and the user's value
    // in the module's section.
    EXPECT_EQ(Stored(ModuleBatteryPlus::kStatusKey), L"1");
    EXPECT_EQ(PowerCommand(rig), (std::vector<int> {1, 0, 0x81, 0}));
    EXPECT_EQ(Active(), kSaver);
    EXPECT_EQ(Stored(L"PowerPlanBackup"), kBalanced);
    // The mode's own battery-side values overwrite the user's 33/20/5 on the power-saver scheme.
    // Those three are stored in PowerPlanRecord under pre* keys.
    EXPECT_EQ(DcValues(kSaver), (std::vector<int> {90, 100, 3}));
    EXPECT_EQ(StoredMap(L"PowerPlanRecord"),
              (std::map<std::wstring, std::wstring> {{L"preEPP", L"33"}, {L"preBatterySaver", L"20"},
                                                     {L"preCriticalBattery", L"5"}}));
    EXPECT_EQ(Dpst(), L"0");
    EXPECT_EQ(Stored(ModuleBatteryPlus::kPreDPST), L"2");
    EXPECT_FALSE(PowerTestRig::Setting(L"ModuleBatteryPlus", L"IntelDPSTRecord").empty());
    EXPECT_EQ(GfxType(), 1);
    EXPECT_EQ(Stored(ModuleBatteryPlus::kGfxBackup), L"2");
    EXPECT_FALSE(Panel(rig.sim)["lut3d"]["on"].asBool());
    EXPECT_EQ(Stored(ModuleBatteryPlus::kPre3DLUT), L"1");
    EXPECT_EQ(PowerTestRig::Setting(Lut3D::kSection, Lut3D::kKey), L"0");
    EXPECT_TRUE(rig.WaitForServiceLog("ColorGPUCommon::SetColorMode:2"));
    // The desktop is changed after the command returns, so it is polled. The mode leaves no
    // picture and colour 0.
    ASSERT_TRUE(PowerTestRig::WaitUntil([] { return DesktopIs("", 0); })) << Desktop();
    EXPECT_EQ(StoredMap(ModuleBatteryPlus::kWallPaperRecord),
              (std::map<std::wstring, std::wstring> {{L"preType", L"PICTURE"},
                                                     {L"prePath", L"/home/u/Pictures/sea side.jpg"},
                                                     {L"preWallPaperStyle", L"10"},
                                                     {L"preTileWallpaper", L"0"},
                                                     {L"preColor", std::to_wstring(0x123456)}}));

    ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryPlus", "off"}), 0);
    EXPECT_EQ(Stored(ModuleBatteryPlus::kStatusKey), L"0");
    ExpectEverythingBack(kPicture, 0x123456);
    EXPECT_EQ(Desktop()["wallPaperStyle"].asString(), "10");
    // The log line is where the service reports the result of setting the wallpaper back, here
    // 0x00000000.
    EXPECT_TRUE(rig.WaitForServiceLog("WallPaper::RecoverWallPaper SetWallpaper 0x00000000"));

    // A solid colour: its colour is kept and comes back.
    WriteDesktop("", "", 0x224466);
    ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryPlus", "on"}), 0);
    ASSERT_TRUE(PowerTestRig::WaitUntil([] { return DesktopIs("", 0); })) << Desktop();
    const auto record = StoredMap(ModuleBatteryPlus::kWallPaperRecord);
    EXPECT_EQ(record.at(L"preType"), L"SOLIDCOLOR");
    EXPECT_EQ(record.at(L"preColor"), std::to_wstring(0x224466));
    EXPECT_EQ(record.at(L"prePath"), L"");
    ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryPlus", "off"}), 0);
    ExpectEverythingBack("", 0x224466);
}

TEST_F(BatteryPlusMachine, ASecondOnOrOffChangesNothing)
{
    ASSERT_TRUE(rig.StartService());
    ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryPlus", "on"}), 0);
    // The second on must not take a new backup, or the mode's own values would replace the user's.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryPlus", "on"}), 0);
    // The backups are still the user's, not the mode's own values.
    EXPECT_EQ(Stored(L"PowerPlanBackup"), kBalanced);
    EXPECT_EQ(StoredMap(L"PowerPlanRecord").at(L"preEPP"), L"33");
    EXPECT_EQ(Stored(ModuleBatteryPlus::kPreDPST), L"2");
    EXPECT_EQ(Stored(ModuleBatteryPlus::kGfxBackup), L"2");
    EXPECT_TRUE(rig.WaitForServiceLog("ModuleBatteryPlus::OnSetOnOff - already on"));
    EXPECT_EQ(StoredMap(ModuleBatteryPlus::kWallPaperRecord).at(L"preType"), L"PICTURE");
    ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryPlus", "off"}), 0);
    ExpectEverythingBack(kPicture, 0x123456);

    // What the user chooses afterwards stays through further switch-offs.
    ASSERT_TRUE(rig.SimSet("scheme", "maker"));
    WriteDcValues(kMaker, 60, 15, 7);
    WriteDesktop("/home/u/Pictures/new.png", "6", 0x010203);
    SettingsDataBase::Set(L"ModuleDisplayColor", L"DPST", L"1");
    WriteGfxType(4);
    ASSERT_TRUE(Lut3D::SetState(0));
    ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryPlus", "off"}), 0);
    ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryPlus", "off"}), 0);
    // The count of 2 waits for both off commands to log that nothing was done.
    EXPECT_TRUE(rig.WaitForServiceLog("ModuleBatteryPlus::OnSetOnOff - already off", 2));
    EXPECT_EQ(Active(), kMaker);
    EXPECT_EQ(DcValues(kMaker), (std::vector<int> {60, 15, 7}));
    EXPECT_EQ(Dpst(), L"1");
    EXPECT_EQ(GfxType(), 4);
    EXPECT_FALSE(Panel(rig.sim)["lut3d"]["on"].asBool());
    EXPECT_TRUE(DesktopIs("/home/u/Pictures/new.png", 0x010203));
    // Only the first switch-off in this test set the wallpaper again. The two later offs added no
    // RecoverWallPaper line.
    EXPECT_EQ(rig.CountInServiceLog("WallPaper::RecoverWallPaper SetWallpaper"), 1);
}

TEST_F(BatteryPlusMachine, QuickOnOffPairsEndWithTheUsersWallpaper)
{
    ASSERT_TRUE(rig.StartService());
    constexpr int kPairs = 8;
    for (int i = 0; i < kPairs; ++i) {
        // The requests go straight to the service pipe without waiting for norvanectl. The answers
        // are ignored, and the test only looks at where the pairs end.
        Ask(L"SetOnOff", L"1");
        Ask(L"SetOnOff", L"0");
    }
    // One wallpaper restore per pair must be logged before the end state is checked. Otherwise the
    // checks could run while a later pair is still working.
    ASSERT_TRUE(rig.WaitForServiceLog("WallPaper::RecoverWallPaper SetWallpaper 0x00000000", kPairs));
    EXPECT_TRUE(DesktopIs(kPicture, 0x123456)) << Desktop();
    // After eight pairs the record still holds the user's picture. A record taken while the mode's
    // blank desktop was showing would have an empty path here.
    EXPECT_EQ(StoredMap(ModuleBatteryPlus::kWallPaperRecord).at(L"prePath"), L"/home/u/Pictures/sea side.jpg");
    ExpectEverythingBack(kPicture, 0x123456);
}

TEST_F(BatteryPlusMachine, ACPowerSwitchesItOffAndTheFnKeyTogglesOnlyOnBattery)
{
    ASSERT_TRUE(rig.StartService());
    ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryPlus", "on"}), 0);
    // Plugging in switches the mode off by itself. The toast launch and the stored status 0 show
    // that it happened.
    ASSERT_TRUE(rig.SimSet("ac", true));
    EXPECT_TRUE(rig.WaitForLaunch("-Toast TOAST_BATTERYPLUS_OFF"));
    EXPECT_TRUE(PowerTestRig::WaitForSetting(ModuleBatteryPlus::kSection, ModuleBatteryPlus::kStatusKey, L"0"));
    ExpectEverythingBack(kPicture, 0x123456);

    // On AC the key only says that the mode works on battery.
    ASSERT_TRUE(RaiseFnKey(rig.sim));
    EXPECT_TRUE(rig.WaitForLaunch("OSD_BATTERYPLUS_AC"));
    EXPECT_EQ(Stored(ModuleBatteryPlus::kStatusKey), L"0");

    // On battery, two presses 10 ms apart: the second comes while the first toggles and is dropped.
    ASSERT_TRUE(rig.SimSet("ac", false));
    // The test waits until the service has seen the change to battery before pressing. Otherwise
    // the press could still be judged as on AC.
    ASSERT_TRUE(rig.WaitForServiceLog("OnACDCChange=0"));
    ASSERT_TRUE(RaiseFnKey(rig.sim));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(RaiseFnKey(rig.sim));
    EXPECT_TRUE(rig.WaitForLaunch("OSD_BATTERYPLUS_ON"));
    EXPECT_TRUE(rig.WaitForServiceLog("ModuleBatteryPlus FnKey - a toggle is running, this press is dropped"));
    EXPECT_TRUE(PowerTestRig::WaitForSetting(ModuleBatteryPlus::kSection, ModuleBatteryPlus::kStatusKey, L"1"));
    // Across the test one ON, no OFF and one AC display were launched. So the dropped press showed
    // nothing.
    EXPECT_EQ(rig.CountLaunches("OSD_BATTERYPLUS_ON"), 1);
    EXPECT_EQ(rig.CountLaunches("OSD_BATTERYPLUS_OFF"), 0);
    EXPECT_EQ(rig.CountLaunches("OSD_BATTERYPLUS_AC"), 1);
    EXPECT_EQ(Active(), kSaver);

    // The next press switches it off again.
    ASSERT_TRUE(RaiseFnKey(rig.sim));
    EXPECT_TRUE(rig.WaitForLaunch("OSD_BATTERYPLUS_OFF"));
    ExpectEverythingBack(kPicture, 0x123456);
}

TEST_F(BatteryPlusMachine, AServiceStartSwitchesItOffAndSetsTheWallpaperAgainOnce)
{
    // Left on by a service that ended without switching it off; no graphics backup.
    SettingsDataBase::Set(ModuleBatteryPlus::kSection, ModuleBatteryPlus::kStatusKey, L"1");
    SettingsDataBase::Set(ModuleBatteryPlus::kSection, ModuleBatteryPlus::kWallPaperRecord,
                          SerializeUtil::Map2Json({{L"preType", L"PICTURE"},
                                                   {L"prePath", L"/home/u/Pictures/sea side.jpg"},
                                                   {L"preWallPaperStyle", L"10"},
                                                   {L"preTileWallpaper", L"0"},
                                                   {L"preColor", std::to_wstring(0x123456)}}));
    WriteDesktop("", "10", 0);
    WriteGfxType(1);
    // The variable shortens the wallpaper timer to 300 ms so the redraw can be observed. The log
    // line still carries its fixed "10sec" text.
    ASSERT_TRUE(rig.StartService({"NORVANE_TEST_WALLPAPER_DELAY_MS=300"}));
    EXPECT_EQ(Stored(ModuleBatteryPlus::kStatusKey), L"0");
    EXPECT_EQ(GfxType(), 3);
    EXPECT_TRUE(PowerTestRig::WaitUntil([] { return DesktopIs(kPicture, 0x123456); })) << Desktop();
    EXPECT_TRUE(rig.WaitForServiceLog("ModuleBatteryPlus OnServiceStart - Delay 10sec - Wallpaper Timer"));
    EXPECT_TRUE(rig.WaitForServiceLog("ModuleBatteryPlus Wallpaper Redraw 0x00000000"));
    // Once: three more periods bring no second one.
    EXPECT_FALSE(rig.WaitForServiceLog("ModuleBatteryPlus Wallpaper Redraw", 2, std::chrono::milliseconds(900)));
    EXPECT_TRUE(DesktopIs(kPicture, 0x123456));
    // The partial battery record of that start is not written over the values.
    EXPECT_TRUE(rig.WaitForServiceLog("PowerPlanRecord is missing or partial"));
    // No PowerPlanRecord was stored for this start, so switching off leaves the fixture's 33/20/5
    // as they are.
    EXPECT_EQ(DcValues(kSaver), (std::vector<int> {33, 20, 5}));
}

TEST(BatteryPlusTest, WithoutTheGraphicsLibraryItsStepsAreSkipped)
{
    PowerTestRig rig;
    // No fixture here, so libGfxModeBridge.so is not copied beside the service. WriteDesktop is
    // never called either.
    ASSERT_TRUE(rig.sim.Start(WriteProfile(rig.root)));
    WriteGfxType(2);
    ASSERT_TRUE(rig.StartService());
    ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryPlus", "on"}), 0);
    EXPECT_EQ(Active(), kSaver);
    ASSERT_EQ(PowerTestRig::Ctl({"set", "BatteryPlus", "off"}), 0);
    EXPECT_EQ(Active(), kBalanced);
    EXPECT_EQ(GfxType(), 2);
    // The simulated graphics file counts writes in "sets". It stays at 0 when neither switch
    // touches the graphics type.
    EXPECT_EQ(ReadJson(GfxFile()).get("sets", 0).asInt(), 0);
    EXPECT_EQ(Stored(ModuleBatteryPlus::kGfxBackup), L"");
    // One skip line for the on and one for the off.
    EXPECT_EQ(rig.CountInServiceLog("no graphics-switching library, the graphics type is left alone"), 2);
    // No desktop on this machine: the wallpaper's steps are skipped with a line.
    EXPECT_TRUE(rig.WaitForServiceLog("the wallpaper is not available"));
}

TEST(BatteryPlusTest, TheThreeStepPerformanceModeReplacesIt)
{
    // Each generation gets a fresh rig and service, so the list reflects only that profile.
    // BatteryPlus must be supported only for generation 1.
    for (int generation : {1, 2}) {
        SCOPED_TRACE(generation);
        PowerTestRig rig;
        ASSERT_TRUE(rig.sim.Start(WriteProfile(rig.root, generation)));
        ASSERT_TRUE(rig.StartService());
        std::string out;
        ASSERT_EQ(PowerTestRig::Ctl({"--json", "list"}, &out), 0);
        Json::Value list;
        ASSERT_TRUE(Json::Reader().parse(out, list));
        // If the list has no BatteryPlus entry at all, no expectation runs for that generation.
        for (const Json::Value& feature : list) {
            if (feature["name"].asString() == "BatteryPlus") {
                EXPECT_EQ(feature["supported"].asBool(), generation == 1);
            }
        }
    }
}

// The modules in this process: the stored records' edge cases.
class BatteryPlusInProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The modules are created and registered in this process. GetModule then returns the
        // registered BatteryPlus instance by its type.
        ModuleSet::CreateAndRegister();
        module = dynamic_cast<ModuleBatteryPlus*>(GetModule(ModuleBatteryPlus::kType));
        ASSERT_NE(module, nullptr);
        ASSERT_TRUE(sim.Start(WriteProfile(root)));
        // The simulator must be started before these values are written, since the writes go to
        // its scheme store.
        WriteDcValues(kSaver, 33, 20, 5);
    }

    void TearDown() override
    {
        // The module's work may still run after SetOnOff returns. Waiting here lets it finish
        // before root and sim are destroyed.
        if (module != nullptr) {
            module->WaitIdle();
        }
    }

    TestMachineRoot root;
    SimMachine sim;
    ModuleBatteryPlus* module = nullptr;
};

TEST_F(BatteryPlusInProcess, AMissingOrPartialBatteryRecordIsNotWrittenAsZeros)
{
    struct Case {
        const char* name;
        // An empty record is written as an empty string, which counts as no record.
        std::wstring record;  // empty: none stored
        std::vector<int> after;
    };
    // The fixture's 33/20/5 are replaced by the mode's 90/100/3 at each on. Only a complete record
    // brings other values back: the complete case gives 40/25/6, and the other two keep 90/100/3.
    for (const Case& c : std::vector<Case> {
             {"complete", L"{\"preEPP\":\"40\",\"preBatterySaver\":\"25\",\"preCriticalBattery\":\"6\"}", {40, 25, 6}},
             {"partial", L"{\"preEPP\":\"40\"}", {90, 100, 3}},
             {"empty", L"", {90, 100, 3}},
         }) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(module->SetOnOff(1));
        module->WaitIdle();
        // The record is overwritten after the on, so the off reads the case's record instead of
        // the one the on stored.
        SettingsDataBase::Set(ModuleBatteryPlus::kSection, ModuleBatteryPlus::kPowerPlanRecord, c.record);
        testsupport::LogCapture log;
        ASSERT_TRUE(module->SetOnOff(0));
        EXPECT_EQ(DcValues(kSaver), c.after);
        // The first expected value 90 marks the cases where no restore happens. Only those must
        // log the missing-or-partial line.
        EXPECT_EQ(Logged(log, L"PowerPlanRecord is missing or partial"), c.after[0] == 90);
    }
}

TEST_F(BatteryPlusInProcess, AWallpaperRecordThatCannotBeStoredLeavesTheDesktopAsItIs)
{
    WriteDesktop(kPicture, "10", 0x123456);
    // A settings file beyond its size limit fails every write.
    WriteFileBytes(platform::MachinePaths::DataDir() + "/SettingsREZ.ini", std::string((4 << 20) + 16, 'x'));
    testsupport::LogCapture log;
    ASSERT_TRUE(module->SetOnOff(1));
    module->WaitIdle();
    // Because the record cannot be kept, the module does not blank the desktop. It could not set
    // the picture back later.
    EXPECT_TRUE(Logged(log, L"the wallpaper record cannot be stored, the desktop is left as it is"));
    EXPECT_TRUE(DesktopIs(kPicture, 0x123456)) << Desktop();
}

TEST_F(BatteryPlusInProcess, TheDesktopsSettingOnAKeyFileStore)
{
    const std::string schemas = root.Resolve("/schemas");
    const std::string config = root.Resolve("/config");
    ASSERT_TRUE(testsupport::CompileBackgroundSchema(schemas));
    // A session file for this user and a seat pointing at it make an active console session. The
    // desktop backend needs one to find whose wallpaper to use.
    WriteFileBytes(root.Resolve("/run/systemd/sessions/c1"), "UID=" + std::to_string(geteuid()) + "\nSTATE=active\n");
    WriteFileBytes(root.Resolve("/run/systemd/seats/seat0"), "ACTIVE=c1\n");
    DesktopWallpaper::UseBackend(DesktopWallpaper::Backend::Desktop);
    DesktopWallpaper::SetHelperEnvironmentForTesting(testsupport::KeyFileEnvironment(root, schemas, config));
    DesktopWallpaper::Change user;
    user.picture = L"/home/u/Pictures/sea side.jpg";
    user.wallPaperStyle = L"6";
    user.tileWallpaper = L"0";
    user.color = 0x00654321;
    // The user's wallpaper goes through the same key-file store the module will read, not through
    // the simulated desktop file.
    ASSERT_EQ(DesktopWallpaper::Set(user), 0u);
    const std::string keyfile = config + "/glib-2.0/settings/keyfile";

    ASSERT_TRUE(module->SetOnOff(1));
    module->WaitIdle();
    // On the key-file store the mode shows no picture and a black primary colour.
    EXPECT_NE(testsupport::ReadFileBytes(keyfile).find("picture-options='none'"), std::string::npos);
    EXPECT_NE(testsupport::ReadFileBytes(keyfile).find("primary-color='#000000'"), std::string::npos);
    EXPECT_EQ(StoredMap(ModuleBatteryPlus::kWallPaperRecord).at(L"preWallPaperStyle"), L"6");
    ASSERT_TRUE(module->SetOnOff(0));
    module->WaitIdle();
    DesktopWallpaper::State state;
    ASSERT_EQ(DesktopWallpaper::Get(state), 0u);
    EXPECT_EQ(state.picture, L"/home/u/Pictures/sea side.jpg");
    EXPECT_EQ(state.wallPaperStyle, L"6");
    EXPECT_EQ(state.color, 0x00654321);

    // The helper environment and the simulated backend are reset so later tests use the
    // machine-root desktop file again.
    DesktopWallpaper::SetHelperEnvironmentForTesting({});
    DesktopWallpaper::UseBackend(DesktopWallpaper::Backend::ByMachineRoot);
}

TEST_F(BatteryPlusInProcess, WithNobodyAtTheConsoleTheWallpapersStepsAreSkipped)
{
    // Without privilege the console user is not looked up, so the case with nobody at the console
    // cannot arise.
    if (!platform::ProcessLauncher::IsPrivileged()) {
        GTEST_SKIP() << "the console user decides only for a privileged caller";
    }
    DesktopWallpaper::UseBackend(DesktopWallpaper::Backend::Desktop);
    // With the seat and session files removed, no console user can be found.
    fs::remove(root.Resolve("/run/systemd/seats/seat0"));
    fs::remove(root.Resolve("/run/systemd/sessions/c1"));
    testsupport::LogCapture log;
    ASSERT_TRUE(module->SetOnOff(1));
    module->WaitIdle();
    EXPECT_TRUE(Logged(log, L"the wallpaper is not available (nobody is logged on at the console (no session)), "
                            L"its steps are skipped"));
    // The power scheme still switches, so only the wallpaper's steps are skipped.
    EXPECT_EQ(Active(), kSaver);
    ASSERT_TRUE(module->SetOnOff(0));
    module->WaitIdle();
    DesktopWallpaper::UseBackend(DesktopWallpaper::Backend::ByMachineRoot);
}
