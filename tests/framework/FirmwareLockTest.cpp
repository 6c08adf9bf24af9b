// The machine-wide firmware lock across real processes and the simulated device.
#include "modules/framework/BMIDevice.h"
#include "modules/framework/BMIHandler.h"
#include "platform/MachineMutex.h"
#include "platform/StringConv.h"
#include "tests/framework/SimMachine.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>
#include <unistd.h>

using platform::MachineMutex;
using testsupport::ChildProcess;
using testsupport::SimMachine;
using testsupport::TestMachineRoot;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

namespace {

// The helper child binary is looked up in the test binary directory; its first argument selects
// loop or raw-loop.
std::string Child() { return TestMachineRoot::BinDir() + "/firmware_call_child"; }

// Runs one full handler call of function 0x29. Stdout is captured so the DevName line stays out of
// the output. The handler is destroyed before the capture ends, so its close also happens inside
// the capture.
bool Call21()
{
    testing::internal::CaptureStdout();
    auto bmi = BMIHandler::Open();
    uint8_t request[BMIHandler::kSize21];
    BMIHandler::Fill(request, 0x29, {0x01});
    const bool ok = bmi->CallFunc_21(request);
    bmi.reset();
    testing::internal::GetCapturedStdout();
    return ok;
}

// Runs two children with the same command at once; returns their exit codes.
std::pair<int, int> RunPair(const std::string& cmd, int count)
{
    // Both children are started before either one is waited on, so their loops run at the same
    // time. Each exit code counts that child's failed calls, up to 100.
    ChildProcess a;
    ChildProcess b;
    EXPECT_TRUE(a.Start(Child(), {cmd, std::to_string(count)}));
    EXPECT_TRUE(b.Start(Child(), {cmd, std::to_string(count)}));
    return {a.Wait(), b.Wait()};
}

}  // namespace

// The 2 ms latency widens the window in which requests can overlap. The raw run bypasses the lock,
// so any entry with inside above 1 shows the simulator can detect overlap, which makes the locked
// run's result meaningful. The locked run must log all 120 requests, 60 from each of the two pids,
// and each must start no earlier than the previous one ended.
TEST(FirmwareLockTest, TwoProcessesCallingInALoopNeverOverlapInsideTheDevice)
{
    TestMachineRoot root;
    SimMachine sim;
    ASSERT_TRUE(sim.Start());
    ASSERT_TRUE(sim.Set("latencyUs", 2000));  // each request spends 2 ms in the device

    // Control run without the lock: the log does show overlapping requests.
    auto raw = RunPair("raw-loop", 60);
    ASSERT_EQ(raw.first, 0);
    ASSERT_EQ(raw.second, 0);
    int rawOverlaps = 0;
    for (const auto& e : sim.Log()) {
        rawOverlaps += e["inside"].asInt() > 1 ? 1 : 0;
    }
    EXPECT_GT(rawOverlaps, 0) << "the check below could not see an overlap";
    ASSERT_TRUE(sim.ClearLog());

    auto locked = RunPair("loop", 60);
    EXPECT_EQ(locked.first, 0);
    EXPECT_EQ(locked.second, 0);
    const auto log = sim.Log();
    ASSERT_EQ(log.size(), 120u);
    std::set<int> pids;
    long long lastEnd = 0;
    for (const auto& e : log) {
        pids.insert(e["pid"].asInt());
        EXPECT_EQ(e["inside"].asInt(), 1) << "request #" << e["seq"].asUInt64() << " overlapped another";
        EXPECT_GE(e["startUs"].asInt64(), lastEnd) << "request #" << e["seq"].asUInt64();
        lastEnd = e["endUs"].asInt64();
    }
    EXPECT_EQ(pids.size(), 2u);
}

