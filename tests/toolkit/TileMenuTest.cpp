/*
 * Exercises WtsTileMenu's grid layout, drag-and-drop reordering, dropping outside the grid and
 * hover marks, using real mouse events through a TestHost. The fixture fills the menu with eight
 * tiles keyed T0 to T7 in a 4 x 2 grid. Keys joins the current keys in order, so a whole
 * arrangement compares as one string. Reordering happens on a timer after the pointer rests, so
 * tests poll with WaitForKeys instead of checking right after a move.
 */
#include "tests/toolkit/ToolkitTestHost.h"

#include "ui/toolkit/WtsTileMenu.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace Wts;
using toolkittest::Argb;
using toolkittest::Near;
using toolkittest::TestHost;

namespace {

// s = 1, a 450 x 230 grid: tiles 100 x 100, gap 10; tile i at
// (10 + 110 x column, 10 + 110 x row) inside the grid.
constexpr int kX = 20;
constexpr int kY = 20;

class TileHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<WtsTile> tiles;
        for (int i = 0; i < 8; ++i) {
            WtsTile tile;
            tile.key = L"T" + std::to_wstring(i);
            tile.label = L"Tile " + std::to_wstring(i);
            tiles.push_back(tile);
        }
        menu.SetTiles(tiles);
        host.Add(menu, 16, QRect(kX, kY, 450, 230));
        host.Show();
    }
    // Tile centre in host coordinates is kX + 10 (gap) + 50 (half a tile) + 110 per column, so
    // index 6 gives (kX + 280, kY + 170).
    static QPoint TileCentre(int index) { return QPoint(kX + 60 + 110 * (index % 4), kY + 60 + 110 * (index / 4)); }
    std::wstring Keys() const
    {
        std::wstring keys;
        for (const WtsTile& tile : menu.GetTiles()) {
            keys += tile.key;
        }
        return keys;
    }
    // Waits for the rest timer to rearrange the tiles.
    bool WaitForKeys(const std::wstring& keys)
    {
        // Polls for up to 2000 ms while processing events, and returns false if the order never
        // arrives.
        return QTest::qWaitFor([&] { return Keys() == keys; }, 2000);
    }
    TestHost host{QSize(640, 500)};
    WtsTileMenu menu;
};

TEST_F(TileHost, LayoutFollowsTheGrid)
{
    const auto tiles = menu.GetTiles();
    EXPECT_EQ(QRectF(10, 10, 100, 100), tiles[0].tileRect);
    // Tile 7 sits in column 3, row 1, so its rectangle starts at (10 + 330, 10 + 110) = (340,
    // 120).
    EXPECT_EQ(QRectF(340, 120, 100, 100), tiles[7].tileRect);
    EXPECT_EQ(QRectF(0, 0, 115, 115), tiles[0].cellRect) << "outer sides widened by the whole gap";
    // Tile 6 sits in column 2, row 1. Horizontally its cell spans half a gap on each side, from
    // 225 to 335. Vertically it runs from the middle of the row gap, 115, to the grid's bottom at
    // 230.
    EXPECT_EQ(QRectF(225, 115, 110, 115), tiles[6].cellRect) << "last row widened below";
    // (20, 20) lies inside tile 0 and shows the tile grey, while (5, 5) lies in the outer gap and
    // shows the white background.
    EXPECT_TRUE(Near(Argb(0xFFE9E9E9), host.Pixel(kX + 20, kY + 20)));
    EXPECT_TRUE(Near(Argb(0xFFFFFFFF), host.Pixel(kX + 5, kY + 5)));
}

