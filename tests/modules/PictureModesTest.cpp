// Brightness and picture modes on the simulated machine: the panel library of
// the 3D look-up table, the picture-enhancement firmware requests, the
// brightness of both power sources, the real system-support service and
// norvanectl, and the NorvaneColorEngine stand-in.
#include "foundation/SettingsDataBase.h"
#include "messaging/EventHelper.h"
#include "modules/display/ColorGPUCommon.h"
#include "modules/display/Lut3D.h"
#include "modules/display/ModuleEnhancedBrightness.h"
#include "platform/Backlight.h"
#include "platform/ColorLibrary.h"
#include "platform/RemoteWindow.h"
#include "tests/framework/LogCapture.h"
#include "tests/modules/ColorTestLog.h"
#include "tests/modules/PowerTestRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using testsupport::PowerTestRig;
using testsupport::SimMachine;
using testsupport::TestMachineRoot;
using colortest::Panel;

// The colour library requests of the simulator's log ("input" texts), optionally of one export.
std::vector<std::string> LibraryInputs(SimMachine& sim, const std::string& exportName = "")
{
    std::vector<std::string> out;
    for (const Json::Value& e : colortest::LibraryCalls(sim, exportName)) {
        out.push_back(e["input"].asString());
    }
    return out;
}

// The colour engine's notices of one message, in the order they arrived: their lParam.
std::vector<int64_t> EngineNotices(const TestMachineRoot& root, uint32_t message)
{
    std::vector<int64_t> out;
    for (const Json::Value& v : colortest::EngineMessages(root)) {
        if (v["message"].asUInt() == message) {
            out.push_back(v["lParam"].asInt64());
        }
    }
    return out;
}

// A log line that begins with text.
bool HasLine(testsupport::LogCapture& log, const std::wstring& text)
{
    for (const std::wstring& line : log.Lines()) {
        if (line.rfind(text, 0) == 0) {
            return true;
        }
    }
    return false;
}

bool EngineRunning()
{
    return platform::RemoteWindow::Find(ColorGPUCommon::kEngineClass, ColorGPUCommon::kEngineTitle).has_value();
}

// Starts the colour engine as the modules would (the first notice starts it and is lost) and waits for it.
bool StartEngine()
{
    ColorGPUCommon::NotifyColorEngine(ColorGPUCommon::kMsgICCProfile, 0, 0);
    return PowerTestRig::WaitUntil(EngineRunning);
}

TEST(Lut3DTest, SwitchStoresPostsAndIsIntelsThirdValue)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start("default"));
    ASSERT_TRUE(StartEngine());
    EXPECT_TRUE(Lut3D::IsSupported());
    EXPECT_EQ(Lut3D::GetState(), 0);

    ASSERT_TRUE(Lut3D::SetState(1));
    EXPECT_EQ(PowerTestRig::Setting(Lut3D::kSection, Lut3D::kKey), L"1");
    EXPECT_TRUE(Panel(rig.sim)["lut3d"]["on"].asBool());
    EXPECT_EQ(Lut3D::GetState(), 1);
    ASSERT_TRUE(rig.sim.ClearLog());
    ColorGPUCommon::SetColorMode(3, true);
    EXPECT_EQ(LibraryInputs(rig.sim, "SetColorMode"), std::vector<std::string> {"TintBridgeIntel SetColorMode 3 2 1"});

    ASSERT_TRUE(Lut3D::SetState(0));
    EXPECT_FALSE(Panel(rig.sim)["lut3d"]["on"].asBool());
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return EngineNotices(rig.root, Lut3D::kMsgLut3D).size() >= 2; }));
    EXPECT_EQ(EngineNotices(rig.root, Lut3D::kMsgLut3D), (std::vector<int64_t> {1, 0}));
    ASSERT_TRUE(rig.sim.ClearLog());
    ColorGPUCommon::SetColorMode(3, true);
    EXPECT_EQ(LibraryInputs(rig.sim, "SetColorMode"), std::vector<std::string> {"TintBridgeIntel SetColorMode 3 2 0"});

    // A state that is no state reaches nothing.
    ASSERT_TRUE(rig.sim.ClearLog());
    EXPECT_FALSE(Lut3D::SetState(2));
    EXPECT_TRUE(LibraryInputs(rig.sim, "DllSet3DLutOnOff").empty());
    EXPECT_EQ(PowerTestRig::Setting(Lut3D::kSection, Lut3D::kKey), L"0");

    // The library raising an error stores nothing and tells the engine nothing.
    ASSERT_EQ(SimMachine::Cli({"fault", "library", "ChromaTuneCore", "error", "DllSet3DLutOnOff"}), 0);
    {
        testsupport::LogCapture log;
        EXPECT_FALSE(Lut3D::SetState(1));
        EXPECT_TRUE(HasLine(log, L"[ERR]Lut3D::SetState Exception"));
    }
    EXPECT_EQ(PowerTestRig::Setting(Lut3D::kSection, Lut3D::kKey), L"0");
    EXPECT_FALSE(Panel(rig.sim)["lut3d"]["on"].asBool());
    EXPECT_EQ(EngineNotices(rig.root, Lut3D::kMsgLut3D).size(), 2u);
}

