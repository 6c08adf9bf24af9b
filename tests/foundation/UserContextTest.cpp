/*
 * Tests FakeLogin and RegistryKey acting for the console user recorded under the test machine
 * root, together with the theme and Bluetooth helpers that read registry values. The privileged
 * cases write a console session for kNobody and check effective ids, file owners and hive modes;
 * without root they skip. The other cases check failure paths and value handling: no console user,
 * a string where a DWORD is expected, key and value names that ignore case, and a deletion seen
 * through a second key object.
 */
#include "foundation/FakeLogin.h"
#include "foundation/RegistryKey.h"
#include "foundation/SysUtil.h"
#include "platform/MachinePaths.h"
#include "platform/RegistryStore.h"
#include "platform/SystemError.h"
#include "tests/foundation/SysUtilTestUtil.h"
#include "tests/support/TestMachineRoot.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace sysutiltest;
using platform::RegistryStore;
using testsupport::TestMachineRoot;

namespace {

const wchar_t* kPersonalize = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
const wchar_t* kBluetooth = L"SYSTEM\\CurrentControlSet\\Services\\bthserv\\Parameters\\BluetoothControlPanelTasks";

}  // namespace

TEST(FakeLoginTest, ActsAsTheConsoleUserOnTheCallingThreadOnly)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs a privileged test run";
    }
    TestMachineRoot root;
    LogCapture log;
    WriteConsoleSession(root, kNobody);
    uid_t inside = 0;
    gid_t insideGid = 0;
    std::promise<void> entered;
    std::promise<void> release;
    std::promise<uid_t> otherThread;
    bool failureRan = false;
    // The other thread reads its effective uid only after the action has entered, and the action
    // waits for release, so the read happens while the calling thread acts as the user.
    std::thread other([&] {
        entered.get_future().wait();
        otherThread.set_value(geteuid());  // other threads keep the process identity
        release.set_value();
    });
    // The first action runs as the console user and the second on failure; the return value says
    // whether the first one ran.
    const bool ok = FakeLogin::Action(
        [&] {
            inside = geteuid();
            insideGid = getegid();
            entered.set_value();
            release.get_future().wait();
        },
        [&] { failureRan = true; });
    other.join();
    EXPECT_TRUE(ok);
    EXPECT_FALSE(failureRan);
    EXPECT_EQ(inside, kNobody);
    EXPECT_EQ(insideGid, kNobody);
    EXPECT_EQ(otherThread.get_future().get(), 0u);
    EXPECT_EQ(geteuid(), 0u);  // reverted before returning
    EXPECT_EQ(getegid(), 0u);
    EXPECT_TRUE(log.Has(L"[DBG]FakeLogin::Action - FakeLoginSuccess Action"));
}

TEST(FakeLoginTest, WithoutConsoleUserTheFailureActionRuns)
{
    // No console session is written here, so there is no console user.
    TestMachineRoot root;
    LogCapture log;
    bool successRan = false;
    // The starting value of 1 shows that the failure action ran and saw the unchanged identity,
    // unless the test itself runs as uid 1.
    uid_t failureUid = 1;
    EXPECT_FALSE(FakeLogin::Action([&] { successRan = true; }, [&] { failureUid = geteuid(); }));
    EXPECT_FALSE(successRan);
    EXPECT_EQ(failureUid, geteuid());
    EXPECT_TRUE(log.Has(L"[DBG]FakeLogin::Action - FakeLoginFail Action"));
}

