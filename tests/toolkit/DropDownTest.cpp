/*
 * Exercises the drop-down box and its popup list. The fixture fills the items, places the box at
 * kBox with id 15 and makes it the only focus item, then reads choices as the lParam of the posted
 * click messages. Display scale is set to 1 before and after each test because one test changes it
 * and list geometry depends on it. Pointer input for the open list goes to the list's own window,
 * because the list is a separate popup.
 */
#include "tests/toolkit/ToolkitTestHost.h"

#include "foundation/DisplayScale.h"
#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsDropDown.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

using namespace Wts;
using toolkittest::Argb;
using toolkittest::Near;
using toolkittest::TestHost;

namespace {

const QRect kBox(20, 150, 300, 32);

class DropDownHost : public ::testing::Test {
protected:
    void SetUp() override { DisplayScale::Set(1.0f); }
    void TearDown() override { DisplayScale::Set(1.0f); }
    void Place(int items, int current)
    {
        for (int i = 0; i < items; ++i) {
            drop.AddItem(L"Mode " + std::to_wstring(i));
        }
        drop.SetCurrentItem(current);
        host.Add(drop, 15, kBox);
        host.Show();
        // FocusManager is a single shared instance, so Reset drops the items of earlier tests
        // before the box becomes the only one, and host keys reach it.
        FocusManager::Instance().Reset();
        FocusManager::Instance().Add(&drop);
    }
    std::vector<intptr_t> Posted() const
    {
        std::vector<intptr_t> values;
        for (const auto& m : host.MessagesOf(WTS_MSG_DROPDOWN_CLICK)) {
            values.push_back(m.lParam);
        }
        return values;
    }
    QWidget* ListWidget() { return drop.List().GetSafeHwnd(); }
    // Pointer input on the list's own window, list coordinates.
    void ListClick(const QPoint& point)
    {
        QWindow* window = ListWidget()->windowHandle();
        QTest::mouseMove(window, point);
        QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, point);
        QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, point);
        TestHost::Pump();
    }
    TestHost host{QSize(640, 500)};
    WtsDropDown drop;
};

TEST_F(DropDownHost, OpensAsPopupAndAChoicePosts)
{
    Place(5, 2);
    // (60, 166) lies inside kBox, which spans x 20 to 319 and y 150 to 181.
    host.Click(QPoint(60, 166));
    ASSERT_TRUE(drop.IsListOpen());
    ASSERT_NE(nullptr, ListWidget());
    EXPECT_EQ(Qt::Popup, ListWidget()->windowType());
    EXPECT_TRUE(ListWidget()->isVisible());
    EXPECT_EQ(ListWidget(), QApplication::activePopupWidget());
    EXPECT_TRUE(WtsDropDownList::IsAnyListOpen());
    EXPECT_EQ(2, drop.List().GetCursor());

    ListClick(drop.List().Rows()[3].center());
    EXPECT_FALSE(drop.IsListOpen());
    EXPECT_FALSE(ListWidget()->isVisible());
    EXPECT_FALSE(WtsDropDownList::IsAnyListOpen());
    EXPECT_EQ(3, drop.GetCurrentItem());
    EXPECT_EQ((std::vector<intptr_t>{3}), Posted());
    EXPECT_EQ(15u, host.MessagesOf(WTS_MSG_DROPDOWN_CLICK)[0].wParam);
}

TEST_F(DropDownHost, AClickOutsideClosesWithoutChoice)
{
    Place(5, 2);
    host.Click(QPoint(60, 166));
    ASSERT_TRUE(drop.IsListOpen());
    // (600, 480) is inside the 640 x 500 host but away from the box and the list.
    host.MouseMove(QPoint(600, 480));
    host.MousePress(QPoint(600, 480));
    host.MouseRelease(QPoint(600, 480));
    EXPECT_FALSE(drop.IsListOpen());
    EXPECT_EQ(nullptr, QApplication::activePopupWidget());
    EXPECT_EQ(2, drop.GetCurrentItem());
    EXPECT_TRUE(Posted().empty());
}