TEST(Lut3DTest, WithoutTheTableTheStoredStateReadsOff)
{
    PowerTestRig rig;
    SettingsDataBase::Set(Lut3D::kSection, Lut3D::kKey, L"1");
    ASSERT_TRUE(rig.sim.Start("gaming"));  // no "ChromaTuneCore"
    EXPECT_FALSE(Lut3D::IsSupported());
    EXPECT_EQ(Lut3D::GetState(), 0);
    EXPECT_FALSE(Lut3D::SetState(0));
    EXPECT_EQ(PowerTestRig::Setting(Lut3D::kSection, Lut3D::kKey), L"1");
    EXPECT_FALSE(Panel(rig.sim)["lut3d"]["installed"].asBool());

    // An installed machine has no such library at all.
    ASSERT_TRUE(rig.sim.Stop());
    ASSERT_TRUE(rig.sim.Start("default"));
    ASSERT_TRUE(Lut3D::IsSupported());
    platform::ColorLibrary::UseInstalledForTesting(true, ":65000");
    EXPECT_FALSE(Lut3D::IsSupported());
    EXPECT_EQ(Lut3D::GetState(), 0);
    EXPECT_FALSE(Lut3D::SetState(0));
    platform::ColorLibrary::UseInstalledForTesting(false);
    EXPECT_EQ(PowerTestRig::Setting(Lut3D::kSection, Lut3D::kKey), L"1");
    EXPECT_EQ(Lut3D::GetState(), 1);
}

}  // namespace

