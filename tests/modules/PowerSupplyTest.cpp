// The power facts the modules read, from the kernel's files under the machine root.
#include "platform/DmiChassis.h"
#include "platform/PowerSupply.h"
#include "tests/framework/SimMachine.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

using platform::PowerSupply;
using testsupport::TestMachineRoot;
using testsupport::WriteFileBytes;

// In each case, GetStatus's return and both fields must match; 255 marks a field the files leave
// undetermined.
TEST(PowerSupplyTest, TheStatusComesFromTheLinePowerSuppliesAndTheSystemBattery)
{
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // under /sys/class/power_supply
        bool anySupply;
        int ac;
        int percent;
    };
    // Traced from the table: an untyped AC with online 0 gives 0, an online USB source outweighs
    // an offline mains adapter, a Device-scoped battery is skipped so BAT1's 97 wins, and "1x0"
    // leaves 255.
    const Case cases[] = {
        {"typed supplies", {{"AC/type", "Mains\n"}, {"AC/online", "1\n"}, {"BAT0/type", "Battery\n"},
                            {"BAT0/capacity", "80\n"}}, true, 1, 80},
        {"untyped supplies", {{"AC/online", "0\n"}, {"BAT0/capacity", "55\n"}, {"BAT0/online", "1\n"}}, true, 0, 55},
        {"USB-C source beside a mains adapter", {{"ADP1/type", "Mains\n"}, {"ADP1/online", "0\n"},
                                                 {"ucsi-source-psy-USBC000:001/type", "USB\n"},
                                                 {"ucsi-source-psy-USBC000:001/online", "1\n"}}, true, 1, 255},
        {"a mouse's battery is not the machine's", {{"AAA_mouse/type", "Battery\n"}, {"AAA_mouse/scope", "Device\n"},
                                                    {"AAA_mouse/capacity", "5\n"}, {"BAT1/type", "Battery\n"},
                                                    {"BAT1/capacity", "97\n"}}, true, 255, 97},
        {"a capacity that is no percentage", {{"BAT0/type", "Battery\n"}, {"BAT0/capacity", "1x0\n"}}, true, 255, 255},
        {"no supplies at all", {}, false, 255, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestMachineRoot root;
        // The directory is created even when a case has no files, so the last case sees an empty
        // directory and GetStatus returns false.
        std::filesystem::create_directories(root.Resolve("/sys/class/power_supply"));
        for (const auto& [file, text] : c.files) {
            WriteFileBytes(root.Resolve("/sys/class/power_supply/" + file), text);
        }
        PowerSupply::Status status;
        EXPECT_EQ(PowerSupply::GetStatus(status), c.anySupply);
        EXPECT_EQ(status.acLineStatus, c.ac);
        EXPECT_EQ(status.batteryLifePercent, c.percent);
    }
}

TEST(PowerSupplyTest, ModernStandbyIsSuspendToIdleSelected)
{
    TestMachineRoot root;
    EXPECT_FALSE(PowerSupply::IsModernStandby());  // no file
    // Only the bracketed, selected mode counts: with deep in brackets, a listed s2idle gives
    // false.
    const std::pair<const char*, bool> cases[] = {
        {"[s2idle]\n", true}, {"[s2idle] deep\n", true}, {"s2idle [deep]\n", false}, {"deep\n", false}};
    for (const auto& [text, modern] : cases) {
        WriteFileBytes(root.Resolve("/sys/power/mem_sleep"), text);
        EXPECT_EQ(PowerSupply::IsModernStandby(), modern) << text;
    }
}

TEST(PowerSupplyTest, TheSimulatedMachineWritesWhatThePlatformReads)
{
    TestMachineRoot root;
    testsupport::SimMachine sim;
    // Start writes its default machine under the same root, and the checks below pin it: AC
    // online, 80 percent, suspend-to-idle, chassis 31.
    ASSERT_TRUE(sim.Start());
    PowerSupply::Status status;
    ASSERT_TRUE(PowerSupply::GetStatus(status));
    EXPECT_EQ(status.acLineStatus, 1);
    EXPECT_EQ(status.batteryLifePercent, 80);
    EXPECT_TRUE(PowerSupply::IsModernStandby());
    int chassis = 0;
    EXPECT_EQ(platform::DmiChassis::ReadChassisType(chassis), 0u);
    EXPECT_EQ(chassis, 31);

    // Each set rewrites the files in place and GetStatus rereads them, so the new values show with
    // no restart.
    EXPECT_EQ(testsupport::SimMachine::Cli({"set", "ac", "off"}), 0);
    EXPECT_EQ(testsupport::SimMachine::Cli({"set", "battery-percent", "12"}), 0);
    EXPECT_EQ(testsupport::SimMachine::Cli({"set", "modern-standby", "off"}), 0);
    ASSERT_TRUE(PowerSupply::GetStatus(status));
    EXPECT_EQ(status.acLineStatus, 0);
    EXPECT_EQ(status.batteryLifePercent, 12);
    EXPECT_FALSE(PowerSupply::IsModernStandby());

    // The front end takes tenths of a degree and refuses what is not a temperature.
    EXPECT_EQ(testsupport::SimMachine::Cli({"set", "battery-temperature", "45.2"}), 0);
    // 45.2 degrees is stored as 452 tenths.
    EXPECT_EQ(testsupport::ReadFileBytes(root.Resolve("/sys/class/power_supply/BAT0/temp")), "452\n");
    // Two decimals, stray letters, a missing integer part, 121 and -40.1 must each give exit
    // status 2; the null pointers discard output.
    for (const char* bad : {"45.25", "4x", ".5", "121", "-40.1"}) {
        EXPECT_EQ(testsupport::SimMachine::Cli({"set", "battery-temperature", bad}, nullptr, nullptr), 2) << bad;
    }
    EXPECT_EQ(testsupport::SimMachine::Cli({"set", "ac-days", "256"}, nullptr, nullptr), 2);
    ASSERT_TRUE(sim.Stop());
    // The bare machine has no AC-day counter, so a valid count now gives status 1 with a message,
    // unlike the 2 for a refused value.
    ASSERT_TRUE(sim.Start("bare"));
    std::string err;
    EXPECT_EQ(testsupport::SimMachine::Cli({"set", "ac-days", "3"}, nullptr, &err), 1);
    EXPECT_NE(err.find("no AC-day counter"), std::string::npos) << err;
}
