/*
 * Checks SettingsDataBase reading and writing its settings file under a TestMachineRoot: the
 * layout of a new file, parsing of hand-written files, refused values, the length cut, non-ASCII
 * names, a stopped lock holder and the lock file's mode. Each test resets the once-only file check
 * and attaches a RecordingObserver so exact log lines can be matched; TearDown detaches it and
 * sets the level back to info. File contents are compared as UTF-16LE text after the four header
 * bytes, split into CRLF lines.
 */
#include "foundation/SettingsDataBase.h"
#include "foundation/Logger.h"
#include "foundation/LoggerObserver.h"
#include "platform/MachinePaths.h"
#include "tests/foundation/SettingsTestUtil.h"
#include "tests/support/StoppedLockHolder.h"
#include "tests/support/TestMachineRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace settingstest;
using testsupport::ReadFileBytes;
using testsupport::TestMachineRoot;
using testsupport::WriteFileBytes;

namespace {

class RecordingObserver : public LoggerObserver {
public:
    // Drops the first 19 characters of each line, so Has compares from the level tag, such as
    // [ERR], onward.
    void OnLogLine(const std::wstring& line) override { lines.push_back(line.substr(19)); }
    bool Has(const std::wstring& line) const
    {
        for (const auto& l : lines) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
    std::vector<std::wstring> lines;
};

class SettingsDataBaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The file check runs once per process, so it is reset here for each test to meet it
        // afresh.
        SettingsDataBase::ResetFileCheckForTesting();
        Logger::AddObserver(&log);
    }
    void TearDown() override
    {
        Logger::ClearObservers();
        Logger::SetLevel(Logger::kLevelInfo);
    }
    std::string FilePath() const { return platform::MachinePaths::DataDir() + "/SettingsREZ.ini"; }
    // Writes the own-format header followed by the body as UTF-16LE, as if an earlier Set had made
    // the file.
    void WriteOwnFile(const std::u16string& text) { WriteFileBytes(FilePath(), kOwnHeader + Utf16LeBytes(text)); }

    TestMachineRoot root;
    RecordingObserver log;
};

}  // namespace

