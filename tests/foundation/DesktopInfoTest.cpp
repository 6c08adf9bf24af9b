/*
 * Checks the desktop and machine facts that are read from files under a test machine root. These
 * are the model type derived from the chassis type and stored in the settings, the monitor list
 * and the work area at a point, and the tablet interaction mode and the foreground window file.
 * The last test reads the monitors of a live Xvfb server. Each test builds its own TestMachineRoot
 * so that the machine paths resolve into a private tree. SystemInfo keeps part of its answer for
 * the process, so the tests reset it before and after use.
 */
#include "foundation/MonitorEntry.h"
#include "foundation/SettingsDataBase.h"
#include "foundation/SysUtil.h"
#include "foundation/SystemInfo.h"
#include "platform/MachinePaths.h"
#include "tests/foundation/SysUtilTestUtil.h"
#include "tests/support/TestMachineRoot.h"

#include "tests/support/ChildProcess.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sysutiltest;
using testsupport::TestMachineRoot;

namespace {

// Creates the parent directory first, because a fresh root has none. The parent is everything
// before the last slash, for example /sys/class/dmi/id for the chassis_type path.
void WriteMachineFile(const TestMachineRoot& root, const std::string& machinePath, const std::string& content)
{
    const std::string path = root.Resolve(machinePath);
    platform::MachinePaths::EnsureDirectory(path.substr(0, path.rfind('/')), 0755);
    testsupport::WriteFileBytes(path, content);
}

}  // namespace

TEST(SystemInfoTest, ChassisTypesMapOntoModelTypes)
{
    struct Case {
        const char* chassis;
        int model;
        const wchar_t* line;
    };
    // Each row gives a chassis text, the model SystemInfo should return and the log line it should
    // write. A null line means no line is checked, as for chassis 1, which yields model 0.
    const Case cases[] = {
        {"9\n", 1, L"[INF][SystemInfo] ModelType : NP"},
        {"10\n", 1, L"[INF][SystemInfo] ModelType : NP"},
        {"13\n", 2, L"[INF][SystemInfo] ModelType : AIO"},
        {"3\n", 3, L"[INF][SystemInfo] ModelType : DT"},
        {"2\n", 4, L"[INF][SystemInfo] ModelType : Convertible"},  // "unknown" enclosure counts as convertible
        {"31\n", 4, L"[INF][SystemInfo] ModelType : Convertible"},
        {"1\n", 0, nullptr},
    };
    for (const auto& c : cases) {
        // Each case gets a new root, log capture and resets, because SystemInfo keeps the
        // enclosure answer for the process; without the resets a later case could see an earlier
        // case's model.
        TestMachineRoot root;
        LogCapture log;
        ResetSystemInfoForTesting();
        SettingsDataBase::ResetFileCheckForTesting();
        WriteMachineFile(root, "/sys/class/dmi/id/chassis_type", c.chassis);
        int model = -1;
        ASSERT_TRUE(SystemInfo(model)) << c.chassis;
        EXPECT_EQ(model, c.model) << c.chassis;
        if (c.line != nullptr) {
            EXPECT_TRUE(log.Has(c.line)) << c.chassis;
        }
        std::wstring stored;
        // The derived model is also stored under System/SkuType as a decimal string, even when it
        // is 0.
        ASSERT_EQ(SettingsDataBase::Get(L"System", L"SkuType", stored), 0u);
        EXPECT_EQ(stored, std::to_wstring(c.model));
    }
    ResetSystemInfoForTesting();
}

TEST(SystemInfoTest, StoredSkuTypeWinsAndTheAnswerIsKept)
{
    TestMachineRoot root;
    ResetSystemInfoForTesting();
    WriteMachineFile(root, "/sys/class/dmi/id/chassis_type", "9\n");
    // A stored SkuType wins over the chassis file: chassis 9 alone gives 1, but the stored 3 is
    // returned.
    ASSERT_EQ(SettingsDataBase::Set(L"System", L"SkuType", L"3"), 0u);
    int model = 0;
    ASSERT_TRUE(SystemInfo(model));
    EXPECT_EQ(model, 3);

    // A stored value that is not a number is not taken as a model, so the answer falls back to the
    // chassis, and 9 gives 1.
    ASSERT_EQ(SettingsDataBase::Set(L"System", L"SkuType", L"junk"), 0u);
    ASSERT_TRUE(SystemInfo(model));
    EXPECT_EQ(model, 1);
    // Kept for the process: the enclosure is not asked again.
    WriteMachineFile(root, "/sys/class/dmi/id/chassis_type", "13\n");
    // Still 1 although the chassis now reads 13, which gives 2 from a fresh state in the table
    // above.
    ASSERT_TRUE(SystemInfo(model));
    EXPECT_EQ(model, 1);
    ResetSystemInfoForTesting();
}

TEST(SystemInfoTest, UnreadableEnclosureFails)
{
    TestMachineRoot root;
    LogCapture log;
    ResetSystemInfoForTesting();
    int model = 7;
    // With no chassis_type file at all, SystemInfo returns false and writes the error line; the
    // value left in model is not checked.
    EXPECT_FALSE(SystemInfo(model));
    EXPECT_TRUE(log.Has(L"[ERR]SysUtil::GetSkutype ConnectServer, hr="));
    // A chassis text that is not a number fails as well.
    WriteMachineFile(root, "/sys/class/dmi/id/chassis_type", "laptop\n");
    EXPECT_FALSE(SystemInfo(model));
}

