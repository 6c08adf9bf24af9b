/*
 * Turns each log call into one time-stamped, tagged line and sends it to standard error, to the
 * registered observers and, after EnableFileLog, to the LogFileWriter queue. The Log* functions
 * filter by the atomic level and pass the text to Logger::Write, either as given, with a system
 * error message appended, or converted from UTF-8. Observers sit in a vector guarded by one mutex
 * that stays held while they run, with an atomic flag so logging skips the lock when there are
 * none. Every entry point saves and restores errno and the last system error around its work.
 */
#include "foundation/Logger.h"

#include "foundation/LogFileWriter.h"
#include "foundation/LoggerObserver.h"
#include "foundation/SysUtil.h"
#include "platform/MachinePaths.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

// A line is written when this level is not above the line's own: at Info (1), LogDebug's 0 is
// dropped while LogInfo (1) and LogError (2) pass.
std::atomic<int> g_level{Logger::kLevelInfo};
// Stored with release after g_logFilePath is set and read with acquire, so a thread that sees true
// also sees the path.
std::atomic<bool> g_fileLog{false};
std::string g_logFilePath;  // fixed by EnableFileLog before other threads log
// The observers are called with g_observerMutex held, so RemoveObserver
// returns only once no thread is inside that observer any more.
std::mutex g_observerMutex;
std::vector<LoggerObserver*> g_observers;
std::atomic<bool> g_haveObservers{false};
// Set while this thread is inside an observer: a line it logs there reaches
// standard error and the file, but not the observers again.
thread_local bool t_inObserver = false;

// Keeps errno and the last system error code of the calling thread intact.
class ErrorStateGuard {
public:
    ErrorStateGuard() : errno_(errno), last_(platform::SystemError::GetLast()) {}
    ~ErrorStateGuard()
    {
        platform::SystemError::SetLast(last_);
        errno = errno_;
    }

private:
    int errno_;
    uint32_t last_;
};

void WriteDebuggerOutput(const std::string& utf8)
{
    // One write per line keeps lines of different threads from interleaving.
    const char* p = utf8.data();
    size_t left = utf8.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
}

// Line breaks and other control characters in a text would start a line of
// their own (a forged "[ERR]" line, say) or drive a terminal: they are written
// as escapes, so one record is always one line.
bool IsControl(wchar_t c)
{
    const auto u = static_cast<uint32_t>(c);
    // C0 controls, DEL and the C1 range, and the Unicode line and paragraph separators.
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029;
}

void AppendEscaped(std::wstring& line, std::wstring_view text)
{
    for (const wchar_t c : text) {
        if (!IsControl(c)) {
            line += c;
            continue;
        }
        switch (c) {
        case L'\n': line += L"\\n"; break;
        case L'\r': line += L"\\r"; break;
        case L'\t': line += L"\\t"; break;
        default: {
            const auto u = static_cast<uint32_t>(c);
            static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
            line += u < 0x100 ? L"\\x" : L"\\u";
            for (int shift = u < 0x100 ? 4 : 12; shift >= 0; shift -= 4) {
                line += kHex[(u >> shift) & 0xF];
            }
        }
        }
    }
}

const wchar_t* TagOf(int lineLevel)
{
    switch (lineLevel) {
    case Logger::kLevelDebug: return L"[DBG]";
    case Logger::kLevelInfo: return L"[INF]";
    // Any level other than debug and info, including out-of-range values, is tagged as an error.
    default: return L"[ERR]";
    }
}

}  // namespace

int Logger::GetLevel() { return g_level.load(std::memory_order_relaxed); }

void Logger::SetLevel(int level) { g_level.store(level, std::memory_order_relaxed); }

bool Logger::IsFileLogEnabled() { return g_fileLog.load(std::memory_order_acquire); }

std::string Logger::GetLogFilePath() { return g_logFilePath; }

void Logger::AddObserver(LoggerObserver* observer)
{
    if (observer != nullptr) {
        std::lock_guard<std::mutex> lock(g_observerMutex);
        g_observers.push_back(observer);
        g_haveObservers.store(true, std::memory_order_release);
    }
}

void Logger::RemoveObserver(LoggerObserver* observer)
{
    std::lock_guard<std::mutex> lock(g_observerMutex);
    g_observers.erase(std::remove(g_observers.begin(), g_observers.end(), observer), g_observers.end());
    g_haveObservers.store(!g_observers.empty(), std::memory_order_release);
}

void Logger::ClearObservers()
{
    std::lock_guard<std::mutex> lock(g_observerMutex);
    g_observers.clear();
    g_haveObservers.store(false, std::memory_order_release);
}

void Logger::Flush()
{
    // Without file logging nothing was queued, so the writer singleton is not created just to
    // wait.
    if (IsFileLogEnabled()) {
        LogFileWriter::Instance().Flush();
    }
}

