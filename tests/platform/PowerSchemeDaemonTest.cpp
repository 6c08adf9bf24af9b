// The installed machine's power schemes: power-profiles-daemon as
// python3-dbusmock plays it on a private system bus, under its older name
// (the stock template) and its current one (a plain mock).
#include "platform/LocalSocket.h"
#include "platform/PowerScheme.h"
#include "platform/SystemError.h"
#include "tests/platform/MockScript.h"
#include "tests/support/PrivateSystemBus.h"
#include "tests/support/TestMachineRoot.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>

using platform::PowerScheme;
using platform::SystemError;
using platformtest::RunMockScript;
using testsupport::PrivateSystemBus;
using testsupport::TestMachineRoot;

namespace {

// The older bus name. Its object lives at /net/hadess/PowerProfiles, and the tests below pass that
// path with this name to SetProperty and GetProperty.
constexpr const char* kOlderName = "net.hadess.PowerProfiles";
// The current daemon is started as a plain mock that uses this one string three ways: as its bus
// name, as its interface and as the interface of its properties.
constexpr const char* kCurrentName = "org.freedesktop.UPower.PowerProfiles";
// The object path StartCurrent gives the plain mock, and the path the tests use to read it back.
constexpr const char* kCurrentPath = "/org/freedesktop/UPower/PowerProfiles";

// Python: the profiles list of the daemon as dbus-python sends it.
std::string ProfilesValue(const std::string& names)
{
    // names is spliced in as Python source, so it must be a list expression such as
    // "['power-saver', 'balanced']". Each entry becomes one a{sv} dictionary with a fixed
    // 'Driver', and the result is one argument for Set or AddProperties.
    return "dbus.Array([dbus.Dictionary({'Profile': n, 'Driver': 'dbusmock'}, signature='sv') for n in " + names +
           "], signature='a{sv}')";
}

// Python: sets a property of the daemon at name (object and interface of that name).
std::string SetProperty(const std::string& name, const std::string& path, const std::string& property,
                        const std::string& value)
{
    // The interface passed to Set is name itself, so this fits only daemons whose interface equals
    // their bus name, as both here do. value is raw Python, so a string must come quoted, as in
    // "'turbo'". The trailing newline lets several calls share one script.
    return "dbus.Interface(bus.get_object('" + name + "', '" + path + "'), 'org.freedesktop.DBus.Properties').Set('" +
           name + "', '" + property + "', " + value + ")\n";
}

// Uses Python's print, so a profile comes out as its bare text plus a newline. Two calls joined
// give two lines, e.g. "power-saver\nbalanced\n".
std::string GetProperty(const std::string& name, const std::string& path, const std::string& property)
{
    return "print(dbus.Interface(bus.get_object('" + name + "', '" + path +
           "'), 'org.freedesktop.DBus.Properties').Get('" + name + "', '" + property + "'))\n";
}

// Each test gets its own machine root and private system bus, and PowerScheme is switched to the
// daemon backend for the length of the test.
class PowerSchemeDaemonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // MockMissing fills python with the interpreter to use and returns a reason when the mocks
        // cannot run. A non-empty reason skips the test instead of failing it.
        if (const std::string missing = platformtest::MockMissing(python); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        // The bus is made only after the check, so a skipped test starts none. Its socket lives
        // under this test's machine root.
        bus = std::make_unique<PrivateSystemBus>(root.Resolve("/bus"));
        ASSERT_TRUE(bus->Ready());
        // The backend choice is held by PowerScheme for the whole process, so TearDown has to put
        // it back.
        PowerScheme::UseBackend(PowerScheme::Backend::Daemon);
    }
    // Restores ByMachineRoot, the backend the store and simulator tests expect, so the daemon
    // choice does not reach later tests in the same binary.
    void TearDown() override { PowerScheme::UseBackend(PowerScheme::Backend::ByMachineRoot); }

    bool StartOlderTemplate()
    {
        // The stock template, under the older name. The first test shows it starting on balanced
        // with three profiles offered.
        return bus->StartMock(python, {"--template", "power_profiles_daemon"}, kOlderName);
    }

    // The current name as a plain mock offering profiles (a Python list), active first.
    bool StartCurrent(const std::string& active, const std::string& profiles)
    {
        // Starts a mock that has no properties yet. AddProperties then gives it ActiveProfile and
        // Profiles through the mock's own interface.
        if (!bus->StartMock(python, {kCurrentName, kCurrentPath, kCurrentName}, kCurrentName)) {
            return false;
        }
        // The script's output is not checked here, so a script that fails shows up only as wrong
        // readings in the test.
        RunMockScript(python, "bus.get_object('" + std::string(kCurrentName) + "', '" + kCurrentPath +
                                  "').AddProperties('" + kCurrentName + "', {'ActiveProfile': '" + active +
                                  "', 'Profiles': " + ProfilesValue(profiles) +
                                  "}, dbus_interface='org.freedesktop.DBus.Mock')\n");
        return true;
    }

