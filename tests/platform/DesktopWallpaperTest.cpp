// The desktop background: the mappings of the installed machine, the
// run-and-read launch its helper program goes through, the simulated desktop,
// and the real road (NorvaneSystemSupportWallpaper through GSettings) on GIO's
// keyfile store with a compiled copy of the background schema under the test root.
#include "platform/DesktopWallpaper.h"
#include "platform/ProcessLauncher.h"
#include "platform/SystemError.h"
#include "tests/platform/BackgroundSchema.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using platform::DesktopWallpaper;
using platform::ProcessLauncher;
using platform::SystemError;
using testsupport::ReadFileBytes;
using testsupport::TestMachineRoot;
using testsupport::WriteFileBytes;

namespace {


// Strips only trailing newlines and spaces, so "1234\n" becomes "1234". Leading whitespace stays,
// and text made only of such characters comes back empty.
std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The desktop's road, the helper started as the console user (this test's own account).
class RealWallpaper : public ::testing::Test {
protected:
    // Builds a machine root whose logind files name an active user session c1 on seat0, owned by
    // this process's effective uid. The console user the helper runs as is therefore the test's
    // own account. The helper's environment points GIO at the keyfile store under config_ and at
    // the schema compiled under the root.
    void SetUp() override
    {
        schemas_ = root_.Resolve("/schemas");
        config_ = root_.Resolve("/config");
        std::filesystem::create_directories(schemas_);
        std::filesystem::create_directories(config_);
        // Without a compiled schema every Get reports kNotAvailable, as
        // NoSchemaOrNoSessionIsNotAvailable shows, so the fixture cannot go on.
        ASSERT_TRUE(testsupport::CompileBackgroundSchema(schemas_));
        WriteFileBytes(root_.Resolve("/run/systemd/sessions/c1"),
                       "UID=" + std::to_string(geteuid()) + "\nSTATE=active\nCLASS=user\n");
        WriteFileBytes(root_.Resolve("/run/systemd/seats/seat0"), "ACTIVE=c1\n");
        // Backend and helper environment are process-wide settings of DesktopWallpaper, hence
        // TearDown restores both. TheSimulatedDesktop depends on the ByMachineRoot backend being
        // in force.
        DesktopWallpaper::UseBackend(DesktopWallpaper::Backend::Desktop);
        DesktopWallpaper::SetHelperEnvironmentForTesting(testsupport::KeyFileEnvironment(root_, schemas_, config_));
    }

    void TearDown() override
    {
        DesktopWallpaper::SetHelperEnvironmentForTesting({});
        DesktopWallpaper::UseBackend(DesktopWallpaper::Backend::ByMachineRoot);
    }

    // GIO's keyfile backend keeps every written key in this one file under config_, so tests can
    // check the stored GVariant text exactly.
    std::string KeyFile() const { return ReadFileBytes(config_ + "/glib-2.0/settings/keyfile"); }

    TestMachineRoot root_;
    std::string schemas_;
    std::string config_;
};

}  // namespace

