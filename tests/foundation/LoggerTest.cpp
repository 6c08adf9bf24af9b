/*
 * Checks which levels reach standard error, the observers and the log file, and the shape of each
 * line. It also covers the message appended by the Err and Hr forms and that errno and the last
 * system error survive a log call. The remaining tests cover UTF-8 output, line order in the file,
 * flushing at normal exit, escaping of control characters, and removing observers while other
 * threads log. LoggerTest registers a recording observer per test, and its TearDown clears the
 * observers and restores the info level so that no test leaks into the next.
 */
#include "foundation/Logger.h"
#include "foundation/LoggerObserver.h"
#include "platform/MachinePaths.h"
#include "platform/SystemError.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <regex>
#include <thread>
#include <unistd.h>

using testsupport::ReadFileBytes;
using testsupport::TestMachineRoot;

namespace {

// Keeps every line it is handed, stamp and tag included, so that tests can check count, order and
// exact text. It has no locking, which is why the threaded test clears it first.
class RecordingObserver : public LoggerObserver {
public:
    void OnLogLine(const std::wstring& line) override { lines.push_back(line); }
    std::vector<std::wstring> lines;
};

// Redirects standard error into a file for the life of the object.
class StderrCapture {
public:
    // Keeps a duplicate of the real stderr in saved_ and then points descriptor 2 at the file. The
    // file's own descriptor can be closed once dup2 has copied it.
    explicit StderrCapture(const std::string& path) : path_(path)
    {
        saved_ = dup(STDERR_FILENO);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDERR_FILENO);
        close(fd);
    }
    ~StderrCapture() { Restore(); }
    // Puts the saved stderr back only once, since saved_ becomes -1, and returns what the file
    // holds. A test can call it early to read the output; the destructor's call then only reads
    // the file again.
    std::string Restore()
    {
        if (saved_ >= 0) {
            dup2(saved_, STDERR_FILENO);
            close(saved_);
            saved_ = -1;
        }
        return ReadFileBytes(path_);
    }

private:
    std::string path_;
    int saved_ = -1;
};

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::AddObserver(&observer); }
    void TearDown() override
    {
        Logger::ClearObservers();
        Logger::SetLevel(Logger::kLevelInfo);
    }
    TestMachineRoot root;
    RecordingObserver observer;
};

}  // namespace

TEST_F(LoggerTest, LevelOneSuppressesDebugEverywhereAndKeepsInfoAndError)
{
    Logger::SetLevel(Logger::kLevelInfo);
    StderrCapture capture(root.Path() + "/stderr.txt");
    LogDebug(L"hidden debug");
    LogDebugErr(L"hidden err", 2);
    LogDebugUtf8("hidden utf8");
    LogInfo(L"shown info");
    LogError(L"shown error");
    const std::string err = capture.Restore();

    EXPECT_EQ(err.find("hidden"), std::string::npos);
    EXPECT_NE(err.find("[INF]shown info\n"), std::string::npos);
    EXPECT_NE(err.find("[ERR]shown error\n"), std::string::npos);
    // Only the info and error lines reach the observer, so all three debug forms are filtered for
    // observers as well as for stderr.
    ASSERT_EQ(observer.lines.size(), 2u);

    // At error level, info is dropped too, so the count stays at 2.
    Logger::SetLevel(Logger::kLevelError);
    LogInfo(L"suppressed info");
    EXPECT_EQ(observer.lines.size(), 2u);
}

TEST_F(LoggerTest, LineFormatIsStampTagTextAndLineBreak)
{
    Logger::SetLevel(Logger::kLevelDebug);
    LogDebug(L"a");
    LogInfo(L">>>>> NorvaneSettings Start <<<<<");
    LogError(L"c");
    ASSERT_EQ(observer.lines.size(), 3u);
    // Every line starts with a bracketed stamp of six two-digit fields, 19 characters in all,
    // followed by the level tag, and ends in a newline. That is why substr(19) below leaves the
    // tag, the text and the newline.
    const std::wregex shape(LR"(^\[\d\d-\d\d-\d\d \d\d:\d\d:\d\d\]\[(DBG|INF|ERR)\].*\n$)");
    for (const auto& line : observer.lines) {
        EXPECT_TRUE(std::regex_match(line, shape)) << std::string(line.begin(), line.end());
    }
    EXPECT_EQ(observer.lines[0].substr(19), L"[DBG]a\n");
    EXPECT_EQ(observer.lines[1].substr(19), L"[INF]>>>>> NorvaneSettings Start <<<<<\n");
    EXPECT_EQ(observer.lines[2].substr(19), L"[ERR]c\n");
}

