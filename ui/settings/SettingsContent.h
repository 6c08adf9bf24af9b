#pragma once

#include "ui/settings/ActivationWorker.h"
#include "ui/toolkit/IFocusable.h"
#include "ui/toolkit/WtsWindow.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QPainter;
class ViewBase;
class ViewRegistry;

// The scrolling pane right of the menu: the supported views of the selected
// category stacked in a column, or one view's sub-page. View windows are
// created the first time their category is shown and then only hidden and
// shown. Drawn by the main window's Render; scrolled with the scrollbar, the
// wheel and touch. A touch that ends without travelling past kTapSlop is a
// tap: a click on the control under it.
class SettingsContent : public Wts::WtsWindow, public Wts::IFocusable {
public:
    static constexpr int kId = 1000;
    // How far (times s, on either axis) a finger travels before a touch scrolls
    // instead of being a tap.
    static constexpr float kTapSlop = 10.0f;

    explicit SettingsContent(ViewRegistry& registry);
    ~SettingsContent() override;

    bool CreateContent(QWidget* parent);
    void ShowCategory(int category);
    void DispatchEvent(const std::wstring& name, const std::wstring& data);
    // Refresh of every shown view (or of the open sub-page's view).
    void RefreshViews();
    // Draws the pane into target at rect (pane-local coordinates) and places the view windows.
    void Draw(QPainter& target, const QRect& rect);
    // Ends the activation worker (the window is closing).
    void StopWorker();

    int CurrentCategory() const { return category_; }
    const std::vector<ViewBase*>& ShownViews() const { return shown_; }
    ViewBase* SubPageView() const { return subPage_; }
    bool IsSubPageOpen() const { return subPage_ != nullptr; }
    int ThumbOffset() const { return thumbOffset_; }
    int ScrollOffset() const { return scrollOffset_; }
    bool IsScrollable() const { return scrollable_; }
    int ThumbLength() const { return thumbLength_; }
    int PageHeightPx() const { return pageHeight_; }
    const QRect& ThumbRect() const { return thumbRect_; }
    const QRect& ScrollbarRect() const { return scrollbarRect_; }
    // The last touch point of an active touch (screen coordinates).
    std::optional<QPoint> LastTouchPoint() const { return lastTouch_; }
    uint64_t ActivationGeneration() const { return generation_; }
    // True while activation answers are outstanding.
    bool IsActivating() const { return activating_; }

    // --- IFocusable ---
    void CollectFocusables() override;
    bool CanFocusNext() override { return false; }
    bool CanFocusPrevious() override { return false; }
    void OnKey(int /*virtualKey*/) override {}
    void TakeFocus() override {}

    int GetAccessibleRole() const override;

protected:
    intptr_t OnMessage(Wts::WtsMessageEvent& message) override;
    void OnMouseMove(unsigned flags, const QPoint& point) override;
    void OnMouseLeave() override;
    void OnLButtonDown(unsigned flags, const QPoint& point) override;
    void OnLButtonUp(unsigned flags, const QPoint& point) override;
    bool OnMouseWheel(QWheelEvent& event) override;
    bool OnTouch(QTouchEvent& event) override;

private:
    void ResetScroll();
    void StartActivation();
    void OpenSubPage(int page);
    void CloseSubPage();
    void EnsureVisible(int page);
    void SetThumbOffset(int offset);
    int MaxThumbOffset() const;
    // A click (move, press, release, leave) on the window under the touch.
    void TapAt(const QPoint& press, const QPoint& release);
    void ComputeScroll(int visible, int page);

    ViewRegistry& registry_;
    ActivationWorker worker_;
    uint64_t generation_ = 0;
    bool activating_ = false;

    int category_ = -1;
    std::vector<ViewBase*> shown_;
    ViewBase* subPage_ = nullptr;

    QRect paneRect_;
    QRect scrollbarRect_;
    QRect thumbRect_;
    int scrollState_ = 0;  // 0 idle, 1 hover, 2 dragging
    int thumbOffset_ = 0;
    int trackTop_ = 0;
    int grabOffset_ = 0;
    int thumbLength_ = 0;
    int visibleHeight_ = 0;
    int pageHeight_ = 0;
    int scrollOffset_ = 0;
    bool scrollable_ = false;
    bool touchActive_ = false;
    bool touchScrolling_ = false;
    QPoint touchStart_;
    std::optional<QPoint> lastTouch_;
    std::vector<QImage> viewImages_;
};
