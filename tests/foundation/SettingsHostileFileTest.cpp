// The settings file in a directory other accounts can write: entries put in
// its place, a file cut short or replaced behind the process's back, a write
// whose pieces are swapped between its steps. Readers and writers run as
// separate processes where a fault would hang or exhaust them.
#include "foundation/Logger.h"
#include "foundation/LoggerObserver.h"
#include "foundation/SettingsDataBase.h"
#include "platform/MachinePaths.h"
#include "tests/foundation/SettingsTestUtil.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace settingstest;
using testsupport::ChildProcess;
using testsupport::ReadFileBytes;
using testsupport::TestMachineRoot;
using testsupport::WriteFileBytes;

namespace {

// Far above any honest answer; a reader or writer that hangs is ended here.
constexpr int kBoundMs = 10000;

// Result of a child run: ended is false when the child could not start or was killed at the bound,
// and code stays -1 unless the wait returned one.
struct Outcome {
    bool ended = false;
    int code = -1;
    std::string out;
    std::string err;
};

// Starts the settings child from the test binary directory, waits up to kBoundMs, and on timeout
// kills it with SIGKILL and reaps it; output is collected either way.
Outcome RunChild(const std::vector<std::string>& args)
{
    ChildProcess child;
    Outcome o;
    if (!child.Start(TestMachineRoot::BinDir() + "/norvane_settings_child", args)) {
        return o;
    }
    o.ended = child.WaitFor(kBoundMs, o.code);
    if (!o.ended) {
        child.Kill(SIGKILL);
        child.Wait();
    }
    o.out = child.Stdout();
    o.err = child.Stderr();
    return o;
}

// A status as a child's exit code carries it.
int Exit(uint32_t status) { return static_cast<int>(status % 256); }

std::string SettingsPath() { return platform::MachinePaths::DataDir() + "/SettingsREZ.ini"; }

std::string OwnFile(const std::u16string& body) { return kOwnHeader + Utf16LeBytes(body); }

// lstat reports a symbolic link itself rather than its target; a missing path gives 0.
mode_t TypeOf(const std::string& path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// Entries beside the settings file whose names start with "SettingsREZ.ini." + infix.
std::vector<std::string> Beside(const std::string& infix)
{
    std::vector<std::string> found;
    const std::string prefix = "SettingsREZ.ini." + infix;
    // Lists only the data directory, so only entries right beside the settings file are found,
    // with their full paths.
    for (const auto& e : std::filesystem::directory_iterator(platform::MachinePaths::DataDir())) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0) {
            found.push_back(e.path().string());
        }
    }
    return found;
}

class RecordingObserver : public LoggerObserver {
public:
    // Keeps whole lines, so HasError looks for the text anywhere in an error line.
    void OnLogLine(const std::wstring& line) override { lines.push_back(line); }
    bool HasError(const std::wstring& text) const
    {
        for (const auto& l : lines) {
            if (l.find(L"[ERR]") != std::wstring::npos && l.find(text) != std::wstring::npos) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::wstring> lines;
};

class SettingsHostileFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SettingsDataBase::ResetFileCheckForTesting();
        std::filesystem::create_directories(platform::MachinePaths::DataDir());
        Logger::AddObserver(&log);
        // A file outside the data directory in the own format, readable as Test/Key=secret with
        // mode 0600: any read through a link would return secret, and any write, chmod or chown
        // through one would change what ExpectSecretUntouched checks.
        secret = root.Resolve("/etc/secret");
        WriteFileBytes(secret, OwnFile(u"\r\n[Test]\r\nKey=secret\r\n"));
        chmod(secret.c_str(), 0600);
    }
    void TearDown() override { Logger::ClearObservers(); }

