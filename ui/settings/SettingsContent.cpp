/*
 * Runs the settings page pane. It shows the views registered for a category, or one view alone as
 * a sub-page, paints them into off-screen images stacked vertically, and scrolls them with its own
 * scroll bar, the wheel or touch. ShowCategory, RefreshViews and CloseSubPage start an activation
 * worker tagged with a generation, and the worker's done message runs the returned callbacks only
 * for the current generation. Draw sets the pane, scroll bar and thumb rectangles and the scroll
 * extents that the mouse and touch handlers read. The scroll position is kept as the thumb offset,
 * and the content offset is derived from it.
 */
#include "ui/settings/SettingsContent.h"

#include "foundation/DisplayScale.h"
#include "ui/settings/SettingsMessages.h"
#include "ui/settings/ViewBase.h"
#include "ui/settings/ViewRegistry.h"
#include "ui/toolkit/FocusManager.h"
#include "ui/toolkit/WtsDropDownList.h"
#include "ui/toolkit/WtsMessageEvent.h"
#include "ui/toolkit/WtsMessages.h"
#include "ui/toolkit/WtsRenderContext.h"
#include "ui/toolkit/WtsResources.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

using namespace Wts;

namespace {

// Unscaled layout units times the display scale, truncated toward zero.
int Scaled(float base) { return static_cast<int>(base * DisplayScale::Get()); }

void RequestRender() { WtsRenderContext::Instance().RequestRender(); }

// A view's picture settles after a few rounds at most; a view that keeps
// changing its height is drawn with the last one.
constexpr int kMaxDrawRounds = 4;

}  // namespace

SettingsContent::SettingsContent(ViewRegistry& registry) : registry_(registry) {}

SettingsContent::~SettingsContent() { StopWorker(); }

bool SettingsContent::CreateContent(QWidget* parent)
{
    if (!Create(parent, kId)) {
        return false;
    }
    SetWindowText(L"Norvane Settings Content");
    // Touch scrolls the page: the pane takes what the views and controls pass on.
    GetSafeHwnd()->setAttribute(Qt::WA_AcceptTouchEvents);
    GetSafeHwnd()->setUpdatesEnabled(false);
    return true;
}

void SettingsContent::StopWorker() { worker_.Stop(); }

int SettingsContent::GetAccessibleRole() const { return ROLE_SYSTEM_STATICTEXT; }

void SettingsContent::ResetScroll()
{
    // The scroll state is 0 idle, 1 hovering the thumb, or 2 dragging it; a new page starts at the
    // top with the bar idle.
    thumbOffset_ = 0;
    scrollState_ = 0;
    grabOffset_ = 0;
}

void SettingsContent::StartActivation()
{
    // Each start gives a new generation, which the done message must carry to be applied.
    generation_ = worker_.Start(shown_, GetSafeHwnd());
    activating_ = true;
}

void SettingsContent::ShowCategory(int category)
{
    // Choosing the shown category again does nothing, unless a sub-page is open, in which case the
    // category's list is rebuilt.
    if (subPage_ == nullptr && category == category_) {
        return;
    }
    ResetScroll();
    if (subPage_ != nullptr) {
        subPage_->ActiveConfig(false);
        subPage_ = nullptr;
    }
    category_ = category;
    // The old category's views are hidden and deactivated before the new list replaces shown_.
    for (ViewBase* view : shown_) {
        if (view->IsWindow()) {
            view->ShowWindow(false);
            view->Active(false);
        }
    }
    shown_ = registry_.Lookup(category);
    for (ViewBase* view : shown_) {
        // Views are created on their first showing, with their page number as the window id.
        if (!view->IsWindow()) {
            view->Create(GetSafeHwnd(), view->GetInfo().page);
        }
        view->ShowWindow(true);
    }
    StartActivation();
    RequestRender();
}

void SettingsContent::DispatchEvent(const std::wstring& name, const std::wstring& data)
{
    // A view may open or close a page while handling an event: walk a copy.
    const std::vector<ViewBase*> views = shown_;
    for (ViewBase* view : views) {
        view->HandleEvent(name, data);
    }
}

