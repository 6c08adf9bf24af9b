// The language of the desktop user reaches the programs started for that user:
// from AccountsService's user file on a simulated machine, from AccountsService
// on a private system bus for the installed machine's back-end.
#include "foundation/SysUtil.h"
#include "platform/ProcessLauncher.h"
#include "platform/SessionUser.h"
#include "platform/UserLanguage.h"
#include "tests/foundation/SysUtilTestUtil.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/TestMachineRoot.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace sysutiltest;
using platform::UserLanguage;
using testsupport::DbusDaemon;
using testsupport::PrivateSystemBus;
using testsupport::PythonWithDbusmock;
using testsupport::TestMachineRoot;
using testsupport::WriteFileBytes;

namespace {

// Widens each byte to one wchar_t with no decoding, so only ASCII text such as the probe's path
// converts as written.
std::wstring W(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Starts the probe the way the service starts a toast: as the console user
// (nobody) when we are privileged, else as ourselves with the same launch
// options, so the probe always gets the environment built for a user.
class LocaleLaunch : public ::testing::Test {
protected:
    // The uid picked here has to be the one LaunchProbe starts the probe as. If it were not,
    // WriteUserFile would write the AccountsService file of a different account from the one whose
    // environment is reported. When privileged, the console session is written first so that
    // StartProcessAsConsoleUser has kNobody to start as. A uid with no account fails the setup
    // through the ASSERT.
    void SetUp() override
    {
        // The probe writes its report into probeDir, and LaunchProbe reads that report back from
        // there.
        probeDir = PrepareProbeDir(root);
        if (geteuid() == 0) {
            WriteConsoleSession(root, kNobody);
        }
        auto user = platform::SessionUser::FromUid(geteuid() == 0 ? kNobody : getuid());
        ASSERT_TRUE(user);
        userName = user->name;
    }

    // Overwrites the whole key file of the session user inside the test machine root. The text is
    // written exactly as given, so each case controls every section and line.
    void WriteUserFile(const std::string& text)
    {
        WriteFileBytes(root.Resolve("/var/lib/AccountsService/users/" + userName), text);
    }

    // Removes the previous report before launching, so the wait cannot be satisfied by the file a
    // previous case in the same loop left behind. The returned map is used with operator[], so a
    // variable the probe did not report reads as an empty string.
    std::map<std::string, std::string> LaunchProbe()
    {
        unlink((probeDir + "/report").c_str());
        if (geteuid() == 0) {
            EXPECT_TRUE(StartProcessAsConsoleUser(W(ProbePath()), L"-Toast 7"));
        } else {
            // SetUp already asserted that getuid() has an account when not privileged, and the
            // dereference relies on that.
            auto options = platform::ProcessLauncher::ForUser(*platform::SessionUser::FromUid(getuid()));
            options.program = ProbePath();
            EXPECT_EQ(platform::ProcessLauncher::Launch(options), 0u);
        }
        // A report that never appears fails this expectation, and ReadReport still runs on
        // whatever the directory holds.
        EXPECT_TRUE(WaitForFile(probeDir, "report", 10000));
        return ReadReport(probeDir);
    }

    TestMachineRoot root;
    std::string probeDir;
    std::string userName;
};

}  // namespace

// The machine sets LANG, LANGUAGE, LC_MESSAGES and LC_TIME. The user's Language has to replace
// every one of them that decides message language, while LC_TIME, which does not, is kept.
TEST_F(LocaleLaunch, TheUsersLanguageWinsForMessages)
{
    WriteFileBytes(root.Resolve("/etc/default/locale"),
                   "LANG=de_DE.UTF-8\nLANGUAGE=de:en\nLC_MESSAGES=de_DE.UTF-8\nLC_TIME=en_GB.UTF-8\n");
    // The other keys in the [User] section show that only Language is taken from the file.
    WriteUserFile("[User]\nXSession=gnome\nLanguage=ko_KR.UTF-8\nSystemAccount=false\n");
    auto report = LaunchProbe();
    // Because the report map inserts an empty string for a missing key, each empty-string
    // expectation below also passes when the variable is not set at all.
    EXPECT_EQ(report["env_LANG"], "ko_KR.UTF-8");
    // Nothing of the machine's may put its language back over the user's.
    EXPECT_EQ(report["env_LC_MESSAGES"], "");
    EXPECT_EQ(report["env_LANGUAGE"], "");
    EXPECT_EQ(report["env_LC_ALL"], "");
    // The machine's other categories stay.
    EXPECT_EQ(report["env_LC_TIME"], "en_GB.UTF-8");
}

TEST_F(LocaleLaunch, WithoutAUsableUserLanguageTheMachineLocaleApplies)
{
    WriteFileBytes(root.Resolve("/etc/default/locale"), "LANG=de_DE.UTF-8\nLANGUAGE=de:en\nLC_MESSAGES=de_AT.UTF-8\n");
    struct Case {
        const char* userFile;  // nullptr: no file
        const char* why;
    };
    const std::string longName(300, 'a');
    // Every case must leave all three machine values in place. The fourth file holds a literal
    // backslash-n inside the value, which a key-file reader unescapes into a line break, so that
    // value has to be refused rather than split. The last case puts Language in a section other
    // than [User], where it must not count.
    const Case cases[] = {
        {nullptr, "no user file"},
        {"[User]\nLanguage=\n", "no language chosen"},
        {"[User]\nLanguage=../../x\n", "a path"},
        {"[User]\nLanguage=ko\\nLC_ALL=C\n", "an escaped line break"},
        {"[InputSource0]\nLanguage=ko_KR.UTF-8\n", "another section"},
    };
    for (const Case& c : cases) {
        // Removing the file before each case makes the no-file case real and keeps one case's file
        // out of the next. A failed unlink of a missing file is harmless here.
        unlink(root.Resolve("/var/lib/AccountsService/users/" + userName).c_str());
        if (c.userFile != nullptr) {
            WriteUserFile(c.userFile);
        }
        auto report = LaunchProbe();
        EXPECT_EQ(report["env_LANG"], "de_DE.UTF-8") << c.why;
        EXPECT_EQ(report["env_LC_MESSAGES"], "de_AT.UTF-8") << c.why;
        EXPECT_EQ(report["env_LANGUAGE"], "de:en") << c.why;
    }
    // systemd's locale.conf comes first when it has settings.
    unlink(root.Resolve("/var/lib/AccountsService/users/" + userName).c_str());
    // The comment line must be skipped. LC_MESSAGES then comes back empty even though
    // /etc/default/locale still sets it, so the two files are not merged: locale.conf alone
    // applies.
    WriteFileBytes(root.Resolve("/etc/locale.conf"), "# written by localectl\nLANG=fr_FR.UTF-8\n");
    auto report = LaunchProbe();
    EXPECT_EQ(report["env_LANG"], "fr_FR.UTF-8");
    EXPECT_EQ(report["env_LC_MESSAGES"], "");
}

// FromAccountsFile returns the trimmed Language of the [User] section and refuses anything that is
// not a locale name. An empty value counts as no language, not as a refusal. A value with a path,
// a shell separator, a leading dash or 300 characters comes back empty, and LastProblem().error is
// set for it.
TEST(UserLanguageFileTest, OnlyALocaleNameIsTaken)
{
    TestMachineRoot root;
    struct Case {
        std::string language;
        std::string expected;
        bool refused;
    };
    const Case cases[] = {
        {"ko_KR.UTF-8", "ko_KR.UTF-8", false},
        {"sr_RS.UTF-8@latin", "sr_RS.UTF-8@latin", false},
        {" zh_TW.UTF-8 ", "zh_TW.UTF-8", false},
        {"", "", false},
        {"../../x", "", true},
        {"ko_KR.UTF-8;rm", "", true},
        {"-C", "", true},
        {std::string(300, 'a'), "", true},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same file, and the empty XSession line after Language shows
        // that the value ends at its own line.
        WriteFileBytes(root.Resolve("/var/lib/AccountsService/users/alice"),
                       "[User]\nLanguage=" + c.language + "\nXSession=\n");
        EXPECT_EQ(UserLanguage::FromAccountsFile("alice"), c.expected) << c.language;
        // LastProblem describes the most recent lookup, so it has to be read right after each
        // call.
        EXPECT_EQ(UserLanguage::LastProblem().error, c.refused) << c.language;
    }
    // The account name never leads out of AccountsService's directory.
    WriteFileBytes(root.Resolve("/var/lib/AccountsService/secret"), "[User]\nLanguage=ja_JP.UTF-8\n");
    // A readable file with a valid Language does sit one directory above the users directory. The
    // empty result therefore shows that the name was refused rather than resolved.
    EXPECT_EQ(UserLanguage::FromAccountsFile("../secret"), "");
}

// ---- The installed machine's back-end against a stand-in AccountsService ----

namespace {

// AccountsService as far as the lookup uses it: FindUserById and the users'
// Language. User 1005 answers too late.
const char* kAccountsTemplate = R"py(
import dbus

BUS_NAME = 'org.freedesktop.Accounts'
MAIN_OBJ = '/org/freedesktop/Accounts'
MAIN_IFACE = 'org.freedesktop.Accounts'
SYSTEM_BUS = True

USERS = {
    1000: 'ko_KR.UTF-8',
    1001: '',
    1002: '../../x',
    1003: 'ko_KR.UTF-8\nLC_ALL=C',
    1004: 'a' * 300,
    1005: 'ja_JP.UTF-8',
}


def load(mock, parameters):
    mock.AddMethod(MAIN_IFACE, 'FindUserById', 'x', 'o',
                   'if args[0] == 1005:\n'
                   '    __import__("time").sleep(60)\n'
                   'path = "/org/freedesktop/Accounts/User%d" % args[0]\n'
                   'if path not in objects:\n'
                   '    raise dbus.exceptions.DBusException("no such user",\n'
                   '                                        name="org.freedesktop.Accounts.Error.Failed")\n'
                   'ret = dbus.ObjectPath(path)\n')
    for uid, language in USERS.items():
        mock.AddObject('/org/freedesktop/Accounts/User%d' % uid, 'org.freedesktop.Accounts.User',
                       {'Uid': dbus.UInt64(uid), 'Language': dbus.String(language)}, [])
)py";

}  // namespace

