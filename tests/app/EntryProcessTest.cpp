/*
 * Runs the built program as a child process under a private machine root to check its debug lines,
 * log file, failure without a display, help text and shipped licence file. It also drives
 * AppNorvaneSettingsApp in process with injected Jobs to check the order of the start-up checks
 * and the exit codes. Settings are written with SettingsDataBase before each run.
 */
#include "app/AppNorvaneSettingsApp.h"
#include "foundation/SettingsDataBase.h"
#include "platform/MachinePaths.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <filesystem>

using testsupport::ChildProcess;
using testsupport::ReadFileBytes;
using testsupport::TestMachineRoot;

namespace {

// Path of the entry program among the test build's binaries. The debug line repeats it as the
// command.
std::string App() { return TestMachineRoot::BinDir() + "/NorvaneSettings"; }

}  // namespace

TEST(EntryProcessTest, DebugSwitchTurnsOnDebugLinesAndTheLogFile)
{
    TestMachineRoot root;
    // Set answers 0 on success. A debug value of 1 makes the child print debug lines to stderr and
    // also write the log file in the data directory.
    ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Debug", L"1"), 0u);
    std::string err;
    ChildProcess::Run(App(), {"-InitSvc"}, nullptr, &err);
    // The command line is logged as joined from argv, program path first.
    EXPECT_NE(err.find("[DBG]Command = " + App() + " -InitSvc\n"), std::string::npos) << err;

    const std::string log = ReadFileBytes(platform::MachinePaths::DataDir() + "/NorvaneSettings.log");
    EXPECT_NE(log.find("[DBG]Command = "), std::string::npos);
}

TEST(EntryProcessTest, DebugSwitchOffOrGarbageKeepsDebugLinesAway)
{
    TestMachineRoot root;
    // Each value is written and the child is run again. None of the three may print a debug line.
    for (const wchar_t* value : {L"0", L"abc", L""}) {
        ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Debug", value), 0u);
        std::string err;
        ChildProcess::Run(App(), {"-InitSvc"}, nullptr, &err);
        EXPECT_EQ(err.find("[DBG]"), std::string::npos) << err;
    }
    // Checked after all three runs: with debugging off, no run creates the log file.
    EXPECT_FALSE(std::filesystem::exists(platform::MachinePaths::DataDir() + "/NorvaneSettings.log"));
}

// The application and the service programs read the switch by one rule: a
// decimal number other than 0.
TEST(EntryProcessTest, TheServiceProgramsReadTheDebugSwitchAsTheApplicationDoes)
{
    TestMachineRoot root;
    const std::string launcher = TestMachineRoot::BinDir() + "/NorvaneSystemSupportUriLauncher";
    const struct {
        const wchar_t* value;
        bool on;
    } cases[] = {
        {L"1", true}, {L" 2", true}, {L"-1", true}, {L"7 days", true},
        {L"0", false}, {L"00", false}, {L" 0", false}, {L"0x1", false}, {L"abc", false}, {L"", false},
    };
    // Leading blanks and a sign are accepted and reading stops at the first non-digit, so "7 days"
    // reads 7 and "0x1" reads 0. A value without digits counts as off.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.value)));
        ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Debug", c.value), 0u);
        std::string appErr;
        std::string serviceErr;
        ChildProcess::Run(App(), {"-InitSvc"}, nullptr, &appErr);
        // The launcher is given one URI argument. Its debug line names the launcher and that
        // argument.
        ChildProcess::Run(launcher, {"norvane-unknown:"}, nullptr, &serviceErr);
        EXPECT_EQ(appErr.find("[DBG]") != std::string::npos, c.on) << appErr;
        EXPECT_EQ(serviceErr.find("[DBG]NorvaneSystemSupportUriLauncher norvane-unknown:") != std::string::npos, c.on)
            << serviceErr;
    }
}

// DISPLAY names an X server that does not answer (a desktop session that
// ended): the windows say so and exit with 3 instead of Qt's fatal error.
TEST(EntryProcessTest, WithoutAnXServerOnDisplayTheWindowsSayWhyAndFail)
{
    TestMachineRoot root;
    // Starting at display 150, every number that has an X socket or lock file is skipped, so
    // nothing answers on the chosen display.
    int number = 150;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number)) ||
           std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) {
        ++number;
    }
    const std::string display = ":" + std::to_string(number);
    // Each case runs twice: once with QT_QPA_PLATFORM listed only by name and once with it set to
    // xcb. Both the settings window and -Background are covered.
    for (const char* platform : {"QT_QPA_PLATFORM", "QT_QPA_PLATFORM=xcb"}) {
        for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-Background"}}) {
            SCOPED_TRACE(std::string(platform) + (args.empty() ? " window" : " -Background"));
            std::string err;
            const int code = ChildProcess::Run(App(), args, nullptr, &err, {"DISPLAY=" + display, "WAYLAND_DISPLAY", platform});
            // Exit status 3 and one error line naming the display, for both windows.
            EXPECT_EQ(code, 3) << err;
            EXPECT_NE(err.find("[ERR]NorvaneSettings cannot open a window: no X server answers on DISPLAY=" + display +
                               "\n"),
                      std::string::npos)
                << err;
        }
    }
}