void SettingsContent::RefreshViews()
{
    // With a sub-page open, only it is reconfigured; the list is activated again when the sub-page
    // closes.
    if (subPage_ != nullptr) {
        subPage_->ActiveConfig(true);
        RequestRender();
        return;
    }
    StartActivation();
}

void SettingsContent::OpenSubPage(int page)
{
    ResetScroll();
    // Answers of an activation still running belong to the page being left.
    generation_ = 0;
    activating_ = false;
    for (ViewBase* view : shown_) {
        view->Active(false);
    }
    subPage_ = nullptr;
    for (ViewBase* view : shown_) {
        // The first view with that page number becomes the sub-page; all others, including later
        // views with the same page, are hidden.
        if (view->GetInfo().page == page && subPage_ == nullptr) {
            subPage_ = view;
        } else {
            view->ShowWindow(false);
        }
    }
    // When no view has that page, nothing is announced to the parent.
    if (subPage_ == nullptr) {
        return;
    }
    subPage_->ActiveConfig(true);
    // The parent receives the page number through WParam.
    WtsMessageEvent::Send(GetParent(), SETTINGS_MSG_SUBPAGE_OPEN, static_cast<uintptr_t>(page), 0);
    RequestRender();
}

void SettingsContent::CloseSubPage()
{
    ResetScroll();
    if (subPage_ != nullptr) {
        subPage_->ActiveConfig(false);
        subPage_ = nullptr;
    }
    // Closing tells the parent, shows every view of the category again and reactivates them.
    WtsMessageEvent::Send(GetParent(), SETTINGS_MSG_SUBPAGE_CLOSE, 0, 0);
    for (ViewBase* view : shown_) {
        view->ShowWindow(true);
    }
    StartActivation();
    RequestRender();
}

intptr_t SettingsContent::OnMessage(WtsMessageEvent& message)
{
    switch (message.Message()) {
    case SETTINGS_MSG_SUBPAGE_OPEN:
        OpenSubPage(static_cast<int>(message.WParam()));
        return 0;
    case SETTINGS_MSG_SUBPAGE_CLOSE:
        CloseSubPage();
        return 0;
    case SETTINGS_MSG_ENSURE_VISIBLE:
        EnsureVisible(static_cast<int>(message.WParam()));
        return 0;
    case SETTINGS_MSG_ACTIVATION_DONE: {
        // Only the newest request's answers are shown; older ones belong to a page left since.
        if (message.WParam() != generation_ || generation_ == 0) {
            return 0;
        }
        activating_ = false;
        // The payload is used only when it holds the worker's Results; each non-empty callback
        // runs in order.
        if (const auto* results = std::any_cast<ActivationWorker::Results>(&message.Payload())) {
            for (const auto& show : *results) {
                if (show) {
                    show();
                }
            }
        }
        RequestRender();
        return 0;
    }
    default:
        return WtsWindow::OnMessage(message);
    }
}

void SettingsContent::ComputeScroll(int visible, int page)
{
    visibleHeight_ = visible;
    pageHeight_ = page;
    // Content shorter than the pane gets no scroll bar, and its offset goes back to 0.
    if (visible > page) {
        scrollable_ = false;
        thumbLength_ = 0;
        scrollOffset_ = 0;
        thumbOffset_ = 0;
        return;
    }
    // The thumb is the visible fraction of the track, and at least 20 scaled units: a pane of 600
    // and a page of 1200 give 300.
    thumbLength_ = std::max(Scaled(20), static_cast<int>(static_cast<double>(visible) / page * visible));
    scrollable_ = true;
    trackTop_ = scrollbarRect_.top();
    // The thumb is pulled back into the track after a resize or a page change.
    thumbOffset_ = std::clamp(thumbOffset_, 0, MaxThumbOffset());
    const int free = visible - thumbLength_;
    // With no room left for the thumb to move, such as equal heights, the content offset is 0 and
    // the division is skipped.
    if (free <= 0) {
        scrollOffset_ = 0;
        return;
    }
    // Thumb position scales to content offset: pane 600, page 1200, thumb 300 and offset 150 give
    // free 300 and 600/300*150 = 300, capped at page minus visible.
    scrollOffset_ = std::min(static_cast<int>(static_cast<double>(page - visible) / free * thumbOffset_), page - visible);
}

