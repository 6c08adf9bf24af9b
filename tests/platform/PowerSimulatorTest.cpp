// The simulated machine's power schemes and panel: what the firmware
// simulator seeds and sets reaches PowerScheme and Backlight, and back.
#include "platform/Backlight.h"
#include "platform/PowerScheme.h"
#include "platform/SystemError.h"
#include "tests/framework/SimMachine.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using platform::Backlight;
using platform::PowerScheme;
using platform::SystemError;
using testsupport::ReadFileBytes;
using testsupport::SimMachine;
using testsupport::TestMachineRoot;

namespace {

// Wraps GetActive in an EXPECT so a failure is reported with LastProblem and the test goes on.
std::wstring Active()
{
    std::wstring guid;
    EXPECT_EQ(PowerScheme::GetActive(guid), SystemError::kSuccess) << PowerScheme::LastProblem();
    return guid;
}

int Percent()
{
    // Starts at -1, so a failed read shows as -1 rather than as a plausible percent.
    int percent = -1;
    EXPECT_EQ(Backlight::GetPercent(percent), SystemError::kSuccess) << Backlight::LastProblem();
    return percent;
}

// Sends the control request {"cmd": "show"} and returns the machine's whole reply. The test reads
// powerScheme and backlight from it.
Json::Value Show(SimMachine& sim)
{
    Json::Value request;
    request["cmd"] = "show";
    return sim.Control(request);
}

}  // namespace

TEST(PowerSimulatorTest, SchemesAndBrightnessSetOnTheMachineReachThePlatform)
{
    TestMachineRoot root;
    SimMachine sim;
    // The "default" model seeds balanced as the active scheme, four schemes and the panel at 50
    // percent, as the checks below expect.
    ASSERT_TRUE(sim.Start("default"));
    EXPECT_EQ(Active(), PowerScheme::kBalanced);
    EXPECT_EQ(PowerScheme::Available(), (std::vector<std::wstring> {PowerScheme::kPowerSaver, PowerScheme::kBalanced,
                                                                     PowerScheme::kHighPerformance, PowerScheme::kMaker}));
    EXPECT_EQ(Percent(), 50);
    // The panel appears as a backlight device of type "firmware" under the machine root's sys
    // tree.
    EXPECT_EQ(ReadFileBytes(root.Resolve("/sys/class/backlight/norvane_backlight/type")), "firmware\n");

    // The front end, as a tester types it.
    EXPECT_EQ(SimMachine::Cli({"set", "scheme", "power-saver"}), 0);
    EXPECT_EQ(Active(), PowerScheme::kPowerSaver);
    // Cli returns the front end's exit code, with 0 for success.
    EXPECT_EQ(SimMachine::Cli({"set", "brightness-percent", "73"}), 0);
    EXPECT_EQ(Percent(), 73);
    // The raw panel file shows 186 for 73 percent.
    EXPECT_EQ(ReadFileBytes(root.Resolve("/sys/class/backlight/norvane_backlight/actual_brightness")), "186\n");
    // A percent above 100 ends with code 2. The missing maker scheme in the next test ends with 1.
    EXPECT_EQ(SimMachine::Cli({"set", "brightness-percent", "101"}), 2);

    // A GUID in any letter case; values out of range or of the wrong kind are refused and change nothing.
    EXPECT_TRUE(sim.Set("scheme", "{8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c}"));
    // The lower-case GUID is taken as high performance.
    EXPECT_EQ(Active(), PowerScheme::kHighPerformance);
    // Refused: an unknown scheme name, a number where a scheme is expected, percents of 101 and
    // -1, and a percent given as a string.
    const std::pair<const char*, Json::Value> refused[] = {
        {"scheme", "turbo"}, {"scheme", 5}, {"brightnessPercent", 101}, {"brightnessPercent", -1},
        {"brightnessPercent", "50"},
    };
    for (const auto& [member, value] : refused) {
        EXPECT_FALSE(sim.Set(member, value)) << member << " " << value;
    }
    // The refused sets changed neither the scheme nor the brightness.
    EXPECT_EQ(Active(), PowerScheme::kHighPerformance);
    EXPECT_EQ(Percent(), 73);

    // What the desktop sets, the machine shows.
    EXPECT_EQ(PowerScheme::SetActive(PowerScheme::kMaker), SystemError::kSuccess) << PowerScheme::LastProblem();
    // These go through the platform calls, the desktop side, not through the simulator.
    EXPECT_EQ(Backlight::SetPercent(20), SystemError::kSuccess) << Backlight::LastProblem();
    const Json::Value show = Show(sim);
    // show reports what the platform calls set: the active scheme by the name "maker", all four
    // schemes, and 20 percent.
    EXPECT_EQ(show["powerScheme"]["activeName"].asString(), "maker") << show;
    EXPECT_EQ(show["powerScheme"]["available"].size(), 4u) << show;
    EXPECT_EQ(show["backlight"]["percent"].asInt(), 20) << show;
}

