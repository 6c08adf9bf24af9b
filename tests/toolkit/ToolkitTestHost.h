#pragma once

#include "ui/toolkit/WtsBase.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsRenderHost.h"

#include <QColor>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <vector>

namespace toolkittest {

// A top-level render host for tests: places controls, composes them into its
// back buffer and records every message its children send it.
class TestHost : public Wts::WtsRenderHost {
public:
    struct Message {
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
    };

    explicit TestHost(QSize size = QSize(640, 400));
    ~TestHost() override;

    // Creates the control as a child with the identifier and places it.
    void Add(Wts::WtsBase& control, int id, const QRect& rect);
    // Shows, activates and registers the host, then draws a first frame.
    void Show();
    // Delivers everything queued (posted notifications, render requests).
    static void Pump();

    QColor Pixel(int x, int y) const;
    QWindow* Window() const;

    void MouseMove(const QPoint& point);
    void MousePress(const QPoint& point);
    void MouseRelease(const QPoint& point);
    void Click(const QPoint& point);
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    std::vector<Message> MessagesOf(uint32_t message) const;
    std::vector<Message> messages;

protected:
    void OnRender(QPainter& frame) override;
    intptr_t OnMessage(Wts::WtsMessageEvent& message) override;

private:
    struct Placed {
        Wts::WtsBase* control;
        QRect rect;
    };
    std::vector<Placed> placed_;
};

// Colour comparison with a tolerance for anti-aliasing and rounding.
bool Near(const QColor& a, const QColor& b, int tolerance = 2);
QColor Argb(uint32_t argb);

}  // namespace toolkittest
