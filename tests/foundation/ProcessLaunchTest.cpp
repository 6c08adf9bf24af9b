/*
 * Checks how programs, URIs and applications are started for the console user. It also covers the
 * process lookup by name, reading a file's version data, and the desktop-entry check for apps.
 * Most tests start a probe from ProbePath that writes a report of its arguments, ids, environment,
 * working directory and session into probeDir, which the tests wait for and parse with ReadReport.
 * The ProcessLaunchAsRoot tests skip unless the run is privileged. LaunchFixture sets nobody as
 * the console user in that case, so its tests hold either way.
 */
#include "foundation/AppUtil.h"
#include "foundation/FakeLogin.h"
#include "foundation/SysUtil.h"
#include "platform/MachinePaths.h"
#include "platform/ProcessLauncher.h"
#include "platform/SystemError.h"
#include "tests/foundation/SysUtilTestUtil.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestMachineRoot.h"

#include <csignal>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

using namespace sysutiltest;
using platform::SystemError;
using testsupport::ChildProcess;
using testsupport::TestMachineRoot;

namespace {

// Widens each byte to one wide character, which keeps ASCII text as it is.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// A root whose console user can run the probe: nobody when we are privileged
// (a privileged caller starts nothing without one), ourselves otherwise.
class LaunchFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The probe directory lives under this test's root, so a report from another test cannot
        // be read as this one's.
        probeDir = PrepareProbeDir(root);
        if (geteuid() == 0) {
            WriteConsoleSession(root, kNobody);
        }
    }
    // The uid the probe should report: nobody when the run is privileged, the real uid otherwise.
    unsigned ExpectedUid() const { return geteuid() == 0 ? kNobody : getuid(); }

    TestMachineRoot root;
    std::string probeDir;
    LogCapture log;
};

}  // namespace

TEST_F(LaunchFixture, CreateProcessUserPassesTheArgumentTextAsOneElement)
{
    // Blanks, quotes and shell syntax reach the program untouched: no shell splits them.
    const std::wstring args = L"-Toast \"a b\" ; $(touch x) 'c' \\d";
    // The whole text arrives as a single argument, so argc is 2: the program name plus that text.
    SysUtil::CreateProcessUser(W(ProbePath()), args);
    // CreateProcessUser reports its outcome through the last system error, and on success it logs
    // a debug line carrying the message for code 0.
    EXPECT_EQ(SystemError::GetLast(), SystemError::kSuccess);
    ASSERT_TRUE(WaitForFile(probeDir, "report", 10000));
    auto report = ReadReport(probeDir);
    EXPECT_EQ(report["argc"], "2");
    EXPECT_EQ(report["arg1"], "-Toast \"a b\" ; $(touch x) 'c' \\d");
    EXPECT_EQ(report["uid"], std::to_string(ExpectedUid()));
    EXPECT_EQ(report["env_NORVANE_ROOT"], root.Path());
    EXPECT_EQ(report["sid_leader"], "1");  // detached into its own session
    EXPECT_TRUE(log.Has(L"[DBG]SysUtil::CreateProcessUser, Err=" + SystemError::MessageText(0)));
}

TEST_F(LaunchFixture, CreateProcessUserWithoutArgumentsAndWithExeSuffix)
{
    // Callers may still name our programs with ".exe"; the program without it starts.
    SysUtil::CreateProcessUser(W(ProbePath()) + L".exe", L"");
    ASSERT_TRUE(WaitForFile(probeDir, "report", 10000));
    EXPECT_EQ(ReadReport(probeDir)["argc"], "1");
}

TEST_F(LaunchFixture, CreateProcessUserWithMissingProgramLogsTheError)
{
    SysUtil::CreateProcessUser(W(root.Resolve("/no/such/program")), L"x");
    // A missing program sets the last error to kFileNotFound and logs the line with that code's
    // message.
    EXPECT_EQ(SystemError::GetLast(), SystemError::kFileNotFound);
    EXPECT_TRUE(log.Has(L"SysUtil::CreateProcessUser, Err=" + SystemError::MessageText(SystemError::kFileNotFound)));
}