TEST(PowerSimulatorTest, TheClassicModelLacksTheMakersScheme)
{
    TestMachineRoot root;
    SimMachine sim;
    // The "classic" model seeds only the three schemes other than kMaker.
    ASSERT_TRUE(sim.Start("classic"));
    EXPECT_EQ(PowerScheme::Available(), (std::vector<std::wstring> {PowerScheme::kPowerSaver, PowerScheme::kBalanced,
                                                                     PowerScheme::kHighPerformance}));
    // The platform refuses kMaker with kNotFound.
    EXPECT_EQ(PowerScheme::SetActive(PowerScheme::kMaker), SystemError::kNotFound);
    std::string err;
    // The front end ends with code 1 and writes "no maker scheme" to err. No stdout is needed,
    // hence nullptr.
    EXPECT_EQ(SimMachine::Cli({"set", "scheme", "maker"}, nullptr, &err), 1);
    EXPECT_NE(err.find("no maker scheme"), std::string::npos) << err;
    // The refused sets left the seeded balanced active.
    EXPECT_EQ(Active(), PowerScheme::kBalanced);
}

TEST(PowerSimulatorTest, ARestartKeepsTheSchemeAndBrightnessAFreshMachineSeedsThem)
{
    TestMachineRoot root;
    {
        SimMachine sim;
        ASSERT_TRUE(sim.Start("default"));
        EXPECT_TRUE(sim.Set("scheme", "maker"));
        EXPECT_TRUE(sim.Set("brightnessPercent", 80));
        EXPECT_EQ(PowerScheme::WriteValue(PowerScheme::kBalanced, PowerScheme::kCriticalBatteryLevel, false, 5),
                  SystemError::kSuccess);
        // Stopped explicitly. The scheme, brightness and store stay in root for the next machine.
        ASSERT_TRUE(sim.Stop());
    }
    {
        SimMachine sim;
        ASSERT_TRUE(sim.Start("default"));
        // Restarting the same model keeps the scheme and brightness set before instead of
        // reseeding them.
        EXPECT_EQ(Active(), PowerScheme::kMaker);
        EXPECT_EQ(Percent(), 80);
        ASSERT_TRUE(sim.Stop());
    }
    SimMachine sim;
    // The "bare" model seeds again: balanced active, three schemes, 50 percent. The per-scheme
    // value written on the first machine still reads 5.
    ASSERT_TRUE(sim.Start("bare"));
    EXPECT_EQ(Active(), PowerScheme::kBalanced);
    EXPECT_EQ(PowerScheme::Available().size(), 3u);
    EXPECT_EQ(Percent(), 50);
    uint32_t value = 0;
    EXPECT_EQ(PowerScheme::ReadValue(PowerScheme::kBalanced, PowerScheme::kCriticalBatteryLevel, false, value),
              SystemError::kSuccess);
    EXPECT_EQ(value, 5u);
}
