/*
 * A single worker pops events from a mutex-guarded deque and raises each one on every module
 * through the gate. Post appends and wakes the worker unless Finish has begun. Finish marks the
 * end, wakes the worker and joins it once the queue is drained. Raising the Start event opens the
 * gate, which releases the requests waiting for it.
 */
#include "service/ServiceEventQueue.h"

#include "foundation/Logger.h"
#include "modules/framework/IModule.h"
#include "modules/framework/ModuleRegistry.h"

ServiceEventQueue::ServiceEventQueue(ModuleCallGate& gate) : gate_(gate) {}

ServiceEventQueue::~ServiceEventQueue() { Finish(); }

void ServiceEventQueue::Start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!worker_.joinable() && !finishing_) {
        worker_ = std::thread([this] { Run(); });
    }
}

void ServiceEventQueue::Post(Kind kind, bool flag)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Once finishing, posts are dropped so the worker can reach an empty queue and end.
        if (finishing_) {
            return;
        }
        queue_.push_back(Event{kind, flag});
    }
    changed_.notify_all();
}

void ServiceEventQueue::Finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finishing_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) {
        worker_.join();
    }
}

std::wstring ServiceEventQueue::NameOf(Kind kind)
{
    switch (kind) {
    case Kind::Start: return L"OnServiceStart";
    case Kind::Refresh: return L"OnServiceRefresh";
    case Kind::Notice: return L"OnServiceNotice";
    case Kind::Resume: return L"OnServiceResume";
    case Kind::ACDCChange: return L"OnACDCChange";
    case Kind::Monitor: return L"OnMonitor";
    case Kind::Stop: return L"OnServiceStop";
    }
    // Reached only for a value outside the enumerators; the name is then empty.
    return L"";
}

void ServiceEventQueue::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return finishing_ || !queue_.empty(); });
        // The wait ends on an empty queue only when finishing_ is set, so every queued event is
        // raised before the thread returns.
        if (queue_.empty()) {
            return;
        }
        const Event event = queue_.front();
        queue_.pop_front();
        // Modules run without the queue lock, so Post never waits on a slow module.
        lock.unlock();
        Raise(event);
        lock.lock();
    }
}

void ServiceEventQueue::Raise(const Event& event)
{
    const bool flagged = event.kind == Kind::ACDCChange || event.kind == Kind::Monitor;
    LogInfo(L"NorvaneSystemSupportService " + NameOf(event.kind) + (flagged ? (event.flag ? L"=1" : L"=0") : L""));
    // In ascending type order, over a copy of the registry.
    for (const auto& [type, module] : SnapshotModules()) {
        gate_.Call(type, [&event](IModule& m) {
            switch (event.kind) {
            case Kind::Start: m.OnServiceStart(); break;
            case Kind::Refresh: m.OnServiceRefresh(); break;
            case Kind::Notice: m.OnServiceNotice(); break;
            case Kind::Resume: m.OnServiceResume(); break;
            case Kind::ACDCChange: m.OnACDCChange(event.flag); break;
            case Kind::Monitor: m.OnMonitor(event.flag); break;
            case Kind::Stop: m.OnServiceStop(); break;
            }
        });
    }
    // Open comes only after every module has run OnServiceStart.
    if (event.kind == Kind::Start) {
        gate_.Open();
    }
}