TEST(EntryProcessTest, ModeWithoutItsJobSaysSoAndFails)
{
    TestMachineRoot root;
    std::string err;
    // A default Jobs holds no job. InitInstance fails after the mode is detected, with
    // kExitNotAvailable.
    AppNorvaneSettingsApp::Jobs none;
    AppNorvaneSettingsApp app(none);
    const char* argv[] = {"NorvaneSettings", "-Background"};
    EXPECT_FALSE(app.InitInstance(2, argv));
    EXPECT_EQ(app.Mode(), CommandLine::Mode::Background);
    EXPECT_EQ(app.ExitCode(), AppNorvaneSettingsApp::kExitNotAvailable);
}

TEST(EntryProcessTest, SettingsPathRunsChecksInOrderAndStopsAtTheFirstFailure)
{
    TestMachineRoot root;
    std::vector<std::string> calls;
    AppNorvaneSettingsApp::Jobs jobs;
    jobs.initToolkit = [&] { calls.push_back("toolkit"); };
    jobs.screenDpi = [&] { calls.push_back("dpi"); return std::optional<int>(120); };
    jobs.initFonts = [&] { calls.push_back("fonts"); };
    jobs.checkDuplicated = [&] { calls.push_back("dup"); return true; };
    // The BMI check fails, so the resolution check and the window never run and the exit code is
    // kExitCheckFailed.
    jobs.checkBMI = [&] { calls.push_back("bmi"); return false; };
    jobs.checkResolution = [&] { calls.push_back("res"); return true; };
    jobs.settingsWindow = [&](int) { calls.push_back("window"); return 0; };
    AppNorvaneSettingsApp app(jobs);
    const char* argv[] = {"NorvaneSettings"};
    app.InitInstance(1, argv);
    EXPECT_EQ(calls, (std::vector<std::string>{"toolkit", "dpi", "fonts", "dup", "bmi"}));
    EXPECT_EQ(app.ExitCode(), AppNorvaneSettingsApp::kExitCheckFailed);
}

TEST(EntryProcessTest, SettingsWindowGetsTheStartCategoryOfTheGoPage)
{
    TestMachineRoot root;
    int category = -1;
    AppNorvaneSettingsApp::Jobs jobs;
    // -Go-BatteryLifeExt is page 8, served here by category 2, which the window job receives. Its
    // return of 0 matches the exit code.
    jobs.viewPages = [] { return std::vector<std::pair<int, int>>{{8, 2}, {13, 3}}; };
    jobs.settingsWindow = [&](int c) { category = c; return 0; };
    AppNorvaneSettingsApp app(jobs);
    const char* argv[] = {"NorvaneSettings", "-Go-BatteryLifeExt"};
    app.InitInstance(2, argv);
    EXPECT_EQ(category, 2);
    EXPECT_EQ(app.ExitCode(), 0);
}

TEST(EntryProcessTest, HelpPrintsTheUsageOfTheProgramAndOfTheScreenshotTool)
{
    TestMachineRoot root;
    for (const std::string& program : {App(), TestMachineRoot::BinDir() + "/norvane_xshot"}) {
        for (const char* help : {"--help", "-h"}) {
            std::string out;
            std::string err;
            EXPECT_EQ(ChildProcess::Run(program, {help}, &out, &err), 0) << program << err;
            // rfind at position 0 checks that stdout starts with the usage line, for both programs
            // and both spellings, with exit status 0.
            EXPECT_EQ(out.rfind("usage: ", 0), 0u) << program << ": " << out;
        }
    }
}

TEST(EntryProcessTest, TheLicenceTextsShipBesideThePrograms)
{
    // The information page's "Open source licences" opens this file.
    const std::string text = ReadFileBytes(TestMachineRoot::BinDir() + "/License.txt");
    // Each named component must appear somewhere in License.txt.
    for (const char* component : {"Qt 6", "JsonCpp", "libsystemd", "DejaVu"}) {
        EXPECT_NE(text.find(component), std::string::npos) << component;
    }
}
