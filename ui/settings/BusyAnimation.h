#pragma once

#include <QColor>
#include <QRect>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class QPainter;

// The busy picture of a settings list: while on, a worker turns it one step
// every 100 ms and calls frame (the owner asks for a frame); the worker ends
// when busy goes off or the animation goes.
class BusyAnimation {
public:
    explicit BusyAnimation(std::function<void()> frame) : frame_(std::move(frame)) {}
    ~BusyAnimation();
    BusyAnimation(const BusyAnimation&) = delete;
    BusyAnimation& operator=(const BusyAnimation&) = delete;

    // Turns the animation on or off (off resets the turn); false when it already was.
    bool Set(bool on);
    bool On() const { return on_; }
    int Counter() const { return counter_; }
    // Covers rect in light grey (dark grey in high contrast) with the picture turned in its centre.
    void Draw(QPainter& target, const QRect& rect) const;

private:
    std::function<void()> frame_;
    std::atomic<bool> on_ {false};
    std::atomic<int> counter_ {0};
    std::mutex mutex_;
    std::thread worker_;
};

// A list row's background by its state: 0 normal, 1 hover, 2 pressed, selected above.
QColor ListRowBackground(int state);