TEST(ProcessLaunchAsRoot, ProgramRunsAsTheConsoleUserWithTheUsersEnvironment)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs a privileged test run";
    }
    TestMachineRoot root;
    const std::string probeDir = PrepareProbeDir(root);
    // The console session is nobody's, with DISPLAY :9, which the started program must find in its
    // environment.
    WriteConsoleSession(root, kNobody, ":9");
    SysUtil::CreateProcessUser(W(ProbePath()), L"as-user");
    ASSERT_TRUE(WaitForFile(probeDir, "report", 10000));
    auto report = ReadReport(probeDir);
    EXPECT_EQ(report["uid"], std::to_string(kNobody));
    EXPECT_EQ(report["euid"], std::to_string(kNobody));
    EXPECT_EQ(report["gid"], std::to_string(kNobody));  // nobody's group is nogroup, 65534
    // USER holds the console user's name, not the caller's.
    EXPECT_EQ(report["env_USER"], "nobody");
    EXPECT_EQ(report["env_DISPLAY"], ":9");
    EXPECT_EQ(report["arg1"], "as-user");
}

TEST(ProcessLaunchAsRoot, AThreadActingForTheUserStartsProgramsAsThatUserOnly)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs a privileged test run";
    }
    TestMachineRoot root;
    const std::string probeDir = PrepareProbeDir(root);
    WriteConsoleSession(root, kNobody);
    // The thread keeps root as its saved id to come back; the program must not inherit it.
    platform::ProcessLauncher::Options options;
    options.program = ProbePath();
    options.args = {"inside"};
    uint32_t rc = 1;
    // FakeLogin::Action runs the launch while the thread acts for the console user. The program
    // must still report nobody as both its real and its effective uid.
    ASSERT_TRUE(FakeLogin::Action([&] { rc = platform::ProcessLauncher::Launch(options); }, [] {}));
    ASSERT_EQ(rc, 0u);
    ASSERT_TRUE(WaitForFile(probeDir, "report", 10000));
    auto report = ReadReport(probeDir);
    EXPECT_EQ(report["uid"], std::to_string(kNobody));
    EXPECT_EQ(report["euid"], std::to_string(kNobody));
}

TEST(ProcessLaunchAsRoot, WithoutConsoleUserNothingStartsWithTheServiceRights)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs a privileged test run";
    }
    TestMachineRoot root;
    LogCapture log;
    const std::string probeDir = PrepareProbeDir(root);
    // No console session is written, so nothing may start. CreateProcessUser sets kNotFound and
    // logs why, and the other two entry points return false.
    SysUtil::CreateProcessUser(W(ProbePath()), L"x");
    EXPECT_EQ(SystemError::GetLast(), SystemError::kNotFound);
    EXPECT_TRUE(log.Has(L"[ERR]SysUtil::CreateProcessUser - no user is logged on at the console"));
    EXPECT_FALSE(StartProcessAsConsoleUser(W(ProbePath()), L"x"));
    EXPECT_FALSE(OpenUri(L"https://example.invalid/"));
    // A session that is not active does not count either.
    WriteConsoleSession(root, kNobody);
    // Replaces the session written just above with one whose state is online, not active.
    testsupport::WriteFileBytes(root.Resolve("/run/systemd/sessions/c1"), "UID=65534\nSTATE=online\n");
    EXPECT_FALSE(StartProcessAsConsoleUser(W(ProbePath()), L"x"));
    struct stat st {};
    // No report file exists, so none of the attempts started the probe.
    EXPECT_NE(stat((probeDir + "/report").c_str(), &st), 0);
}

