/*
 * Tests the shared FocusManager and WtsKeyRouter. It covers Tab order over four text buttons,
 * skipping items that cannot take the focus, Space and Return going to the current button, the
 * Backspace back action, keys left to a focused text field, and bounded stepping and logging when
 * no item can take the focus. Each test calls Reset first, because the manager's item list
 * outlives any one test.
 */
#include "tests/toolkit/ToolkitTestHost.h"

#include "foundation/Logger.h"
#include "foundation/LoggerObserver.h"
#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsKeyRouter.h"
#include "ui/toolkit/WtsTextButton.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <array>

using namespace Wts;
using toolkittest::TestHost;

namespace {

class FourButtons : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 0; i < 4; ++i) {
            buttons[i].SetCaption(L"Button " + std::to_wstring(i));
            // Ids 100 to 103, stacked 50 pixels apart, so their click messages tell which button
            // acted.
            host.Add(buttons[i], 100 + i, QRect(10, 10 + 50 * i, 150, 40));
        }
        host.Show();
        FocusManager& focus = FocusManager::Instance();
        focus.Reset();
        for (auto& b : buttons) {
            focus.Add(&b);
        }
    }
    // Position of the current item in the manager's list, in the order the items were added.
    size_t Index() const { return FocusManager::Instance().Index(); }

    TestHost host;
    std::array<WtsTextButton, 4> buttons;
};

TEST_F(FourButtons, TabOrderWrapsBothWays)
{
    ASSERT_EQ(0u, Index());
    host.Key(Qt::Key_Tab);
    EXPECT_EQ(1u, Index());
    EXPECT_TRUE(buttons[1].HasFocus()) << "Tab gives the keyboard focus to the new current item";
    host.Key(Qt::Key_Tab);
    host.Key(Qt::Key_Tab);
    EXPECT_EQ(3u, Index());
    host.Key(Qt::Key_Tab);
    EXPECT_EQ(0u, Index()) << "Tab from the last item wraps to the first";
    EXPECT_TRUE(buttons[0].HasFocus());
    host.Key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(3u, Index()) << "Shift+Tab from the first item wraps to the last";
    // Tab with Shift steps back like Backtab, from 3 to 2.
    host.Key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(2u, Index());
}

TEST_F(FourButtons, DisabledHiddenAndZeroSizedItemsAreSkipped)
{
    buttons[1].EnableWindow(false);
    buttons[2].ShowWindow(false);
    // Button 1 is disabled and button 2 is hidden, so Tab from 0 goes straight to 3.
    host.Key(Qt::Key_Tab);
    EXPECT_EQ(3u, Index());
    buttons[2].ShowWindow(true);
    // Button 2 is visible again but has zero size, so Shift+Tab from 3 skips it and the disabled
    // button 1 and lands on 0.
    buttons[2].ClearPosition();
    host.Key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(0u, Index());
    host.Key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(3u, Index());
}

TEST_F(FourButtons, KeysGoToTheCurrentItem)
{
    host.Key(Qt::Key_Tab);
    host.Key(Qt::Key_Space);
    host.Key(Qt::Key_Return);
    // After Tab, button 1 (id 101) is current: Space and Return each click it, and Left posts
    // nothing.
    host.Key(Qt::Key_Left);
    auto clicks = host.MessagesOf(WTS_MSG_TEXTBUTTON_CLICK);
    ASSERT_EQ(2u, clicks.size());
    EXPECT_EQ(101u, clicks[0].wParam);
    EXPECT_EQ(101u, clicks[1].wParam);
}

TEST_F(FourButtons, BackspaceRunsTheBackActionWhenThereIsOneThatActs)
{
    int backs = 0;
    bool shown = true;
    EXPECT_FALSE(WtsKeyRouter::RouteKey(VK_BACK, false));
    // The back action returns whether it acted; a false return lets RouteKey report the key as not
    // handled.
    WtsKeyRouter::SetBackAction([&] {
        backs += shown ? 1 : 0;
        return shown;
    });
    host.Key(Qt::Key_Backspace);
    EXPECT_EQ(1, backs);
    // No back button: the key is not swallowed.
    shown = false;
    EXPECT_FALSE(WtsKeyRouter::RouteKey(VK_BACK, false));
    EXPECT_EQ(1, backs);
    // Cleared so that later tests start with no back action.
    WtsKeyRouter::SetBackAction(nullptr);
}

TEST_F(FourButtons, TextEntryFieldsKeepTheirKeys)
{
    QLineEdit edit(host.GetSafeHwnd());
    edit.setGeometry(200, 10, 150, 30);
    edit.show();
    edit.setFocus();
    ASSERT_EQ(&edit, QApplication::focusWidget());
    QTest::keyClick(&edit, Qt::Key_Space);
    QTest::keyClick(&edit, Qt::Key_A);
    QTest::keyClick(&edit, Qt::Key_Left);
    QTest::keyClick(&edit, Qt::Key_Tab);
    TestHost::Pump();
    // Left only moves the caret and Tab stays in the field, so the text is " a", the focus index
    // is unchanged and no button is clicked.
    EXPECT_EQ(QString(" a"), edit.text());
    EXPECT_EQ(0u, Index());
    EXPECT_TRUE(host.MessagesOf(WTS_MSG_TEXTBUTTON_CLICK).empty());
}

// A focus item that never takes the focus and counts how often it was asked.
class Refusing : public IFocusable {
public:
    void CollectFocusables() override {}
    // Each query counts itself and refuses, so the test can see how many times the manager asked.
    bool CanFocusNext() override { return ++asked, false; }
    bool CanFocusPrevious() override { return ++asked, false; }
    void OnKey(int) override {}
    void TakeFocus() override {}
    int asked = 0;
};

TEST(FocusManagerTest, SteppingIsBoundedWhenNothingCanTakeTheFocus)
{
    FocusManager& focus = FocusManager::Instance();
    std::array<Refusing, 3> items;
    focus.Reset();
    for (auto& item : items) {
        focus.Add(&item);
    }
    focus.MoveNext();
    EXPECT_EQ(0u, focus.Index());
    focus.MovePrevious();
    EXPECT_EQ(0u, focus.Index());
    for (const auto& item : items) {
        EXPECT_EQ(2, item.asked) << "one round each way";
    }
    // Reset removes the pointers to the stack-allocated items before they go out of scope.
    focus.Reset();
}

class LineCounter : public LoggerObserver {
public:
    void OnLogLine(const std::wstring& line) override
    {
        // Counts only lines holding the empty-list message; any other log line is ignored.
        if (line.find(L"FocusManager::GetCurrent - focus object is empty") != std::wstring::npos) {
            ++count;
        }
    }
    int count = 0;
};

TEST(FocusManagerTest, EmptyListDoesNothingAndSaysSo)
{
    FocusManager& focus = FocusManager::Instance();
    focus.Reset();
    LineCounter counter;
    Logger::AddObserver(&counter);
    focus.MoveNext();
    focus.MovePrevious();
    IFocusable* dummy = focus.GetCurrent();
    ASSERT_NE(nullptr, dummy);
    EXPECT_TRUE(dummy->CanFocusNext());
    dummy->OnKey(VK_SPACE);
    EXPECT_TRUE(WtsKeyRouter::RouteKey(VK_TAB, false));
    // The observer is removed before the counter leaves scope.
    Logger::RemoveObserver(&counter);
    EXPECT_EQ(0u, focus.Index());
    EXPECT_EQ(2, counter.count) << "logged once per request";
}

}  // namespace
