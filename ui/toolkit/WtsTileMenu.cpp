/*
 * Runs a four-column grid of tiles that the user reorders by dragging. Layout turns each tile's
 * index into a drawn rectangle and a larger drop cell. A press marks a tile, and the first move
 * after it turns that tile into a placeholder, copies it into drag_ and saves the order in
 * backup_. Later moves shift the copy and restart a 100 ms rest deadline, which a 30 ms timer
 * checks before Rearrange moves the placeholder to the cell under the copy's centre. Releasing
 * either restores the backup when the centre is outside the grid, or sends a change notification.
 */
#include "ui/toolkit/WtsTileMenu.h"

#include "ui/toolkit/WtsResources.h"
#include "ui/toolkit/WtsUtil.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>

namespace Wts {

namespace {

constexpr int kColumns = 4;

}  // namespace

WtsTileMenu::WtsTileMenu() = default;

WtsTileMenu::~WtsTileMenu() { StopRestTimer(); }

void WtsTileMenu::SetTiles(const std::vector<WtsTile>& tiles)
{
    // Any drag in progress is abandoned, and the new list is renumbered in the order given.
    StopRestTimer();
    tiles_ = tiles;
    for (size_t i = 0; i < tiles_.size(); ++i) {
        tiles_[i].order = static_cast<int>(i);
    }
    backup_.clear();
    drag_.reset();
    lastPosition_.reset();
    outside_ = false;
    Layout(GetClientRect());
}

std::optional<QRectF> WtsTileMenu::DragRect() const
{
    if (!drag_) {
        return std::nullopt;
    }
    return drag_->tileRect;
}

void WtsTileMenu::Layout(const QRectF& r)
{
    const float s = Scale();
    const qreal gap = 10 * s;
    const qreal height = 100 * s;
    // Five gaps share the width: one at each outer edge and three between the columns. With a
    // width of 450 and s = 1, each tile is (450 - 50) / 4 = 100 wide.
    const qreal width = (r.width() - 5 * gap) / kColumns;
    const int count = static_cast<int>(tiles_.size());
    // The row count is rounded up, so 5 tiles make 2 rows.
    const int rows = (count + kColumns - 1) / kColumns;
    for (int i = 0; i < count; ++i) {
        const int column = i % kColumns;
        const int row = i / kColumns;
        QRectF tile(r.left() + gap + column * (width + gap), r.top() + gap + row * (height + gap), width, height);
        // Cells grow by half a gap on each side, so neighbouring cells meet in the middle of the
        // gap. At the outer edges they grow by a full gap to reach the grid border.
        QRectF cell = tile.adjusted(-gap / 2, -gap / 2, gap / 2, gap / 2);
        if (column == 0) {
            cell.setLeft(tile.left() - gap);
        }
        if (column == kColumns - 1) {
            cell.setRight(tile.right() + gap);
        }
        if (row == 0) {
            cell.setTop(tile.top() - gap);
        }
        if (row == rows - 1) {
            cell.setBottom(tile.bottom() + gap);
        }
        // The order field always mirrors the index after layout.
        tiles_[i].order = i;
        tiles_[i].tileRect = tile;
        tiles_[i].cellRect = cell;
    }
}

void WtsTileMenu::OnSize(int width, int height) { Layout(QRectF(0, 0, width, height)); }

void WtsTileMenu::DrawTile(QPainter& target, const QRectF& rect, const std::wstring& label, int state, bool outside,
                           bool dragged) const
{
    const float s = Scale();
    if (state != WtsTile::kPlaceholder) {
        target.fillRect(rect, MakeColor(100, 233, 233, 233));
    }
    if (dragged) {
        const QColor line = outside ? MakeColor(100, 255, 0, 0) : MakeColor(100, 185, 185, 185);
        WtsUtil::DrawBorder(target, rect, WtsColor(line.rgba(), true), s);
    } else if (state == WtsTile::kHover) {
        WtsUtil::DrawBorder(target, rect, WtsColor(MakeColor(100, 214, 214, 214).rgba(), true), s);
    } else if (state == WtsTile::kPressed || state == WtsTile::kPlaceholder) {
        WtsUtil::DrawBorder(target, rect, WtsColor(MakeColor(100, 185, 185, 185).rgba(), true), s);
    }
    if (state != WtsTile::kPlaceholder) {
        DrawTextD2D(target, label, WtsUtil::FontFace(), 16 * s, rect.adjusted(10 * s, 0, -10 * s, 0),
                    MakeColor(100, 0, 0, 0), kParagraphCenter, kTextCenter);
    }
}

void WtsTileMenu::DrawD2D(QPainter& target, const QRect& rect, int)
{
    // The layout is recomputed at each draw, so it follows the current client size.
    Layout(rect);
    target.fillRect(rect, MakeColor(100, 255, 255, 255));
    for (const WtsTile& tile : tiles_) {
        DrawTile(target, tile.tileRect, tile.label, tile.state, false, false);
    }
    if (drag_) {
        // The dragged tile follows the pointer but stays inside the grid.
        QRectF shown = drag_->tileRect;
        // The upper bound is raised to at least the lower one, because std::clamp requires lo <=
        // hi even when the tile is larger than the grid.
        shown.moveLeft(std::clamp(shown.left(), qreal(rect.left()), std::max(qreal(rect.left()), rect.right() + 1 - shown.width())));
        shown.moveTop(std::clamp(shown.top(), qreal(rect.top()), std::max(qreal(rect.top()), rect.bottom() + 1 - shown.height())));
        target.save();
        // The dragged copy is drawn translucent over the grid.
        target.setOpacity(0.6);
        DrawTile(target, shown, drag_->label, WtsTile::kNormal, outside_, true);
        target.restore();
    }
}

int WtsTileMenu::PlaceholderIndex() const
{
    for (size_t i = 0; i < tiles_.size(); ++i) {
        if (tiles_[i].state == WtsTile::kPlaceholder) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool WtsTileMenu::OnLButtonDownHook(unsigned, const QPoint& point)
{
    // The layout is refreshed before hit testing so that the rectangles match the current size.
    // Only the first tile that contains the point is marked.
    Layout(GetClientRect());
    for (WtsTile& tile : tiles_) {
        if (tile.tileRect.contains(point)) {
            tile.state = WtsTile::kPressed;
            RequestRender();
            break;
        }
    }
    return false;
}

void WtsTileMenu::Hover(const QPoint& point)
{
    const bool inside = GetClientRect().contains(point);
    for (WtsTile& tile : tiles_) {
        // Leaving the grid clears the hover mark as well.
        const int state = (inside && tile.tileRect.contains(point)) ? WtsTile::kHover : WtsTile::kNormal;
        if (tile.state != state) {
            tile.state = state;
            RequestRender();
        }
    }
}

bool WtsTileMenu::OnMouseMoveHook(unsigned, const QPoint& point)
{
    auto pressed = std::find_if(tiles_.begin(), tiles_.end(), [](const WtsTile& t) { return t.state == WtsTile::kPressed; });
    if (pressed != tiles_.end()) {
        // The first move with a pressed tile starts the drag.
        pressed->state = WtsTile::kPlaceholder;
        // The copy in drag_ keeps the pressed state in tiles_ from being seen again, so this
        // branch runs only once per press.
        drag_ = *pressed;
        outside_ = false;
        lastPosition_ = point;
        // The backup is taken after the placeholder is set, so its states are reset to normal. A
        // restore then leaves no placeholder behind.
        backup_ = tiles_;
        for (WtsTile& tile : backup_) {
            tile.state = WtsTile::kNormal;
        }
        RequestRender();
    } else if (PlaceholderIndex() >= 0 && drag_) {
        const QPoint last = lastPosition_.value_or(point);
        // The copy moves by the change since the last move; the first move after the drag starts
        // moves it by zero.
        drag_->tileRect.translate(point - last);
        // The grid counts as left only when the copy's centre is outside the client area.
        outside_ = !QRectF(GetClientRect()).contains(drag_->tileRect.center());
        RequestRender();
        lastPosition_ = point;
        // Every move pushes the deadline back, so a rearrangement happens only after the pointer
        // rests for kRest.
        deadline_ = std::chrono::steady_clock::now() + kRest;
        if (!restTimer_) {
            restTimer_ = std::make_unique<QTimer>();
            restTimer_->setInterval(kTick);
            restTimer_->callOnTimeout([this] { OnRestTick(); });
        }
        if (!restTimer_->isActive()) {
            restTimer_->start();
        }
    } else {
        Hover(point);
    }
    return false;
}

void WtsTileMenu::OnRestTick()
{
    if (std::chrono::steady_clock::now() >= deadline_) {
        // The deadline is pushed to the far future so that one rest causes one rearrangement while
        // the timer keeps ticking.
        deadline_ = std::chrono::steady_clock::time_point::max();
        Rearrange();
    }
}

void WtsTileMenu::Rearrange()
{
    const int from = PlaceholderIndex();
    if (from < 0 || !drag_) {
        return;
    }
    const QPointF centre = drag_->tileRect.center();
    int to = -1;
    // The drop target is the first cell containing the copy's centre; a centre in no cell leaves
    // the order unchanged.
    for (size_t i = 0; i < tiles_.size(); ++i) {
        if (tiles_[i].cellRect.contains(centre)) {
            to = static_cast<int>(i);
            break;
        }
    }
    if (to < 0 || to == from) {
        return;
    }
    // Forward: the tile lands after the target; backward: before it. Either
    // way it ends at the target's index.
    WtsTile moved = tiles_[from];
    // Erasing and then inserting at the target index moves the tile there. With four tiles, moving
    // from 1 to 3 gives 0, 2, 3, 1.
    tiles_.erase(tiles_.begin() + from);
    tiles_.insert(tiles_.begin() + to, moved);
    // The layout is refreshed, which renumbers order and gives the placeholder its new rectangle.
    Layout(GetClientRect());
    RequestRender();
}

void WtsTileMenu::StopRestTimer()
{
    if (restTimer_) {
        restTimer_->stop();
    }
    // The deadline is reset as well, so a tick already queued does not rearrange.
    deadline_ = std::chrono::steady_clock::time_point::max();
}

bool WtsTileMenu::OnLButtonUpHook(unsigned flags, const QPoint& point)
{
    if (PlaceholderIndex() >= 0) {
        StopRestTimer();
        if (outside_) {
            // The backup restores the order from before the drag, with every state normal.
            tiles_ = backup_;
            Layout(GetClientRect());
        } else {
            // The notification is sent here, while a placeholder shows a drag ended inside the
            // grid.
            SendNotify(0);
        }
        drag_.reset();
        lastPosition_.reset();
        outside_ = false;
    }
    // A press released without a drag ends here as well; otherwise the next
    // plain move would start a drag.
    for (WtsTile& tile : tiles_) {
        tile.state = WtsTile::kNormal;
    }
    // With all states normal and no drag left, this call only updates the hover mark under the
    // pointer.
    OnMouseMoveHook(flags, point);
    RequestRender();
    return false;
}

}  // namespace Wts