namespace {

constexpr const wchar_t* kOutdoor = L"ModuleOutdoorModePlus";
constexpr const wchar_t* kLace = L"ModuleDisplayLace";
constexpr uint32_t kMsgOutdoor = 0x522A;
constexpr uint32_t kMsgAmoled = 0x522D;
constexpr uint32_t kMsgLace = 0x522E;
constexpr int kEnhancedBrightness = 23;

// ModuleEnhancedBrightness's custom data through the service (norvanectl offers no module without support).
std::wstring Enhanced(const std::wstring& key, const std::wstring& value)
{
    return EventHelper::Instance().CustomData(kEnhancedBrightness, key, value);
}

// The picture-enhancement requests of the firmware log: (operation, value) of each 256-byte request of the
// feature {6C8D0057-B01A-44D5-ACEB-8A1A8C760457}, and whether the firmware carried it out.
struct PictureRequest {
    int operation;
    int value;
    bool done;
};

std::vector<uint8_t> Bytes(const std::string& hex)
{
    std::vector<uint8_t> out;
    std::istringstream in(hex);
    std::string byte;
    while (in >> byte) {
        out.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
    }
    return out;
}

std::vector<PictureRequest> PictureRequests(SimMachine& sim)
{
    static const uint8_t kId[16] = {0x57, 0x00, 0x8D, 0x6C, 0x1A, 0xB0, 0xD5, 0x44,
                                    0xAC, 0xEB, 0x8A, 0x1A, 0x8C, 0x76, 0x04, 0x57};
    std::vector<PictureRequest> out;
    for (const Json::Value& e : sim.Log()) {
        const std::vector<uint8_t> in = Bytes(e["input"].asString());
        const std::vector<uint8_t> answer = Bytes(e["output"].asString());
        if (in.size() == 256 && in[2] == 0x91 && std::equal(kId, kId + 16, in.begin() + 5) && in[21] == 0x50) {
            out.push_back({in[22], in[23], answer.size() == 256 && answer[4] == 0xAA});
        }
    }
    return out;
}

int CountOperation(const std::vector<PictureRequest>& requests, int operation, int value = -1)
{
    return static_cast<int>(std::count_if(requests.begin(), requests.end(), [&](const PictureRequest& r) {
        return r.operation == operation && (value < 0 || r.value == value);
    }));
}

int SourceBrightness(bool ac)
{
    int percent = -1;
    platform::Backlight::GetSourcePercent(ac, percent);
    return percent;
}

int PanelBrightness()
{
    int percent = -1;
    platform::Backlight::GetPercent(percent);
    return percent;
}

// Brightness ac on AC and dc on battery, set as the user would (the machine ends on AC).
void SetBrightnessPair(PowerTestRig& rig, int ac, int dc)
{
    ASSERT_TRUE(rig.SimSet("ac", false));
    ASSERT_TRUE(rig.SimSet("brightnessPercent", dc));
    ASSERT_TRUE(rig.SimSet("ac", true));
    ASSERT_TRUE(rig.SimSet("brightnessPercent", ac));
    ASSERT_EQ(SourceBrightness(true), ac);
    ASSERT_EQ(SourceBrightness(false), dc);
}

Json::Value CtlGet(const std::string& name)
{
    std::string out;
    PowerTestRig::Ctl({"--json", "get", name}, &out);
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::istringstream text(out);
    std::string errs;
    Json::parseFromStream(builder, text, &v, &errs);
    return v;
}

// The display as the kernel shows it: dpms of the panel's connector.
void SetDisplay(const TestMachineRoot& root, bool on)
{
    std::ofstream(root.Resolve("/sys/class/drm/card0-eDP-1/dpms")) << (on ? "On" : "Off") << "\n";
}

struct PictureRig : PowerTestRig {
    // The simulated machine (default unless given), the colour engine and the service.
    bool Start(const std::string& profile = "default")
    {
        return sim.Start(profile) && StartEngine() && StartService();
    }
    int Setting(const wchar_t* section, const wchar_t* key) const
    {
        return EventHelper::TextToInt(PowerTestRig::Setting(section, key));
    }
};

TEST(OutdoorModeTest, OnRaisesBothSourcesKeepsTheUsersOnceAndOffRestoresThem)
{
    PictureRig rig;
    ASSERT_TRUE(rig.Start());
    SetBrightnessPair(rig, 40, 30);
    EXPECT_EQ(CtlGet("OutdoorPlus")["supported"], Json::Value(true));

    ASSERT_EQ(PowerTestRig::Ctl({"set", "OutdoorPlus", "on"}), 0);
    EXPECT_EQ(SourceBrightness(true), 100);
    EXPECT_EQ(SourceBrightness(false), 100);
    EXPECT_EQ(PanelBrightness(), 100);
    EXPECT_EQ(PowerTestRig::Setting(kOutdoor, L"BRAC"), L"40");
    EXPECT_EQ(PowerTestRig::Setting(kOutdoor, L"BRDC"), L"30");
    EXPECT_EQ(rig.Feature("enhancedBrightness")["setting"].asInt(), 2);
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return !EngineNotices(rig.root, kMsgOutdoor).empty(); }));
    EXPECT_EQ(EngineNotices(rig.root, kMsgOutdoor), std::vector<int64_t> {1});

    // On again: the raised brightness is not kept over the user's.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "OutdoorPlus", "on"}), 0);
    EXPECT_EQ(PowerTestRig::Setting(kOutdoor, L"BRAC"), L"40");
    EXPECT_EQ(PowerTestRig::Setting(kOutdoor, L"BRDC"), L"30");
    EXPECT_EQ(SourceBrightness(false), 100);

    ASSERT_EQ(PowerTestRig::Ctl({"set", "OutdoorPlus", "off"}), 0);
    EXPECT_EQ(SourceBrightness(true), 40);
    EXPECT_EQ(SourceBrightness(false), 30);
    EXPECT_EQ(PanelBrightness(), 40);
    EXPECT_EQ(PowerTestRig::Setting(kOutdoor, L"BRAC"), L"");
    EXPECT_EQ(PowerTestRig::Setting(kOutdoor, L"BRDC"), L"");
    EXPECT_EQ(rig.Feature("enhancedBrightness")["setting"].asInt(), 0);
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return EngineNotices(rig.root, kMsgOutdoor).size() >= 3; }));
    EXPECT_EQ(EngineNotices(rig.root, kMsgOutdoor), (std::vector<int64_t> {1, 1, 0}));

    // The battery's value shows once the machine runs on battery.
    ASSERT_TRUE(rig.SimSet("ac", false));
    EXPECT_EQ(PanelBrightness(), 30);
}

