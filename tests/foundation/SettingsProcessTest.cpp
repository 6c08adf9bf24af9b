/*
 * Runs the settings child program as separate processes against one test machine root, then checks
 * the settings file with the independent reader from the test utilities. In the first test, eight
 * children each write 25 keys of their own into one section, and the test reads every key back and
 * counts the section headers. In the second, a looping writer is killed at a different moment in
 * each round, and the test checks that the file still has its header, whole UTF-16 code units,
 * whole lines and an untouched value.
 */
#include "foundation/SettingsDataBase.h"
#include "platform/MachinePaths.h"
#include "tests/foundation/SettingsTestUtil.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

using namespace settingstest;
using testsupport::ChildProcess;
using testsupport::ReadFileBytes;
using testsupport::TestMachineRoot;

namespace {

std::string Child() { return TestMachineRoot::BinDir() + "/norvane_settings_child"; }

}  // namespace

TEST(SettingsProcessTest, EightProcessesSettingDistinctKeysLoseNothing)
{
    TestMachineRoot root;
    constexpr int kProcesses = 8;
    constexpr int kKeys = 25;
    // Every child is started before any is waited on, so all eight write at the same time.
    std::vector<ChildProcess> children(kProcesses);
    for (int p = 0; p < kProcesses; ++p) {
        // The arguments are a command, the section, a key prefix such as "p3_" and a key count;
        // the checks below expect key p3_k to hold the text of k.
        ASSERT_TRUE(children[p].Start(Child(), {"set-many", "Shared", "p" + std::to_string(p) + "_",
                                                std::to_string(kKeys)}));
    }
    for (auto& child : children) {
        // Wait gives the child's exit status, and the child's stderr is shown when it is not zero.
        EXPECT_EQ(child.Wait(), 0) << child.Stderr();
    }
    for (int p = 0; p < kProcesses; ++p) {
        for (int k = 0; k < kKeys; ++k) {
            std::wstring value;
            // For example, p = 3 and k = 7 give the key L"p3_7", which must hold L"7".
            const std::wstring key = L"p" + std::to_wstring(p) + L"_" + std::to_wstring(k);
            ASSERT_EQ(SettingsDataBase::Get(L"Shared", key, value), 0u) << "lost " << p << "/" << k;
            EXPECT_EQ(value, std::to_wstring(k));
        }
    }
    // Exactly one section: the first-write checks of eight processes did not race.
    const auto lines = SplitCrLf(DecodeUtf16Le(ReadFileBytes(platform::MachinePaths::DataDir() + "/SettingsREZ.ini"), 4));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), u"[Shared]"), 1);
}

TEST(SettingsProcessTest, AWriterKilledAtAnyMomentLeavesAWholeFile)
{
    TestMachineRoot root;
    const std::string path = platform::MachinePaths::DataDir() + "/SettingsREZ.ini";
    ASSERT_EQ(SettingsDataBase::Set(L"Stable", L"Key", L"stays"), 0u);
    // The sleep grows with the round, from 15 ms in round 0 to 15 + 7 * 11 = 92 ms in round 11.
    for (int round = 0; round < 12; ++round) {
        ChildProcess writer;
        ASSERT_TRUE(writer.Start(Child(), {"loop", "Busy", "Value"}));
        // Let it write for a while, a different time each round.
        std::this_thread::sleep_for(std::chrono::milliseconds(15 + 7 * round));
        // SIGKILL cannot be caught, so the writer gets no chance to finish a write or remove its
        // files.
        writer.Kill(SIGKILL);
        // The child is reaped before the file is read, so no write is still running.
        writer.Wait();

        const std::string bytes = ReadFileBytes(path);
        // The first four bytes are the header; the text is decoded from byte 4 on.
        ASSERT_EQ(bytes.substr(0, 4), kOwnHeader) << "round " << round;
        ASSERT_EQ(bytes.size() % 2, 0u);
        const auto lines = SplitCrLf(DecodeUtf16Le(bytes, 4));
        // SplitCrLf gives an empty last element only when the text ends in CR LF, so a non-empty
        // last line means a write was cut off.
        ASSERT_EQ(lines.back(), u"") << "file ends mid-line in round " << round;
        std::wstring value;
        EXPECT_EQ(SettingsDataBase::Get(L"Stable", L"Key", value), 0u);
        EXPECT_EQ(value, L"stays");
        if (SettingsDataBase::Get(L"Busy", L"Value", value) == 0u) {
            // The value may be missing if the writer was killed before its first write; when it is
            // present, it may contain only 'x' characters.
            EXPECT_EQ(value.find_first_not_of(L'x'), std::wstring::npos);
        }
    }
    // The next process's first write sweeps the temporaries of killed writers.
    ASSERT_EQ(ChildProcess::Run(Child(), {"set", "Stable", "Key", "again"}), 0);
    // After that run, no name in the data directory may contain ".tmp".
    for (const auto& entry : std::filesystem::directory_iterator(platform::MachinePaths::DataDir())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
}
