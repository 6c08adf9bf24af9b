#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class QObject;
class ViewBase;

// The one thread that reads the shown views' state from their back-ends after
// a category change or a refresh. Each request carries a generation number; a
// newer request ends the work on an older one, and the answers (the functions
// that show them) go back to the pane as SETTINGS_MSG_ACTIVATION_DONE with the
// generation, to be applied on the user-interface thread. No control is
// touched on this thread.
class ActivationWorker {
public:
    using Results = std::vector<std::function<void()>>;

    ActivationWorker();
    ~ActivationWorker();
    ActivationWorker(const ActivationWorker&) = delete;
    ActivationWorker& operator=(const ActivationWorker&) = delete;

    // Queues the activation of views; the answers are posted to target.
    // Returns the request's generation number.
    uint64_t Start(const std::vector<ViewBase*>& views, QObject* target);
    // The newest generation handed out.
    uint64_t Generation() const;
    // Ends the thread; a back-end call in progress is waited for.
    void Stop();

private:
    void Run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<ViewBase*> views_;
    QObject* target_ = nullptr;
    uint64_t generation_ = 0;
    bool pending_ = false;
    bool stopping_ = false;
    std::thread thread_;
};
