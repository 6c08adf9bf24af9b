#pragma once

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>

// Tells the settings window that the machine woke from sleep: logind's
// PrepareForSleep(false) on the system bus when there is one; otherwise the
// boot-time clock running ahead of the monotonic clock, which stops while the
// machine sleeps (the simulated machine has no logind). User-interface thread.
class ResumeWatcher : public QObject {
    Q_OBJECT

public:
    explicit ResumeWatcher(std::function<void()> onResume);
    ~ResumeWatcher() override;

    // Subscribes to logind, or starts watching the clocks.
    void Start();
    void Stop();
    bool UsesLogind() const { return logind_; }

    // Milliseconds the boot-time clock is ahead of the monotonic clock.
    static int64_t SleptMilliseconds();

private slots:
    void OnPrepareForSleep(bool sleeping);

private:
    void CheckClocks();

    std::function<void()> onResume_;
    QTimer timer_;
    int64_t lastGap_ = 0;
    bool logind_ = false;
};