TEST(DesktopWallpaperTest, TheInstalledMachinesMappings)
{
    struct Path {
        std::string path;
        std::string uri;
    };
    // Each path must map to its URI and back unchanged. A space becomes %20, quote and shell
    // characters are escaped, "ü" becomes its two UTF-8 bytes %C3%BC, and a literal "%" becomes
    // %25.
    for (const Path& c : std::vector<Path>{
             {"/home/u/Pictures/sea side.jpg", "file:///home/u/Pictures/sea%20side.jpg"},
             {"/p/a'b\"c;$(x)", "file:///p/a%27b%22c%3B%24%28x%29"},
             {"/p/Müll 100%.png", "file:///p/M%C3%BCll%20100%25.png"},
         }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(DesktopWallpaper::PathToUri(c.path), c.uri);
        EXPECT_EQ(DesktopWallpaper::UriToPath(c.uri), c.path);
    }
    // A "localhost" authority counts as the local machine and is dropped from the path.
    EXPECT_EQ(DesktopWallpaper::UriToPath("file://localhost/a%20b"), "/a b");
    // Refused in order: a scheme other than file, a remote host, an escape cut short, an escape
    // with non-hex digits, and an escaped NUL byte.
    for (const char* bad : {"resource:///org/x.png", "file://host/a", "file:///a%2", "file:///a%zz", "file:///a%00b"}) {
        EXPECT_FALSE(DesktopWallpaper::UriToPath(bad).has_value()) << bad;
    }

    struct Style {
        const wchar_t* style;
        const wchar_t* tile;
        const char* options;
    };
    // Each style and tile pair must give its placement name, and reading that name back must give
    // the same pair. Style "0" with tile "1" is the only tiled case.
    for (const Style& c : std::vector<Style>{{L"0", L"0", "centered"}, {L"0", L"1", "wallpaper"},
                                             {L"2", L"0", "stretched"}, {L"6", L"0", "scaled"},
                                             {L"10", L"0", "zoom"},     {L"22", L"0", "spanned"}}) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(DesktopWallpaper::StyleToOptions(c.style, c.tile), c.options);
        std::wstring style;
        std::wstring tile;
        ASSERT_TRUE(DesktopWallpaper::OptionsToStyle(c.options, style, tile));
        EXPECT_EQ(style, c.style);
        EXPECT_EQ(tile, c.tile);
    }
    EXPECT_EQ(DesktopWallpaper::StyleToOptions(L"10", L"1"), "zoom");  // only "0" tiles
    // A style with no placement name maps to the empty string; the RealWallpaper test shows Set
    // refusing such a style ("7").
    EXPECT_EQ(DesktopWallpaper::StyleToOptions(L"7", L"0"), "");
    std::wstring style = L"x";
    std::wstring tile = L"y";
    // An unknown placement returns false and clears the outputs, so the stale "x" does not
    // survive; only style is checked here.
    EXPECT_FALSE(DesktopWallpaper::OptionsToStyle("none", style, tile));
    EXPECT_EQ(style, L"");

    // 0x00BBGGRR <-> "#rrggbb".
    EXPECT_EQ(DesktopWallpaper::ColorToText(0x00883C02), "#023c88");
    // Reading back: "#023c88" gives red 0x02, green 0x3c and blue 0x88, packed as 0x00883C02.
    EXPECT_EQ(DesktopWallpaper::TextToColor("#023c88"), 0x00883C02);
    // The three-digit form doubles each digit, so "#FFF" reads as #ffffff.
    EXPECT_EQ(DesktopWallpaper::TextToColor("#FFF"), 0x00FFFFFF);
    EXPECT_EQ(DesktopWallpaper::ColorToText(0), "#000000");
    // Malformed text yields -1: empty text, a missing "#", five digits, a non-hex digit, or a CSS
    // function form.
    for (const char* bad : {"", "023c88", "#023c8", "#023c8g", "rgb(1,2,3)"}) {
        EXPECT_EQ(DesktopWallpaper::TextToColor(bad), -1) << bad;
    }
}

