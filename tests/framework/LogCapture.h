#pragma once

#include "foundation/Logger.h"
#include "foundation/LoggerObserver.h"

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// Collects the log lines of its lifetime (texts without time stamp and line
// break, tag kept: "[DBG]text") with the debug level on.
class LogCapture : public LoggerObserver {
public:
    LogCapture()
    {
        previous_ = Logger::GetLevel();
        Logger::SetLevel(Logger::kLevelDebug);
        Logger::AddObserver(this);
    }
    ~LogCapture() override
    {
        Logger::RemoveObserver(this);
        Logger::SetLevel(previous_);
    }
    void OnLogLine(const std::wstring& line) override
    {
        std::wstring text = line;
        auto close = text.find(L']');
        if (close != std::wstring::npos) {
            text.erase(0, close + 1);
        }
        if (!text.empty() && text.back() == L'\n') {
            text.pop_back();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(text);
    }
    std::vector<std::wstring> Lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::wstring> lines_;
    int previous_ = Logger::kLevelInfo;
};

}  // namespace testsupport
