#pragma once

#include "ui/quickmenu/QuickRawInput.h"
#include "ui/quickmenu/QuickRefreshWorker.h"
#include "ui/quickmenu/QuickTile.h"
#include "ui/toolkit/WtsLink.h"
#include "ui/toolkit/WtsRenderHost.h"

#include <QEventLoop>
#include <QObject>

#include <memory>
#include <string>
#include <thread>
#include <vector>

class MsgReceiver;

// The quick menu: a borderless, always-on-top window in the lower right corner
// of the work area with up to a dozen feature tiles, four per row, that read
// and switch their features through the system-support service. It ends on a
// click outside (hidden at once, gone a second later), on the link to the
// settings application (hidden, gone three seconds later), on a display
// change, on a "Close" message or a close request to its window, on Escape,
// and at once when there is no tile to show. One per process.
//
// Keyboard: Tab and Shift+Tab step through the tiles that can be switched and
// then the link (nothing is marked before the first Tab); Space or Enter
// switches the marked tile as a click does, or opens the link.
class DlgQuickMenu : public Wts::WtsRenderHost {
public:
    // The fixed title by which a running quick menu is found.
    static constexpr const wchar_t* kTitle = L"{5A68050E-D9A4-4804-B5BA-CE696290F5FE}";
    static constexpr int kLinkId = 1000;
    static constexpr int kBaseWidth = 520;
    static constexpr int kBaseHeight = 510;
    static constexpr int kCloseAfterOutsideClickMs = 1000;
    static constexpr int kCloseAfterLinkMs = 3000;

    // Messages posted to the window from other threads.
    static constexpr uint32_t kMsgClose = Wts::WM_USER + 300;
    static constexpr uint32_t kMsgRefresh = Wts::WM_USER + 301;
    static constexpr uint32_t kMsgTileState = Wts::WM_USER + 302;

    static DlgQuickMenu& Instance();

    // Creates the window, runs until it closes; returns 0.
    int DoModal();
    // Whether the refresh is over: a pass stopped on close may still wait
    // for a hung service's reply on its own thread.
    bool RefreshEnded();

    const std::vector<QuickTile>& Tiles() const { return tiles_; }

    // Tile i's rectangle: four per row, 114 x 94 with gaps of 10, from (20, 90); times s.
    static QRect TileRect(int index, float scale);
    // A tile's title wraps between words, never inside one: a word wider than
    // the tile (width: its text area) makes the title smaller, down to two
    // thirds of size, until every word fits on a line of its own.
    static float TitleFontSize(const std::wstring& title, const std::wstring& face, float size, qreal width);

private:
    DlgQuickMenu();
    ~DlgQuickMenu() override;

    void OnInitDialog();
    void StartReceivers();
    void LoadTiles();
    void StartRefresh();
    void Close();
    void HideAndCloseAfter(int milliseconds);
    void OnMessageFromPipe(std::wstring& text);
    void OnRawPress(int button);

    void OnRender(QPainter& frame) override;
    void OnMouseMove(unsigned flags, const QPoint& point) override;
    void OnMouseLeave() override;
    void OnLButtonDown(unsigned flags, const QPoint& point) override;
    void OnLButtonUp(unsigned flags, const QPoint& point) override;
    intptr_t OnMessage(Wts::WtsMessageEvent& message) override;

    QRect LinkRect() const;
    int TileAt(const QPoint& point) const;

    // A key while the menu is shown; true when it was used.
    bool HandleKey(int virtualKey, bool shift);
    // Focus stops: 0 .. tiles - 1 the tiles, tiles the link.
    bool CanFocus(int stop) const;
    void MoveFocus(bool back);
    void ActivateFocused();

    float scale_ = 1.0f;
    std::wstring face_;
    std::wstring title_;
    std::wstring linkText_;
    Wts::WtsLink link_;
    std::vector<QuickTile> tiles_;
    QuickRefreshWorker refresh_;
    // Where refresh results go: the window until it closes, then nowhere.
    struct ResultSink;
    std::shared_ptr<ResultSink> sink_;
    QuickRawInput rawInput_;
    std::unique_ptr<MsgReceiver> receiver_;
    std::unique_ptr<MsgReceiver> subReceiver_;
    std::thread receiverThread_;
    std::thread subReceiverThread_;
    QEventLoop loop_;
    std::unique_ptr<QObject> closeWatcher_;
    std::unique_ptr<QObject> keyFilter_;
    int focused_ = -1;  // the focus stop, -1 before the first Tab
    bool closing_ = false;
    bool closeScheduled_ = false;
};
