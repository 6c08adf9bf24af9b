#pragma once

#include "ui/settings/ViewInfoRecord.h"
#include "ui/toolkit/IFocusable.h"
#include "ui/toolkit/WtsLink.h"
#include "ui/toolkit/WtsSlideButton.h"
#include "ui/toolkit/WtsWindow.h"

#include <QRect>

#include <cstdint>
#include <functional>
#include <string>

class QPainter;

// One feature block of the content pane: a child window of the pane that shows
// a title, a description and the feature's controls, asks its back-end
// whether the feature exists, reads the state when it is shown and writes it
// when the user changes a control. Feature views override a few operations.
//
// Reading the state is split in two so that it can run off the user-interface
// thread: QueryActive asks the back-end and touches no control (any thread);
// the function it returns shows the answer (user-interface thread only).
class ViewBase : public Wts::WtsWindow, public Wts::IFocusable {
public:
    static constexpr int kIdMainSwitch = 1001;
    static constexpr int kIdDetailLink = 1002;

    static constexpr int kSupportUnknown = -1;
    static constexpr int kSupportNo = 0;
    static constexpr int kSupportYes = 1;
    static constexpr int kSupportNeverCache = 2;

    ViewBase();
    ~ViewBase() override;

    // --- operations a view overrides, in the order of the original interface ---
    virtual ViewInfoRecord GetInfo() = 0;
    virtual void CreateControls() {}
    virtual int GetPreferredHeight();
    virtual int GetDetailHeight() { return 0; }
    // Shown (true) or hidden (false) in page mode; the default shows the state
    // QueryActive reads.
    virtual void OnActive(bool active);
    virtual void OnActiveConfig(bool /*active*/) {}
    virtual bool IsSupported() = 0;
    // Page-mode drawing; returns the height used, 0 for the standard layout.
    virtual int DrawPage(QPainter& /*target*/, const QRect& /*rect*/) { return 0; }
    // Sub-page drawing; returns the height used.
    virtual int DrawDetail(QPainter& /*target*/, const QRect& /*rect*/) { return 0; }
    virtual void OnEvent(const std::wstring& /*name*/, const std::wstring& /*data*/) {}
    virtual void OnControlEvent(int /*id*/, intptr_t /*value*/) {}
    virtual void OnMainSwitch(bool /*on*/) {}
    // Opens the sub-page: SETTINGS_MSG_SUBPAGE_OPEN with the page to the pane.
    virtual void OnDetailLink();
    virtual void Refresh() {}
    // Reads the feature's state from the back-end without touching a control
    // (may run on the activation worker); returns what shows it.
    virtual std::function<void()> QueryActive() = 0;

    // --- the base's own operations ---
    // The cached support check (asked once per process unless never cached).
    bool Support();
    void Active(bool active);
    void ActiveConfig(bool active);
    // Logs the activation and asks the back-end (the worker's half of Active(true)).
    std::function<void()> ActiveQuery();
    // "Refresh_" + the module type's name refreshes this view; other names go to OnEvent.
    void HandleEvent(const std::wstring& name, const std::wstring& data);
    // Page mode: draws into target at rect (origin at the view's top-left);
    // true when the height changed.
    bool Draw(QPainter& target, const QRect& rect);
    // Sub-page mode: returns the sub-page's height.
    int DrawSubPage(QPainter& target, const QRect& rect);

    // Height of the last page drawing, else the preferred height (122 x s when 0).
    int PageHeight();
    const ViewInfoRecord& Info() const { return info_; }
    bool IsSubPageActive() const { return subPageActive_; }
    int SupportState() const { return support_; }
    Wts::WtsSlideButton& MainSwitch() { return toggle_; }
    Wts::WtsLink& DetailLink() { return link_; }

    // --- IFocusable ---
    void CollectFocusables() override;
    bool CanFocusNext() override;
    bool CanFocusPrevious() override;
    void OnKey(int /*virtualKey*/) override {}
    void TakeFocus() override;

    int GetAccessibleRole() const override;

protected:
    void OnCreate() override;
    intptr_t OnMessage(Wts::WtsMessageEvent& message) override;

    // Drawing helpers; each returns where the next element may start.
    int DrawTitle(QPainter& target, bool enabled);
    int DrawDescription(QPainter& target, int top, bool enabled);
    int DrawTitleText(QPainter& target, const std::wstring& text, int top, bool enabled);
    int DrawBodyText(QPainter& target, const std::wstring& text, int top, bool enabled);
    void DrawLink(QPainter& target, const QRect& rect, const std::wstring& text);
    // Title, description and the header toggle; returns the height.
    int DrawStandardLayout(QPainter& target, const QRect& rect);

    static int Scaled(float base);
    static void RequestRender();
    const QRect& ViewRect() const { return viewRect_; }

    Wts::WtsSlideButton toggle_;
    Wts::WtsLink link_;

private:
    QRect viewRect_;
    ViewInfoRecord info_;
    int pageHeight_ = 0;
    int detailHeight_ = 0;
    int support_ = kSupportUnknown;
    bool subPageActive_ = false;
};
