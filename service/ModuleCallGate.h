#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class IModule;

// Serialises the calls the service makes into each module: pipe requests from
// concurrent workers and the service events never run inside the same module
// at once (the modules were written for one caller at a time), while
// different modules run side by side. Requests also wait here until every
// module has had OnServiceStart.
class ModuleCallGate {
public:
    // Runs call with the module of type under that module's lock.
    void Call(int type, const std::function<void(IModule&)>& call);
    // Marks the start events done; waiting requests go on.
    void Open();
    // Waits until Open, at most timeout; false when it did not happen.
    bool WaitOpen(std::chrono::milliseconds timeout);

private:
    static constexpr size_t kSlots = 40;  // module types 0 .. 38, and one for names outside the table
    std::array<std::mutex, kSlots> locks_;
    std::mutex openMutex_;
    std::condition_variable opened_;
    bool open_ = false;
};