    // Keeps GetActive inside an EXPECT, so a failure is reported with LastProblem and the test
    // still compares whatever guid holds.
    static std::wstring Active()
    {
        std::wstring guid;
        EXPECT_EQ(PowerScheme::GetActive(guid), SystemError::kSuccess) << PowerScheme::LastProblem();
        return guid;
    }

    // root is declared before bus, so the bus, whose socket lives under root, is destroyed first.
    TestMachineRoot root;
    std::string python;
    std::unique_ptr<PrivateSystemBus> bus;
};

}  // namespace

// Reads and sets through the older name, checks what the daemon itself then holds, and then checks
// how refused schemes and a changed offer are reported.
TEST_F(PowerSchemeDaemonTest, TheOlderDaemonIsReadAndSet)
{
    ASSERT_TRUE(StartOlderTemplate()) << bus->MockErrors();
    EXPECT_EQ(Active(), PowerScheme::kBalanced);
    // Available lists the schemes in a fixed order: power saver, balanced, high performance.
    EXPECT_EQ(PowerScheme::Available(), (std::vector<std::wstring> {PowerScheme::kPowerSaver, PowerScheme::kBalanced,
                                                                     PowerScheme::kHighPerformance}));

    // Each set is read back at once through the daemon, so the loop checks all three mappings in
    // both directions.
    for (const wchar_t* scheme : {PowerScheme::kHighPerformance, PowerScheme::kPowerSaver, PowerScheme::kBalanced}) {
        EXPECT_EQ(PowerScheme::SetActive(scheme), SystemError::kSuccess) << PowerScheme::LastProblem();
        EXPECT_EQ(Active(), scheme);
    }
    EXPECT_EQ(PowerScheme::SetActive(PowerScheme::kHighPerformance), SystemError::kSuccess);
    // Reads the daemon's own property, which shows high performance mapped to the profile name
    // "performance".
    EXPECT_EQ(RunMockScript(python, GetProperty(kOlderName, "/net/hadess/PowerProfiles", "ActiveProfile")),
              "performance\n");

    // The maker's scheme has no profile; a GUID of no scheme is none of ours.
    for (const wchar_t* scheme : {PowerScheme::kMaker, L"{00000000-0000-0000-0000-000000000000}", L"balanced"}) {
        // Each of these fails with kNotFound and leaves a reason. A bare profile name such as
        // "balanced" is not taken in place of a scheme GUID.
        EXPECT_EQ(PowerScheme::SetActive(scheme), SystemError::kNotFound) << scheme;
        // The same code is also left as SystemError's last error.
        EXPECT_EQ(SystemError::GetLast(), SystemError::kNotFound);
        EXPECT_FALSE(PowerScheme::LastProblem().empty());
    }
    // The refused sets left the active profile where the last good set put it.
    EXPECT_EQ(Active(), PowerScheme::kHighPerformance);

    // A profile the daemon stops offering cannot be chosen.
    RunMockScript(python, SetProperty(kOlderName, "/net/hadess/PowerProfiles", "Profiles",
                                      ProfilesValue("['power-saver', 'balanced']")));
    // Balanced is still offered after the offer shrinks, so it can be set.
    EXPECT_EQ(PowerScheme::SetActive(PowerScheme::kBalanced), SystemError::kSuccess);
    // The offer is read on each call. High performance, accepted above, is now refused, and the
    // problem names the missing profile.
    EXPECT_EQ(PowerScheme::SetActive(PowerScheme::kHighPerformance), SystemError::kNotFound);
    EXPECT_NE(PowerScheme::LastProblem().find(L"performance"), std::wstring::npos) << PowerScheme::LastProblem();
    EXPECT_EQ(Active(), PowerScheme::kBalanced);
    // Available drops the scheme as well.
    EXPECT_EQ(PowerScheme::Available(),
              (std::vector<std::wstring> {PowerScheme::kPowerSaver, PowerScheme::kBalanced}));

    // An active profile that is none of the schemes reads as an error, not as a scheme.
    RunMockScript(python, SetProperty(kOlderName, "/net/hadess/PowerProfiles", "ActiveProfile", "'turbo'"));
    // Pre-filled, so that a failed GetActive can be seen emptying it.
    std::wstring guid = L"left over";
    // 'turbo' maps to no scheme, so GetActive fails instead of guessing a scheme. It clears guid
    // and quotes the unknown profile in LastProblem.
    EXPECT_NE(PowerScheme::GetActive(guid), SystemError::kSuccess);
    EXPECT_TRUE(guid.empty());
    EXPECT_NE(PowerScheme::LastProblem().find(L"turbo"), std::wstring::npos) << PowerScheme::LastProblem();
}

