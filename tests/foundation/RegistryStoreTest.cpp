/*
 * Checks RegistryStore, a key and value tree kept in directories under the test machine root, and
 * RegistryWatch, which waits for changes below a key. Keys are created or opened by hive, uid and
 * backslash path, and come back as a directory path that the value calls take. The tests cover
 * typed values, names that differ only in case, refused key names and separate hives. They also
 * cover concurrent writers, a lock held by a stopped process, and which changes wake a watch.
 */
#include "platform/RegistryStore.h"
#include "platform/RegistryWatch.h"
#include "platform/SystemError.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/StoppedLockHolder.h"
#include "tests/support/TestMachineRoot.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using platform::RegistryHive;
using platform::RegistryStore;
using platform::RegistryWatch;
using platform::SystemError;
using testsupport::ChildProcess;
using testsupport::TestMachineRoot;

namespace {

// Builds a text value of type String unless another text type, such as ExpandString, is given.
RegistryStore::Value Text(const std::wstring& t, RegistryStore::ValueType type = RegistryStore::ValueType::String)
{
    RegistryStore::Value v;
    v.type = type;
    v.text = t;
    return v;
}

RegistryStore::Value Number(uint32_t n)
{
    RegistryStore::Value v;
    v.type = RegistryStore::ValueType::Dword;
    v.number = n;
    return v;
}

// A nested key path that the watch tests use as the watched subtree.
const wchar_t* kStatus = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\PrecisionTouchPad\\Status";

}  // namespace

TEST(RegistryStoreTest, ValuesRoundTripWithTheirTypes)
{
    TestMachineRoot root;
    std::string key;
    // CreateKey returns the key's location in key, which every later value call takes.
    ASSERT_EQ(RegistryStore::CreateKey(RegistryHive::LocalMachine, 0, L"A\\B", key), 0u);
    // Texts that would break a line-based file survive.
    const std::wstring tricky = L"tab\there\nnew line\\back\r\u00e9\u4e2d";
    // The empty name is the key's default value.
    ASSERT_EQ(RegistryStore::SetValue(key, L"", Text(L"default")), 0u);
    ASSERT_EQ(RegistryStore::SetValue(key, L"name\twith tab", Text(tricky)), 0u);
    ASSERT_EQ(RegistryStore::SetValue(key, L"Expand", Text(L"%HOME%", RegistryStore::ValueType::ExpandString)), 0u);
    ASSERT_EQ(RegistryStore::SetValue(key, L"Enabled", Number(0xFFFFFFFFu)), 0u);

    RegistryStore::Value v;
    ASSERT_EQ(RegistryStore::GetValue(key, L"", v), 0u);
    EXPECT_EQ(v.text, L"default");
    // Value names are found regardless of case: NAME\tWITH TAB finds name\twith tab.
    ASSERT_EQ(RegistryStore::GetValue(key, L"NAME\tWITH TAB", v), 0u);
    EXPECT_EQ(v.type, RegistryStore::ValueType::String);
    EXPECT_EQ(v.text, tricky);
    ASSERT_EQ(RegistryStore::GetValue(key, L"expand", v), 0u);
    EXPECT_EQ(v.type, RegistryStore::ValueType::ExpandString);
    ASSERT_EQ(RegistryStore::GetValue(key, L"Enabled", v), 0u);
    EXPECT_EQ(v.type, RegistryStore::ValueType::Dword);
    EXPECT_EQ(v.number, 0xFFFFFFFFu);
    // A missing value gives kFileNotFound, not an empty value.
    EXPECT_EQ(RegistryStore::GetValue(key, L"missing", v), SystemError::kFileNotFound);

    // Overwriting keeps the order of first writes; deleting removes only that value.
    ASSERT_EQ(RegistryStore::SetValue(key, L"enabled", Number(2)), 0u);
    ASSERT_EQ(RegistryStore::DeleteValue(key, L"Expand"), 0u);
    // Deleting the same value again reports kFileNotFound.
    EXPECT_EQ(RegistryStore::DeleteValue(key, L"Expand"), SystemError::kFileNotFound);
    std::vector<std::wstring> names;
    ASSERT_EQ(RegistryStore::ListValues(key, names), 0u);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"", L"name\twith tab", L"Enabled"}));
}