TEST_F(LoggerTest, ErrAndHrFormsAppendTheEnglishMessageWithoutLineBreak)
{
    // These forms append ", Err=" or ", hr=" and the system message for the code, without the
    // message's own line break. A code with no message leaves the text after "=" empty.
    LogErrorErr(L"open", 2);
    LogErrorHr(L"call", 0x80070005u);
    LogErrorErr(L"unknown", 0x12345678u);
    ASSERT_EQ(observer.lines.size(), 3u);
    EXPECT_EQ(observer.lines[0].substr(19), L"[ERR]open, Err=The system cannot find the file specified.\n");
    EXPECT_EQ(observer.lines[1].substr(19), L"[ERR]call, hr=Access is denied.\n");
    EXPECT_EQ(observer.lines[2].substr(19), L"[ERR]unknown, Err=\n");
}

TEST_F(LoggerTest, ErrnoAndLastErrorAreLeftAsTheyWere)
{
    Logger::SetLevel(Logger::kLevelDebug);
    EnableFileLog();
    errno = EACCES;
    // Sets values that the log calls must not disturb, with the file log on so that writing to the
    // file is part of what runs.
    platform::SystemError::SetLast(1168);
    LogInfo(L"x");
    LogErrorErr(L"y", 5);
    LogDebugUtf8("z");
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(platform::SystemError::GetLast(), 1168u);
    // errno is checked again after Flush, which is what the other tests call before they read the
    // file.
    Logger::Flush();
    EXPECT_EQ(errno, EACCES);
}

TEST_F(LoggerTest, FileLogIsUtf8InTheDataDirectoryUnderTheExecutableName)
{
    Logger::SetLevel(Logger::kLevelDebug);
    EnableFileLog();
    // The log file is <data dir>/<executable name>.log.
    const std::string expected = platform::MachinePaths::DataDir() + "/" + platform::MachinePaths::ExecutableName() + ".log";
    EXPECT_EQ(Logger::GetLogFilePath(), expected);

    StderrCapture capture(root.Path() + "/stderr.txt");
    // Text outside ASCII, including a character outside the Basic Multilingual Plane, must reach
    // both the file and stderr as UTF-8 bytes.
    LogInfo(L"Gr\u00fc\u00dfe \ud55c\uad6d\uc5b4 \U0001F600");
    // LogDebugUtf8 takes bytes that are already UTF-8 and must pass them through unchanged.
    LogDebugUtf8("utf8 \xc3\xa9t\xc3\xa9");
    Logger::Flush();
    const std::string err = capture.Restore();

    const std::string file = ReadFileBytes(expected);
    EXPECT_NE(file.find("[INF]Gr\xc3\xbc\xc3\x9f" "e \xed\x95\x9c\xea\xb5\xad\xec\x96\xb4 \xf0\x9f\x98\x80\n"), std::string::npos);
    EXPECT_NE(file.find("[DBG]utf8 \xc3\xa9t\xc3\xa9\n"), std::string::npos);
    EXPECT_NE(err.find("Gr\xc3\xbc\xc3\x9f" "e"), std::string::npos);
}

TEST_F(LoggerTest, FileLinesKeepCallOrderAcrossManyLines)
{
    Logger::SetLevel(Logger::kLevelDebug);
    EnableFileLog();
    StderrCapture capture(root.Path() + "/stderr.txt");
    for (int i = 0; i < 2000; ++i) {
        LogDebug(L"n=" + std::to_wstring(i));
    }
    Logger::Flush();
    capture.Restore();
    const std::string file = ReadFileBytes(Logger::GetLogFilePath());
    // Each expected line is searched from where the previous one ended, so a line that is missing
    // or out of order fails at its own index.
    size_t pos = 0;
    for (int i = 0; i < 2000; ++i) {
        const std::string want = "[DBG]n=" + std::to_string(i) + "\n";
        size_t found = file.find(want, pos);
        ASSERT_NE(found, std::string::npos) << "line " << i << " missing or out of order";
        pos = found + want.size();
    }
}

TEST_F(LoggerTest, QueuedLinesReachTheFileOnNormalExit)
{
    // A separate program logs 3000 lines and exits normally. The file is read only after it has
    // ended, so lines still queued at exit must have been written by then.
    const std::string child = TestMachineRoot::BinDir() + "/norvane_settings_child";
    ASSERT_EQ(testsupport::ChildProcess::Run(child, {"log", "3000"}), 0);
    const std::string file = ReadFileBytes(platform::MachinePaths::DataDir() + "/norvane_settings_child.log");
    EXPECT_NE(file.find("[INF]line 0\n"), std::string::npos);
    EXPECT_NE(file.find("[INF]line 2999\n"), std::string::npos);
    size_t lines = 0;
    for (char c : file) {
        lines += c == '\n';
    }
    // Exactly 3000 newlines means every line was written once, with none lost and none doubled.
    EXPECT_EQ(lines, 3000u);
}