// The thumb can travel the pane height less its own length.
int SettingsContent::MaxThumbOffset() const { return std::max(0, visibleHeight_ - thumbLength_); }

void SettingsContent::SetThumbOffset(int offset)
{
    const int clamped = std::clamp(offset, 0, MaxThumbOffset());
    // A render is requested only when the clamped value changes, so wheel steps at an end cost
    // nothing.
    if (clamped != thumbOffset_) {
        thumbOffset_ = clamped;
        RequestRender();
    }
}

void SettingsContent::Draw(QPainter& target, const QRect& rect)
{
    paneRect_ = rect;
    const int s30 = Scaled(30);
    const int s20 = Scaled(20);
    // The scroll bar is a 15-unit strip along the pane's right edge.
    scrollbarRect_ = QRect(rect.right() + 1 - Scaled(15), rect.top(), Scaled(15), rect.height());
    const int visible = rect.height();

    if (subPage_ != nullptr) {
        const int left = rect.left() + s30;
        const int width = std::max(1, rect.width() - 2 * s30);
        // The image starts at least as tall as the pane, so a short sub-page still fills it.
        int imageHeight = std::max({subPage_->GetDetailHeight(), visible, 1});
        QImage image;
        int used = 0;
        for (int round = 0; round < kMaxDrawRounds; ++round) {
            image = QImage(width, imageHeight, QImage::Format_ARGB32_Premultiplied);
            // White, black in high contrast: the views draw with the inverted colours then.
            image.fill(MakeColor(100, 255, 255, 255));
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            used = subPage_->DrawSubPage(painter, QRect(0, 0, width, imageHeight));
            // DrawSubPage returns the height it needed; when that is larger, the image is remade
            // that tall and drawn again, up to kMaxDrawRounds times.
            if (used <= imageHeight) {
                break;
            }
            imageHeight = used;
        }
        // A sub-page shorter than the pane less 50 gets a page of the pane less 20 and does not
        // scroll. Otherwise the page is 30 plus its height. Pane 600 with 400 used gives 580; with
        // 600 used it gives 630, which scrolls.
        const int page = used < visible - s20 - s30 ? visible - s20 : s30 + used;
        ComputeScroll(visible, page);
        const QRect placed(left, rect.top() + s30 - scrollOffset_, width, std::max(used, 1));
        // The view's window is moved to where its image lands, so its child controls line up with
        // the drawing.
        subPage_->MoveWindow(placed);
        target.save();
        target.setClipRect(rect);
        target.drawImage(placed.topLeft(), image);
        target.restore();
    } else {
        const int left = rect.left() + s30;
        // List views are at most 720 units wide, with a 30-unit margin on each side.
        const int right = std::min(left + Scaled(720), rect.right() + 1 - s30);
        const int width = std::max(1, right - left);
        viewImages_.resize(shown_.size());
        std::vector<int> heights(shown_.size());
        for (size_t i = 0; i < shown_.size(); ++i) {
            ViewBase* view = shown_[i];
            int height = std::max(1, view->PageHeight());
            for (int round = 0; round < kMaxDrawRounds; ++round) {
                QImage& image = viewImages_[i];
                image = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
                image.fill(MakeColor(100, 255, 255, 255));
                QPainter painter(&image);
                painter.setRenderHint(QPainter::Antialiasing);
                // A view returning true changed while drawing; its height is read again and it is
                // redrawn, at most kMaxDrawRounds times.
                const bool changed = view->Draw(painter, QRect(0, 0, width, height));
                if (!changed) {
                    break;
                }
                height = std::max(1, view->PageHeight());
            }
            heights[i] = height;
        }
        // The page is 30 above and below, each view's height, and 20 between views: three views of
        // 100 give 60+300+40 = 400.
        int page = s30 + s30;
        for (size_t i = 0; i < heights.size(); ++i) {
            page += heights[i] + (i > 0 ? s20 : 0);
        }
        ComputeScroll(visible, page);
        target.save();
        target.setClipRect(rect);
        int top = rect.top() + s30;
        for (size_t i = 0; i < shown_.size(); ++i) {
            const QRect placed(left, top - scrollOffset_, width, heights[i]);
            shown_[i]->MoveWindow(placed);
            // Views wholly outside the pane are moved but not painted.
            if (placed.intersects(rect)) {
                target.drawImage(placed.topLeft(), viewImages_[i]);
            }
            top += heights[i] + s20;
        }
        target.restore();
    }

    thumbRect_ = QRect();
    if (scrollable_) {
        const int trackEnd = scrollbarRect_.bottom() + 1;
        // The thumb's top is kept so that it never runs past the end of the track.
        const int thumbTop = std::min(trackTop_ + thumbOffset_, trackEnd - thumbLength_);
        const int inset = Scaled(3);
        thumbRect_ = QRect(scrollbarRect_.left() + inset, thumbTop, scrollbarRect_.width() - 2 * inset, thumbLength_);
        // Thumb opacity follows the scroll state: 40 idle, 50 hovered, 80 dragged.
        const int alpha = scrollState_ == 2 ? 80 : (scrollState_ == 1 ? 50 : 40);
        QPainterPath path;
        path.addRoundedRect(QRectF(thumbRect_), 3, 3);
        target.fillPath(path, MakeColor(alpha, 150, 150, 150));
    }
}