std::wstring Logger::FormatLine(const wchar_t* tag, std::wstring_view text)
{
    std::wstring line;
    std::time_t now = std::time(nullptr);
    std::tm local {};
    char stamp[256];
    size_t n = 0;
    // If the local time cannot be converted, n stays 0 and the line has no time stamp.
    if (localtime_r(&now, &local) != nullptr) {
        n = std::strftime(stamp, sizeof(stamp), "[%y-%m-%d %T]", &local);
    }
    // The 6 covers the five-character tag and the line break; the stamp adds 19 characters in the
    // form "[yy-mm-dd hh:mm:ss]".
    line.reserve(n + 6 + text.size());
    for (size_t i = 0; i < n; ++i) {
        // The stamp holds only ASCII digits and punctuation, so widening each byte is exact.
        line += static_cast<wchar_t>(stamp[i]);
    }
    line += tag;
    AppendEscaped(line, text);
    line += L'\n';
    return line;
}

std::wstring Logger::WithCode(std::wstring_view text, const wchar_t* separator, uint32_t code)
{
    std::wstring out(text);
    out += separator;
    out += platform::SystemError::MessageText(code);
    return out;
}

void Logger::Write(int lineLevel, std::wstring_view text)
{
    ErrorStateGuard keep;
    // The line is formatted and converted once, and the same text goes to every destination.
    const std::wstring line = FormatLine(TagOf(lineLevel), text);
    const std::string utf8 = platform::StringConv::WideToUtf8(line);
    WriteDebuggerOutput(utf8);
    // The flag is read without the lock so the mutex is skipped when there are no observers;
    // t_inObserver keeps a line logged from inside OnLogLine from locking g_observerMutex again on
    // a thread that already holds it.
    if (g_haveObservers.load(std::memory_order_acquire) && !t_inObserver) {
        std::lock_guard<std::mutex> lock(g_observerMutex);
        t_inObserver = true;
        for (LoggerObserver* observer : g_observers) {
            observer->OnLogLine(line);
        }
        t_inObserver = false;
    }
    if (IsFileLogEnabled()) {
        // Enqueue takes its path by value, so the writer holds its own copy of g_logFilePath.
        LogFileWriter::Instance().Enqueue(g_logFilePath, utf8);
    }
}

void LogDebug(std::wstring_view text)
{
    if (g_level.load(std::memory_order_relaxed) <= Logger::kLevelDebug) {
        Logger::Write(Logger::kLevelDebug, text);
    }
}

void LogInfo(std::wstring_view text)
{
    if (g_level.load(std::memory_order_relaxed) <= Logger::kLevelInfo) {
        Logger::Write(Logger::kLevelInfo, text);
    }
}

void LogError(std::wstring_view text)
{
    if (g_level.load(std::memory_order_relaxed) <= Logger::kLevelError) {
        Logger::Write(Logger::kLevelError, text);
    }
}

void LogDebugHr(std::wstring_view text, uint32_t hr)
{
    if (g_level.load(std::memory_order_relaxed) <= Logger::kLevelDebug) {
        // The state is saved here, before WithCode runs, because the guard inside Write is taken
        // only after WithCode has finished.
        ErrorStateGuard keep;
        Logger::Write(Logger::kLevelDebug, Logger::WithCode(text, L", hr=", hr));
    }
}

void LogErrorHr(std::wstring_view text, uint32_t hr)
{
    if (g_level.load(std::memory_order_relaxed) <= Logger::kLevelError) {
        ErrorStateGuard keep;
        Logger::Write(Logger::kLevelError, Logger::WithCode(text, L", hr=", hr));
    }
}

void LogDebugErr(std::wstring_view text, uint32_t err)
{
    if (g_level.load(std::memory_order_relaxed) <= Logger::kLevelDebug) {
        ErrorStateGuard keep;
        Logger::Write(Logger::kLevelDebug, Logger::WithCode(text, L", Err=", err));
    }
}

void LogErrorErr(std::wstring_view text, uint32_t err)
{
    if (g_level.load(std::memory_order_relaxed) <= Logger::kLevelError) {
        ErrorStateGuard keep;
        Logger::Write(Logger::kLevelError, Logger::WithCode(text, L", Err=", err));
    }
}

void LogDebugUtf8(std::string_view text)
{
    if (g_level.load(std::memory_order_relaxed) <= Logger::kLevelDebug) {
        ErrorStateGuard keep;
        // As above: the conversion runs before Write's own guard, so this guard saves the state
        // first.
        Logger::Write(Logger::kLevelDebug, platform::StringConv::Utf8ToWide(text));
    }
}

void LogErrorUtf8(std::string_view text)
{
    if (g_level.load(std::memory_order_relaxed) <= Logger::kLevelError) {
        ErrorStateGuard keep;
        Logger::Write(Logger::kLevelError, platform::StringConv::Utf8ToWide(text));
    }
}

void EnableFileLog()
{
    ErrorStateGuard keep;
    const std::wstring dir = SysUtil::GetAppDataDir();
    // The log file sits in the data directory and is named after the executable with ".log"
    // appended.
    g_logFilePath = platform::StringConv::WideToUtf8(dir) + "/" + platform::MachinePaths::ExecutableName() + ".log";
    g_fileLog.store(true, std::memory_order_release);
}
