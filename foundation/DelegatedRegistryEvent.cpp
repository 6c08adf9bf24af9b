#include "foundation/DelegatedRegistryEvent.h"

#include "foundation/Logger.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <system_error>

using platform::RegistryWatch;
using platform::SystemError;

// What the watcher thread uses; shared so that Stop from inside the callback
// can flag the end without touching anything the loop still needs.
struct DelegatedRegistryEvent::Watch {
    Callback callback;
    std::string keyDir;
    void* context = nullptr;
    RegistryWatch changes;
    std::atomic<bool> stop {false};
    std::atomic<bool>* watching = nullptr;
};

DelegatedRegistryEvent::~DelegatedRegistryEvent() { Stop(); }

bool DelegatedRegistryEvent::OnWatcherThread() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return thread_.joinable() && threadId_ == std::this_thread::get_id();
}

void DelegatedRegistryEvent::JoinEnded()
{
    std::thread ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended = std::move(thread_);
        threadId_ = {};
    }
    if (ended.joinable()) {
        ended.join();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (ownsKey_) {
        // The key is ours until here: nothing uses it once the thread has ended.
        watch_.reset();
        ownsKey_ = false;
    }
}

uint32_t DelegatedRegistryEvent::Start(Callback callback, const std::string& keyDir, void* context)
{
    if (OnWatcherThread()) {
        return SystemError::kBusy;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (thread_.joinable() && watch_ && !watch_->stop.load() && watching_.load()) {
            return SystemError::kBusy;
        }
    }
    // A thread that ended by itself (callback false, failure, Stop from the callback) is joined first.
    JoinEnded();

    auto watch = std::make_shared<Watch>();
    watch->callback = std::move(callback);
    watch->keyDir = keyDir;
    watch->context = context;
    watch->watching = &watching_;
    // Armed once, before the thread runs, for the key and its whole subtree;
    // every later change is kept for the thread's next wait.
    if (uint32_t err = watch->changes.Arm(keyDir); err != SystemError::kSuccess) {
        if (err == SystemError::kNotEnoughMemory || err == SystemError::FromErrno(EMFILE) ||
            err == SystemError::FromErrno(ENFILE)) {
            LogError(L"DelegatedRegistryEvent::StartWait - Create Event Fail");
        } else {
            LogErrorErr(L"DelegatedRegistryEvent::Start - RegNotifyChangeKeyValue Fail", err);
        }
        return err;
    }

    std::lock_guard<std::mutex> lock(mutex_);
    watch_ = watch;
    ownsKey_ = true;
    watching_.store(true);
    try {
        thread_ = std::thread(&DelegatedRegistryEvent::StartWait, watch);
    } catch (const std::system_error& e) {
        watching_.store(false);
        watch_.reset();
        ownsKey_ = false;
        return SystemError::FromErrno(e.code().value());
    }
    threadId_ = thread_.get_id();
    return SystemError::kSuccess;
}

void DelegatedRegistryEvent::Stop()
{
    std::shared_ptr<Watch> watch;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        watch = watch_;
    }
    if (watch) {
        watch->stop.store(true);
        watch->changes.Cancel();
    }
    if (OnWatcherThread()) {
        return;  // inside the callback: the loop ends when it returns
    }
    JoinEnded();
}

void DelegatedRegistryEvent::StartWait(std::shared_ptr<Watch> watch)
{
    struct Ended {
        std::atomic<bool>* watching;
        ~Ended() { watching->store(false); }
    } ended {watch->watching};

    while (true) {
        const RegistryWatch::WaitResult result = watch->changes.Wait(-1);
        if (watch->stop.load() || result == RegistryWatch::WaitResult::Cancelled) {
            return;
        }
        if (result != RegistryWatch::WaitResult::Changed) {
            LogError(L"DelegatedRegistryEvent::Start - Wait Fail:" + std::to_wstring(static_cast<int>(result)));
            return;
        }
        if (!watch->callback(watch->context, watch->keyDir) || watch->stop.load()) {
            return;
        }
    }
}
