/*
 * Collects the request texts that a MsgReceiver of the given name takes. The receiver's callback
 * stores each text under mutex_ and wakes changed_. Run executes on thread_, and the constructor
 * waits up to 10 s for listening. Every query takes the same lock, and the Wait methods sleep on
 * changed_ until their predicate holds or the timeout passes.
 */
#include "tests/notify/PipeServiceRecorder.h"

namespace testsupport {

namespace {

// Every part must occur as a substring. An empty parts list matches every request, so Count({}) is
// the number of requests.
bool Contains(const std::wstring& text, const std::vector<std::wstring>& parts)
{
    for (const auto& part : parts) {
        if (text.find(part) == std::wstring::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace

PipeServiceRecorder::PipeServiceRecorder(const std::wstring& receiverName)
{
    // receiver_ is created before thread_ starts, so Run never sees a null pointer. The callback
    // runs on that thread.
    receiver_ = std::make_unique<MsgReceiver>(receiverName, [this](std::wstring& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(text);
        changed_.notify_all();
    });
    thread_ = std::thread([this] { receiver_->Run(); });
    // listening_ stays false if the receiver is not listening within 10 s. The thread keeps
    // running either way.
    listening_ = receiver_->WaitListening(std::chrono::seconds(10));
}

PipeServiceRecorder::~PipeServiceRecorder()
{
    // Stop comes before join, so Run's thread is asked to end before this thread waits on it.
    receiver_->Stop();
    thread_.join();
}

std::vector<std::wstring> PipeServiceRecorder::Requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so callers read it without holding the lock.
    return requests_;
}

bool PipeServiceRecorder::Holds(const std::vector<std::wstring>& parts) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& request : requests_) {
        if (Contains(request, parts)) {
            return true;
        }
    }
    return false;
}

size_t PipeServiceRecorder::Count(const std::vector<std::wstring>& parts) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (const auto& request : requests_) {
        count += Contains(request, parts) ? 1 : 0;
    }
    return count;
}

// Recounts all requests on each wake. It returns true at once if enough already match, and at once
// for count 0.
bool PipeServiceRecorder::WaitForCount(const std::vector<std::wstring>& parts, size_t count,
                                       std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        size_t n = 0;
        for (const auto& request : requests_) {
            n += Contains(request, parts) ? 1 : 0;
        }
        return n >= count;
    });
}

// Behaves like WaitForCount with count 1, but stops at the first matching request.
bool PipeServiceRecorder::WaitFor(const std::vector<std::wstring>& parts, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        for (const auto& request : requests_) {
            if (Contains(request, parts)) {
                return true;
            }
        }
        return false;
    });
}

}  // namespace testsupport