TEST_F(TileHost, DragReordersAfterARestAndDropPostsOnce)
{
    host.MouseMove(TileCentre(0));
    host.MousePress(TileCentre(0));
    // A 5-pixel move with the button held is enough to start the drag, and the dragged tile's slot
    // turns into a placeholder.
    host.MouseMove(TileCentre(0) + QPoint(5, 0));
    EXPECT_TRUE(menu.IsDragging());
    EXPECT_EQ(WtsTile::kPlaceholder, menu.GetTiles()[0].state);
    host.MouseMove(TileCentre(2) + QPoint(0, 30));
    // The pointer rests over tile 2's slot, so once the timer fires, T0 moves to index 2 and T1
    // and T2 shift left.
    ASSERT_TRUE(WaitForKeys(L"T1T2T0T3T4T5T6T7"));
    // The placeholder at index 2 is only an outline; the dragged tile floats 30 pixels lower.
    host.Render();
    // Index 2's tile rectangle starts at x 230, y 10. x 230 is its outline, x 235 at y 25 is its
    // empty interior, and y 45 falls inside the dragged tile drawn 30 pixels lower.
    EXPECT_TRUE(Near(Argb(0xFFB9B9B9), host.Pixel(kX + 230, kY + 25))) << "placeholder outline";
    EXPECT_TRUE(Near(Argb(0xFFFFFFFF), host.Pixel(kX + 235, kY + 25))) << "placeholder interior";
    EXPECT_FALSE(Near(Argb(0xFFFFFFFF), host.Pixel(kX + 235, kY + 45))) << "the dragged tile";
    // The drop keeps the order reached while dragging and posts a single change for the whole
    // drag.
    host.MouseRelease(TileCentre(2) + QPoint(0, 30));
    EXPECT_FALSE(menu.IsDragging());
    EXPECT_EQ(L"T1T2T0T3T4T5T6T7", Keys());
    EXPECT_EQ(1u, host.MessagesOf(WTS_MSG_TILE_CHANGE).size());
    for (const WtsTile& tile : menu.GetTiles()) {
        EXPECT_NE(WtsTile::kPlaceholder, tile.state);
    }

    // Backward: tile 7 (now key T7) to the first place.
    host.MouseMove(TileCentre(7));
    host.MousePress(TileCentre(7));
    // Moving 5 pixels to the left starts the drag just as a move to the right does.
    host.MouseMove(TileCentre(7) - QPoint(5, 0));
    host.MouseMove(TileCentre(0));
    ASSERT_TRUE(WaitForKeys(L"T7T1T2T0T3T4T5T6"));
    host.MouseRelease(TileCentre(0));
    EXPECT_EQ(2u, host.MessagesOf(WTS_MSG_TILE_CHANGE).size());
}

TEST_F(TileHost, DropOutsideRestoresTheOrder)
{
    host.MouseMove(TileCentre(1));
    host.MousePress(TileCentre(1));
    host.MouseMove(TileCentre(1) + QPoint(5, 5));
    host.MouseMove(TileCentre(3));
    ASSERT_TRUE(WaitForKeys(L"T0T2T3T1T4T5T6T7"));
    // y kY + 380 is 150 pixels below the grid's bottom edge, so the dragged tile's centre is
    // outside the grid.
    host.MouseMove(QPoint(kX + 300, kY + 230 + 150));  // the dragged tile's centre leaves the grid
    EXPECT_TRUE(menu.IsOutside());
    host.MouseRelease(QPoint(kX + 300, kY + 230 + 150));
    // Dropping outside undoes the rearrangement made during the drag and posts nothing.
    EXPECT_EQ(L"T0T1T2T3T4T5T6T7", Keys());
    EXPECT_TRUE(host.MessagesOf(WTS_MSG_TILE_CHANGE).empty());
    EXPECT_FALSE(menu.IsDragging());
}

TEST_F(TileHost, APressWithoutDragDoesNotStartOneLater)
{
    host.MouseMove(TileCentre(4));
    host.MousePress(TileCentre(4));
    // A press and release on one spot without moving never enters the drag state, so the later
    // move only hovers.
    host.MouseRelease(TileCentre(4));
    host.MouseMove(TileCentre(5));
    EXPECT_FALSE(menu.IsDragging());
    EXPECT_EQ(WtsTile::kHover, menu.GetTiles()[5].state);
    EXPECT_EQ(WtsTile::kNormal, menu.GetTiles()[4].state);
    // (620, 480) lies outside the 450 x 230 grid placed at (20, 20).
    host.MouseMove(QPoint(620, 480));
    EXPECT_EQ(WtsTile::kNormal, menu.GetTiles()[5].state) << "leaving the grid clears the hover mark";
    EXPECT_TRUE(host.MessagesOf(WTS_MSG_TILE_CHANGE).empty());
}

}  // namespace
