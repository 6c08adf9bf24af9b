#pragma once

#include "ui/settings/BusyAnimation.h"
#include "ui/toolkit/WtsBase.h"
#include "ui/toolkit/WtsTextButton.h"

#include <QRect>

#include <string>
#include <vector>

// One wired profile as the list shows it.
struct WiredNetRow {
    std::wstring key;    // the profile key as decimal text
    std::wstring name;
    std::wstring ipAddress;
    bool connected = false;
    QRect rect;
    int state = 0;       // 0 normal, 1 hover, 2 pressed, 3 selected
};

// What a network list tells its parent (WTS_MSG_CUSTOM_CTRL_EVENT, lParam a
// pointer to it, sent synchronously: the record lives on the sender's stack).
struct ListEvent {
    int kind = 0;
    std::wstring key;
    std::wstring name;
    std::wstring password;
};

// The wired profiles: one row each (icon, name, address and ", Applied" on the
// profile in effect); the selected row grows and shows Apply (not on the
// applied row), Edit and Delete, which send events 0, 1 and 2 with the
// profile's key. While busy a worker turns the busy picture every 100 ms and
// the list takes no input; the worker ends when busy goes off or the list goes.
class CtrlWiredNetList : public Wts::WtsBase {
public:
    static constexpr int kIdApply = 1015;
    static constexpr int kIdEdit = 1016;
    static constexpr int kIdDelete = 1017;
    static constexpr int kEventApply = 0;
    static constexpr int kEventEdit = 1;
    static constexpr int kEventDelete = 2;
    static constexpr int kStateSelected = 3;

    CtrlWiredNetList();
    ~CtrlWiredNetList() override;

    void AddRow(const WiredNetRow& row);
    void Clear();
    void SetBusy(bool on);
    bool IsBusy() const { return busy_.On(); }
    // The rows' heights: 60 each, 112 for the selected one.
    int Height() const;

    const std::vector<WiredNetRow>& Rows() const { return rows_; }
    // The selected row's index, -1 for none.
    int Selected() const;
    // Selects a row as a click does (button down and up on it).
    void Select(int index);
    Wts::WtsTextButton& ApplyButton() { return apply_; }
    Wts::WtsTextButton& EditButton() { return edit_; }
    Wts::WtsTextButton& DeleteButton() { return delete_; }

    bool UsesDirect2D() const override { return true; }
    uint32_t GetNotifyMessage() const override { return Wts::WTS_MSG_CUSTOM_CTRL_EVENT; }
    void DrawD2D(QPainter& target, const QRect& rect, int state) override;
    bool OnMouseMoveHook(unsigned flags, const QPoint& point) override;
    bool OnLButtonDownHook(unsigned flags, const QPoint& point) override;
    bool OnLButtonUpHook(unsigned flags, const QPoint& point) override;
    void CollectFocusables() override;

protected:
    void OnCreate() override;
    intptr_t OnMessage(Wts::WtsMessageEvent& message) override;

private:
    int RowAt(const QPoint& point) const;
    void Layout(int width);

    std::vector<WiredNetRow> rows_;
    Wts::WtsTextButton apply_;
    Wts::WtsTextButton edit_;
    Wts::WtsTextButton delete_;
    std::wstring appliedText_;
    BusyAnimation busy_ {[] { RequestRender(); }};
};