TEST_F(LaunchFixture, StartProcessAsConsoleUserRunsInTheProgramsDirectory)
{
    // The program runs with its own directory as the working directory, which here is the test
    // binary directory.
    EXPECT_TRUE(StartProcessAsConsoleUser(W(ProbePath()), L"-engine"));
    ASSERT_TRUE(WaitForFile(probeDir, "report", 10000));
    auto report = ReadReport(probeDir);
    EXPECT_EQ(report["cwd"], TestMachineRoot::BinDir());
    EXPECT_EQ(report["arg1"], "-engine");
    EXPECT_EQ(report["uid"], std::to_string(ExpectedUid()));
    // A missing program makes StartProcessAsConsoleUser return false.
    EXPECT_FALSE(StartProcessAsConsoleUser(W(root.Resolve("/missing")), L""));
}

TEST_F(LaunchFixture, OpenUriWithoutLauncherUsesTheOpener)
{
    const std::string emptyDir = root.Resolve("/nolauncher");
    mkdir(emptyDir.c_str(), 0755);
    // An empty launcher directory means no launcher is found, so OpenUri falls back to the opener,
    // which gets the URI as its only argument.
    SysUtil::SetUriLauncherDir(W(emptyDir));
    SysUtil::SetUriOpener(W(ProbePath()));
    EXPECT_TRUE(OpenUri(L"settings-service12:"));
    ASSERT_TRUE(WaitForFile(probeDir, "report", 10000));
    auto report = ReadReport(probeDir);
    EXPECT_EQ(report["argc"], "2");
    EXPECT_EQ(report["arg1"], "settings-service12:");

    // An opener that does not exist is an error, not a silent success.
    SysUtil::SetUriOpener(W(root.Resolve("/missing-opener")));
    EXPECT_FALSE(OpenUri(L"https://example.invalid/"));
    EXPECT_TRUE(log.Has(L"[ERR]OpenUri - no program opens URIs"));
}

TEST_F(LaunchFixture, OpenUriPrefersTheLauncherBesideUs)
{
    const std::string launcherDir = root.Resolve("/bin");
    mkdir(launcherDir.c_str(), 0755);
    // A symlink with the launcher's name points at the probe, so the report shows what the
    // launcher received.
    ASSERT_EQ(symlink(ProbePath().c_str(), (launcherDir + "/NorvaneSystemSupportUriLauncher").c_str()), 0);
    SysUtil::SetUriLauncherDir(W(launcherDir));
    // The opener is set to a missing path, so success can only come from the launcher.
    SysUtil::SetUriOpener(W(root.Resolve("/missing-opener")));
    // The URI, with '?', '=' and a blank, arrives as one unchanged argument.
    EXPECT_TRUE(OpenUri(L"https://example.invalid/a?b=c d"));
    ASSERT_TRUE(WaitForFile(probeDir, "report", 10000));
    EXPECT_EQ(ReadReport(probeDir)["arg1"], "https://example.invalid/a?b=c d");
}

TEST_F(LaunchFixture, OpenUriRefusesWhatIsNotAUri)
{
    SysUtil::SetUriLauncherDir(W(root.Resolve("/none")));
    SysUtil::SetUriOpener(W(ProbePath()));
    // Refused: empty text, a leading '-', no scheme, a scheme that starts with a digit or is
    // empty, a blank, tab or newline, and '_' in the scheme.
    const wchar_t* refused[] = {L"",        L"-x:y",     L"--help",      L"plain text", L"1http://x",
                                L":nothing", L"ht tp://x", L"http://a\nb", L"file\t:x",   L"a_b:c"};
    for (const wchar_t* uri : refused) {
        EXPECT_FALSE(OpenUri(uri)) << std::wstring(uri).size();
    }
    // Each refusal logs one line, so the count equals the number of refused strings.
    EXPECT_EQ(log.Count(L"[ERR]OpenUri - not a URI, refused"), std::size(refused));
    // '+', '.' and '-' are allowed in the scheme after its first letter.
    EXPECT_TRUE(OpenUri(L"ms-settings+x.y-z:page"));
    ASSERT_TRUE(WaitForFile(probeDir, "report", 10000));
}

