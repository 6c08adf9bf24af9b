#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

// Appends log lines to the log file on one background thread, in the order
// they were handed over; the caller never waits for the disk. Lines still
// queued when the process exits normally are written before it ends.
class LogFileWriter {
public:
    static LogFileWriter& Instance();

    void Enqueue(std::string path, std::string utf8Line);
    // Returns once every line enqueued before the call has been written.
    void Flush();

    ~LogFileWriter();

private:
    LogFileWriter() = default;
    void Run();
    static void AppendToFile(const std::string& path, const std::string& bytes);

    struct Entry {
        std::string path;
        std::string line;
    };

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<Entry> queue_;
    bool stopping_ = false;
    bool busy_ = false;
    bool started_ = false;
    std::thread worker_;
};
