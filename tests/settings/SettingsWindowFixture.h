#pragma once

#include "tests/framework/SimMachine.h"
#include "tests/support/TestMachineRoot.h"
#include "ui/settings/DlgNorvaneSettings.h"
#include "ui/settings/PopupNotice.h"
#include "ui/settings/ViewBase.h"

#include <QColor>
#include <QImage>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace settingstest {

// A view of the tests: category 1, on a page no feature view uses (after the
// last one, so it is shown below the feature views), with a sub-page link and
// a popup, recording the events it gets.
class TestPageView : public ViewBase {
public:
    static constexpr int kPage = 32;

    ViewInfoRecord GetInfo() override;
    bool IsSupported() override { return true; }
    std::function<void()> QueryActive() override { return {}; }
    int DrawPage(QPainter& target, const QRect& rect) override;
    int DrawDetail(QPainter& target, const QRect& rect) override;
    void OnEvent(const std::wstring& name, const std::wstring& data) override;

    std::vector<std::pair<std::wstring, std::wstring>> events;
    PopupNotice popup;
};

// The settings window on a private machine root with a real simulated
// firmware and one 1280 x 800 monitor, opened on startCategory.
class WindowFixture : public ::testing::Test {
public:
    void SetUp() override;
    void TearDown() override;
    // Override to register test views or set up the machine before the window opens.
    virtual void BeforeOpen() {}

    // Delivers queued events until done() or the timeout; returns done().
    static bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000);
    static void Pump();
    void WaitActivated();
    QColor Pixel(int x, int y) const;
    QImage Frame() const { return dlg->BackBuffer(); }
    void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    ViewBase* View(int page);

    testsupport::TestMachineRoot root;
    testsupport::SimMachine sim;
    // The simulated machine's profile (set it in the constructor; empty: "default").
    std::string profile;
    int startCategory = 1;
    std::unique_ptr<DlgNorvaneSettings> dlg;
};

bool Near(const QColor& a, const QColor& b, int tolerance = 2);
// The largest difference of neighbouring pixels in a row band (how sharp its edges are).
int Sharpness(const QImage& image, const QRect& area);

}  // namespace settingstest
