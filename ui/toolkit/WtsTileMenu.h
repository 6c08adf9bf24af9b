#pragma once

#include "ui/toolkit/WtsBase.h"

#include <QPointF>
#include <QRectF>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace Wts {

// One tile of the grid.
struct WtsTile {
    static constexpr int kNormal = 0;
    static constexpr int kHover = 1;
    static constexpr int kPressed = 2;
    static constexpr int kPlaceholder = 3;  // the dragged tile's old place

    int order = 0;          // position in the grid, renumbered after each move
    std::wstring key;       // identifies the tile to its owner
    std::wstring label;
    int state = kNormal;
    QRectF tileRect;        // where the tile is drawn
    QRectF cellRect;        // drop target: the tile widened by the gap
};

// The grid in which the user rearranges the quick-menu tiles by dragging:
// four columns of tiles 100 (times s) high. A dragged tile leaves a
// placeholder; once the pointer rests for 100 ms the tiles make room where the
// dragged tile's centre is. Releasing inside sends WTS_MSG_TILE_CHANGE;
// releasing with the centre outside the grid restores the former order.
// Touch input stays here (dragging tiles must not scroll the page).
class WtsTileMenu : public WtsBase {
public:
    static constexpr std::chrono::milliseconds kRest{100};
    static constexpr std::chrono::milliseconds kTick{30};

    WtsTileMenu();
    ~WtsTileMenu() override;

    // Takes the records in their order (states as given, normally 0).
    void SetTiles(const std::vector<WtsTile>& tiles);
    // The tiles in their current order.
    std::vector<WtsTile> GetTiles() const { return tiles_; }
    bool IsDragging() const { return drag_.has_value(); }
    bool IsOutside() const { return outside_; }
    std::optional<QRectF> DragRect() const;
    // Computes tile and cell rectangles for the rectangle r.
    void Layout(const QRectF& r);

    bool UsesDirect2D() const override { return true; }
    bool ForwardsPointerInput() const override { return false; }
    uint32_t GetNotifyMessage() const override { return WTS_MSG_TILE_CHANGE; }
    // The grid's tiles are not keyboard items: Space does nothing on it.
    DefaultAction GetDefaultAction() const override { return DefaultAction::kNone; }
    void DrawD2D(QPainter& target, const QRect& rect, int state) override;
    bool OnMouseMoveHook(unsigned flags, const QPoint& point) override;
    bool OnLButtonDownHook(unsigned flags, const QPoint& point) override;
    bool OnLButtonUpHook(unsigned flags, const QPoint& point) override;

protected:
    void OnSize(int width, int height) override;

private:
    void Hover(const QPoint& point);
    void OnRestTick();
    void Rearrange();
    int PlaceholderIndex() const;
    void StopRestTimer();
    void DrawTile(QPainter& target, const QRectF& rect, const std::wstring& label, int state, bool outside,
                  bool dragged) const;

    std::vector<WtsTile> tiles_;
    std::vector<WtsTile> backup_;
    std::optional<WtsTile> drag_;
    std::optional<QPoint> lastPosition_;
    bool outside_ = false;
    std::unique_ptr<QTimer> restTimer_;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
};

}  // namespace Wts