TEST(OutdoorModeTest, OffBringsVideoHdrBackForLaceAndOffWhenNeverOnWritesNoBrightness)
{
    PictureRig rig;
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.SimSet("brightnessPercent", 50));

    // Never on: the selector is still set to 0, the brightness is not touched.
    std::filesystem::remove(platform::Backlight::SourceStorePath());
    ASSERT_TRUE(rig.sim.ClearLog());
    ASSERT_EQ(PowerTestRig::Ctl({"set", "OutdoorPlus", "off"}), 0);
    EXPECT_EQ(CountOperation(PictureRequests(rig.sim), 4, 0), 1);
    EXPECT_FALSE(std::filesystem::exists(platform::Backlight::SourceStorePath()));
    EXPECT_EQ(PanelBrightness(), 50);

    // LACE on: outdoor off selects video HDR again, after the outdoor selector's 0.
    ASSERT_EQ(PowerTestRig::Ctl({"set", "DisplayLace", "on"}), 0);
    ASSERT_EQ(PowerTestRig::Ctl({"set", "OutdoorPlus", "on"}), 0);
    EXPECT_EQ(rig.Feature("enhancedBrightness")["setting"].asInt(), 2);
    ASSERT_TRUE(rig.sim.ClearLog());
    ASSERT_EQ(PowerTestRig::Ctl({"set", "OutdoorPlus", "off"}), 0);
    std::vector<int> selects;
    for (const PictureRequest& r : PictureRequests(rig.sim)) {
        if (r.operation == 4) {
            selects.push_back(r.value);
        }
    }
    EXPECT_EQ(selects, (std::vector<int> {0, 1}));
    EXPECT_EQ(rig.Feature("enhancedBrightness")["setting"].asInt(), 1);
    EXPECT_EQ(PanelBrightness(), 60);  // LACE's raised brightness, kept by outdoor mode and put back
}

// Waits until outdoor mode is off and the panel is back at brightness (the state is stored first).
bool OffAt(int brightness)
{
    return PowerTestRig::WaitUntil([&] {
        return PowerTestRig::Setting(kOutdoor, L"OnOff") == L"0" &&
               PowerTestRig::Setting(kOutdoor, L"BRAC").empty() && PanelBrightness() == brightness;
    });
}

TEST(OutdoorModeTest, DisplayEventsAndResumeSwitchItOffAndTheFnKeyToggles)
{
    PictureRig rig;
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.SimSet("brightnessPercent", 45));
    for (bool displayOn : {false, true}) {
        ASSERT_EQ(PowerTestRig::Ctl({"set", "OutdoorPlus", "on"}), 0);
        SetDisplay(rig.root, displayOn);
        EXPECT_TRUE(OffAt(45)) << displayOn;
    }

    ASSERT_EQ(PowerTestRig::Ctl({"set", "OutdoorPlus", "on"}), 0);
    rig.SignalService(SIGUSR2);  // a resume
    EXPECT_TRUE(rig.WaitForLaunch("OSD_OUTDOORPLUS_OFF"));
    EXPECT_TRUE(OffAt(45));

    // Two quick presses: the second comes while the first toggles and is dropped.
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "OutdoorPlus", "FnKey"}), 0);
    ASSERT_EQ(PowerTestRig::Ctl({"custom", "OutdoorPlus", "FnKey"}), 0);
    EXPECT_TRUE(rig.WaitForLaunch("OSD_OUTDOORPLUS_ON"));
    EXPECT_TRUE(rig.WaitForServiceLog("ModuleOutdoorModePlus FnKey - a toggle is running, this press is dropped"));
    EXPECT_EQ(PowerTestRig::Setting(kOutdoor, L"OnOff"), L"1");
    EXPECT_EQ(PanelBrightness(), 100);

    // The firmware's key event toggles it back.
    ASSERT_EQ(SimMachine::Cli({"event", "outdoor-key"}), 0);
    EXPECT_TRUE(rig.WaitForLaunch("OSD_OUTDOORPLUS_OFF", 2));
    EXPECT_TRUE(OffAt(45));
    EXPECT_EQ(rig.StopService(), 0);
}