TEST(RegistryStoreTest, KeyNamesIgnoreCaseAndBadNamesAreRefused)
{
    TestMachineRoot root;
    std::string created;
    std::string opened;
    // Before the key is created, opening it fails with kFileNotFound.
    EXPECT_EQ(RegistryStore::OpenKey(RegistryHive::LocalMachine, 0, L"Software\\Norvane", opened),
              SystemError::kFileNotFound);
    // A trailing backslash is accepted and names the same key.
    ASSERT_EQ(RegistryStore::CreateKey(RegistryHive::LocalMachine, 0, L"Software\\Norvane\\", created), 0u);
    ASSERT_EQ(RegistryStore::OpenKey(RegistryHive::LocalMachine, 0, L"SOFTWARE\\norvane", opened), 0u);
    EXPECT_EQ(opened, created);
    std::string again;
    // CreateKey on an existing key spelled in another case returns the existing one.
    ASSERT_EQ(RegistryStore::CreateKey(RegistryHive::LocalMachine, 0, L"software\\NORVANE", again), 0u);
    EXPECT_EQ(again, created);  // no second key that differs only in case

    // Each of these gives kInvalidParameter: a .. component, any component starting with a dot,
    // and a forward slash.
    for (const wchar_t* bad : {L"..\\..\\etc", L"a\\.values", L"a/b", L".hidden"}) {
        std::string dir;
        EXPECT_EQ(RegistryStore::CreateKey(RegistryHive::LocalMachine, 0, bad, dir), SystemError::kInvalidParameter)
            << bad;
    }
    // The machine hive and each user hive are separate trees.
    EXPECT_NE(RegistryStore::OpenKey(RegistryHive::CurrentUser, getuid(), L"Software\\Norvane", opened), 0u);
    // Deleting SOFTWARE, named in another case, removes its subkey too.
    ASSERT_EQ(RegistryStore::DeleteKey(RegistryHive::LocalMachine, 0, L"SOFTWARE"), 0u);
    EXPECT_EQ(RegistryStore::OpenKey(RegistryHive::LocalMachine, 0, L"Software\\Norvane", opened),
              SystemError::kFileNotFound);
}

TEST(RegistryStoreTest, ConcurrentWritersLoseNoValue)
{
    TestMachineRoot root;
    std::string key;
    ASSERT_EQ(RegistryStore::CreateKey(RegistryHive::LocalMachine, 0, L"K", key), 0u);
    std::vector<std::thread> writers;
    // 4 threads each write 25 distinct names (v0..v24, v100..v124, v200..v224, v300..v324), 100 in
    // all; fewer listed would mean some writes undid others.
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                RegistryStore::SetValue(key, L"v" + std::to_wstring(t * 100 + i), Number(static_cast<uint32_t>(i)));
            }
        });
    }
    for (auto& w : writers) {
        w.join();
    }
    std::vector<std::wstring> names;
    ASSERT_EQ(RegistryStore::ListValues(key, names), 0u);
    EXPECT_EQ(names.size(), 100u);
}

TEST(RegistryStoreTest, AKeysLockIsOnlyItsOwnersAndAStoppedHolderFailsTheWriteAfterItsBound)
{
    TestMachineRoot root;
    std::string key;
    ASSERT_EQ(RegistryStore::CreateKey(RegistryHive::LocalMachine, 0, L"Held", key), 0u);
    ASSERT_EQ(RegistryStore::SetValue(key, L"Value", Number(1)), 0u);
    const std::string lock = key + "/" + RegistryStore::kLockFile;
    struct stat st {};
    ASSERT_EQ(stat(lock.c_str(), &st), 0);
    // The 07777 mask drops the file-type bits, so only the permission bits are compared.
    EXPECT_EQ(st.st_mode & 07777, 0600u);  // nobody else can open it to hold it

    // A process of the owner takes the lock and is stopped.
    testsupport::StoppedLockHolder holder(lock);
    ASSERT_TRUE(holder.Holds());

    // The writer runs as a process of its own, so that a writer that waits forever cannot stop the test.
    const std::string child = TestMachineRoot::BinDir() + "/norvane_settings_child";
    ChildProcess writer;
    // The child writes Held/Other = x and exits with the write's error code as its status.
    ASSERT_TRUE(writer.Start(child, {"reg-set", "Held", "Other", "x"}));
    const auto start = std::chrono::steady_clock::now();
    int code = -1;
    // Waits up to 10 seconds. A child still running then is killed and reaped so that the test
    // cannot hang, and the assertion below reports it.
    const bool ended = writer.WaitFor(10000, code);
    const auto waited = std::chrono::steady_clock::now() - start;
    if (!ended) {
        writer.Kill(SIGKILL);
        writer.Wait();
    }
    // Released before any assertion, so a failing assertion cannot leave the stopped holder
    // keeping the lock.
    holder.Release();
    ASSERT_TRUE(ended) << "the write waits for the lock without end";
    // An exit status keeps only 8 bits, so the expected code is kWaitTimeout modulo 256.
    EXPECT_EQ(code, static_cast<int>(SystemError::kWaitTimeout % 256));
    // The write gave up after 2.5 to 6 seconds, which shows a bounded wait rather than an
    // immediate failure or an endless one.
    EXPECT_GE(waited, std::chrono::milliseconds(2500));
    EXPECT_LT(waited, std::chrono::seconds(6));

    // The holder gone, the write goes through.
    EXPECT_EQ(ChildProcess::Run(child, {"reg-set", "Held", "Other", "x"}), 0);
    RegistryStore::Value v;
    ASSERT_EQ(RegistryStore::GetValue(key, L"other", v), 0u);
    EXPECT_EQ(v.text, L"x");
}