TEST_F(SettingsDataBaseTest, NewFileHasTheHeaderThenSectionsAndKeysInCrLfLines)
{
    ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Debug", L"1"), 0u);
    ASSERT_EQ(SettingsDataBase::Set(L"ModuleAutoBoot", L"OnOff", L"0"), 0u);
    ASSERT_EQ(SettingsDataBase::Set(L"Global", L"Lang", L"0412"), 0u);
    // Matches the existing section and key without regard to case; the key line is rewritten with
    // the latest spelling, DEBUG=2, while the section header keeps [Global].
    ASSERT_EQ(SettingsDataBase::Set(L"global", L"DEBUG", L"2"), 0u);  // names are case-insensitive

    const std::string bytes = ReadFileBytes(FilePath());
    ASSERT_EQ(bytes.substr(0, 4), kOwnHeader);
    const auto lines = SplitCrLf(DecodeUtf16Le(bytes, 4));
    // The empty first line comes from the CRLF written right after the header, the empty last one
    // from the final CRLF.
    const std::vector<std::u16string> expected = {
        u"", u"[Global]", u"DEBUG=2", u"Lang=0412", u"[ModuleAutoBoot]", u"OnOff=0", u"",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(SettingsDataBaseTest, ReadsAHandWrittenOwnFormatFile)
{
    // Spaces around brackets, names and values are trimmed, one pair of matching double or single
    // quotes is stripped, and an unmatched opening quote stays part of the value.
    WriteOwnFile(u"[Global]\r\nDebug=1\r\n  [ Quoted ] \r\n Name =  \"a b\"  \r\nSingle='x'\r\nHalf=\"y\r\n"
                 u"[Dup]\r\nK=first\r\nK=second\r\n[Dup]\r\nOther=1\r\n");
    std::wstring value;
    EXPECT_EQ(SettingsDataBase::Get(L"Global", L"Debug", value), 0u);
    EXPECT_EQ(value, L"1");
    EXPECT_EQ(SettingsDataBase::Get(L"quoted", L"name", value), 0u);
    EXPECT_EQ(value, L"a b");
    EXPECT_EQ(SettingsDataBase::Get(L"Quoted", L"Single", value), 0u);
    EXPECT_EQ(value, L"x");
    EXPECT_EQ(SettingsDataBase::Get(L"Quoted", L"Half", value), 0u);
    EXPECT_EQ(value, L"\"y");
    EXPECT_EQ(SettingsDataBase::Get(L"Dup", L"K", value), 0u);
    // With a duplicate key the first line wins.
    EXPECT_EQ(value, L"first");
    // Only the first section of a name counts.
    EXPECT_EQ(SettingsDataBase::Get(L"Dup", L"Other", value), 1168u);
}

TEST_F(SettingsDataBaseTest, NullAndMissingBothReadAsNotFound)
{
    WriteOwnFile(u"[S]\r\nNullKey=null\r\nNULLCASE=NULL\r\nEmpty=\r\n");
    std::wstring value = L"stale";
    // A lowercase null reads as not found and, like a missing key, leaves value empty rather than
    // stale.
    EXPECT_EQ(SettingsDataBase::Get(L"S", L"NullKey", value), 1168u);
    EXPECT_EQ(value, L"");
    value = L"stale";
    EXPECT_EQ(SettingsDataBase::Get(L"S", L"Missing", value), 1168u);
    EXPECT_EQ(value, L"");
    EXPECT_EQ(SettingsDataBase::Get(L"Nope", L"Missing", value), 1168u);
    // The null match is case-sensitive: NULL is an ordinary value.
    EXPECT_EQ(SettingsDataBase::Get(L"S", L"NULLCASE", value), 0u);
    EXPECT_EQ(value, L"NULL");
    EXPECT_EQ(SettingsDataBase::Get(L"S", L"Empty", value), 0u);
    EXPECT_EQ(value, L"");
    EXPECT_TRUE(log.lines.empty());  // debug lines are off at level 1
}

TEST_F(SettingsDataBaseTest, MissingFileReadsAsMissingAndLogsNull)
{
    Logger::SetLevel(Logger::kLevelDebug);
    std::wstring value;
    EXPECT_EQ(SettingsDataBase::Get(L"Global", L"Debug", value), 1168u);
    // A missing file logs null in place of the value.
    EXPECT_TRUE(log.Has(L"[DBG]SettingsDataBase::Get(Global,Debug,null)\n"));
    // Asking for the path created the data directory, outermost directory first.
    const std::string varDir = root.Resolve("/var");
    EXPECT_TRUE(log.Has(L"[DBG]SysUtil::GetAppDataDir Create dir : " + std::wstring(varDir.begin(), varDir.end()) +
                        L", err=The operation completed successfully.\n"));
    struct stat st {};
    EXPECT_EQ(stat(platform::MachinePaths::DataDir().c_str(), &st), 0);
}

TEST_F(SettingsDataBaseTest, LongValuesAreCutTo5119Characters)
{
    const std::wstring longValue(6000, L'v');
    ASSERT_EQ(SettingsDataBase::Set(L"S", L"Long", longValue), 0u);
    std::wstring value;
    EXPECT_EQ(SettingsDataBase::Get(L"S", L"Long", value), 0u);
    // 6000 characters in, 5119 out: the first 5119 are kept and the rest dropped.
    EXPECT_EQ(value.size(), 5119u);
    EXPECT_EQ(value, longValue.substr(0, 5119));
}

TEST_F(SettingsDataBaseTest, WritingKeepsOtherLinesAndAppendsKeysAtTheEndOfTheirSection)
{
    WriteOwnFile(u"\r\n; a comment\r\n[A]\r\nx = 1\r\nodd line\r\n\r\n[B]\r\ny=2");
    // The hand-written file has a leading blank line, a comment, an odd line without '=' and a
    // last line without CRLF.
    ASSERT_EQ(SettingsDataBase::Set(L"A", L"z", L"3"), 0u);
    ASSERT_EQ(SettingsDataBase::Set(L"a", L"X", L"10"), 0u);
    ASSERT_EQ(SettingsDataBase::Set(L"B", L"w", L""), 0u);
    const auto lines = SplitCrLf(DecodeUtf16Le(ReadFileBytes(FilePath()), 4));
    const std::vector<std::u16string> expected = {
        u"", u"; a comment", u"[A]", u"X=10", u"odd line", u"z=3", u"", u"[B]", u"y=2", u"w=", u"",
    };
    EXPECT_EQ(lines, expected);
    std::wstring value = L"stale";
    EXPECT_EQ(SettingsDataBase::Get(L"B", L"w", value), 0u);  // empty is stored, not removed
    EXPECT_EQ(value, L"");
}

TEST_F(SettingsDataBaseTest, NonAsciiTextRoundTrips)
{
    // Includes a character beyond the Basic Multilingual Plane, stored as a surrogate pair in
    // UTF-16; the read spells both names with lowercase é, so case folding covers non-ASCII
    // letters.
    const std::wstring text = L"\ud55c\uad6d\uc5b4 \u00e9 \U0001F600";
    ASSERT_EQ(SettingsDataBase::Set(L"\u00c9t\u00e9", L"Cl\u00e9", text), 0u);
    std::wstring value;
    EXPECT_EQ(SettingsDataBase::Get(L"\u00e9t\u00e9", L"cl\u00e9", value), 0u);
    EXPECT_EQ(value, text);
}

TEST_F(SettingsDataBaseTest, ValuesThatWouldBreakTheFileAreRefusedAndNothingIsWritten)
{
    ASSERT_EQ(SettingsDataBase::Set(L"S", L"Keep", L"1"), 0u);
    const std::string before = ReadFileBytes(FilePath());
    struct Case {
        std::wstring section, key, value;
    };
    // Each case carries CR, LF or NUL, a bracket that could open or close a section, '=' in a key,
    // a key that starts with '[' after spaces, or an empty or blank name.
    const std::vector<Case> cases = {
        {L"S", L"K", L"line1\r\n[Global]\r\nDebug=1"},
        {L"S", L"K", L"lf\nonly"},
        {L"S", L"K", std::wstring(L"nul\0x", 5)},
        {L"S", L"K\r\nX", L"1"},
        {L"S]x", L"K", L"1"},
        {L"[S", L"K", L"1"},
        {L"S", L"K=1", L"1"},
        {L"S", L"[Global]", L"1"},
        {L"S", L"  [K", L"]"},
        {L"", L"K", L"1"},
        {L"S", L"  ", L"1"},
    };
    for (const auto& c : cases) {
        log.lines.clear();
        EXPECT_EQ(SettingsDataBase::Set(c.section, c.key, c.value), 87u);
        ASSERT_FALSE(log.lines.empty());
        EXPECT_EQ(log.lines.back().substr(0, 36), L"[ERR]SettingsDataBase::Set refused, ");
    }
    // After all refusals the file bytes are exactly as before the loop.
    EXPECT_EQ(ReadFileBytes(FilePath()), before);
    std::wstring value;
    // The [Global] Debug line the first case tries to add does not exist.
    EXPECT_EQ(SettingsDataBase::Get(L"Global", L"Debug", value), 1168u);
}

TEST_F(SettingsDataBaseTest, AWriterThatStoppedHoldingTheLockFailsTheSetInsteadOfFreezingIt)
{
    ASSERT_EQ(SettingsDataBase::Set(L"Stable", L"Key", L"kept"), 0u);
    // Another process takes the lock and is stopped (a debugger, SIGSTOP).
    testsupport::StoppedLockHolder holder(FilePath() + ".lock");
    ASSERT_TRUE(holder.Holds());

    const auto start = std::chrono::steady_clock::now();
    // The Set gives up after waiting at least 2.5 and under 6 seconds, logs the lock error and
    // leaves the stored value untouched.
    EXPECT_EQ(SettingsDataBase::Set(L"Stable", L"Key", L"changed"), 258u);  // wait timeout
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(2500));
    EXPECT_LT(waited, std::chrono::seconds(6));
    bool logged = false;
    for (const auto& line : log.lines) {
        logged = logged || line.rfind(L"[ERR]SettingsDataBase::Set(Stable,Key) lock ", 0) == 0;
    }
    EXPECT_TRUE(logged);
    std::wstring value;
    EXPECT_EQ(SettingsDataBase::Get(L"Stable", L"Key", value), 0u);
    EXPECT_EQ(value, L"kept");

    // The holder gone, the next Set goes through.
    holder.Release();
    EXPECT_EQ(SettingsDataBase::Set(L"Stable", L"Key", L"changed"), 0u);
    EXPECT_EQ(SettingsDataBase::Get(L"Stable", L"Key", value), 0u);
    EXPECT_EQ(value, L"changed");
}

TEST_F(SettingsDataBaseTest, TheLockFileIsMadeWithItsModeWhateverTheUmask)
{
    // A 077 umask would clear the group bits of any mode given at creation, yet the lock file must
    // still come out as 0660.
    const mode_t old = umask(077);
    ASSERT_EQ(SettingsDataBase::Set(L"A", L"B", L"C"), 0u);
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat((FilePath() + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
}