TEST_F(DropDownHost, ListGeometryAtScaleOneAndAHalf)
{
    DisplayScale::Set(1.5f);
    Place(5, 2);
    drop.OpenList();
    const QRect box(drop.ClientToScreen(QPoint(0, 0)), kBox.size());
    QRect list = drop.List().GetWindowRect();
    // The current (third) item lies over the box: 2 x 32 x s + 8 x s above its top.
    EXPECT_EQ(box.top() - (2 * 48 + 12), list.top());
    EXPECT_EQ(2 * 12 + 5 * 48, list.height());
    EXPECT_EQ(box.left(), list.left());
    drop.List().Close();

    // The last item would put the list above the window: it starts at the window's top.
    drop.SetCurrentItem(4);
    drop.OpenList();
    list = drop.List().GetWindowRect();
    EXPECT_EQ(host.GetSafeHwnd()->mapToGlobal(QPoint(0, 0)).y(), list.top());
    drop.List().Close();
}

TEST_F(DropDownHost, KeysWithTheListClosed)
{
    Place(3, 2);
    // Trace with three items and current 2: Down stays at 2 and posts 2, Up posts 1, Up posts 0,
    // and Up at the first item posts 0 again.
    drop.OnKey(VK_DOWN);  // last item: posts the same index again
    drop.OnKey(VK_UP);
    drop.OnKey(VK_UP);
    drop.OnKey(VK_UP);
    TestHost::Pump();
    EXPECT_EQ((std::vector<intptr_t>{2, 1, 0, 0}), Posted());
    drop.EnableWindow(false);
    drop.OnKey(VK_DOWN);
    // Disabled, neither Down nor Space posts, and Space does not open the list.
    drop.OnKey(VK_SPACE);
    TestHost::Pump();
    EXPECT_EQ(4u, Posted().size());
    EXPECT_FALSE(drop.IsListOpen());
}

TEST_F(DropDownHost, KeysWithTheListOpen)
{
    Place(4, 1);
    host.Key(Qt::Key_Space);
    ASSERT_TRUE(drop.IsListOpen());
    host.Key(Qt::Key_Down);
    host.Key(Qt::Key_Down);
    host.Key(Qt::Key_Down);
    // From cursor 1, three Downs over four rows stop at 3, so the last Down stays on the last row.
    EXPECT_EQ(3, drop.List().GetCursor());
    EXPECT_TRUE(Posted().empty()) << "moving the cursor chooses nothing";
    host.Key(Qt::Key_Up);
    host.Key(Qt::Key_Return);
    EXPECT_FALSE(drop.IsListOpen());
    EXPECT_EQ((std::vector<intptr_t>{2}), Posted());
    // Return on a closed box opens the list again; Escape closes it without posting.
    host.Key(Qt::Key_Return);
    ASSERT_TRUE(drop.IsListOpen());
    host.Key(Qt::Key_Escape);
    EXPECT_FALSE(drop.IsListOpen());
    EXPECT_EQ(1u, Posted().size());
}

TEST_F(DropDownHost, EmptyBoxPostsNothing)
{
    // With no items the current index is -1: Up and Down post nothing, Space still opens an empty
    // list, and Return closes it without a choice.
    Place(0, -1);
    drop.OnKey(VK_UP);
    drop.OnKey(VK_DOWN);
    drop.OnKey(VK_SPACE);
    ASSERT_TRUE(drop.IsListOpen());
    EXPECT_EQ(0, drop.List().RowCount());
    drop.OnKey(VK_DOWN);
    drop.OnKey(VK_RETURN);
    TestHost::Pump();
    EXPECT_FALSE(drop.IsListOpen());
    EXPECT_TRUE(Posted().empty());
}

TEST_F(DropDownHost, BoxFrameAndMinimumWidth)
{
    Place(3, 0);
    host.MouseMove(QPoint(620, 480));
    host.Render();
    // One pixel inside the box's left edge, halfway down, is on the frame.
    EXPECT_TRUE(Near(Argb(0xFF999999), host.Pixel(kBox.left() + 1, kBox.top() + 16)));
    const int narrow = drop.GetHitRect().width();
    EXPECT_LT(narrow, kBox.width()) << "the widest item decides the box";
    // The minimum width overrides the width measured from the items.
    drop.SetMinWidth(280);
    host.Render();
    EXPECT_EQ(280, drop.GetHitRect().width());
}

}  // namespace
