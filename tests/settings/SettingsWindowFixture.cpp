/*
 * Builds the settings window fixture and the helpers the window tests share. SetUp writes a single
 * 1280 x 800 monitor under the private machine root, empties the monitor list and starts the
 * simulated machine. It then calls BeforeOpen so a subclass can register views, opens the dialog
 * on startCategory and waits until the content pane has finished activating. Tests then drive the
 * window with Key and Pump, and read the result from the dialog's back buffer through Pixel and
 * Frame. Near and Sharpness compare the colours and edges of those frames.
 */
#include "tests/settings/SettingsWindowFixture.h"

#include "foundation/DisplayScale.h"
#include "foundation/MonitorEntry.h"
#include "ui/settings/ViewRegistry.h"
#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace settingstest {

ViewInfoRecord TestPageView::GetInfo()
{
    ViewInfoRecord info;
    info.category = 1;
    info.page = kPage;
    info.title = L"Test page";
    info.description = L"A page of the tests.";
    info.subTitle = L"Test sub-page";
    return info;
}

int TestPageView::DrawPage(QPainter& target, const QRect& rect)
{
    // The description starts 20 pixels below the title's bottom, and the link sits 10 pixels below
    // the description's bottom.
    const int top = DrawDescription(target, DrawTitle(target, true) + 20, true);
    const QRect link(rect.left(), top + 10, 200, 24);
    DrawLink(target, link, L"Details");
    // The height is measured from rect's top to 20 pixels below the link. For example, rect.top()
    // 0 and link.bottom() 123 give 124 + 20 = 144.
    return link.bottom() + 1 + 20 - rect.top();
}

int TestPageView::DrawDetail(QPainter& target, const QRect& rect)
{
    DrawTitleText(target, L"Test sub-page", rect.top(), true);
    return 200;
}

void TestPageView::OnEvent(const std::wstring& name, const std::wstring& data) { events.emplace_back(name, data); }

void WindowFixture::SetUp()
{
    testsupport::WriteFileBytes(root.Resolve("/run/norvane/desktop/monitors"),
                                "M0 0 0 1280 800 0 0 1280 800 primary\n");
    // Emptied so that no monitor entry from an earlier test remains once the file above has been
    // written.
    GetMonitors().clear();
    ASSERT_TRUE(sim.Start(profile));
    // BeforeOpen runs before the dialog is constructed, so views registered there are already in
    // the registry the dialog receives.
    BeforeOpen();
    dlg = std::make_unique<DlgNorvaneSettings>(ViewRegistry::Instance());
    dlg->SetStartCategory(startCategory);
    ASSERT_TRUE(dlg->Open());
    (void)QTest::qWaitForWindowActive(dlg->GetSafeHwnd());
    // WaitActivated also renders once, so a complete first frame is in the back buffer when the
    // test body starts.
    WaitActivated();
}

void WindowFixture::TearDown()
{
    // The dialog goes first, then the focus singleton and high contrast are reset, so none of this
    // global state carries into the next test.
    dlg.reset();
    Wts::FocusManager::Instance().Reset();
    Wts::SetHighContrast(false);
}

void WindowFixture::Pump()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

bool WindowFixture::PumpUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // done() is checked before any pumping, so a condition that is already true returns at once
    // with no events processed.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Waits up to 10 ms for events on each pass, and the short sleep gives other threads time
        // to post their results.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void WindowFixture::WaitActivated()
{
    ASSERT_TRUE(PumpUntil([this] { return !dlg->Content().IsActivating(); }));
    Pump();
    dlg->Render();
}

QColor WindowFixture::Pixel(int x, int y) const { return dlg->BackBuffer().pixelColor(x, y); }

void WindowFixture::Key(Qt::Key key, Qt::KeyboardModifiers modifiers)
{
    // Keys go to the widget Qt reports as focused, or to the dialog's window when nothing has
    // focus.
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : dlg->GetSafeHwnd();
    QTest::keyClick(target, key, modifiers);
    Pump();
}

ViewBase* WindowFixture::View(int page) { return ViewRegistry::Instance().FindByPage(page); }

bool Near(const QColor& a, const QColor& b, int tolerance)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

int Sharpness(const QImage& image, const QRect& area)
{
    int best = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        // x stops one short of right() because each pixel is compared with its right neighbour, so
        // an area one pixel wide yields 0.
        for (int x = area.left(); x < area.right(); ++x) {
            const QColor a = image.pixelColor(x, y);
            const QColor b = image.pixelColor(x + 1, y);
            // The three channel differences are summed. For example, black beside white gives 255
            // * 3 = 765, the largest possible value.
            best = std::max(best, std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                                      std::abs(a.blue() - b.blue()));
        }
    }
    return best;
}

}  // namespace settingstest