void SettingsContent::EnsureVisible(int page)
{
    for (ViewBase* view : shown_) {
        // Only the first shown, created view with that page number is handled.
        if (view->GetInfo().page != page || !view->IsWindow()) {
            continue;
        }
        const QRect placed = view->GetSafeHwnd()->geometry();
        const QRect pane = GetClientRect();
        // The distance by which the view overshoots the pane is added to the thumb offset, capped
        // at the thumb's free travel.
        const int room = std::max(0, visibleHeight_ - thumbLength_);
        if (placed.bottom() > pane.bottom()) {
            SetThumbOffset(thumbOffset_ + std::min(room, placed.bottom() - pane.bottom()));
        } else if (placed.top() < pane.top()) {
            SetThumbOffset(thumbOffset_ - std::min(room, pane.top() - placed.top()));
        }
        return;
    }
}

void SettingsContent::CollectFocusables()
{
    if (subPage_ != nullptr) {
        // While a sub-page is open, it is the only thing that takes focus.
        FocusManager::Instance().Add(subPage_);
        return;
    }
    for (ViewBase* view : shown_) {
        FocusManager::Instance().Add(view);
    }
}

void SettingsContent::OnMouseMove(unsigned, const QPoint& point)
{
    // While dragging, the thumb follows the pointer and keeps the spot where it was grabbed.
    if (scrollState_ == 2) {
        SetThumbOffset(point.y() - trackTop_ - grabOffset_);
        return;
    }
    if (scrollbarRect_.contains(point)) {
        const int state = thumbRect_.contains(point) ? 1 : 0;
        if (state != scrollState_) {
            scrollState_ = state;
            RequestRender();
        }
    } else if (scrollState_ != 0) {
        scrollState_ = 0;
        RequestRender();
    }
}

// A point outside every rectangle clears any hover.
void SettingsContent::OnMouseLeave() { OnMouseMove(0, QPoint(-1, -1)); }

void SettingsContent::OnLButtonDown(unsigned, const QPoint& point)
{
    if (!scrollable_ || !scrollbarRect_.contains(point)) {
        return;
    }
    if (thumbRect_.contains(point)) {
        // Grabbing the thumb remembers the pointer's distance below its top, so the drag doesn't
        // jump.
        grabOffset_ = point.y() - thumbOffset_ - trackTop_;
    } else {
        grabOffset_ = 0;
        // Pressing the track elsewhere jumps the thumb's top to the pointer, then drags from
        // there.
        SetThumbOffset(point.y() - trackTop_);
    }
    scrollState_ = 2;
    RequestRender();
}