TEST(OutdoorModeTest, AServiceStartSwitchesItOffAndPutsTheBrightnessBack)
{
    PictureRig rig;
    ASSERT_TRUE(rig.Start());
    SetBrightnessPair(rig, 40, 30);
    ASSERT_EQ(PowerTestRig::Ctl({"set", "OutdoorPlus", "on"}), 0);
    ASSERT_EQ(rig.StopService(), 0);
    EXPECT_EQ(PowerTestRig::Setting(kOutdoor, L"OnOff"), L"1");  // a service that ended leaves it as it was
    ASSERT_TRUE(rig.StartService());
    EXPECT_TRUE(OffAt(40));
    EXPECT_EQ(SourceBrightness(false), 30);
    EXPECT_EQ(rig.Feature("enhancedBrightness")["setting"].asInt(), 0);
    EXPECT_EQ(rig.CountLaunches("OSD_OUTDOORPLUS_OFF"), 0);  // only a resume tells the user
}

TEST(OutdoorModeTest, AToggleRacingADisplayEventEndsConsistent)
{
    PictureRig rig;
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.SimSet("brightnessPercent", 35));
    const auto toggles = [&] {
        return rig.CountLaunches("OSD_OUTDOORPLUS_ON") + rig.CountLaunches("OSD_OUTDOORPLUS_OFF");
    };
    bool displayOn = true;
    for (int round = 0; round < 6; ++round) {
        // The key and the display event at once: the toggle runs on the module's worker while the
        // service's event thread switches outdoor mode off.
        ASSERT_EQ(PowerTestRig::Ctl({"custom", "OutdoorPlus", "FnKey"}), 0);
        displayOn = !displayOn;
        SetDisplay(rig.root, displayOn);
        ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return toggles() == round + 1; })) << round;
        ASSERT_TRUE(rig.WaitForServiceLog("NorvaneSystemSupportService OnMonitor", round + 1)) << round;
        // Whichever came last, outdoor mode is off with the user's brightness, or on with it kept.
        ASSERT_TRUE(PowerTestRig::WaitUntil([&] {
            const std::wstring on = PowerTestRig::Setting(kOutdoor, L"OnOff");
            const std::wstring kept = PowerTestRig::Setting(kOutdoor, L"BRAC");
            return (on == L"0" && kept.empty() && PanelBrightness() == 35) ||
                   (on == L"1" && kept == L"35" && PanelBrightness() == 100);
        })) << round;
        ASSERT_EQ(PowerTestRig::Ctl({"set", "OutdoorPlus", "off"}), 0);
        ASSERT_EQ(PanelBrightness(), 35) << round;
        ASSERT_EQ(SourceBrightness(false), 35) << round;
    }
    // The worker is joined when the service stops.
    EXPECT_EQ(rig.StopService(), 0);
}