// Both daemons run at once. The current mock starts in a state different from the template's, so
// each reading shows which one answered.
TEST_F(PowerSchemeDaemonTest, TheCurrentNameIsPreferredToTheOlderOne)
{
    ASSERT_TRUE(StartOlderTemplate()) << bus->MockErrors();
    // The current mock offers only power-saver and performance and starts on performance. The
    // template starts on balanced and offers three profiles.
    ASSERT_TRUE(StartCurrent("performance", "['power-saver', 'performance']")) << bus->MockErrors();

    // High performance is read here, not the template's balanced, so the current name was asked.
    EXPECT_EQ(Active(), PowerScheme::kHighPerformance);
    EXPECT_EQ(PowerScheme::Available(),
              (std::vector<std::wstring> {PowerScheme::kPowerSaver, PowerScheme::kHighPerformance}));
    EXPECT_EQ(PowerScheme::SetActive(PowerScheme::kPowerSaver), SystemError::kSuccess) << PowerScheme::LastProblem();
    EXPECT_EQ(Active(), PowerScheme::kPowerSaver);
    // Only the current one offers what is asked and changes.
    EXPECT_EQ(PowerScheme::SetActive(PowerScheme::kBalanced), SystemError::kNotFound);
    // After the sets, the current daemon holds power-saver and the template still holds its
    // starting balanced. So the set went only to the current daemon, and the refused kBalanced
    // reached neither.
    EXPECT_EQ(RunMockScript(python, GetProperty(kCurrentName, kCurrentPath, "ActiveProfile") +
                                        GetProperty(kOlderName, "/net/hadess/PowerProfiles", "ActiveProfile")),
              "power-saver\nbalanced\n");
}

// Runs without the fixture, so it chooses the backend and the bus address itself.
TEST(PowerSchemeNoDaemonTest, WithoutDaemonOrAnswerCallsFailWithinTheBound)
{
    TestMachineRoot root;
    PowerScheme::UseBackend(PowerScheme::Backend::Daemon);
    std::wstring guid;

    // No bus at all.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root.Resolve("/no-bus")).c_str(), 1);
    // Nothing listens at the address, so the connection fails at once with kNotReady.
    EXPECT_EQ(PowerScheme::GetActive(guid), SystemError::kNotReady);
    EXPECT_NE(PowerScheme::LastProblem().find(L"no system bus"), std::wstring::npos) << PowerScheme::LastProblem();

    // A bus that takes the connection and never answers.
    platform::LocalSocket silent;
    // Listens without ever accepting. The backlog of 8 lets the client's connect succeed, so the
    // client then waits for an answer that never comes.
    ASSERT_EQ(platform::LocalSocket::Listen(root.Resolve("/silent-bus"), 0600, 8, silent), 0);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root.Resolve("/silent-bus")).c_str(), 1);
    auto start = std::chrono::steady_clock::now();
    // The call must end on its own timeout with kTimeout.
    EXPECT_EQ(PowerScheme::SetActive(PowerScheme::kBalanced), SystemError::kTimeout);
    auto waited = std::chrono::steady_clock::now() - start;
    // The wait must fall within kBusTimeoutMs less 100 ms and kBusTimeoutMs plus 2 s. Were it 1000
    // ms, the window would be 900 to 3000 ms.
    EXPECT_GE(waited, std::chrono::milliseconds(PowerScheme::kBusTimeoutMs - 100));
    EXPECT_LT(waited, std::chrono::milliseconds(PowerScheme::kBusTimeoutMs + 2000));
    // Cleared so the silent socket's address is not left in the environment for later calls.
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");

    // A bus without the daemon: told at once.
    if (testsupport::DbusDaemon().empty()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    PrivateSystemBus bus(root.Resolve("/bus"));
    ASSERT_TRUE(bus.Ready());
    start = std::chrono::steady_clock::now();
    // This bus answers but has neither daemon name, so the refusal comes without waiting out the
    // timeout.
    EXPECT_EQ(PowerScheme::GetActive(guid), SystemError::kNotReady);
    EXPECT_TRUE(guid.empty());
    EXPECT_EQ(PowerScheme::SetActive(PowerScheme::kPowerSaver), SystemError::kNotReady);
    // Available gives an empty list, not an error.
    EXPECT_TRUE(PowerScheme::Available().empty());
    EXPECT_NE(PowerScheme::LastProblem().find(L"no power-profiles-daemon"), std::wstring::npos)
        << PowerScheme::LastProblem();
    // All four calls together must finish within one bus timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(PowerScheme::kBusTimeoutMs));
    // Restores the default backend, as the fixture's TearDown does.
    PowerScheme::UseBackend(PowerScheme::Backend::ByMachineRoot);
}
