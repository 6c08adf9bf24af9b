#pragma once

#include "service/ModuleCallGate.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

// Raises the service events on every registered module, one event at a time
// and in the order they happened, on a thread of its own: a module that takes
// long over one event delays the next event, never the pipe requests of the
// other modules. Each module's call runs under that module's gate.
class ServiceEventQueue {
public:
    enum class Kind { Start, Refresh, Notice, Resume, ACDCChange, Monitor, Stop };

    explicit ServiceEventQueue(ModuleCallGate& gate);
    ~ServiceEventQueue();
    ServiceEventQueue(const ServiceEventQueue&) = delete;
    ServiceEventQueue& operator=(const ServiceEventQueue&) = delete;

    void Start();
    void Post(Kind kind, bool flag = false);
    // Raises what is queued, then ends the thread; later posts are dropped.
    void Finish();

    static std::wstring NameOf(Kind kind);

private:
    struct Event {
        Kind kind;
        bool flag;
    };
    void Run();
    void Raise(const Event& event);

    ModuleCallGate& gate_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Event> queue_;
    bool finishing_ = false;
    std::thread worker_;
};
