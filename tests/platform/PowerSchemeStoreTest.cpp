// The per-scheme values and the simulated machine's schemes in the store
// <root>/var/lib/norvane/power/schemes.json.
#include "platform/PowerScheme.h"
#include "platform/SystemError.h"
#include "tests/support/TestMachineRoot.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using platform::PowerScheme;
using platform::SystemError;
using testsupport::ReadFileBytes;
using testsupport::TestMachineRoot;
using testsupport::WriteFileBytes;

namespace {

// Keeps only the permission bits (& 07777). lstat reports a link's own mode, not its target's. A
// missing path gives 0, which no expected mode equals.
unsigned ModeOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Files beside the store whose name starts with prefix.
std::vector<std::string> FilesStartingWith(const std::string& dir, const std::string& prefix)
{
    // Returns full paths in readdir order. A directory that cannot be opened gives an empty list.
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            // rfind(prefix, 0) == 0 tests whether the name starts with prefix. "." and ".." match
            // no prefix used here.
            if (std::string(e->d_name).rfind(prefix, 0) == 0) {
                out.push_back(dir + "/" + e->d_name);
            }
        }
        closedir(d);
    }
    return out;
}

}  // namespace

// Each value written is read back for its own scheme, setting and power source. AC and DC of the
// same setting are separate slots, e.g. balanced EPP holds 50 on AC and 25 on DC.
TEST(PowerSchemeStoreTest, ValuesRoundTripPerSchemeAndPowerSource)
{
    TestMachineRoot root;
    struct Case {
        const wchar_t* scheme;
        PowerScheme::Setting setting;
        bool ac;
        uint32_t value;
    };
    // Includes 0 and 4294967295 to show the whole uint32_t range survives the store. kMaker can be
    // written here even though no scheme list has been seeded.
    const Case cases[] = {
        {PowerScheme::kBalanced, PowerScheme::kEnergyPerformancePreference, true, 50},
        {PowerScheme::kBalanced, PowerScheme::kEnergyPerformancePreference, false, 25},
        {PowerScheme::kPowerSaver, PowerScheme::kEnergyPerformancePreference, true, 70},
        {PowerScheme::kMaker, PowerScheme::kBatterySaverThreshold, false, 20},
        {PowerScheme::kHighPerformance, PowerScheme::kCriticalBatteryLevel, false, 0},
        {PowerScheme::kBalanced, PowerScheme::kCriticalBatteryLevel, true, 4294967295u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PowerScheme::WriteValue(c.scheme, c.setting, c.ac, c.value), SystemError::kSuccess)
            << PowerScheme::LastProblem();
    }
    for (const Case& c : cases) {
        // Pre-filled with 12345, so a ReadValue that left value alone would fail the compare.
        uint32_t value = 12345;
        EXPECT_EQ(PowerScheme::ReadValue(c.scheme, c.setting, c.ac, value), SystemError::kSuccess) << c.scheme;
        EXPECT_EQ(value, c.value) << c.scheme << (c.ac ? " ac" : " dc");
    }
    uint32_t value = 0;
    // Power saver's critical level on AC was never written. The read fails with kFileNotFound
    // instead of giving a default.
    EXPECT_EQ(PowerScheme::ReadValue(PowerScheme::kPowerSaver, PowerScheme::kCriticalBatteryLevel, true, value),
              SystemError::kFileNotFound);
    // This lower-case GUID reads back 50, the value the first case wrote for kBalanced on AC, so
    // it is found as that scheme.
    EXPECT_EQ(PowerScheme::ReadValue(L"{381b4222-f694-41f0-9685-ff5bb260df2e}",
                                     PowerScheme::kEnergyPerformancePreference, true, value),
              SystemError::kSuccess);
    EXPECT_EQ(value, 50u);
    // A GUID that is none of the PowerScheme constants is refused on write with kNotFound.
    EXPECT_EQ(PowerScheme::WriteValue(L"{00000000-0000-0000-0000-000000000000}",
                                      PowerScheme::kEnergyPerformancePreference, true, 1),
              SystemError::kNotFound);

    // The values are ours on an installed machine too: no daemon is asked for them.
    PowerScheme::UseBackend(PowerScheme::Backend::Daemon);
    // No bus is started in this test, so success under the daemon backend shows that values still
    // go to the store.
    EXPECT_EQ(PowerScheme::WriteValue(PowerScheme::kMaker, PowerScheme::kCriticalBatteryLevel, true, 7),
              SystemError::kSuccess);
    EXPECT_EQ(PowerScheme::ReadValue(PowerScheme::kMaker, PowerScheme::kCriticalBatteryLevel, true, value),
              SystemError::kSuccess);
    EXPECT_EQ(value, 7u);
    // Restores the default backend, which the rest of the process expects.
    PowerScheme::UseBackend(PowerScheme::Backend::ByMachineRoot);

    // The store is created 0664 and its lock file beside it 0660.
    EXPECT_EQ(ModeOf(PowerScheme::StorePath()), 0664u);
    EXPECT_EQ(ModeOf(PowerScheme::StorePath() + ".lock"), 0660u);
}