// The test skips when dbus-daemon or python3-dbusmock is missing. Otherwise it runs a private
// system bus whose Accounts service answers from the template's USERS table.
TEST(UserLanguageBusTest, AccountsServiceGivesTheUsersLanguage)
{
    if (DbusDaemon().empty()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    const std::string python = PythonWithDbusmock();
    if (python.empty()) {
        GTEST_SKIP() << "python3-dbusmock is not installed (python3 -c \"import dbusmock\" fails)";
    }
    TestMachineRoot root;
    PrivateSystemBus bus(root.Resolve("/bus"));
    ASSERT_TRUE(bus.Ready());
    ASSERT_TRUE(bus.StartTemplate(python, kAccountsTemplate, "org.freedesktop.Accounts")) << bus.MockErrors();

    struct Case {
        uid_t uid;
        const char* expected;
        bool reported;  // the caller learns why there is no language
        bool error;     // ... as something a working machine should not do
        const char* why;
    };
    // Uids 1000 to 1004 match the template's table. Uid 4242 has no object, so FindUserById raises
    // a D-Bus error. That error is reported but is not counted as an error, unlike values the
    // service hands back that are not locale names.
    const Case cases[] = {
        {1000, "ko_KR.UTF-8", false, false, "a language"},
        {1001, "", false, false, "no language chosen"},
        {1002, "", true, true, "a path"},
        {1003, "", true, true, "a line break"},
        {1004, "", true, true, "300 characters"},
        {4242, "", true, false, "a user AccountsService does not know"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UserLanguage::FromAccountsService(c.uid), c.expected) << c.why;
        const auto problem = UserLanguage::LastProblem();
        // A case counts as reported when the problem text is non-empty. The text is also printed
        // on failure so the reason is visible.
        EXPECT_EQ(!problem.text.empty(), c.reported) << c.why << ": " << problem.text;
        EXPECT_EQ(problem.error, c.error) << c.why << ": " << problem.text;
    }

    // A service that does not answer holds the caller no longer than the bound.
    const auto start = std::chrono::steady_clock::now();
    // The template sleeps 60 seconds for uid 1005. A return inside the window of kTimeoutMs minus
    // 100 ms to kTimeoutMs plus 2000 ms therefore shows the lookup gave up at its own bound, and
    // giving up has to be flagged as an error.
    EXPECT_EQ(UserLanguage::FromAccountsService(1005), "");
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(waited, UserLanguage::kTimeoutMs - 100);
    EXPECT_LT(waited, UserLanguage::kTimeoutMs + 2000);
    EXPECT_TRUE(UserLanguage::LastProblem().error) << UserLanguage::LastProblem().text;
}

TEST(UserLanguageBusTest, WithoutBusOrAccountsServiceThereIsNoLanguage)
{
    TestMachineRoot root;
    // The address points at a socket that does not exist. A missing bus must be reported in the
    // problem text but not counted as an error.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root.Resolve("/no-bus")).c_str(), 1);
    EXPECT_EQ(UserLanguage::FromAccountsService(1000), "");
    EXPECT_NE(UserLanguage::LastProblem().text.find("no system bus"), std::string::npos)
        << UserLanguage::LastProblem().text;
    EXPECT_FALSE(UserLanguage::LastProblem().error);
    // The variable is removed before the possible skip, so a skipped test does not leave it
    // pointing at the missing socket.
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");

    if (DbusDaemon().empty()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    PrivateSystemBus bus(root.Resolve("/bus"));
    ASSERT_TRUE(bus.Ready());
    // The bus is running but has no Accounts service, so the lookup has to fail with the
    // ServiceUnknown reason and not as an error.
    EXPECT_EQ(UserLanguage::FromAccountsService(1000), "");
    EXPECT_NE(UserLanguage::LastProblem().text.find("ServiceUnknown"), std::string::npos)
        << UserLanguage::LastProblem().text;
    EXPECT_FALSE(UserLanguage::LastProblem().error);
}