TEST_F(LoggerTest, ControlCharactersInLoggedValuesAreEscapedSoEveryRecordIsOneLine)
{
    EnableFileLog();
    Logger::SetLevel(Logger::kLevelDebug);
    StderrCapture capture(root.Path() + "/stderr.txt");
    // A value a client chose, trying to forge a line of its own.
    const std::wstring forged = L"ON\n[25-01-01 00:00:00][ERR]forged\r\n";
    LogInfo(L"TrayUpdate: " + forged);
    LogErrorErr(L"unknown action: " + forged, 2);
    LogDebugUtf8("module: a\tb\x1b[31mred\x7f");
    LogError(std::wstring(L"nul:") + L'\0' + L"\u0085\u2028\u2029|");
    Logger::Flush();
    const std::string err = capture.Restore();

    ASSERT_EQ(observer.lines.size(), 4u);
    // A line break inside a value becomes a backslash followed by n or r, so the fake stamp stays
    // inside the one record.
    EXPECT_EQ(observer.lines[0].substr(19), L"[INF]TrayUpdate: ON\\n[25-01-01 00:00:00][ERR]forged\\r\\n\n");
    EXPECT_EQ(observer.lines[1].substr(19),
              L"[ERR]unknown action: ON\\n[25-01-01 00:00:00][ERR]forged\\r\\n, Err=The system cannot find the file "
              L"specified.\n");
    // A tab becomes \t, and other control bytes become \x with two upper-case hex digits, for
    // example 0x1B gives \x1B and 0x7F gives \x7F.
    EXPECT_EQ(observer.lines[2].substr(19), L"[DBG]module: a\\tb\\x1B[31mred\\x7F\n");
    EXPECT_EQ(observer.lines[3].substr(19), L"[ERR]nul:\\x00\\x85\\u2028\\u2029|\n");

    // Four records, four lines, wherever they went; none starts with the forged text.
    for (const std::string& out : {err, ReadFileBytes(Logger::GetLogFilePath())}) {
        // Counts newlines in stderr and in the file alike: four records must give exactly four.
        size_t lines = 0;
        for (char c : out) {
            lines += c == '\n';
        }
        EXPECT_EQ(lines, 4u) << out;
        EXPECT_EQ(out.find("\n[25-01-01 00:00:00][ERR]forged"), std::string::npos) << out;
    }
}

// Observers come and go on one thread while others log: no line reaches an
// observer once RemoveObserver returned, so it can be destroyed right then.
TEST_F(LoggerTest, ObserversMayComeAndGoWhileOtherThreadsLog)
{
    // Counts lines, and counts any line that arrives once removed is set as late. The fields are
    // atomic because writer threads call OnLogLine while the test thread reads them.
    class Counter : public LoggerObserver {
    public:
        void OnLogLine(const std::wstring&) override
        {
            if (removed.load()) {
                lateLines.fetch_add(1);
            }
            lines.fetch_add(1);
        }
        std::atomic<int> lines{0};
        std::atomic<int> lateLines{0};
        std::atomic<bool> removed{false};
    };

    // The recording observer has no locking, so it is removed before the writers start.
    Logger::ClearObservers();
    // Captures stderr only to keep the flood of writer lines out of the test output.
    StderrCapture quiet(root.Path() + "/stderr.txt");
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i) {
        writers.emplace_back([&stop] {
            while (!stop.load()) {
                LogInfo(L"line from a writer");
            }
        });
    }
    int late = 0;
    int rounds = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // At most 100 rounds; the deadline ends the loop early if the writers stall, and the final
    // check on rounds then fails.
    for (; rounds < 100 && std::chrono::steady_clock::now() < deadline; ++rounds) {
        Counter counter;
        Logger::AddObserver(&counter);
        // Waits until the new observer has seen a line, which shows it is in the list the writers
        // use before it is removed.
        while (counter.lines.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        Logger::RemoveObserver(&counter);
        // Set only after RemoveObserver has returned, so any line counted as late reached the
        // observer after removal.
        counter.removed.store(true);
        // A writer still inside this observer would count a late line now.
        LogInfo(L"after removal");
        // counter goes out of scope right after this, which is sound only if no writer can still
        // reach it.
        late += counter.lateLines.load();
    }
    stop.store(true);
    for (std::thread& writer : writers) {
        writer.join();
    }
    EXPECT_EQ(100, rounds);
    EXPECT_EQ(0, late);
}