TEST(FirmwareLockTest, AHeldLockFailsTheCallAfterTheWaitWithoutTouchingTheDevice)
{
    TestMachineRoot root;
    // The variable shortens the lock wait from 30 seconds to 300 ms. While the simulator holds the
    // lock, the call has to fail after about that wait without reaching the device. Once the lock
    // is released, a call goes through.
    setenv("NORVANE_FIRMWARE_LOCK_WAIT_MS", "300", 1);
    SimMachine sim;
    ASSERT_TRUE(sim.Start());
    ASSERT_TRUE(sim.SetFault("lock"));  // the simulator's process holds the lock

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Call21());
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_LT(waited, std::chrono::milliseconds(5000));
    EXPECT_TRUE(sim.Log().empty());

    ASSERT_TRUE(sim.ClearFault("lock"));
    EXPECT_TRUE(Call21());
    EXPECT_EQ(sim.Log().size(), 1u);
    unsetenv("NORVANE_FIRMWARE_LOCK_WAIT_MS");
}

TEST(FirmwareLockTest, TheProductWaitIs30SecondsAndOnlyTestHooksShortenIt)
{
    TestMachineRoot root;
    EXPECT_EQ(BMIDevice::kLockWaitMs, 30000u);
    setenv("NORVANE_FIRMWARE_LOCK_WAIT_MS", "250", 1);
    EXPECT_EQ(MachineMutex::WaitTimeFor(BMIDevice::kLockWaitMs), 250u);
    // Setting the test-hooks variable to 0 makes WaitTimeFor ignore the shortened wait and return
    // the full 30000. It is set back to 1 afterwards for the tests that follow.
    setenv("NORVANE_TEST_HOOKS", "0", 1);
    EXPECT_EQ(MachineMutex::WaitTimeFor(BMIDevice::kLockWaitMs), 30000u);
    setenv("NORVANE_TEST_HOOKS", "1", 1);
    unsetenv("NORVANE_FIRMWARE_LOCK_WAIT_MS");
}

TEST(FirmwareLockTest, ALockWhoseHolderWasKilledHangsNobody)
{
    TestMachineRoot root;
    SimMachine sim;
    ASSERT_TRUE(sim.Start());

    // The forked child takes the lock and sends '1' through the pipe only once it holds it. It
    // then sleeps until it is killed. SIGKILL means the lock is never released, so the parent sees
    // an abandoned lock.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        MachineMutex mutex;
        const bool held = mutex.Create(BMIDevice::kLockName) == 0 &&
                          mutex.Wait(5000) == MachineMutex::WaitResult::Acquired;
        const char b = held ? '1' : '0';
        if (write(ready[1], &b, 1) != 1 || !held) {
            _exit(1);
        }
        pause();
        _exit(0);
    }
    close(ready[1]);
    char b = 0;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    close(ready[0]);
    ASSERT_EQ(b, '1');
    kill(holder, SIGKILL);
    int status = 0;
    waitpid(holder, &status, 0);

    // The first waiter is told the lock was abandoned: its call fails at once
    // (no 30-second wait) and the device is not touched; the next call goes through.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Call21());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(sim.Log().empty());
    EXPECT_TRUE(Call21());
    EXPECT_EQ(sim.Log().size(), 1u);
}

// Each round uses a new name so that all four Create calls race to make the lock for the first
// time. They all have to succeed and share one lock, which is why a wait on mutexes[3] from
// another thread times out while mutexes[0] holds it.
TEST(FirmwareLockTest, CreatorsRacingForANewNameAllGetTheSameMutex)
{
    TestMachineRoot root;
    for (int round = 0; round < 20; ++round) {
        const std::wstring name = L"Global\\Race" + std::to_wstring(round);
        MachineMutex mutexes[4];
        uint32_t results[4] = {1, 1, 1, 1};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i) {
            threads.emplace_back([&, i] { results[i] = mutexes[i].Create(name); });
        }
        for (auto& t : threads) {
            t.join();
        }
        for (int i = 0; i < 4; ++i) {
            ASSERT_EQ(results[i], 0u) << round;
        }
        ASSERT_EQ(mutexes[0].Wait(1000), MachineMutex::WaitResult::Acquired);
        std::thread([&] { EXPECT_EQ(mutexes[3].Wait(20), MachineMutex::WaitResult::Timeout) << round; }).join();
        mutexes[0].Release();
    }
}

