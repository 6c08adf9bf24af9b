/*
 * Gives module types 0..38 a mutex each and keeps a one-way open flag that Open sets and WaitOpen
 * waits for.
 */
#include "service/ModuleCallGate.h"

#include "modules/framework/ModuleRegistry.h"

void ModuleCallGate::Call(int type, const std::function<void(IModule&)>& call)
{
    // Types outside 0..38, such as -1 or 45, share the last slot, so their calls serialise with
    // each other.
    const size_t slot = type >= 0 && static_cast<size_t>(type) < kSlots - 1 ? static_cast<size_t>(type) : kSlots - 1;
    std::lock_guard<std::mutex> lock(locks_[slot]);
    call(*GetModule(type));
}

void ModuleCallGate::Open()
{
    {
        std::lock_guard<std::mutex> lock(openMutex_);
        open_ = true;
    }
    opened_.notify_all();
}

bool ModuleCallGate::WaitOpen(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(openMutex_);
    return opened_.wait_for(lock, timeout, [this] { return open_; });
}