TEST(RegistryKeyTest, CurrentUserMeansTheConsoleUsersOwnHive)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs a privileged test run";
    }
    TestMachineRoot root;
    WriteConsoleSession(root, kNobody);
    // The user's account must be able to pass through the root to reach its hive.
    chmod(root.Path().c_str(), 0755);
    RegistryKey key;
    key.SetRoot(RegistryKey::Root::CurrentUser, kPersonalize);
    EXPECT_TRUE(key.IsImpersonating());
    ASSERT_TRUE(key.WriteDword(L"SystemUsesLightTheme", 1));
    // The write as the user does not leave the process's effective uid changed.
    EXPECT_EQ(geteuid(), 0u);

    // The files are the user's, in the user's hive, made with the user's rights.
    std::string keyDir;
    ASSERT_EQ(RegistryStore::OpenKey(platform::RegistryHive::CurrentUser, kNobody, kPersonalize, keyDir), 0u);
    struct stat st {};
    ASSERT_EQ(stat((keyDir + "/" + RegistryStore::kValuesFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    ASSERT_EQ(stat(RegistryStore::HiveDir(platform::RegistryHive::CurrentUser, kNobody).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    // Compared with the next test: here the user owns the hive and it has mode 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(IsLightTheme());

    // Root's own hive is another one.
    std::string rootKey;
    // Root's hive is a separate one and does not contain the key, so OpenKey fails.
    EXPECT_NE(RegistryStore::OpenKey(platform::RegistryHive::CurrentUser, 0, kPersonalize, rootKey), 0u);
}

TEST(RegistryKeyTest, AHivePlantedByAnotherOwnerIsNotUsed)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs a privileged test run";
    }
    TestMachineRoot root;
    WriteConsoleSession(root, kNobody);
    chmod(root.Path().c_str(), 0755);
    const std::string hive = RegistryStore::HiveDir(platform::RegistryHive::CurrentUser, kNobody);
    // The hive is made by root with mode 0755 before RegistryKey ever touches it, and the write
    // into it must then fail.
    ASSERT_EQ(platform::MachinePaths::EnsureDirectory(hive, 0755), 0);  // owned by root, not by nobody
    RegistryKey key;
    key.SetRoot(RegistryKey::Root::CurrentUser, kPersonalize);
    EXPECT_FALSE(key.WriteDword(L"SystemUsesLightTheme", 1));
}

TEST(RegistryKeyTest, ThemeAndBluetoothValues)
{
    TestMachineRoot root;
    LogCapture log;
    // Only a privileged run writes a console session; both kinds of run must give the same results
    // below.
    if (geteuid() == 0) {
        chmod(root.Path().c_str(), 0755);
        WriteConsoleSession(root, kNobody);
    }
    // Before any write, the read fails, logs an error and counts as not light; the Bluetooth state
    // reads as 0.
    EXPECT_FALSE(IsLightTheme());
    EXPECT_TRUE(log.Has(L"[ERR]IsSystemUsesLightTheme Get RegData fail"));
    EXPECT_EQ(GetBluetoothPanelState(), 0u);

    RegistryKey user;
    user.SetRoot(RegistryKey::Root::CurrentUser, kPersonalize);
    ASSERT_TRUE(user.WriteDword(L"SystemUsesLightTheme", 0));
    EXPECT_FALSE(IsLightTheme());
    // 0 reads as not light, while 7 reads as light, as 1 would.
    ASSERT_TRUE(user.WriteDword(L"SystemUsesLightTheme", 7));
    EXPECT_TRUE(IsLightTheme());
    // A text where a number belongs cannot be read as one.
    ASSERT_TRUE(user.WriteString(L"SystemUsesLightTheme", L"1"));
    EXPECT_FALSE(IsLightTheme());

    RegistryKey machine;
    machine.SetRoot(RegistryKey::Root::LocalMachine, kBluetooth);
    ASSERT_TRUE(machine.WriteDword(L"State", 1));
    EXPECT_EQ(GetBluetoothPanelState(), 1u);
}

TEST(RegistryKeyTest, StringValuesAndTheDefaultKey)
{
    TestMachineRoot root;
    RegistryKey key;
    // Names the subkey a RegistryKey uses before SetRoot is called.
    EXPECT_EQ(key.GetSubKey(), L"Software\\Norvane\\Settings\\DataManager");
    key.SetRoot(RegistryKey::Root::LocalMachine, L"SOFTWARE\\Norvane\\CurrentPath");
    std::wstring text;
    EXPECT_FALSE(key.ReadString(L"90000", text));
    ASSERT_TRUE(key.WriteString(L"90000", L"\"/opt/norvane/engine\""));
    ASSERT_TRUE(key.ReadString(L"90000", text));
    EXPECT_EQ(text, L"\"/opt/norvane/engine\"");
    ASSERT_TRUE(key.WriteExpandString(L"Path", L"%ProgramFiles%\\Norvane"));
    ASSERT_TRUE(key.ReadString(L"path", text));  // value names ignore case, as keys do
    EXPECT_EQ(text, L"%ProgramFiles%\\Norvane");
    uint32_t number = 0;
    // A string value is not read as a DWORD.
    EXPECT_FALSE(key.ReadDword(L"Path", number));

    RegistryKey other;
    // The same key in a different letter case; a value deleted through it is gone for the first
    // object too.
    other.SetRoot(RegistryKey::Root::LocalMachine, L"software\\NORVANE\\currentpath");
    ASSERT_TRUE(other.ReadString(L"90000", text));
    EXPECT_TRUE(other.DeleteValue(L"90000"));
    EXPECT_FALSE(key.ReadString(L"90000", text));
}
