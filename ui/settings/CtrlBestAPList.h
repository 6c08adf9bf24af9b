#pragma once

#include "ui/settings/BusyAnimation.h"
#include "ui/settings/CtrlWiredNetList.h"
#include "ui/toolkit/WtsBase.h"
#include "ui/toolkit/WtsLink.h"
#include "ui/toolkit/WtsTextButton.h"

#include <QPointer>
#include <QRect>
#include <QTimer>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DlgEdit;

// One access point as the list shows it.
struct BestAPRow {
    std::wstring key;      // the SSID, to find the row again
    std::wstring name;     // the SSID as shown
    float value = 0;       // score / 10, shown "%0.1f"
    bool secured = false;  // authentication is not open
    bool connected = false;
    bool hasProfile = false;
    std::wstring section;  // the heading the row stands under (drawn once, above the first row of it)
    QRect rect;
    int state = 0;         // 0 normal, 1 hover, 2 pressed, 3 selected connected, 4 selected, 5 selected with key error
};

// The ranked access points. Selecting the connected row offers the network
// details link and Disconnect; any other row offers the link and Connect,
// and a secured network without a stored profile also the key entry
// (password DlgEdit: Enter acts as Connect), with the key error below it
// after a failed attempt. Events (ListEvent, WTS_MSG_CUSTOM_CTRL_EVENT):
// 2 Connect (key, name, password), 3 Disconnect, 4 network details, 5 the
// busy time-out. While busy a worker turns the busy picture every 100 ms; the
// time-out is a timer of the user-interface thread. The rows are guarded by
// a mutex that drawing, the row operations and the height take.
class CtrlBestAPList : public Wts::WtsBase {
public:
    static constexpr int kIdLink = 1011;
    static constexpr int kIdButton = 1013;
    static constexpr int kEventConnect = 2;
    static constexpr int kEventDisconnect = 3;
    static constexpr int kEventInfo = 4;
    static constexpr int kEventTimeout = 5;
    static constexpr int kStateConnected = 3;
    static constexpr int kStateSelected = 4;
    static constexpr int kStateKeyError = 5;

    CtrlBestAPList();
    ~CtrlBestAPList() override;

    void AddRow(const BestAPRow& row);
    // The row with the same key takes row's name, value and flags.
    void UpdateRow(const BestAPRow& row);
    void Clear();
    // Busy, with a time-out after seconds when seconds > 0.
    void SetBusy(bool on, int seconds = 0);
    bool IsBusy() const { return busy_.On(); }
    // Empties and hides the key entry (and ends busy).
    void HidePassword();
    // The row with that key, when selected (4), shows the key error (5).
    void SetKeyError(const std::wstring& key);
    // The rows' heights (and their headings), at least 40.
    int Height() const;
    // The pop-up part (the key entry) is placed again against the pane.
    void OnMove();

    std::vector<BestAPRow> Rows() const;
    int Selected() const;
    // Selects a row as a click does.
    void Select(int index);
    // Puts a row back into a selected state after the rows were read again (the key entry keeps its text).
    void Restore(int index, int state);
    Wts::WtsLink& Link() { return link_; }
    Wts::WtsTextButton& Button() { return button_; }
    DlgEdit* Password();
    int BusyCounter() const { return busy_.Counter(); }

    bool UsesDirect2D() const override { return true; }
    uint32_t GetNotifyMessage() const override { return Wts::WTS_MSG_CUSTOM_CTRL_EVENT; }
    void DrawD2D(QPainter& target, const QRect& rect, int state) override;
    bool OnMouseMoveHook(unsigned flags, const QPoint& point) override;
    bool OnLButtonDownHook(unsigned flags, const QPoint& point) override;
    bool OnLButtonUpHook(unsigned flags, const QPoint& point) override;
    void CollectFocusables() override;

    static int RowHeight(const BestAPRow& row);

protected:
    void OnCreate() override;
    intptr_t OnMessage(Wts::WtsMessageEvent& message) override;

private:
    int RowAtLocked(const QPoint& point) const;
    void LayoutLocked(int width);
    void SelectLocked(int index);
    void Send(int kind);
    bool KeyEntryShownLocked(const BestAPRow& row) const;
    void PlacePassword();

    mutable std::mutex rowsMutex_;
    std::vector<BestAPRow> rows_;
    BestAPRow selection_;
    Wts::WtsLink link_;
    Wts::WtsTextButton button_;
    QPointer<DlgEdit> password_;
    QRect passwordRect_;
    // Hidden on request (HidePassword) until a row is selected again.
    bool passwordHidden_ = false;
    std::wstring securedText_;
    std::wstring openText_;
    std::wstring connectedText_;
    std::wstring keyText_;
    std::wstring keyErrorText_;
    std::wstring noListText_;
    BusyAnimation busy_ {[] { RequestRender(); }};
    QTimer deadline_;
};
