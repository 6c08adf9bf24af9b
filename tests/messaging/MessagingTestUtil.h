#pragma once

#include "foundation/Logger.h"
#include "foundation/LoggerObserver.h"
#include "messaging/MsgReceiver.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace msgtest {

// Keeps every log line of the process while it lives.
class LogRecorder : public LoggerObserver {
public:
    LogRecorder() { Logger::AddObserver(this); }
    ~LogRecorder() override { Logger::RemoveObserver(this); }

    void OnLogLine(const std::wstring& line) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(line);
        added_.notify_all();
    }
    // Waits until a line containing text was logged; false after timeout.
    bool WaitFor(const std::wstring& text, std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return added_.wait_for(lock, timeout, [&] {
            for (const auto& line : lines_) {
                if (line.find(text) != std::wstring::npos) {
                    return true;
                }
            }
            return false;
        });
    }
    std::vector<std::wstring> Lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Index of the first line containing text, -1 when none.
    int Find(const std::wstring& text) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < lines_.size(); ++i) {
            if (lines_[i].find(text) != std::wstring::npos) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable added_;
    std::vector<std::wstring> lines_;
};

// A receiver listening on its own thread for the life of the object.
class RunningReceiver {
public:
    RunningReceiver(const std::wstring& name, MsgReceiver::Handler handler,
                    MsgReceiver::Limits limits = MsgReceiver::Limits())
        : receiver_(std::make_unique<MsgReceiver>(name, std::move(handler), limits)),
          thread_([this] { receiver_->Run(); })
    {
        receiver_->WaitListening(std::chrono::seconds(5));
    }
    ~RunningReceiver()
    {
        receiver_->Stop();
        thread_.join();
    }
    MsgReceiver& Get() { return *receiver_; }

private:
    std::unique_ptr<MsgReceiver> receiver_;
    std::thread thread_;
};

}  // namespace msgtest
