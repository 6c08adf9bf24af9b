/*
 * Moves log writes off the calling threads. Enqueue adds path and line to a queue under one mutex,
 * and the first Enqueue starts a worker that takes runs of lines for the same file and appends
 * each run with one open and write. Flush waits on a second condition for an empty queue with no
 * write in progress. Destruction sets stopping_, after which the worker empties the queue and
 * exits, and later Enqueue calls write directly.
 */
#include "foundation/LogFileWriter.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

LogFileWriter& LogFileWriter::Instance()
{
    static LogFileWriter writer;
    return writer;
}

LogFileWriter::~LogFileWriter()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
}

void LogFileWriter::Enqueue(std::string path, std::string utf8Line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) {
        // Static destruction has begun: write on the caller's thread.
        AppendToFile(path, utf8Line);
        return;
    }
    queue_.push_back(Entry{std::move(path), std::move(utf8Line)});
    if (!started_) {
        started_ = true;
        try {
            worker_ = std::thread([this] { Run(); });
        } catch (...) {
            // No thread available: write on the caller's thread from now on.
            started_ = false;
            Entry e = std::move(queue_.front());
            queue_.pop_front();
            AppendToFile(e.path, e.line);
            return;
        }
    }
    wake_.notify_one();
}

void LogFileWriter::Flush()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // busy_ covers the batch the worker has already taken off the queue but not yet written, so an
    // empty queue alone does not end the wait.
    drained_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void LogFileWriter::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // The worker returns only when stopping_ is set and the queue is empty, so lines queued
        // before destruction are still written.
        if (queue_.empty()) {
            if (stopping_) {
                drained_.notify_all();
                return;
            }
            continue;
        }
        // Take every queued line of the same file in one write.
        std::string path = queue_.front().path;
        std::string bytes;
        // Only consecutive entries are merged: A1, A2, B1, A3 gives the writes A1A2, then B1, then
        // A3, keeping the order of lines overall.
        while (!queue_.empty() && queue_.front().path == path) {
            bytes += queue_.front().line;
            queue_.pop_front();
        }
        busy_ = true;
        lock.unlock();
        AppendToFile(path, bytes);
        lock.lock();
        busy_ = false;
        if (queue_.empty()) {
            drained_.notify_all();
        }
    }
}

void LogFileWriter::AppendToFile(const std::string& path, const std::string& bytes)
{
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
    if (fd < 0) {
        return;  // skipped silently; the next line tries again
    }
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // Partial writes continue from where they stopped; EINTR retries, and any other error
        // drops the rest of the batch.
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    close(fd);
}
