// Brightness and picture modes on the simulated machine: the panel library of
// the 3D look-up table, the picture-enhancement firmware requests, the
// brightness of both power sources, the real system-support service and
// norvanectl, and the NorvaneColorEngine stand-in.
#include "foundation/SettingsDataBase.h"
#include "modules/display/ColorGPUCommon.h"
#include "modules/display/Lut3D.h"
#include "platform/ColorLibrary.h"
#include "platform/RemoteWindow.h"
#include "tests/framework/LogCapture.h"
#include "tests/modules/PowerTestRig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using testsupport::PowerTestRig;
using testsupport::SimMachine;
using testsupport::TestMachineRoot;

Json::Value Panel(SimMachine& sim)
{
    Json::Value request;
    request["cmd"] = "panel";
    return sim.Control(request)["panel"];
}

// The colour library requests of the simulator's log ("input" texts), optionally of one export.
std::vector<std::string> LibraryInputs(SimMachine& sim, const std::string& exportName = "")
{
    Json::Value request;
    request["cmd"] = "log";
    request["libraries"] = true;
    std::vector<std::string> out;
    const Json::Value answer = sim.Control(request);
    for (const Json::Value& e : answer["entries"]) {
        if (e.isMember("library") && (exportName.empty() || e["export"].asString() == exportName)) {
            out.push_back(e["input"].asString());
        }
    }
    return out;
}

// The colour engine's notices of one message, in the order they arrived: their lParam.
std::vector<int64_t> EngineNotices(const TestMachineRoot& root, uint32_t message)
{
    std::vector<int64_t> out;
    std::ifstream in(root.Resolve("/run/norvane/colorengine/messages.jsonl"));
    std::string line;
    Json::CharReaderBuilder builder;
    while (std::getline(in, line)) {
        Json::Value v;
        std::istringstream text(line);
        std::string errs;
        if (Json::parseFromStream(builder, text, &v, &errs) && v["message"].asUInt() == message) {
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
