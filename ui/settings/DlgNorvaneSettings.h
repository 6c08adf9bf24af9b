#pragma once

#include "platform/WindowMailbox.h"
#include "ui/settings/SettingsContent.h"
#include "ui/settings/SettingsMenu.h"
#include "ui/toolkit/WtsRenderHost.h"

#include <QRect>
#include <QTimer>

#include <utility>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class MsgReceiver;
class PopupBase;
class QEventLoop;
class ResumeWatcher;
class ViewRegistry;

// The settings window: a frameless top-level window whose caption (title,
// back, minimise, maximise/restore and close) is drawn into the client area,
// with the category menu on the left and the scrolling content pane on the
// right. It is the toolkit's render host: Render composes caption, menu,
// content, divider, the dimmed and blurred page while a popup is shown and
// the notice banner into one frame. It owns the focus list, hosts the
// popups, receives the service's events on its two pipe receivers and serves
// its window mailbox (found by class "NorvaneSettings" and its title).
class DlgNorvaneSettings : public Wts::WtsRenderHost {
public:
    static constexpr const wchar_t* kWindowClass = L"NorvaneSettings";
    static constexpr const wchar_t* kEngineProcess = L"NorvaneSystemSupportEngine.exe";
    static constexpr int kNoticeMs = 2400;
    static constexpr int kIconId = 128;

    // Hit-test answers of the caption (the numbers of the original's hit test).
    enum HitTest { kHtNowhere = 0, kHtClient = 1, kHtCaption = 2, kHtMinButton = 8, kHtMaxButton = 9, kHtTop = 12,
                   kHtTopLeft = 13, kHtTopRight = 14, kHtClose = 20, kHtBack = 100 };

    struct Layout {
        QRect client;
        QRect caption;
        QRect menu;
        QRect divider;
        QRect content;
        QRect close;
        QRect maximize;
        QRect minimize;
        QRect back;
    };

    explicit DlgNorvaneSettings(ViewRegistry& registry);
    ~DlgNorvaneSettings() override;

    // The one settings window of the process, or nullptr.
    static DlgNorvaneSettings* Current();

    void SetStartCategory(int category) { startCategory_ = category; }
    void SetCommandLine(const std::wstring& commandLine) { commandLine_ = commandLine; }
    // Creates, initialises and shows the window; false when it could not be created.
    bool Open();
    // Open, then runs until the window closes; returns 0.
    int DoModal();
    // Ends the dialog (close button, "Close" event).
    void EndDialog();
    bool IsClosed() const { return closed_; }

    void MenuSelected(int category);
    void OnSysBtnBack();
    void OnPopupShow(PopupBase* popup);
    void OnPopupClose(PopupBase* popup, int result);
    // A popup object that goes away while shown: the page no longer waits for it.
    void ForgetPopup(PopupBase* popup);
    // The service event callback: runs on a receiver's thread, only posts.
    void OnServiceEvent(std::wstring& text);

    Layout ComputeLayout() const;
    int HitTestPoint(const QPoint& point) const;
    int CaptionButtonState() const { return captionState_; }
    bool IsPopupShown() const { return !popups_.empty(); }
    size_t PopupDepth() const { return popups_.size(); }
    bool IsSubPageOpen() const { return subPageOpen_; }
    bool IsMaximized() const { return maximized_; }
    bool IsTabletMode() const { return tabletMode_; }
    int CurrentCategory() const { return currentCategory_; }
    const std::deque<std::wstring>& NoticeQueue() const { return notices_; }
    SettingsMenu& Menu() { return menu_; }
    SettingsContent& Content() { return content_; }
    void Maximize();
    void Restore();
    // Runs the resume handling (modules, then a refresh), as a wake from sleep does.
    void OnResume();
    // The desktop's periodic look (every 2 s): tablet mode, display power.
    void CheckDesktop();

protected:
    void OnRender(QPainter& frame) override;
    intptr_t OnMessage(Wts::WtsMessageEvent& message) override;
    void OnMouseMove(unsigned flags, const QPoint& point) override;
    void OnMouseLeave() override;
    void OnLButtonDown(unsigned flags, const QPoint& point) override;
    void OnLButtonUp(unsigned flags, const QPoint& point) override;
    void OnMove(const QPoint& position) override;

private:
    void InitDialog();
    void StartReceivers();
    void StopReceivers();
    void OpenMailbox();
    void RebuildFocus();
    void DrawFrame(QPainter& frame, const Layout& layout);
    void DrawCaption(QPainter& frame, const Layout& layout);
    void DrawNotice(QPainter& frame, const Layout& layout);
    void QueueNotice(const std::wstring& text);
    void NextNotice();
    void SetCaptionState(int state);
    void BeginManualDrag(int hit, const QPoint& point);
    void ApplyMinimumSize();

    ViewRegistry& registry_;
    SettingsMenu menu_;
    SettingsContent content_;
    int startCategory_ = 1;
    int currentCategory_ = 0;
    std::wstring commandLine_;
    bool subPageOpen_ = false;
    bool tabletMode_ = false;
    bool maximized_ = false;
    QRect normalGeometry_;
    int captionState_ = 0;
    std::vector<PopupBase*> popups_;
    std::deque<std::wstring> notices_;
    QTimer noticeTimer_;
    QTimer desktopTimer_;
    std::unique_ptr<ResumeWatcher> resume_;
    platform::WindowMailbox mailbox_;
    std::unique_ptr<MsgReceiver> receiver_;
    std::unique_ptr<MsgReceiver> subReceiver_;
    std::thread receiverThread_;
    std::thread subReceiverThread_;
    QEventLoop* loop_ = nullptr;
    bool closed_ = false;
    bool wasOutsideWorkArea_ = false;
    std::optional<bool> displayWasOn_;
    // Identity of the service's socket and the firmware device's socket (0 when
    // missing): a change to both present means they came back (or restarted).
    std::optional<std::pair<unsigned long long, unsigned long long>> backEnds_;
    // Move and resize without a window manager.
    int dragHit_ = 0;
    QPoint dragStart_;
    QRect dragGeometry_;
};
