/*
 * Implements the test host. It creates its window, adds controls as children, and on each frame
 * draws every visible control it placed into the back buffer it composes. Input is fed through
 * QTest onto the window and followed by Pump, so posted notifications from the controls reach
 * OnMessage, which records them, before a test reads messages. Near and Argb help compare pixels
 * read back from that buffer.
 */
#include "tests/toolkit/ToolkitTestHost.h"

#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsKeyRouter.h"
#include "ui/toolkit/WtsMessages.h"
#include "ui/toolkit/WtsRenderContext.h"
#include "ui/toolkit/WtsResources.h"

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <cstdlib>

namespace toolkittest {

TestHost::TestHost(QSize size)
{
    CreateHost(size);
    GetSafeHwnd()->move(100, 100);
}

TestHost::~TestHost()
{
    // Focus and high contrast are process-wide, and resetting them here keeps one test's focus and
    // colours from reaching the next.
    Wts::FocusManager::Instance().Reset();
    Wts::SetHighContrast(false);
}

void TestHost::Add(Wts::WtsBase& control, int id, const QRect& rect)
{
    control.Create(GetSafeHwnd(), id);
    control.SetPosition(rect);
    // The control and its rectangle are remembered so that OnRender can draw it on each frame.
    placed_.push_back({&control, rect});
}

void TestHost::Show()
{
    Wts::WtsKeyRouter::Install();
    QWidget* window = GetSafeHwnd();
    window->show();
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window);
    // The host becomes the render target only once it is shown. The first frame and a pump then
    // settle any pending requests before the test starts.
    RegisterAsRenderHost();
    Render();
    Pump();
}

void TestHost::Pump()
{
    // Posted events are flushed first, then the event loop handles whatever they queued.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

QColor TestHost::Pixel(int x, int y) const { return BackBuffer().pixelColor(x, y); }

QWindow* TestHost::Window() const { return GetSafeHwnd()->windowHandle(); }

void TestHost::MouseMove(const QPoint& point)
{
    // QTest events go to the QWindow, so points are in host window coordinates.
    QTest::mouseMove(Window(), point);
    Pump();
}

void TestHost::MousePress(const QPoint& point)
{
    QTest::mousePress(Window(), Qt::LeftButton, Qt::NoModifier, point);
    Pump();
}

void TestHost::MouseRelease(const QPoint& point)
{
    QTest::mouseRelease(Window(), Qt::LeftButton, Qt::NoModifier, point);
    Pump();
}

void TestHost::Click(const QPoint& point)
{
    MouseMove(point);
    MousePress(point);
    MouseRelease(point);
}

void TestHost::Key(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    // Keys go to the focused widget, or to the host window when nothing has focus.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : GetSafeHwnd();
    QTest::keyClick(target, key, modifiers);
    Pump();
}

std::vector<TestHost::Message> TestHost::MessagesOf(uint32_t message) const
{
    std::vector<Message> out;
    for (const Message& m : messages) {
        if (m.message == message) {
            out.push_back(m);
        }
    }
    return out;
}

void TestHost::OnRender(QPainter& frame)
{
    for (const Placed& p : placed_) {
        if (p.control->IsWindowVisible()) {
            // The position is set again before drawing, so the control's rectangle matches where
            // it is drawn.
            p.control->SetPosition(p.rect);
            p.control->Draw(frame, p.rect);
        }
    }
}

intptr_t TestHost::OnMessage(Wts::WtsMessageEvent& message)
{
    if (message.Message() != Wts::WTS_MSG_RENDER) {
        // Render requests are left out, so the record holds only control notifications.
        messages.push_back({message.Message(), message.WParam(), message.LParam()});
    }
    // Every message, recorded or not, still reaches the base class, which handles rendering.
    return Wts::WtsRenderHost::OnMessage(message);
}

bool Near(const QColor& a, const QColor& b, int tolerance)
{
    // Every channel, alpha included, must lie within the tolerance.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

QColor Argb(uint32_t argb)
{
    // Unpacks 0xAARRGGBB, so 0xFF0C7DCC gives red 12, green 125, blue 204 and alpha 255.
    return QColor(static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
                  static_cast<int>(argb & 0xFF), static_cast<int>(argb >> 24));
}

}  // namespace toolkittest