TEST(DisplayLaceTest, BrightnessFollowsTheStateAsATable)
{
    PictureRig rig;
    ASSERT_TRUE(rig.Start());
    struct Case {
        int brightness;
        int hdrValue;       // the firmware's video HDR value before
        bool outdoor;       // outdoor mode on before
        const char* from;   // LACE before
        const char* to;
        int expectBrightness;
        int expectHdrValue;
        int expectSetting;  // the enhancement selector after (-1: not sent)
    };
    const Case cases[] = {
        {95, 0, false, "off", "on", 100, 5, 1},
        {50, 0, false, "off", "on", 60, 0, 1},
        {50, 0, false, "on", "on", 50, 0, 1},    // on again: no second step
        {60, 0, false, "on", "off", 50, 0, 0},
        {60, 3, false, "on", "off", 60, 3, 0},   // a video HDR value: the brightness stays
        {60, 0, false, "off", "off", 60, 0, 0},  // off again: no second step
        {70, 0, true, "on", "off", 100, 0, 2},   // outdoor mode keeps the panel and its selector
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.brightness) + " " + c.from + " -> " + c.to);
        ASSERT_EQ(PowerTestRig::Ctl({"set", "OutdoorPlus", "off"}), 0);
        SettingsDataBase::Set(kLace, L"OnOff", std::string(c.from) == "on" ? L"1" : L"0");
        Enhanced(L"VideoHDR Set", L"0");
        EventHelper::Instance().SetValue(kEnhancedBrightness, c.hdrValue);
        ASSERT_EQ(rig.Feature("enhancedBrightness")["hdrValue"].asInt(), c.hdrValue);
        ASSERT_TRUE(rig.SimSet("brightnessPercent", c.brightness));
        if (c.outdoor) {
            ASSERT_EQ(PowerTestRig::Ctl({"set", "OutdoorPlus", "on"}), 0);
        }
        const size_t notices = EngineNotices(rig.root, kMsgLace).size();
        ASSERT_TRUE(rig.sim.ClearLog());
        ASSERT_EQ(PowerTestRig::Ctl({"set", "DisplayLace", c.to}), 0);
        EXPECT_EQ(PanelBrightness(), c.expectBrightness);
        EXPECT_EQ(rig.Feature("enhancedBrightness")["hdrValue"].asInt(), c.expectHdrValue);
        EXPECT_EQ(rig.Feature("enhancedBrightness")["setting"].asInt(), c.expectSetting);
        EXPECT_EQ(PowerTestRig::Setting(kLace, L"OnOff"), std::string(c.to) == "on" ? L"1" : L"0");
        if (c.outdoor) {
            EXPECT_EQ(CountOperation(PictureRequests(rig.sim), 4), 0);
        }
        ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return EngineNotices(rig.root, kMsgLace).size() > notices; }));
        EXPECT_EQ(EngineNotices(rig.root, kMsgLace).back(), std::string(c.to) == "on" ? 1 : 0);
    }
}