// Two forked processes each write 40 distinct settings of kBalanced at the same time. All 80 must
// be present at the end, so a writer that saved over the other's entries shows up as missing.
TEST(PowerSchemeStoreTest, WritersInTwoProcessesLoseNoUpdate)
{
    TestMachineRoot root;
    constexpr int kWrites = 40;
    // The gate pipe: each child blocks in read until every write end is closed. read then returns
    // 0, and both children start writing together.
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t children[2];
    for (int child = 0; child < 2; ++child) {
        children[child] = fork();
        ASSERT_GE(children[child], 0);
        if (children[child] == 0) {
            // The child closes its own write end. Otherwise its read would never see end of file.
            close(gate[1]);
            char go = 0;
            // A byte, or an error, means the gate did not work as meant. The child exits with 3,
            // which the parent counts as a failure.
            if (read(gate[0], &go, 1) != 0) {  // both start when the pipe closes
                _exit(3);
            }
            int failures = 0;
            for (int i = 0; i < kWrites; ++i) {
                // The key is unique to each child and index, so no two writes share a slot. Child
                // 0 writes the AC slot and child 1 the DC slot.
                const std::wstring setting = L"{writer-" + std::to_wstring(child) + L"-" + std::to_wstring(i) + L"}";
                // A setting is given as a pair of wide strings: a subgroup and a setting. A
                // non-zero result counts as one failure.
                failures += PowerScheme::WriteValue(PowerScheme::kBalanced, {L"{subgroup}", setting.c_str()},
                                                    child == 0, static_cast<uint32_t>(i)) != 0;
            }
            // _exit, not exit, so the child runs none of the atexit handlers or static destructors
            // it inherited from the test process.
            _exit(failures == 0 ? 0 : 1);
        }
    }
    // The parent drops both ends. With no write end left open, both children's reads return 0 and
    // the race starts.
    close(gate[0]);
    close(gate[1]);
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // A child passes only by exiting normally with status 0, meaning all 40 of its writes
        // reported success.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    int missing = 0;
    for (int child = 0; child < 2; ++child) {
        for (int i = 0; i < kWrites; ++i) {
            const std::wstring setting = L"{writer-" + std::to_wstring(child) + L"-" + std::to_wstring(i) + L"}";
            uint32_t value = 0;
            // A slot counts as missing if the read fails or gives back a value other than its
            // index i.
            missing += PowerScheme::ReadValue(PowerScheme::kBalanced, {L"{subgroup}", setting.c_str()}, child == 0,
                                              value) != 0 ||
                       value != static_cast<uint32_t>(i);
        }
    }
    EXPECT_EQ(missing, 0);
}