void SettingsContent::OnLButtonUp(unsigned, const QPoint& point)
{
    if (scrollState_ == 2) {
        // After a drag, the state returns to hover only if the button is released over the thumb.
        scrollState_ = scrollbarRect_.contains(point) && thumbRect_.contains(point) ? 1 : 0;
        RequestRender();
    }
}

bool SettingsContent::OnMouseWheel(QWheelEvent& event)
{
    // The wheel is consumed even when it doesn't scroll, including while a drop-down list is open.
    if (!scrollable_ || WtsDropDownList::IsAnyListOpen()) {
        return true;
    }
    // One notch of angleDelta 120 moves the thumb 120 units; turning up (positive) moves it toward
    // the top.
    SetThumbOffset(thumbOffset_ - event.angleDelta().y());
    return true;
}

void SettingsContent::TapAt(const QPoint& press, const QPoint& release)
{
    QWidget* pane = GetSafeHwnd();
    if (pane == nullptr) {
        return;
    }
    // The tap goes to the deepest child under the press point, or to the pane itself.
    QWidget* child = pane->childAt(pane->mapFromGlobal(press));
    // The guard stops events going to a control that the press or release deleted.
    QPointer<QWidget> target(child != nullptr ? child : pane);
    // The control sees what a mouse click there gives it; a disabled one ignores it.
    auto send = [&target](QEvent::Type type, const QPoint& global, Qt::MouseButton button, Qt::MouseButtons buttons) {
        if (target) {
            QMouseEvent mouse(type, QPointF(target->mapFromGlobal(global)), QPointF(global), button, buttons,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(target, &mouse);
        }
    };
    // Move, press and release replay a click; the release uses the point where the finger lifted.
    send(QEvent::MouseMove, press, Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, press, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, release, Qt::LeftButton, Qt::NoButton);
    // A finger does not hover: the control goes back to normal.
    if (target) {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(target, &leave);
    }
}

bool SettingsContent::OnTouch(QTouchEvent& event)
{
    if (event.points().isEmpty()) {
        return true;
    }
    // The first point is the primary touch.
    const QPoint point = event.points().first().globalPosition().toPoint();
    switch (event.type()) {
    case QEvent::TouchBegin:
        touchActive_ = true;
        touchScrolling_ = false;
        touchStart_ = point;
        // The press is where the finger starts: the first move is measured from here.
        lastTouch_ = point;
        break;
    case QEvent::TouchUpdate:
        if (touchActive_ && scrollState_ != 2) {
            const QPoint travel = point - touchStart_;
            // A finger moving more than kTapSlop scaled units on either axis turns the touch into
            // a scroll; below that it stays a tap.
            if (!touchScrolling_ && std::max(std::abs(travel.x()), std::abs(travel.y())) > Scaled(kTapSlop)) {
                touchScrolling_ = true;
            }
            if (touchScrolling_) {
                if (lastTouch_) {
                    // Content follows the finger: moving up 30 raises the thumb offset by 30.
                    SetThumbOffset(thumbOffset_ + lastTouch_->y() - point.y());
                }
                lastTouch_ = point;
            }
        }
        break;
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        // Only a TouchEnd that never scrolled, and didn't overlap a thumb drag, counts as a tap; a
        // cancel never does.
        const bool tap = event.type() == QEvent::TouchEnd && touchActive_ && !touchScrolling_ && scrollState_ != 2;
        const QPoint start = touchStart_;
        touchActive_ = false;
        touchScrolling_ = false;
        lastTouch_.reset();
        if (tap) {
            // The press goes to the start point and the release to the lift point.
            TapAt(start, point);
        }
        break;
    }
    default:
        break;
    }
    return true;
}
