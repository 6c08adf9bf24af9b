/*
 * Runs the busy spinner of a settings list: Set starts a worker thread that bumps the counter and
 * calls frame on every tick, and Draw turns the icon by that counter. ListRowBackground gives the
 * fill colours that list rows share.
 */
#include "ui/settings/BusyAnimation.h"

#include "ui/toolkit/WtsBase.h"
#include "ui/toolkit/WtsImageLibrary.h"
#include "ui/toolkit/WtsResources.h"

#include <QPainter>

#include <chrono>

namespace {

constexpr int kBusyIcon = 2011;
constexpr int kTickMs = 100;

int Scaled(float base) { return static_cast<int>(base * Wts::WtsBase::Scale()); }

QColor Grey(int level) { return QColor(level, level, level); }

}  // namespace

BusyAnimation::~BusyAnimation() { Set(false); }

bool BusyAnimation::Set(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (on == on_) {
        return false;
    }
    on_ = on;
    if (on) {
        worker_ = std::thread([this] {
            while (on_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
                ++counter_;
                frame_();
            }
        });
    } else {
        if (worker_.joinable()) {
            // Joined while holding the mutex; the worker notices off only after its current sleep,
            // so this can wait up to one tick.
            worker_.join();
        }
        counter_ = 0;
    }
    return true;
}

void BusyAnimation::Draw(QPainter& target, const QRect& rect) const
{
    const int grey = Wts::IsHighContrast() ? 10 : 245;
    target.fillRect(rect, QColor(grey, grey, grey, 204));
    if (const QImage* icon = Wts::WtsImageLibrary::Instance().GetImage(kBusyIcon)) {
        target.save();
        target.translate(rect.center());
        // 12 degrees per 100 ms tick: one full turn every 30 ticks, or three seconds.
        target.rotate(counter_ * 12.0);
        target.drawImage(QRect(-Scaled(15), -Scaled(15), Scaled(30), Scaled(30)), *icon);
        target.restore();
    }
}

// Any state other than 0, 1 and 2 gets the lightest grey.
QColor ListRowBackground(int state)
{
    switch (state) {
    case 1: return Grey(222);
    case 2: return Grey(231);
    case 0: return Qt::white;
    default: return Grey(245);
    }
}