TEST(RegistryWatchTest, ReportsValueAndSubkeyChangesButNotNoise)
{
    TestMachineRoot root;
    std::string key;
    ASSERT_EQ(RegistryStore::CreateKey(RegistryHive::CurrentUser, getuid(), kStatus, key), 0u);
    ASSERT_EQ(RegistryStore::SetValue(key, L"Enabled", Number(1)), 0u);
    RegistryWatch watch;
    // Arm starts watching the key's subtree. Nothing has changed yet, so a 50 ms wait times out.
    ASSERT_EQ(watch.Arm(key), 0u);
    EXPECT_EQ(watch.Wait(50), RegistryWatch::WaitResult::Timeout);

    ASSERT_EQ(RegistryStore::SetValue(key, L"Enabled", Number(0)), 0u);
    EXPECT_EQ(watch.Wait(5000), RegistryWatch::WaitResult::Changed);
    EXPECT_EQ(watch.Wait(50), RegistryWatch::WaitResult::Timeout);  // one write, one result

    // A subkey created after arming is watched as part of the subtree.
    std::string sub;
    // Creating a subkey after Arm counts as a change, and a write inside that subkey is seen as
    // well.
    ASSERT_EQ(RegistryStore::CreateKey(RegistryHive::CurrentUser, getuid(), std::wstring(kStatus) + L"\\Sub", sub), 0u);
    EXPECT_EQ(watch.Wait(5000), RegistryWatch::WaitResult::Changed);
    ASSERT_EQ(RegistryStore::SetValue(sub, L"Other", Number(3)), 0u);
    EXPECT_EQ(watch.Wait(5000), RegistryWatch::WaitResult::Changed);

    // The change of a sibling key is not ours.
    std::string sibling;
    ASSERT_EQ(RegistryStore::CreateKey(RegistryHive::CurrentUser, getuid(), L"SOFTWARE\\Other", sibling), 0u);
    ASSERT_EQ(RegistryStore::SetValue(sibling, L"x", Number(1)), 0u);
    // The sibling lies outside the watched path, so its write does not wake the watch.
    EXPECT_EQ(watch.Wait(100), RegistryWatch::WaitResult::Timeout);
}

TEST(RegistryWatchTest, CancelWakesAWaiterAtOnce)
{
    TestMachineRoot root;
    std::string key;
    ASSERT_EQ(RegistryStore::CreateKey(RegistryHive::LocalMachine, 0, L"W", key), 0u);
    RegistryWatch watch;
    ASSERT_EQ(watch.Arm(key), 0u);
    const auto start = std::chrono::steady_clock::now();
    // A Cancel from another thread ends a wait with no timeout (-1) as Cancelled; the check below
    // allows two seconds.
    std::thread canceller([&] { watch.Cancel(); });
    EXPECT_EQ(watch.Wait(-1), RegistryWatch::WaitResult::Cancelled);
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // Cancelled persists, so a later wait returns Cancelled at once.
    EXPECT_EQ(watch.Wait(-1), RegistryWatch::WaitResult::Cancelled);

    RegistryWatch missing;
    // Arming a path that does not exist fails, and the watch then reports Failed even with a zero
    // timeout.
    EXPECT_NE(missing.Arm(root.Resolve("/no/such/key")), 0u);
    EXPECT_EQ(missing.Wait(0), RegistryWatch::WaitResult::Failed);
}
