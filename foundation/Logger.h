#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class LoggerObserver;

// Process-wide diagnostic log. A line goes to the debugger output (standard
// error here), to the registered observers and, once EnableFileLog ran, to the
// log file in the data directory. Logging never fails its caller and leaves
// errno and the last system error code as they were.
class Logger {
public:
    static constexpr int kLevelDebug = 0;
    static constexpr int kLevelInfo = 1;
    static constexpr int kLevelError = 2;

    static int GetLevel();
    static void SetLevel(int level);
    static bool IsFileLogEnabled();
    static std::string GetLogFilePath();

    // Observers may be added and removed from any thread while others log.
    // Lines reach the observers one at a time; RemoveObserver and
    // ClearObservers return once no thread is inside a removed observer, so
    // the observer may be destroyed then. An observer must not add or remove
    // observers from OnLogLine; what it logs there skips the observers.
    static void AddObserver(LoggerObserver* observer);
    static void RemoveObserver(LoggerObserver* observer);
    static void ClearObservers();

    // Waits until every line handed to the file writer so far is on disk.
    static void Flush();

    // Builds "[%y-%m-%d %T]" + tag + text + line break for the current local
    // time. Control characters in text are escaped (\n, \r, \t, \xHH, \u2028),
    // so a record is one line whatever its values hold.
    static std::wstring FormatLine(const wchar_t* tag, std::wstring_view text);
    // The text of the Hr/Err forms: text + separator + message of code.
    static std::wstring WithCode(std::wstring_view text, const wchar_t* separator, uint32_t code);

    static void Write(int lineLevel, std::wstring_view text);
};

void LogDebug(std::wstring_view text);
void LogInfo(std::wstring_view text);
void LogError(std::wstring_view text);
void LogDebugHr(std::wstring_view text, uint32_t hr);
void LogErrorHr(std::wstring_view text, uint32_t hr);
void LogDebugErr(std::wstring_view text, uint32_t err);
void LogErrorErr(std::wstring_view text, uint32_t err);
void LogDebugUtf8(std::string_view text);
void LogErrorUtf8(std::string_view text);
void EnableFileLog();
