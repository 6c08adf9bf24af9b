// The panel's brightness on a fake sysfs tree: which device, the rounding both
// ways, the direct write, and logind (python3-dbusmock) when the file does not
// open for writing.
#include "platform/Backlight.h"
#include "platform/SystemError.h"
#include "tests/platform/MockScript.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/TestMachineRoot.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

using platform::Backlight;
using platform::SystemError;
using testsupport::ReadFileBytes;
using testsupport::TestMachineRoot;
using testsupport::WriteFileBytes;

namespace {

// Maps the sysfs path into the test's root.
std::string DeviceDir(const TestMachineRoot& root, const std::string& name)
{
    return root.Resolve("/sys/class/backlight/" + name);
}

// Writes the three files with trailing newlines as sysfs shows them; calling it again for the same
// name overwrites them, which lets the loops below reuse one device.
void MakeDevice(const TestMachineRoot& root, const std::string& name, const std::string& type, long long max = 100,
                long long brightness = 50)
{
    const std::string dir = DeviceDir(root, name);
    WriteFileBytes(dir + "/type", type + "\n");
    WriteFileBytes(dir + "/max_brightness", std::to_string(max) + "\n");
    WriteFileBytes(dir + "/brightness", std::to_string(brightness) + "\n");
}

}  // namespace