TEST(PowerSchemeStoreTest, ADamagedStoreFailsAndIsKept)
{
    TestMachineRoot root;
    const std::string path = PowerScheme::StorePath();
    // Each case is damaged in one way: truncated JSON, an array at the top, schemes not an object,
    // available of the wrong type, a negative value under a key with a slash, and an empty file.
    const std::string damaged[] = {
        "{ \"schemes\": {",
        "[1, 2]",
        "{ \"schemes\": 5 }",
        "{ \"available\": \"all\" }",
        "{ \"schemes\": { \"{381B4222-F694-41F0-9685-FF5BB260DF2E}\": { \"a/b\": { \"ac\": -3 } } } }",
        "",
    };
    for (const std::string& text : damaged) {
        WriteFileBytes(path, text);
        uint32_t value = 0;
        std::wstring guid;
        // Each damaged text makes reads fail with kStoreDamaged and a reason. GetActiveSimulated
        // fails the same way, AvailableSimulated is empty, and the file's bytes stay as written,
        // since a read never repairs.
        EXPECT_EQ(PowerScheme::ReadValue(PowerScheme::kBalanced, PowerScheme::kEnergyPerformancePreference, true,
                                         value),
                  PowerScheme::kStoreDamaged)
            << text;
        EXPECT_FALSE(PowerScheme::LastProblem().empty());
        EXPECT_EQ(PowerScheme::GetActiveSimulated(guid), PowerScheme::kStoreDamaged) << text;
        EXPECT_TRUE(PowerScheme::AvailableSimulated().empty());
        EXPECT_EQ(ReadFileBytes(path), text);
    }

    // A write keeps the data aside, fails, and the next write starts afresh.
    const std::string text = "{ \"schemes\": 5, \"note\": \"keep me\" }";
    WriteFileBytes(path, text);
    // A write to a damaged store is refused too. Before refusing, it moves the old text into a
    // file named schemes.json.rejected-… and says it was put aside.
    EXPECT_EQ(PowerScheme::WriteValue(PowerScheme::kBalanced, PowerScheme::kEnergyPerformancePreference, true, 9),
              PowerScheme::kStoreDamaged);
    EXPECT_NE(PowerScheme::LastProblem().find(L"put aside"), std::wstring::npos) << PowerScheme::LastProblem();
    // Searches the store's own directory: everything before the last '/' in the path.
    const auto aside = FilesStartingWith(path.substr(0, path.rfind('/')), "schemes.json.rejected-");
    // Exactly one file was set aside, so the failed reads above put none aside.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(ReadFileBytes(aside[0]), text);
    // With the damaged file moved away, the same write now starts a new store and succeeds.
    EXPECT_EQ(PowerScheme::WriteValue(PowerScheme::kBalanced, PowerScheme::kEnergyPerformancePreference, true, 9),
              SystemError::kSuccess);

    // A link in the store's place is not followed, neither read through nor written through.
    const std::string target = root.Resolve("/elsewhere");
    WriteFileBytes(target, "{}");
    ASSERT_EQ(unlink(path.c_str()), 0);
    // The store's place now holds a link to a file with valid JSON.
    ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
    uint32_t value = 0;
    // The link counts as damage and is not followed, even though "{}" at its target would parse.
    EXPECT_EQ(PowerScheme::ReadValue(PowerScheme::kBalanced, PowerScheme::kEnergyPerformancePreference, true, value),
              PowerScheme::kStoreDamaged);
    EXPECT_EQ(PowerScheme::WriteValue(PowerScheme::kBalanced, PowerScheme::kEnergyPerformancePreference, true, 1),
              PowerScheme::kStoreDamaged);
    // The target is unchanged, so the write did not go through the link.
    EXPECT_EQ(ReadFileBytes(target), "{}");
}

TEST(PowerSchemeStoreTest, TheSimulatedMachineHasTheSchemesItWasSeededWith)
{
    TestMachineRoot root;
    std::wstring guid;
    // Before seeding, the simulated machine has no schemes. GetActive and SetActive give
    // kNotReady, and Available is empty.
    EXPECT_EQ(PowerScheme::GetActive(guid), SystemError::kNotReady);
    EXPECT_TRUE(PowerScheme::Available().empty());
    EXPECT_EQ(PowerScheme::SetActive(PowerScheme::kBalanced), SystemError::kNotReady);

    // Values can be written before seeding, and the check at the end shows they survive it.
    EXPECT_EQ(PowerScheme::WriteValue(PowerScheme::kMaker, PowerScheme::kBatterySaverThreshold, false, 30),
              SystemError::kSuccess);
    // The active scheme must be among the seeded ones. kMaker is not in {kBalanced}, so the seed
    // is refused.
    EXPECT_EQ(PowerScheme::SeedSimulated({PowerScheme::kBalanced}, PowerScheme::kMaker),
              SystemError::kInvalidParameter);
    EXPECT_EQ(PowerScheme::SeedSimulated({PowerScheme::kMaker, PowerScheme::kPowerSaver, PowerScheme::kBalanced},
                                         PowerScheme::kBalanced),
              SystemError::kSuccess)
        << PowerScheme::LastProblem();
    // Seeded as maker, power saver, balanced but listed in the fixed order power saver, balanced,
    // maker.
    EXPECT_EQ(PowerScheme::Available(),
              (std::vector<std::wstring> {PowerScheme::kPowerSaver, PowerScheme::kBalanced, PowerScheme::kMaker}));
    EXPECT_EQ(PowerScheme::GetActive(guid), SystemError::kSuccess);
    EXPECT_EQ(guid, PowerScheme::kBalanced);

    // Only seeded schemes can be chosen. High performance was left out, so it gives kNotFound.
    EXPECT_EQ(PowerScheme::SetActive(PowerScheme::kHighPerformance), SystemError::kNotFound);
    EXPECT_EQ(PowerScheme::SetActive(PowerScheme::kMaker), SystemError::kSuccess);
    EXPECT_EQ(PowerScheme::GetActive(guid), SystemError::kSuccess);
    EXPECT_EQ(guid, PowerScheme::kMaker);
    uint32_t value = 0;
    // The value written before seeding is still there after the seed and the switch to kMaker.
    EXPECT_EQ(PowerScheme::ReadValue(PowerScheme::kMaker, PowerScheme::kBatterySaverThreshold, false, value),
              SystemError::kSuccess);
    EXPECT_EQ(value, 30u);
}