TEST(MonitorTest, WorkAreaAtAPoint)
{
    TestMachineRoot root;
    // Each line holds a name, the monitor's four edges and the work area's four edges, with an
    // optional primary flag. The comment line and the line with too few fields are dropped, which
    // leaves three monitors.
    WriteMachineFile(root, "/run/norvane/desktop/monitors",
                     "# name  monitor rectangle      work area\n"
                     "HDMI-1  1920 0 3200 1024  1920 0 3200 1024\n"
                     "eDP-1   0 0 1920 1080     0 0 1920 1040 primary\n"
                     "DP-2    1800 0 2400 600   1800 40 2400 600\n"
                     "broken line\n");
    auto& monitors = GetMonitors();
    ASSERT_EQ(monitors.size(), 3u);
    EXPECT_EQ(monitors[0].deviceName, "HDMI-1");
    EXPECT_TRUE(monitors[1].IsPrimary());

    EXPECT_EQ(GetWorkAreaAt(0, 0), (MonitorRect{0, 0, 1920, 1040}));
    // (2500, 700) lies only in HDMI-1: x is within 1920..3200 and y is below 1024, while DP-2
    // stops at y 600.
    EXPECT_EQ(GetWorkAreaAt(2500, 700), (MonitorRect{1920, 0, 3200, 1024}));
    // Inside two monitors: the last one in the list.
    EXPECT_EQ(GetWorkAreaAt(2000, 100), (MonitorRect{1800, 40, 2400, 600}));
    // Left of every monitor, or below all: the primary's work area.
    EXPECT_EQ(GetWorkAreaAt(-50, 10), (MonitorRect{0, 0, 1920, 1040}));
    EXPECT_EQ(GetWorkAreaAt(100, 5000), (MonitorRect{0, 0, 1920, 1040}));

    // The list stays until the window empties it.
    WriteMachineFile(root, "/run/norvane/desktop/monitors", "");
    // GetMonitors returns a reference to a list that was filled once; emptying the file does not
    // make it reread.
    EXPECT_EQ(GetMonitors().size(), 3u);
    GetMonitors().clear();
    EXPECT_TRUE(GetMonitors().empty());
    // With no monitors there is no primary to fall back to, so the work area is an empty
    // rectangle.
    EXPECT_TRUE(GetWorkAreaAt(0, 0).IsEmpty());
}

TEST(DesktopStateTest, InteractionModeAndForegroundOfASimulatedDesktop)
{
    TestMachineRoot root;
    EXPECT_EQ(GetInteractionMode(0), 255);  // nothing can tell
    WriteMachineFile(root, "/run/norvane/desktop/tablet_mode", "1\n");
    EXPECT_EQ(GetInteractionMode(0), 1);
    WriteMachineFile(root, "/run/norvane/desktop/tablet_mode", "0\n");
    EXPECT_EQ(GetInteractionMode(0), 0);

    // The window number is written in decimal with a newline. Repeating 42 and then writing 7
    // leaves only the last value, so the file holds the current foreground and no history.
    SetForeground(42);
    EXPECT_EQ(testsupport::ReadFileBytes(root.Resolve("/run/norvane/desktop/foreground")), "42\n");
    SetForeground(42);
    SetForeground(7);
    EXPECT_EQ(testsupport::ReadFileBytes(root.Resolve("/run/norvane/desktop/foreground")), "7\n");
}

TEST(MonitorTest, MonitorsOfARealXServer)
{
    const std::string xvfb = "/usr/bin/Xvfb";
    if (access(xvfb.c_str(), X_OK) != 0) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    TestMachineRoot root;
    if (mkdir("/tmp/.X11-unix", 01777) == 0) {
        chmod("/tmp/.X11-unix", 01777);  // as the X server makes it, whatever our umask
    }
    // A display number of our own: the lock file tells which ones are taken.
    int display = 0;
    // Starts at a number taken from the process id, between 200 and 699, so that parallel runs
    // tend to pick different displays; for example, pid 1234 starts at 200 + 234 = 434. A display
    // counts as free when its lock file is absent.
    for (int n = 200 + getpid() % 500; n < 1000; ++n) {
        if (access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) != 0) {
            display = n;
            break;
        }
    }
    // The loop never picks 0, so 0 here means every number up to 999 was taken.
    ASSERT_NE(display, 0);
    testsupport::ChildProcess server;
    ASSERT_TRUE(server.Start(xvfb, {":" + std::to_string(display), "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                             {}, root.Path()));
    // Waits up to 10 seconds for the server's socket X<n> to appear before the display is used.
    ASSERT_TRUE(WaitForFile("/tmp/.X11-unix", "X" + std::to_string(display), 10000));
    setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    // Fetched while DISPLAY points at the server. The checks on the list come after the server has
    // stopped, so they rely on the list being kept.
    auto& monitors = GetMonitors();
    // A window that does not exist is an error line, not the end of the process.
    LogCapture log;
    // A window number the fresh server has not handed out, so SetForeground fails and writes its
    // error line.
    SetForeground(0x7ABCDEF);
    EXPECT_TRUE(log.Has(L"[ERR]SetForeground Fail, Err="));
    unsetenv("DISPLAY");
    server.Kill(SIGTERM);
    server.Wait();
    ASSERT_EQ(monitors.size(), 1u);
    EXPECT_EQ(monitors[0].monitor, (MonitorRect{0, 0, 1280, 800}));
    EXPECT_EQ(monitors[0].work, monitors[0].monitor);  // no window manager, no panels
    EXPECT_TRUE(monitors[0].IsPrimary());
    // (-1, -1) lies outside the single screen, so the primary's work area, here the whole screen,
    // is returned.
    EXPECT_EQ(GetWorkAreaAt(-1, -1), (MonitorRect{0, 0, 1280, 800}));
}