    void ExpectSecretUntouched()
    {
        EXPECT_EQ(ReadFileBytes(secret), OwnFile(u"\r\n[Test]\r\nKey=secret\r\n"));
        struct stat st {};
        ASSERT_EQ(stat(secret.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // The owner must still be this process's effective user.
        EXPECT_EQ(st.st_uid, geteuid());
    }

    TestMachineRoot root;
    RecordingObserver log;
    std::string secret;
};

struct EntryCase {
    const char* name;
    // Creates the entry at the settings path; the second argument is the secret's path.
    std::function<void(const std::string& path, const std::string& secret)> make;
    mode_t type;
};

void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class SettingsEntryTest : public SettingsHostileFileTest, public ::testing::WithParamInterface<EntryCase> {};

}  // namespace

TEST_P(SettingsEntryTest, WhatIsNotARegularFileIsNeverReadAndANewFileStartsBesideIt)
{
    const auto& c = GetParam();
    c.make(SettingsPath(), secret);

    // A reader neither waits, nor reads without end, nor reads what a link names.
    const Outcome get = RunChild({"get", "Test", "Key"});
    ASSERT_TRUE(get.ended) << "the reader hangs";
    // Exit(1168) is 144, since 1168 = 4 × 256 + 144.
    EXPECT_EQ(get.code, Exit(1168)) << get.err;
    EXPECT_EQ(get.out, "");

    const Outcome set = RunChild({"set", "Test", "New", "v"});
    ASSERT_TRUE(set.ended) << "the writer hangs";
    EXPECT_EQ(set.code, 0) << set.err;
    // The write succeeds yet logs an error about the entry on the child's standard error.
    EXPECT_NE(set.err.find("[ERR]SettingsDataBase"), std::string::npos) << set.err;
    EXPECT_NE(set.err.find("not a regular file"), std::string::npos) << set.err;

    // The new file holds only the new value; the old entry is kept aside as it was.
    EXPECT_EQ(TypeOf(SettingsPath()), static_cast<mode_t>(S_IFREG));
    EXPECT_EQ(ReadFileBytes(SettingsPath()), OwnFile(u"\r\n[Test]\r\nNew=v\r\n"));
    // The entry was moved aside under a name with the rejected infix and keeps its own type, so a
    // link is moved, not followed.
    const auto aside = Beside("rejected");
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(TypeOf(aside[0]), c.type);
    ExpectSecretUntouched();
}

INSTANTIATE_TEST_SUITE_P(
    Table, SettingsEntryTest,
    ::testing::Values(
        EntryCase{"Fifo", [](const std::string& p, const std::string&) { mkfifo(p.c_str(), 0664); }, S_IFIFO},
        EntryCase{"LinkToDevZero", [](const std::string& p, const std::string&) { symlink("/dev/zero", p.c_str()); },
                  S_IFLNK},
        EntryCase{"LinkToAnotherFile", [](const std::string& p, const std::string& s) { symlink(s.c_str(), p.c_str()); },
                  S_IFLNK},
        EntryCase{"Directory", [](const std::string& p, const std::string&) { mkdir(p.c_str(), 0775); }, S_IFDIR}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsHostileFileTest, AFileOverTheReadLimitIsAnErrorAndStaysAsItIs)
{
    // 5 MiB: a comment line long enough, then a section.
    const std::string big = OwnFile(u"\r\n;" + std::u16string(5u << 19, u'x') + u"\r\n[Test]\r\nKey=kept\r\n");
    WriteFileBytes(SettingsPath(), big);
    std::wstring value;
    EXPECT_EQ(SettingsDataBase::Get(L"Test", L"Key", value), 1168u);
    // Neither the read nor the write takes the file in; the write fails with 122 and leaves no
    // rejected or temporary entry.
    EXPECT_EQ(SettingsDataBase::Set(L"Test", L"New", L"v"), 122u);
    EXPECT_TRUE(log.HasError(L"SettingsDataBase::Set(Test,New)"));
    EXPECT_TRUE(ReadFileBytes(SettingsPath()) == big);
    EXPECT_TRUE(Beside("rejected").empty());
    EXPECT_TRUE(Beside("tmp").empty());
    // Nor does a write make a file over the limit.
    std::filesystem::remove(SettingsPath());
    // A value of the same size is refused before anything is written, and a small Set afterwards
    // still creates the file.
    EXPECT_EQ(SettingsDataBase::Set(L"Test", L"Huge", std::wstring(5u << 19, L'y')), 122u);
    EXPECT_EQ(SettingsDataBase::Set(L"Test", L"Small", L"1"), 0u);
    EXPECT_EQ(SettingsDataBase::Get(L"Test", L"Small", value), 0u);
}

struct CutCase {
    const char* name;
    std::string content;  // written in place after this process checked the file
    bool oldValueKept;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class SettingsCutShortTest : public SettingsHostileFileTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(SettingsCutShortTest, TheNextWritesKeepTheHeaderSoTheNextProcessKeepsTheirValues)
{
    const auto& c = GetParam();
    ASSERT_EQ(SettingsDataBase::Set(L"Test", L"First", L"0"), 0u);
    // This process's check has already run on the first Set, so the rewritten content is not
    // checked again by the Sets that follow here.
    WriteFileBytes(SettingsPath(), c.content);  // the same file, cut or rewritten in place

    ASSERT_EQ(SettingsDataBase::Set(L"Test", L"A", L"1"), 0u);
    ASSERT_EQ(SettingsDataBase::Set(L"Test", L"B", L"2"), 0u);
    ASSERT_EQ(SettingsDataBase::Set(L"Test", L"C", L"3"), 0u);
    // By now the own header is back at the start of the file.
    EXPECT_EQ(ReadFileBytes(SettingsPath()).substr(0, 4), kOwnHeader);
    // Another process's first write checks the file and finds it is ours.
    const Outcome next = RunChild({"set", "Test", "D", "4"});
    ASSERT_TRUE(next.ended);
    EXPECT_EQ(next.code, 0) << next.err;

    for (const auto& [key, expected] : std::vector<std::pair<std::wstring, std::wstring>>{
             {L"A", L"1"}, {L"B", L"2"}, {L"C", L"3"}, {L"D", L"4"}}) {
        std::wstring value;
        EXPECT_EQ(SettingsDataBase::Get(L"Test", key, value), 0u) << "lost " << std::string(key.begin(), key.end());
        EXPECT_EQ(value, expected);
    }
    std::wstring value;
    // Only HeadlessText has an Old section to keep; the byte-only cases leave nothing readable.
    EXPECT_EQ(SettingsDataBase::Get(L"Old", L"Key", value), c.oldValueKept ? 0u : 1168u);
    const std::string bytes = ReadFileBytes(SettingsPath());
    EXPECT_EQ(bytes.substr(0, 4), kOwnHeader);
    // No NUL unit appears anywhere in the text after the header.
    EXPECT_EQ(DecodeUtf16Le(bytes, 4).find(u'\0'), std::u16string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsCutShortTest,
                         ::testing::Values(CutCase{"Empty", "", false}, CutCase{"OneByte", "\xFF", false},
                                           CutCase{"ByteOrderMarkOnly", "\xFF\xFE", false},
                                           CutCase{"ThreeBytes", "\xFF\xFE\xBB", false},
                                           CutCase{"HeadlessText", "[Old]\r\nKey=kept\r\n", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsHostileFileTest, AFileReplacedAfterTheCheckIsCheckedAgain)
{
    // The first Set runs this process's check on a fresh file.
    ASSERT_EQ(SettingsDataBase::Set(L"Test", L"First", L"0"), 0u);
    // Someone renames UTF-16LE text without a byte-order mark into place.
    const std::string other = SettingsPath() + ".other";
    WriteFileBytes(other, Utf16LeBytes(u"[Old]\r\nKey=x\r\n"));
    // rename puts a different file in place, so the next Set checks it again and replaces it.
    ASSERT_EQ(rename(other.c_str(), SettingsPath().c_str()), 0);

    ASSERT_EQ(SettingsDataBase::Set(L"Test", L"New", L"v"), 0u);
    const std::string bytes = ReadFileBytes(SettingsPath());
    // The headerless text is dropped: only the header and the new key remain.
    EXPECT_EQ(bytes, OwnFile(u"\r\n[Test]\r\nNew=v\r\n"));
    EXPECT_EQ(DecodeUtf16Le(bytes, 4).find(u'\0'), std::u16string::npos);
}

TEST_F(SettingsHostileFileTest, ALinkToTheLockFileIsRefusedAndNothingIsMadeWhereItPoints)
{
    const std::string target = root.Resolve("/etc/made-through-the-lock");
    // The lock path is a symbolic link to a path that does not yet exist.
    ASSERT_EQ(symlink(target.c_str(), (SettingsPath() + ".lock").c_str()), 0);
    EXPECT_NE(SettingsDataBase::Set(L"Test", L"Key", L"v"), 0u);
    EXPECT_TRUE(log.HasError(L"SettingsDataBase::Set(Test,Key) lock "));
    EXPECT_FALSE(std::filesystem::exists(target));
    // Set fails before the settings file is made, and nothing appears at the link's target.
    EXPECT_FALSE(std::filesystem::exists(SettingsPath()));
}

struct SwapCase {
    const char* name;
    bool swapTemporary;  // else the settings file itself
};

void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }

class SettingsSwapTest : public SettingsHostileFileTest, public ::testing::WithParamInterface<SwapCase> {};

TEST_P(SettingsSwapTest, ALinkSwappedInBeforeTheRenameNeverGetsTheFilesOwnerOrMode)
{
    const auto& c = GetParam();
    ASSERT_EQ(SettingsDataBase::Set(L"Test", L"First", L"0"), 0u);
    const std::string paused = SettingsPath() + ".test-paused";
    // The variable makes a Set on this path pause before its rename, leaving a .test-paused file
    // whose content is the temporary file's path and waiting for .test-go.
    setenv("NORVANE_TEST_PAUSE_BEFORE_RENAME", SettingsPath().c_str(), 1);
    uint32_t rc = 1;
    std::thread writer([&] { rc = SettingsDataBase::Set(L"Test", L"Key", L"v"); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Polls every 2 ms for up to 5 s until the writer reaches its pause.
    while (!std::filesystem::exists(paused) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const bool pausedThere = std::filesystem::exists(paused);
    if (pausedThere) {
        // The new file has its owner and mode by now; a link takes the place of one name.
        const std::string victim = c.swapTemporary ? ReadFileBytes(paused) : SettingsPath();
        EXPECT_EQ(unlink(victim.c_str()), 0) << victim;
        EXPECT_EQ(symlink(secret.c_str(), victim.c_str()), 0);
        WriteFileBytes(SettingsPath() + ".test-go", "");
    }
    // Joined before any assertion so the writer thread ends within this test even if it never
    // paused.
    writer.join();
    unsetenv("NORVANE_TEST_PAUSE_BEFORE_RENAME");
    ASSERT_TRUE(pausedThere) << "the write did not pause before its rename";

    ExpectSecretUntouched();
    std::wstring value;
    if (c.swapTemporary) {
        // The link went into place instead of the new file: the write reports it ...
        EXPECT_NE(rc, 0u);
        EXPECT_TRUE(log.HasError(L"SettingsDataBase::Set(Test,Key)"));
        // The link in place points at the secret, yet Get still reports not found.
        EXPECT_EQ(SettingsDataBase::Get(L"Test", L"Key", value), 1168u);
        // ... and the next one puts the link aside.
        EXPECT_EQ(SettingsDataBase::Set(L"Test", L"Key", L"w"), 0u);
        // Exactly one entry is set aside, the link.
        EXPECT_EQ(Beside("rejected").size(), 1u);
        EXPECT_EQ(SettingsDataBase::Get(L"Test", L"Key", value), 0u);
        EXPECT_EQ(value, L"w");
    } else {
        // With the settings file swapped, the rename replaces the link, so the write succeeds.
        EXPECT_EQ(rc, 0u);
        EXPECT_EQ(SettingsDataBase::Get(L"Test", L"Key", value), 0u);
        EXPECT_EQ(value, L"v");
    }
    EXPECT_EQ(TypeOf(SettingsPath()), static_cast<mode_t>(S_IFREG));
    struct stat st {};
    ASSERT_EQ(stat(SettingsPath().c_str(), &st), 0);
    // The file in place is regular with mode 0664, while the secret kept its own mode and owner,
    // so neither went through the link.
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    // No .test- marker is left, though this test never removes them itself.
    EXPECT_TRUE(Beside("test-").empty());
}

INSTANTIATE_TEST_SUITE_P(Table, SettingsSwapTest,
                         ::testing::Values(SwapCase{"SettingsFile", false}, SwapCase{"Temporary", true}),
                         [](const auto& info) { return std::string(info.param.name); });
