#pragma once

#include "platform/RegistryWatch.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Runs a callback on a thread of its own each time a watched registry key (or
// anything below it) changes. The key is an open key's directory
// (RegistryKey::OpenKeyDir, RegistryStore::OpenKey); the callback gets the
// context and that directory back and answers true to keep watching.
//
// Stop ends the watch: it wakes the waiting thread and, on any other thread
// than the watcher's, waits until the thread has ended, so no change is
// delivered once Stop has returned. From inside the callback Stop only ends
// the loop; the thread is joined by the next Start, Stop or the destructor.
class DelegatedRegistryEvent {
public:
    using Callback = std::function<bool(void* context, const std::string& keyDir)>;

    DelegatedRegistryEvent() = default;
    // Stops the watch (the owner may also call Stop first).
    ~DelegatedRegistryEvent();
    DelegatedRegistryEvent(const DelegatedRegistryEvent&) = delete;
    DelegatedRegistryEvent& operator=(const DelegatedRegistryEvent&) = delete;

    // Starts watching keyDir; the object owns the key until it stops. Returns 0,
    // kBusy while an earlier watch still runs (or when called from the
    // callback), or the system error of a thread that could not be created.
    uint32_t Start(Callback callback, const std::string& keyDir, void* context);
    void Stop();

    // True while the watcher thread runs its loop.
    bool IsWatching() const { return watching_.load(); }

private:
    struct Watch;
    static void StartWait(std::shared_ptr<Watch> watch);
    void JoinEnded();
    bool OnWatcherThread() const;

    // Guards the fields below; never held while joining or calling back.
    mutable std::mutex mutex_;
    std::thread thread_;
    std::thread::id threadId_;
    std::shared_ptr<Watch> watch_;
    bool ownsKey_ = false;
    std::atomic<bool> watching_ {false};
};
