#pragma once

#include <string>

// Receives every finished log line (time stamp, tag, text and line break).
class LoggerObserver {
public:
    virtual ~LoggerObserver() = default;
    virtual void OnLogLine(const std::wstring& line) = 0;
};
