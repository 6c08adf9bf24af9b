// The settings file exists but cannot be read: opening it fails, a read fails,
// or a read ends before the file's size. This program puts its own open, read
// and close in front of the C library's, so that the faults strike exactly the
// settings file; everything else passes through to the kernel.
#include "foundation/Logger.h"
#include "foundation/LoggerObserver.h"
#include "foundation/SettingsDataBase.h"
#include "platform/MachinePaths.h"
#include "tests/foundation/SettingsTestUtil.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

using namespace settingstest;
using testsupport::ReadFileBytes;
using testsupport::TestMachineRoot;
using testsupport::WriteFileBytes;

namespace {

// None lets every call through; the other kinds strike only the file named by g_target.
enum class Fault { None, OpenFails, ReadFails, ReadStopsShort };

// All of this state is atomic because the replaced calls can run on any thread that opens or reads
// a file.
std::atomic<Fault> g_fault{Fault::None};
std::atomic<const char*> g_target{nullptr};
// Holds the descriptor that open returned for the target path; read compares against it, and close
// clears it.
std::atomic<int> g_targetFd{-1};
// Counts the bytes handed out under ReadStopsShort since the target was last opened.
std::atomic<size_t> g_delivered{0};

}  // namespace

// The third argument is read only with O_CREAT or O_TMPFILE, because callers pass a mode only
// then; O_TMPFILE is compared whole because its value includes O_DIRECTORY's bits.
extern "C" int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    const char* target = g_target.load();
    // A hit needs an active fault and the exact same path string; another spelling of the same
    // file passes through.
    const bool hit = g_fault.load() != Fault::None && target != nullptr && std::strcmp(path, target) == 0;
    if (hit && g_fault.load() == Fault::OpenFails) {
        errno = EACCES;
        return -1;
    }
    // Calls the kernel through syscall rather than the C library's open, which would resolve back
    // to this function.
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
    // Each successful open of the target starts a new count, so every opening delivers its own
    // eight bytes.
    if (hit && fd >= 0) {
        g_delivered = 0;
        g_targetFd = fd;
    }
    return fd;
}

extern "C" ssize_t read(int fd, void* data, size_t size)
{
    if (fd >= 0 && fd == g_targetFd.load()) {
        if (g_fault.load() == Fault::ReadFails) {
            errno = EIO;
            return -1;
        }
        if (g_fault.load() == Fault::ReadStopsShort) {
            // Eight bytes, then the end, as if the file had been cut there.
            if (g_delivered.load() >= 8) {
                return 0;
            }
            // For example, a 4096-byte request with nothing delivered yet is cut to 8 bytes; the
            // next call returns 0, as at the end of a file.
            size = std::min<size_t>(size, 8 - g_delivered.load());
            const ssize_t n = syscall(SYS_read, fd, data, size);
            if (n > 0) {
                g_delivered += static_cast<size_t>(n);
            }
            return n;
        }
    }
    return syscall(SYS_read, fd, data, size);
}

extern "C" int close(int fd)
{
    int expected = fd;
    // The tracked descriptor is cleared only if it is the one being closed, so a later file that
    // reuses that number is not treated as the target.
    g_targetFd.compare_exchange_strong(expected, -1);
    return static_cast<int>(syscall(SYS_close, fd));
}

namespace {

// Keeps only the lines that contain "[ERR]", under a mutex because logging may happen on other
// threads.
class ErrorLines : public LoggerObserver {
public:
    void OnLogLine(const std::wstring& line) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (line.find(L"[ERR]") != std::wstring::npos) {
            errors.push_back(line);
        }
    }
    // True only when one single error line contains both texts.
    bool Has(const std::wstring& a, const std::wstring& b)
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (const auto& l : errors) {
            if (l.find(a) != std::wstring::npos && l.find(b) != std::wstring::npos) {
                return true;
            }
        }
        return false;
    }
    std::mutex mutex;
    std::vector<std::wstring> errors;
};

struct FaultCase {
    const char* name;
    Fault fault;
    uint32_t status;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class SettingsReadFaultTest : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override
    {
        // Resets the file check, so each case starts as it would before a first write.
        SettingsDataBase::ResetFileCheckForTesting();
        std::filesystem::create_directories(platform::MachinePaths::DataDir());
        path = platform::MachinePaths::DataDir() + "/SettingsREZ.ini";
        WriteFileBytes(path, stored);
        // g_target points into path's buffer, which stays valid for the life of the fixture; no
        // fault is active until the test sets one.
        g_target = path.c_str();
        Logger::AddObserver(&log);
    }
    void TearDown() override
    {
        // Runs before the fixture's members are destroyed, so the replaced calls stop comparing
        // against path before its buffer is freed.
        g_fault = Fault::None;
        g_target = nullptr;
        Logger::ClearObservers();
    }

    TestMachineRoot root;
    ErrorLines log;
    std::string path;
    // The header, then two sections in UTF-16LE: Global with Debug=1 and Power with Mode=Quiet.
    const std::string stored = kOwnHeader + Utf16LeBytes(u"\r\n[Global]\r\nDebug=1\r\n[Power]\r\nMode=Quiet\r\n");
};

}  // namespace

TEST_P(SettingsReadFaultTest, AFileThatCannotBeReadIsAnErrorAndKeepsEveryValue)
{
    g_fault = GetParam().fault;
    // A value that is already filled in shows that a failed Get clears it.
    std::wstring value = L"left over";
    EXPECT_EQ(SettingsDataBase::Get(L"Power", L"Mode", value), GetParam().status);
    EXPECT_EQ(value, L"");
    EXPECT_TRUE(log.Has(L"SettingsDataBase::Get(Power,Mode)", L"read "));

    EXPECT_EQ(SettingsDataBase::Set(L"Power", L"Mode", L"Fast"), GetParam().status);
    EXPECT_TRUE(log.Has(L"SettingsDataBase::Set(Power,Mode)", L"read "));
    // The failed Set leaves the file's bytes exactly as they were stored.
    EXPECT_EQ(ReadFileBytes(path), stored);

    // Once the file can be read again, the check runs as on a first write and
    // keeps the file: nothing that was stored is lost.
    g_fault = Fault::None;
    ASSERT_EQ(SettingsDataBase::Set(L"Power", L"Mode", L"Fast"), 0u);
    EXPECT_EQ(SettingsDataBase::Get(L"Global", L"Debug", value), 0u);
    EXPECT_EQ(value, L"1");
    EXPECT_EQ(SettingsDataBase::Get(L"Power", L"Mode", value), 0u);
    EXPECT_EQ(value, L"Fast");
}

// Each case gives the status that both Get and Set must return; the last argument makes the case
// name the test name.
INSTANTIATE_TEST_SUITE_P(Table, SettingsReadFaultTest,
                         ::testing::Values(FaultCase{"OpenFails", Fault::OpenFails, 5u},
                                           FaultCase{"ReadFails", Fault::ReadFails, 1117u},
                                           FaultCase{"ReadStopsShort", Fault::ReadStopsShort, 1117u}),
                         [](const auto& info) { return std::string(info.param.name); });