// The cases expect firmware over platform over raw, the lowest name among equal types ("a" before
// "b"), and a type of "other" never chosen.
TEST(BacklightTest, TheDeviceIsChosenByTypeThenName)
{
    struct Case {
        std::vector<std::pair<std::string, std::string>> devices;  // name, type
        const char* chosen;
    };
    const Case cases[] = {
        {{{"intel_backlight", "raw"}, {"acpi_video0", "firmware"}}, "acpi_video0"},
        {{{"intel_backlight", "raw"}, {"dell_backlight", "platform"}}, "dell_backlight"},
        {{{"b", "firmware"}, {"a", "firmware"}, {"c", "platform"}}, "a"},
        {{{"odd", "other"}, {"z", "raw"}}, "z"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh root, so devices from earlier cases are absent.
        TestMachineRoot root;
        for (const auto& [name, type] : c.devices) {
            MakeDevice(root, name, type);
        }
        EXPECT_EQ(Backlight::DevicePath(), DeviceDir(root, c.chosen));
    }

    // Only an unknown type is present, so reading and writing both report a missing file and leave
    // a message.
    TestMachineRoot root;
    MakeDevice(root, "odd", "other");
    int percent = -1;
    EXPECT_EQ(Backlight::GetPercent(percent), SystemError::kFileNotFound);
    EXPECT_EQ(Backlight::SetPercent(50), SystemError::kFileNotFound);
    EXPECT_FALSE(Backlight::LastProblem().empty());
}

TEST(BacklightTest, PercentsAreRoundedToTheNearestBothWays)
{
    TestMachineRoot root;
    struct Read {
        long long max;
        long long raw;
        int percent;
    };
    // Round to nearest with halves up: 127/255 is 49.8 and 128/255 is 50.2, both giving 50; 1/8 =
    // 12.5 gives 13; 5/1000 = 0.5 gives 1, while 4/1000 = 0.4 gives 0.
    const Read reads[] = {
        {255, 127, 50}, {255, 128, 50}, {255, 0, 0}, {255, 255, 100}, {8, 1, 13},
        {8, 3, 38},     {3, 1, 33},     {3, 2, 67},  {1000, 5, 1},    {1000, 4, 0},
    };
    for (const Read& r : reads) {
        MakeDevice(root, "panel", "firmware", r.max, r.raw);
        int percent = -1;
        EXPECT_EQ(Backlight::GetPercent(percent), SystemError::kSuccess) << Backlight::LastProblem();
        EXPECT_EQ(percent, r.percent) << r.raw << " of " << r.max;
    }

    struct Write {
        long long max;
        int percent;
        long long raw;
    };
    // The same rounding the other way: 50% of 255 is 127.5, giving 128; 99% is 252.45, giving 252;
    // 6% of 8 is 0.48, giving 0, and 7% is 0.56, giving 1; 50% of 1 is 0.5, giving 1.
    const Write writes[] = {
        {255, 50, 128}, {255, 1, 3}, {255, 99, 252}, {255, 100, 255}, {255, 0, 0},
        {8, 50, 4},     {8, 6, 0},   {8, 7, 1},      {1, 49, 0},      {1, 50, 1},
    };
    for (const Write& w : writes) {
        // The file is reset to 3 first so that each expected value must come from the write.
        MakeDevice(root, "panel", "firmware", w.max, 3);
        EXPECT_EQ(Backlight::SetPercent(w.percent), SystemError::kSuccess) << Backlight::LastProblem();
        EXPECT_EQ(ReadFileBytes(DeviceDir(root, "panel") + "/brightness"), std::to_string(w.raw) + "\n")
            << w.percent << " % of " << w.max;
    }

    for (int percent : {-1, 101}) {
        EXPECT_EQ(Backlight::SetPercent(percent), SystemError::kInvalidParameter);
    }
    // "1" is what the last write {1, 50, 1} left, so the rejected values wrote nothing.
    EXPECT_EQ(ReadFileBytes(DeviceDir(root, "panel") + "/brightness"), "1\n");
}

TEST(BacklightTest, ABrightnessFileNotOpenForWritingGoesThroughLogind)
{
    TestMachineRoot root;
    MakeDevice(root, "norvane_panel", "firmware", 255, 10);
    setenv("NORVANE_TEST_BACKLIGHT_VIA_LOGIND", "1", 1);

    // No logind to ask.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root.Resolve("/no-bus")).c_str(), 1);
    // The bus address names a socket that does not exist, so no logind can answer and the call
    // reports not ready.
    EXPECT_EQ(Backlight::SetPercent(40), SystemError::kNotReady);
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");

    if (testsupport::DbusDaemon().empty()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    const std::string python = testsupport::PythonWithDbusmock();
    if (python.empty()) {
        GTEST_SKIP() << "python3-dbusmock is not installed (python3 -c \"import dbusmock\" fails)";
    }
    testsupport::PrivateSystemBus bus(root.Resolve("/bus"));
    ASSERT_TRUE(bus.Ready());
    ASSERT_TRUE(bus.StartMock(python,
                              {"org.freedesktop.login1", Backlight::kSessionPath, "org.freedesktop.login1.Session"},
                              "org.freedesktop.login1"))
        << bus.MockErrors();
    const std::string calls = root.Resolve("/set-brightness-calls");
    // Adds a SetBrightness mock with signature ssu that appends its three arguments to a file. The
    // backslash is escaped twice so that the newline survives both the C++ and the script's string
    // literal.
    platformtest::RunMockScript(
        python, "bus.get_object('org.freedesktop.login1', '" + std::string(Backlight::kSessionPath) +
                    "').AddMethod('org.freedesktop.login1.Session', 'SetBrightness', 'ssu', '', "
                    "\"open('" + calls + "', 'a').write('%s %s %d\\\\n' % (args[0], args[1], args[2]))\", "
                    "dbus_interface='org.freedesktop.DBus.Mock')\n");

    EXPECT_EQ(Backlight::SetPercent(40), SystemError::kSuccess) << Backlight::LastProblem();
    // 40% of 255 is exactly 102, sent with the subsystem "backlight" and the device name; the file
    // keeps its 10.
    EXPECT_EQ(ReadFileBytes(calls), "backlight norvane_panel 102\n");
    EXPECT_EQ(ReadFileBytes(DeviceDir(root, "norvane_panel") + "/brightness"), "10\n");

    // Without the hook the file takes the value itself.
    unsetenv("NORVANE_TEST_BACKLIGHT_VIA_LOGIND");
    EXPECT_EQ(Backlight::SetPercent(100), SystemError::kSuccess);
    // The unchanged call log shows that logind was not asked this time.
    EXPECT_EQ(ReadFileBytes(calls), "backlight norvane_panel 102\n");
    EXPECT_EQ(ReadFileBytes(DeviceDir(root, "norvane_panel") + "/brightness"), "255\n");
}