TEST(DesktopWallpaperTest, RunAndReadGivesTheOutputAndExitCodeAndEndsWhatRunsTooLong)
{
    ProcessLauncher::Options options;
    options.program = "/bin/sh";
    options.args = {"-c", "printf '{\"a\": 1}'; exit 4"};
    std::string output;
    int exitCode = 0;
    // The call succeeds although the program exits with 4. Success means the program ran and its
    // output was read; the exit code comes back separately.
    ASSERT_EQ(ProcessLauncher::RunAndRead(options, output, exitCode), SystemError::kSuccess);
    EXPECT_EQ(output, "{\"a\": 1}");
    EXPECT_EQ(exitCode, 4);

    // Extra entries reach the program, replacing inherited ones of the same name.
    options.args = {"-c", "printf '%s' \"$HOME\""};
    // HOME is inherited, so this checks that the extra entry wins over the inherited value.
    options.extraEnvironment = {"HOME=/elsewhere"};
    ASSERT_EQ(ProcessLauncher::RunAndRead(options, output, exitCode), SystemError::kSuccess);
    EXPECT_EQ(output, "/elsewhere");
    // Cleared so the later cases run with the plain inherited environment.
    options.extraEnvironment.clear();

    // A program that does not end in time is killed with what it started, and reaped.
    TestMachineRoot root;
    const std::string pidFile = root.Resolve("/child.pid");
    // The shell writes the background sleep's pid to a file and waits on it, so the test can find
    // that grandchild afterwards.
    options.args = {"-c", "sleep 30 & echo $! > '" + pidFile + "'; wait"};
    const auto start = std::chrono::steady_clock::now();
    // The fourth argument bounds the wait. The run must return kWaitTimeout well within 5 seconds,
    // although the sleep alone would last 30.
    EXPECT_EQ(ProcessLauncher::RunAndRead(options, output, exitCode, 300), SystemError::kWaitTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    const pid_t sleeper = static_cast<pid_t>(std::stol(Trimmed(ReadFileBytes(pidFile))));
    // The session's members die at once; a dead one may stay a zombie of init for a moment.
    for (int i = 0; i < 500 && kill(sleeper, 0) == 0 &&
                    ReadFileBytes("/proc/" + std::to_string(sleeper) + "/stat").find(") Z") == std::string::npos;
         ++i) {
        // Ten-millisecond steps, at most 500, give the sleeper about 5 s to vanish or turn zombie.
        // Its state letter follows ") " in /proc/<pid>/stat.
        usleep(10000);
    }
    // Passes if kill(pid, 0) fails because the process is gone, or if the process is listed only
    // as a zombie; a live sleeper fails the test.
    EXPECT_TRUE(kill(sleeper, 0) != 0 ||
                ReadFileBytes("/proc/" + std::to_string(sleeper) + "/stat").find(") Z") != std::string::npos);

    // Output beyond the limit is an error, not a truncated answer.
    options.args = {"-c", "yes"};
    // yes writes without end, so the launcher must stop at its output limit and leave output
    // empty.
    EXPECT_EQ(ProcessLauncher::RunAndRead(options, output, exitCode), SystemError::kInsufficientBuffer);
    EXPECT_TRUE(output.empty());

    options.program = "/nonexistent/program";
    // An absent program comes back as kFileNotFound, not as a run with a failing exit code.
    EXPECT_EQ(ProcessLauncher::RunAndRead(options, output, exitCode), SystemError::kFileNotFound);
}

TEST(DesktopWallpaperTest, TheSimulatedDesktop)
{
    // A fresh root holds no simulated file, so with the default backend both reading and writing
    // are kNotAvailable, and LastProblem says why.
    TestMachineRoot root;
    DesktopWallpaper::State state;
    EXPECT_EQ(DesktopWallpaper::Get(state), DesktopWallpaper::kNotAvailable);
    EXPECT_FALSE(DesktopWallpaper::LastProblem().empty());
    DesktopWallpaper::Change change;
    change.color = 5;
    EXPECT_EQ(DesktopWallpaper::Set(change), DesktopWallpaper::kNotAvailable);

    // Get parses this JSON into State, with the string fields as wide strings and color as an
    // integer.
    WriteFileBytes(DesktopWallpaper::SimulatedFile(),
                   R"({"picture": "/p/a.png", "wallPaperStyle": "6", "tileWallpaper": "0", "color": 255})");
    ASSERT_EQ(DesktopWallpaper::Get(state), SystemError::kSuccess);
    EXPECT_EQ(state.picture, L"/p/a.png");
    EXPECT_EQ(state.wallPaperStyle, L"6");
    EXPECT_EQ(state.color, 255);

    // A change sets what it names and leaves the rest; colours keep their low 24 bits.
    DesktopWallpaper::Change black;
    black.picture = L"";
    // 0x7F000000 has all its low 24 bits zero, so the stored color is 0. wallPaperStyle, which the
    // change does not name, keeps "6".
    black.color = 0x7F000000;
    ASSERT_EQ(DesktopWallpaper::Set(black), SystemError::kSuccess);
    ASSERT_EQ(DesktopWallpaper::Get(state), SystemError::kSuccess);
    EXPECT_EQ(state.picture, L"");
    EXPECT_EQ(state.wallPaperStyle, L"6");
    EXPECT_EQ(state.color, 0);

    // Damaged JSON makes Get fail rather than return the earlier state.
    WriteFileBytes(DesktopWallpaper::SimulatedFile(), "{ damaged");
    EXPECT_NE(DesktopWallpaper::Get(state), SystemError::kSuccess);
}

TEST_F(RealWallpaper, APictureAndNoPictureGoThroughTheDesktopsSetting)
{
    DesktopWallpaper::State state;
    // The first read shows the schema's defaults: placement 10, tile "0", and color "#023c88" as
    // 0x00883C02.
    ASSERT_EQ(DesktopWallpaper::Get(state), SystemError::kSuccess) << DesktopWallpaper::LastProblem();
    EXPECT_EQ(state.picture, L"/usr/share/backgrounds/default.png");
    EXPECT_EQ(state.wallPaperStyle, L"10");
    EXPECT_EQ(state.tileWallpaper, L"0");
    EXPECT_EQ(state.color, 0x00883C02);

    // A path that a shell or GVariant text would take apart arrives as it is.
    const std::wstring picture = L"/home/u/Pictures/it's \"mine\"; rm -rf x.png";
    DesktopWallpaper::Change change;
    change.picture = picture;
    change.wallPaperStyle = L"2";
    change.tileWallpaper = L"0";
    change.color = 0x00332211;
    ASSERT_EQ(DesktopWallpaper::Set(change), SystemError::kSuccess);
    // 0x00332211 is stored as "#112233", and style "2" as 'stretched'. The dark-variant URI key is
    // written alongside the picture.
    const std::string keyfile = KeyFile();
    EXPECT_NE(keyfile.find("picture-options='stretched'"), std::string::npos) << keyfile;
    EXPECT_NE(keyfile.find("primary-color='#112233'"), std::string::npos) << keyfile;
    EXPECT_NE(keyfile.find("picture-uri-dark="), std::string::npos) << keyfile;
    ASSERT_EQ(DesktopWallpaper::Get(state), SystemError::kSuccess);
    EXPECT_EQ(state.picture, picture);
    EXPECT_EQ(state.wallPaperStyle, L"2");
    EXPECT_EQ(state.color, 0x00332211);

    // No picture: empty URIs, placement "none", a black colour.
    DesktopWallpaper::Change black;
    black.picture = L"";
    black.color = 0;
    ASSERT_EQ(DesktopWallpaper::Set(black), SystemError::kSuccess);
    // Get maps the stored 'none' back to an empty style, since "none" has no style pair.
    EXPECT_NE(KeyFile().find("picture-options='none'"), std::string::npos) << KeyFile();
    ASSERT_EQ(DesktopWallpaper::Get(state), SystemError::kSuccess);
    EXPECT_EQ(state.picture, L"");
    EXPECT_EQ(state.wallPaperStyle, L"");
    EXPECT_EQ(state.color, 0);

    // The picture back without a placement: one that shows it.
    DesktopWallpaper::Change back;
    // Only the picture is named while the stored placement is 'none', so Set picks placement 10 to
    // make the picture visible.
    back.picture = picture;
    ASSERT_EQ(DesktopWallpaper::Set(back), SystemError::kSuccess);
    ASSERT_EQ(DesktopWallpaper::Get(state), SystemError::kSuccess);
    EXPECT_EQ(state.picture, picture);
    EXPECT_EQ(state.wallPaperStyle, L"10");

    // What the helper cannot take is refused before it runs.
    DesktopWallpaper::Change relative;
    // A relative path has no file URI, and style "7" has no placement name, so both are rejected
    // with kInvalidParameter.
    relative.picture = L"Pictures/a.png";
    EXPECT_EQ(DesktopWallpaper::Set(relative), SystemError::kInvalidParameter);
    DesktopWallpaper::Change placement;
    placement.wallPaperStyle = L"7";
    EXPECT_EQ(DesktopWallpaper::Set(placement), SystemError::kInvalidParameter);
}

TEST_F(RealWallpaper, NoSchemaOrNoSessionIsNotAvailable)
{
    // Removing the compiled schema makes Get kNotAvailable with "no schema" in LastProblem;
    // compiling it again restores success.
    std::filesystem::remove(schemas_ + "/gschemas.compiled");
    DesktopWallpaper::State state;
    EXPECT_EQ(DesktopWallpaper::Get(state), DesktopWallpaper::kNotAvailable);
    EXPECT_NE(DesktopWallpaper::LastProblem().find(L"no schema"), std::wstring::npos);

    ASSERT_TRUE(testsupport::CompileBackgroundSchema(schemas_));
    ASSERT_EQ(DesktopWallpaper::Get(state), SystemError::kSuccess);
    // For an unprivileged caller the logind files do not choose the user, so removing them would
    // prove nothing.
    if (!ProcessLauncher::IsPrivileged()) {
        GTEST_SKIP() << "the console user decides only for a privileged caller";
    }
    // With seat0 and session c1 gone there is no console user, so Set reports kNotAvailable and
    // names "no session".
    std::filesystem::remove(root_.Resolve("/run/systemd/seats/seat0"));
    std::filesystem::remove(root_.Resolve("/run/systemd/sessions/c1"));
    DesktopWallpaper::Change change;
    change.color = 0;
    EXPECT_EQ(DesktopWallpaper::Set(change), DesktopWallpaper::kNotAvailable);
    EXPECT_NE(DesktopWallpaper::LastProblem().find(L"no session"), std::wstring::npos);
}
