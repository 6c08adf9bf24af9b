/*
 * Runs the drop-down box. DrawGdiPlus paints the box and chevron and sets hitRect_ to fit the
 * widest item. Pointer and key input either open the WtsDropDownList member or move the current
 * item, and a choice made in the list comes back as a WTS_MSG_DROPDOWN_SELECT message. Every
 * change of the current item by the user goes through Choose, which posts the index to the parent
 * and asks for a frame. Moves and resizes of the box keep an open list in place.
 */
#include "ui/toolkit/WtsDropDown.h"

#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsUtil.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace Wts {

WtsDropDown::WtsDropDown() = default;

WtsDropDown::~WtsDropDown() = default;

void WtsDropDown::ClearItems()
{
    items_.clear();
    // Reset to -1, the empty box, since the old index could point past the cleared list.
    current_ = -1;
}

std::wstring WtsDropDown::GetCurrentText() const
{
    return (current_ >= 0 && current_ < static_cast<int>(items_.size())) ? items_[current_] : std::wstring();
}

void WtsDropDown::DrawGdiPlus(QPainter& graphics, const QRect& rect, int state)
{
    const float s = Scale();
    const float h = static_cast<float>(rect.height());
    const float size = static_cast<float>(fontSize_) * s;
    SetWindowText(GetCurrentText());
    graphics.fillRect(rect, WtsColor(0xFFFFFFFFu).ToQColor());

    // With s = 1 and a 32-high box, the arrow part takes 42 pixels.
    const float arrowWidth = (h + 10) * s;
    const QRectF textArea(rect.left() + 10 * s, rect.top() + (h - 16 * s) / 2,
                          std::max(0.0f, static_cast<float>(rect.width()) - arrowWidth), 16 * s);

    // The widest item decides the box.
    WtsUtil util;
    util.verticalAlignment = WtsUtil::kCenter;
    // Starting at the text's left edge gives an empty list a box of the text indent plus the arrow
    // part, 52 pixels in the example.
    float widest = static_cast<float>(textArea.left());
    for (const std::wstring& item : items_) {
        widest = std::max(widest, static_cast<float>(util.MeasureText(item, size, textArea).right()));
    }
    const int rectRight = rect.left() + rect.width();
    // minWidth_ is compared with the right edge; with rect at the origin, as Draw passes it, that
    // is the width. Example: rect (0,0,300,32) and a widest item ending at x 110 give min(300,
    // 152) = 152, so hitRect_ is 152 wide.
    const int right = std::max(minWidth_, std::min(rectRight, static_cast<int>(widest + arrowWidth)));
    hitRect_ = QRect(rect.left(), rect.top(), right - rect.left(), rect.height());
    const QRectF box(hitRect_);

    if (state == kStatePressed) {
        graphics.fillRect(box, fillPressed_.ToQColor());
        WtsUtil::DrawBorder(graphics, box, borderPressed_, 2 * s);
    } else {
        WtsUtil::DrawBorder(graphics, box, state == kStateHover ? borderHover_ : borderNormal_, 2 * s);
    }

    const float b = static_cast<float>(box.right());
    QPainterPath chevron;
    // The chevron runs from 10 s inside the left edge of the arrow square down to the square's
    // centre at 60 % of the height, and back up to 10 s from the box's right edge.
    chevron.moveTo(b - h + 10 * s, rect.top() + 0.4f * h);
    chevron.lineTo(b - h + 0.5f * h, rect.top() + 0.6f * h);
    chevron.lineTo(b - 10 * s, rect.top() + 0.4f * h);
    QPen pen(arrowColor_.ToQColor());
    pen.setWidthF(2 * s);
    graphics.strokePath(chevron, pen);

    if (current_ >= 0 && current_ < static_cast<int>(items_.size())) {
        util.color = textColor_;
        util.trimming = WtsUtil::kTrimmingEllipsis;
        util.DrawText(graphics, items_[current_], size, textArea);
    }
}

void WtsDropDown::OpenList()
{
    // Keys typed while the list is open belong to this box, whatever the
    // focus list pointed at when the pointer opened it.
    FocusManager::Instance().SetCurrent(this);
    list_.Open(*this);
}

void WtsDropDown::OnClick() { OpenList(); }

bool WtsDropDown::OnLButtonDownHook(unsigned, const QPoint& point)
{
    // A press on the window outside the box still takes the keyboard focus; inside it, the base
    // handling presses and the click opens the list.
    if (!InHitRect(point)) {
        SetFocus();
    }
    return true;
}

void WtsDropDown::Choose(int index)
{
    current_ = index;
    PostNotify(current_);
    RequestRender();
}

void WtsDropDown::OnKey(int virtualKey)
{
    if (!IsWindowEnabled()) {
        return;
    }
    const int count = static_cast<int>(items_.size());
    if (list_.IsOpenList()) {
        switch (virtualKey) {
        case VK_RETURN:
        case VK_SPACE: {
            const int cursor = list_.GetCursor();
            list_.Close();
            // A list opened on an empty box has no cursor row: nothing was chosen.
            if (cursor >= 0 && cursor < count) {
                Choose(cursor);
            }
            break;
        }
        case VK_ESCAPE:
            list_.Close();
            break;
        case VK_UP:
            if (count > 0) {
                // The cursor is clamped to 0..count-1 and the list repaints; the current item
                // changes only on Enter or Space.
                list_.SetCursor(std::max(0, list_.GetCursor() - 1));
                list_.Invalidate();
            }
            break;
        case VK_DOWN:
            if (count > 0) {
                list_.SetCursor(std::min(list_.GetCursor() + 1, count - 1));
                list_.Invalidate();
            }
            break;
        default:
            break;
        }
        return;
    }
    switch (virtualKey) {
    case VK_RETURN:
    case VK_SPACE:
        OpenList();
        break;
    case VK_UP:
        // An empty box has nothing to choose and posts nothing.
        if (count > 0) {
            // From the empty box (-1), both Up and Down choose item 0. Choose does not compare
            // indices, so Up on item 0 posts 0 again.
            Choose(std::max(0, current_ - 1));
        }
        break;
    case VK_DOWN:
        if (count > 0) {
            Choose(std::min(current_ + 1, count - 1));
        }
        break;
    default:
        break;
    }
}

// Every wheel event is answered true without changing the item.
bool WtsDropDown::OnMouseWheel(QWheelEvent&) { return true; }

void WtsDropDown::OnMove(const QPoint&)
{
    if (list_.IsOpenList()) {
        list_.UpdatePosition();
    }
}

void WtsDropDown::OnSize(int, int)
{
    if (list_.IsOpenList()) {
        list_.UpdatePosition();
    }
}

intptr_t WtsDropDown::OnMessage(WtsMessageEvent& message)
{
    if (message.Message() == WTS_MSG_DROPDOWN_SELECT) {
        const int index = static_cast<int>(message.WParam());
        // The list's selection is ignored when it repeats the current item or is out of range, so
        // no notification is posted then.
        if (index != current_ && index >= 0 && index < static_cast<int>(items_.size())) {
            Choose(index);
        }
        return 0;
    }
    return WtsBase::OnMessage(message);
}

}  // namespace Wts
