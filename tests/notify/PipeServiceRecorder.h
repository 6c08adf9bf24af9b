#pragma once

#include "messaging/MsgReceiver.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// Stands in for a receiver (the system-support service, a window): serves
// its pipe on a thread of this process, echoes every request as the reply
// and keeps the requests.
class PipeServiceRecorder {
public:
    explicit PipeServiceRecorder(const std::wstring& receiverName);
    ~PipeServiceRecorder();

    bool IsListening() const { return listening_; }
    std::vector<std::wstring> Requests() const;
    // Waits until a request contains every part; true when one did.
    bool WaitFor(const std::vector<std::wstring>& parts, std::chrono::milliseconds timeout) const;
    bool Holds(const std::vector<std::wstring>& parts) const;
    // Waits until count requests contain every part; true when they did.
    bool WaitForCount(const std::vector<std::wstring>& parts, size_t count, std::chrono::milliseconds timeout) const;
    // How many requests contain every part.
    size_t Count(const std::vector<std::wstring>& parts) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::wstring> requests_;
    std::unique_ptr<MsgReceiver> receiver_;
    std::thread thread_;
    bool listening_ = false;
};

}  // namespace testsupport