// The lock belongs to a thread, so b waiting from another thread times out while a holds it and
// succeeds once a releases. PathForName maps the Global scope to a file under the machine root. It
// returns an empty string for a missing scope, an empty name, a slash, a dot-dot name or any other
// scope.
TEST(FirmwareLockTest, TwoObjectsOfOneNameShareOneMutex)
{
    TestMachineRoot root;
    MachineMutex a;
    MachineMutex b;
    ASSERT_EQ(a.Create(BMIDevice::kLockName), 0u);
    ASSERT_EQ(b.Create(BMIDevice::kLockName), 0u);
    ASSERT_EQ(a.Wait(1000), MachineMutex::WaitResult::Acquired);
    // The lock belongs to a thread: another thread's object of the same name waits.
    std::thread([&] {
        EXPECT_EQ(b.Wait(50), MachineMutex::WaitResult::Timeout);
    }).join();
    a.Release();
    std::thread([&] {
        EXPECT_EQ(b.Wait(1000), MachineMutex::WaitResult::Acquired);
        b.Release();
    }).join();
    EXPECT_EQ(MachineMutex::PathForName(L"Global\\WmiAcpiInterfaceMutex"),
              root.Path() + "/run/norvane/mutex/WmiAcpiInterfaceMutex");
    for (const wchar_t* bad : {L"NoScope", L"Global\\", L"Global\\a/b", L"Global\\..", L"Other\\x"}) {
        EXPECT_EQ(MachineMutex::PathForName(bad), "") << platform::StringConv::WideToUtf8(bad);
    }
}

// Each case damages the lock entry before Create: a file cut short, a file full of garbage, a
// FIFO, or a link to another file. Both objects must still share one lock. lstat does not follow
// links, so S_ISREG proves the entry is now a real file. The unchanged content of the other file
// proves nothing was written through the link.
TEST(FirmwareLockTest, ALockFileCutShortOrReplacedByAnotherKindOfEntryIsMadeUsableAgain)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& path, const std::string& other)> make;
    };
    const std::vector<Case> cases = {
        {"Empty", [](const std::string& p, const std::string&) { WriteFileBytes(p, ""); }},
        {"Short", [](const std::string& p, const std::string&) { WriteFileBytes(p, "NVMX"); }},
        {"Garbage", [](const std::string& p, const std::string&) { WriteFileBytes(p, std::string(64, '\xFF')); }},
        {"Fifo", [](const std::string& p, const std::string&) { mkfifo(p.c_str(), 0660); }},
        {"LinkToAnotherFile", [](const std::string& p, const std::string& o) { symlink(o.c_str(), p.c_str()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh machine root, and the path is resolved after that root exists, so
        // every damaged entry lies under its own root.
        TestMachineRoot root;
        const std::string path = MachineMutex::PathForName(BMIDevice::kLockName);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        const std::string other = root.Resolve("/etc/other");
        WriteFileBytes(other, "other");
        c.make(path, other);

        MachineMutex a;
        MachineMutex b;
        ASSERT_EQ(a.Create(BMIDevice::kLockName), 0u);
        ASSERT_EQ(b.Create(BMIDevice::kLockName), 0u);
        ASSERT_EQ(a.Wait(1000), MachineMutex::WaitResult::Acquired);
        std::thread([&] { EXPECT_EQ(b.Wait(20), MachineMutex::WaitResult::Timeout); }).join();
        a.Release();
        std::thread([&] {
            EXPECT_EQ(b.Wait(1000), MachineMutex::WaitResult::Acquired);
            b.Release();
        }).join();

        struct stat st {};
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(ReadFileBytes(other), "other");
    }
}
