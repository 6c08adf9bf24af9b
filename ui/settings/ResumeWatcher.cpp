/*
 * Calls the resume callback after the machine wakes, using one of two means chosen in Start. When
 * the system bus is connected and the logind subscription succeeds, the PrepareForSleep signal
 * drives it. Otherwise a two-second timer compares clocks: CLOCK_BOOTTIME keeps counting during
 * suspend, while CLOCK_MONOTONIC does not. Stop undoes whichever was set up and also runs from the
 * destructor.
 */
#include "ui/settings/ResumeWatcher.h"

#include "foundation/Logger.h"

#include <QDBusConnection>

#include <ctime>

namespace {

constexpr int kClockCheckMs = 2000;
// A gap that grew by more than this slept in between (timer jitter stays far below).
constexpr int64_t kSleepThresholdMs = 1500;

int64_t ClockMs(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    // Seconds and nanoseconds are folded into whole milliseconds.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

ResumeWatcher::ResumeWatcher(std::function<void()> onResume) : onResume_(std::move(onResume))
{
    timer_.setInterval(kClockCheckMs);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { CheckClocks(); });
}

ResumeWatcher::~ResumeWatcher() { Stop(); }

int64_t ResumeWatcher::SleptMilliseconds() { return ClockMs(CLOCK_BOOTTIME) - ClockMs(CLOCK_MONOTONIC); }

void ResumeWatcher::Start()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected()) {
        logind_ = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                              QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                              SLOT(OnPrepareForSleep(bool)));
    }
    if (!logind_) {
        // The gap is sampled before the timer starts, so the first check measures only sleep since
        // Start, not since boot.
        lastGap_ = SleptMilliseconds();
        timer_.start();
    }
}

void ResumeWatcher::Stop()
{
    timer_.stop();
    if (logind_) {
        QDBusConnection::systemBus().disconnect(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
            SLOT(OnPrepareForSleep(bool)));
        logind_ = false;
    }
}

void ResumeWatcher::OnPrepareForSleep(bool sleeping)
{
    // PrepareForSleep(true) is sent before suspend and is ignored here.
    if (!sleeping && onResume_) {
        onResume_();
    }
}

void ResumeWatcher::CheckClocks()
{
    const int64_t gap = SleptMilliseconds();
    // Growth of the gap since the last check is time spent asleep: a gap rising from 500 to 30500
    // reports 30000 ms and calls back.
    const int64_t slept = gap - lastGap_;
    lastGap_ = gap;
    if (slept > kSleepThresholdMs && onResume_) {
        LogDebug(L"ResumeWatcher - slept " + std::to_wstring(slept) + L" ms");
        onResume_();
    }
}