TEST(ProcessList, IsAtoRunningComparesExecutableNamesWithoutCase)
{
    TestMachineRoot root;
    LogCapture log;
    ChildProcess probe;
    // The probe is started with the argument hold and kept running while its name is looked up.
    ASSERT_TRUE(probe.Start(ProbePath(), {"hold"}));
    EXPECT_TRUE(SysUtil::IsAtoRunning(L"sysutil_probe"));
    // Case is ignored, and a trailing .EXE is dropped before comparing. A prefix of the name, or a
    // partial suffix, does not match.
    EXPECT_TRUE(SysUtil::IsAtoRunning(L"SysUtil_Probe.EXE"));
    EXPECT_FALSE(SysUtil::IsAtoRunning(L"sysutil_prob"));
    EXPECT_FALSE(SysUtil::IsAtoRunning(L"sysutil_probe.ex"));
    probe.Kill(SIGKILL);
    probe.Wait();
    // Once the probe is killed and reaped, it is no longer found.
    EXPECT_FALSE(SysUtil::IsAtoRunning(L"sysutil_probe"));
}

TEST(FileVersion, ReadsTheVersionSectionOfOurExecutables)
{
    TestMachineRoot root;
    // The probe's version data reads back as four dot-separated numbers. A file without version
    // data, a missing file and a plain text file all give an empty string.
    EXPECT_EQ(GetFileVersion(W(ProbePath())), L"1.2.3.4");
    EXPECT_EQ(GetFileVersion(L"/bin/sh"), L"");  // an ELF file without version information
    EXPECT_EQ(GetFileVersion(W(root.Resolve("/missing"))), L"");
    testsupport::WriteFileBytes(root.Resolve("/text"), "1.2.3.4");
    // Even a file whose whole content is the version text gives an empty string, so the version is
    // not found by scanning raw bytes.
    EXPECT_EQ(GetFileVersion(W(root.Resolve("/text"))), L"");
}

TEST(AppUtilTest, ExistAppLooksForTheDesktopEntry)
{
    TestMachineRoot root;
    LogCapture log;
    // A fresh root has no applications directory, so the own app id is not found.
    EXPECT_FALSE(AppUtil::ExistApp(AppUtil::kOwnAppId));
    const std::string apps = root.Resolve("/usr/share/applications");
    ASSERT_EQ(platform::MachinePaths::EnsureDirectory(apps, 0755), 0);
    testsupport::WriteFileBytes(apps + "/com.norvane.NorvaneSettings.desktop", "[Desktop Entry]\nType=Application\n");
    // ExistApp finds kOwnAppId once the file named after it with .desktop exists in that
    // directory.
    EXPECT_TRUE(AppUtil::ExistApp(AppUtil::kOwnAppId));
    EXPECT_FALSE(AppUtil::ExistApp(L"com.norvane.Other"));
    // An id is a file name, never a path.
    EXPECT_FALSE(AppUtil::ExistApp(L"../applications/com.norvane.NorvaneSettings"));
    // The test only checks that at least one of the misses wrote this error line.
    EXPECT_TRUE(log.Has(L"[ERR]AppUtil::ExistApp FindPackageByPackageFullName fail, hr="));
}

TEST(AppUtilTest, LaunchOfAnUnknownApplicationFailsWithTheErrorLine)
{
    TestMachineRoot root;
    LogCapture log;
    // LaunchAppSync first logs the id and its arguments, then fails with an error line because no
    // app has this id.
    EXPECT_FALSE(AppUtil::LaunchAppSync(L"com.example.Unknown", L"-Toast 1"));
    EXPECT_TRUE(log.Has(L"[DBG]AppUtil::LaunchApp: com.example.Unknown -Toast 1"));
    EXPECT_TRUE(log.Has(L"[ERR]LaunchApp Failed to Activate App, hr="));
}