// The panel's brightness values in the order they were seen, each once in a row.
class BrightnessWatch {
public:
    BrightnessWatch()
        : thread_([this] {
              while (!stop_) {
                  const int b = PanelBrightness();
                  {
                      std::lock_guard<std::mutex> lock(mutex_);
                      if (b >= 0 && (seen_.empty() || seen_.back() != b)) {  // -1: read while written
                          seen_.push_back(b);
                      }
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }
    ~BrightnessWatch()
    {
        stop_ = true;
        thread_.join();
    }
    std::vector<int> Seen()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

private:
    std::atomic<bool> stop_ {false};
    std::mutex mutex_;
    std::vector<int> seen_;
    std::thread thread_;
};

TEST(FlickerFreeTest, OnClearsLowBrightnessAndNudgesTheDimPanel)
{
    PictureRig rig;
    ASSERT_TRUE(rig.Start());
    EXPECT_EQ(CtlGet("FlickerFree")["onOff"], Json::Value(false));
    ASSERT_TRUE(rig.SimSet("brightnessPercent", 19));
    ASSERT_TRUE(rig.sim.ClearLog());
    {
        BrightnessWatch watch;
        ASSERT_EQ(PowerTestRig::Ctl({"set", "FlickerFree", "on"}), 0);
        EXPECT_EQ(watch.Seen(), (std::vector<int> {19, 20, 19}));
    }
    EXPECT_EQ(CountOperation(PictureRequests(rig.sim), 2, 0), 1);
    EXPECT_EQ(rig.Feature("enhancedBrightness")["lowValue"].asInt(), 0);
    EXPECT_EQ(CtlGet("FlickerFree")["onOff"], Json::Value(true));

    // Start and resume switch it on again where it is on.
    ASSERT_EQ(rig.StopService(), 0);
    ASSERT_TRUE(rig.sim.ClearLog());
    ASSERT_TRUE(rig.StartService());
    EXPECT_EQ(CountOperation(PictureRequests(rig.sim), 2, 0), 1);

    ASSERT_EQ(PowerTestRig::Ctl({"set", "FlickerFree", "off"}), 0);
    EXPECT_EQ(rig.Feature("enhancedBrightness")["lowValue"].asInt(), 1);
    EXPECT_EQ(CtlGet("FlickerFree")["onOff"], Json::Value(false));
}

TEST(FlickerFreeTest, WithoutLowBrightnessItReadsOffAndStartChangesNothing)
{
    PictureRig rig;
    std::ifstream in(TestMachineRoot::BinDir() + "/machines/default.json");
    Json::Value profile;
    Json::CharReaderBuilder builder;
    std::string errs;
    ASSERT_TRUE(Json::parseFromStream(builder, in, &profile, &errs));
    profile["features"]["enhancedBrightness"]["lowBrightness"] = false;
    profile["features"]["enhancedBrightness"]["lowValue"] = 0;  // what an unsupported feature may hold
    const std::string path = rig.root.Resolve("/no-low-brightness.json");
    std::ofstream(path) << profile.toStyledString();
    ASSERT_TRUE(rig.sim.Start(path));
    ASSERT_TRUE(rig.SimSet("brightnessPercent", 10));
    ASSERT_TRUE(rig.StartService());
    EXPECT_EQ(CountOperation(PictureRequests(rig.sim), 2), 0);
    EXPECT_EQ(PanelBrightness(), 10);
    EXPECT_EQ(CtlGet("FlickerFree")["supported"], Json::Value(false));
    EXPECT_EQ(EventHelper::Instance().QueryOnOff(25), 0);
    rig.SignalService(SIGUSR2);
    ASSERT_TRUE(rig.WaitForServiceLog("NorvaneSystemSupportService OnServiceRefresh", 2));
    EXPECT_EQ(CountOperation(PictureRequests(rig.sim), 2), 0);
    EXPECT_EQ(PanelBrightness(), 10);
}

TEST(EnhancedBrightnessTest, OneSupportQueryServesUntilResume)
{
    PictureRig rig;
    ASSERT_TRUE(rig.Start());
    // The service's start asked once already; more answers come from the cache.
    ASSERT_TRUE(rig.sim.ClearLog());
    EXPECT_EQ(CtlGet("FlickerFree")["supported"], Json::Value(true));
    EXPECT_EQ(CtlGet("OutdoorPlus")["supported"], Json::Value(true));
    Enhanced(L"VideoHDR Set", L"1");
    EXPECT_EQ(rig.Feature("enhancedBrightness")["setting"].asInt(), 1);
    EXPECT_EQ(CountOperation(PictureRequests(rig.sim), 0), 0);

    // A resume empties the cache: the next use (flicker free's resume) asks again, once.
    ASSERT_TRUE(rig.sim.ClearLog());
    rig.SignalService(SIGUSR2);
    ASSERT_TRUE(rig.WaitForServiceLog("NorvaneSystemSupportService OnServiceRefresh", 2));
    EXPECT_EQ(CtlGet("FlickerFree")["supported"], Json::Value(true));
    EXPECT_EQ(CtlGet("OutdoorPlus")["supported"], Json::Value(true));
    EXPECT_EQ(CountOperation(PictureRequests(rig.sim), 0), 1);

}

TEST(EnhancedBrightnessTest, AFailedSupportQueryCachesNothing)
{
    PowerTestRig rig;
    ASSERT_TRUE(rig.sim.Start("default"));
    ModuleEnhancedBrightness module;  // this process's own, with an empty cache
    ASSERT_TRUE(rig.sim.SetFault("status", -1, 1));
    std::wstring value = L"none";
    module.CustomData(L"LowBrightness Get", value);
    EXPECT_EQ(value, L"none");
    value = L"none";
    module.CustomData(L"Outdoor Support", value);
    EXPECT_EQ(value, L"1");
    module.CustomData(L"LowBrightness Get", value);
    EXPECT_EQ(value, L"1");
    const auto requests = PictureRequests(rig.sim);
    ASSERT_EQ(CountOperation(requests, 0), 2);
    EXPECT_FALSE(requests[0].done);
    EXPECT_TRUE(requests[1].done);
    module.OnServiceResume();
    EXPECT_TRUE(module.IsFeatureSupported(L"VideoHDR"));
    EXPECT_EQ(CountOperation(PictureRequests(rig.sim), 0), 3);
}

TEST(EnhancedBrightnessTest, OutOfRangeBytesAndUnknownKeysAreRefused)
{
    PictureRig rig;
    ASSERT_TRUE(rig.Start());
    ASSERT_TRUE(rig.sim.ClearLog());
    // What the module refuses comes back as it was sent.
    EXPECT_EQ(Enhanced(L"LowBrightness Set", L"300"), L"300");
    EXPECT_EQ(Enhanced(L"LowBrightness Set", L"-1"), L"-1");
    EventHelper::Instance().SetValue(kEnhancedBrightness, 300);
    EventHelper::Instance().SetValue(kEnhancedBrightness, 256);
    EXPECT_EQ(Enhanced(L"Brightness Up", L"x"), L"x");
    for (const PictureRequest& r : PictureRequests(rig.sim)) {
        EXPECT_NE(r.operation, 2);
        EXPECT_NE(r.operation, 6);
    }
    EXPECT_EQ(rig.Feature("enhancedBrightness")["lowValue"].asInt(), 1);
    EXPECT_TRUE(rig.WaitForServiceLog("[ERR]ModuleEnhancedBrightness::OnCustomData - Not supported key:Brightness Up"));
    EXPECT_TRUE(rig.WaitForServiceLog("LowBrightness Set - 300 is no firmware byte (0 to 255), refused"));

    // In range, the byte reaches the firmware.
    EventHelper::Instance().SetValue(kEnhancedBrightness, 7);
    EXPECT_EQ(rig.Feature("enhancedBrightness")["hdrValue"].asInt(), 7);
    EXPECT_EQ(EventHelper::Instance().QueryValue(kEnhancedBrightness), 7);
}

TEST(AmoledPhotoTest, SwitchStoresAndTellsTheEngine)
{
    PictureRig rig;
    ASSERT_TRUE(rig.Start());
    EXPECT_EQ(CtlGet("AmoledPhoto")["supported"], Json::Value(true));
    ASSERT_EQ(PowerTestRig::Ctl({"set", "AmoledPhoto", "on"}), 0);
    EXPECT_EQ(PowerTestRig::Setting(L"ModuleAmoledPhoto", L"AmoledPhoto"), L"1");
    ASSERT_EQ(PowerTestRig::Ctl({"set", "AmoledPhoto", "off"}), 0);
    ASSERT_TRUE(PowerTestRig::WaitUntil([&] { return EngineNotices(rig.root, kMsgAmoled).size() >= 2; }));
    EXPECT_EQ(EngineNotices(rig.root, kMsgAmoled), (std::vector<int64_t> {1, 0}));
    EXPECT_EQ(CtlGet("AmoledPhoto")["onOff"], Json::Value(false));
}

TEST(PictureSupportTest, WithoutTheEngineOrTheFirmwareFeatureNothingIsOffered)
{
    PictureRig rig;
    ASSERT_TRUE(rig.sim.Start("classic"));  // AMD panel, no colour engine, no picture enhancements
    ASSERT_TRUE(rig.StartService());
    for (const char* name : {"OutdoorPlus", "DisplayLace", "AmoledPhoto", "FlickerFree", "EnhancedBrightness"}) {
        EXPECT_EQ(CtlGet(name)["supported"], Json::Value(false)) << name;
    }
    EXPECT_TRUE(rig.WaitForServiceLog("ModuleOutdoorModePlus ColorEngine is not installed"));
    EXPECT_TRUE(rig.WaitForServiceLog("ModuleDisplayLace - COLORENGINE NOT INSTALL"));
    EXPECT_TRUE(rig.WaitForServiceLog("AmoledPhoto_COLORENGINE NOT INSTALL"));
}

}  // namespace
