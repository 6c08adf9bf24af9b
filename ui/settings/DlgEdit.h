#pragma once

#include <QWidget>

#include <functional>
#include <string>

class CustomEdit;
class CustomIPAddrCtrl;

// One entry field of a popup or list: a small white window holding either a
// single-line entry (mode 0 text, 1 password with the mask "*") or an IPv4
// address entry (mode 2). Tab released in it moves to the next field, Shift+Tab
// to the previous one (the fields know their neighbours, so a popup's fields go
// round in their own order).
class DlgEdit : public QWidget {
public:
    enum Mode { kText = 0, kPassword = 1, kAddress = 2 };

    DlgEdit(QWidget* parent, Mode mode);

    void SetNeighbours(DlgEdit* previous, DlgEdit* next);
    // Modes 0 and 1 the entry's text; mode 2 "%d.%d.%d.%d" (a blank control reads 0.0.0.0).
    std::wstring GetText() const;
    // Only when different.
    void SetText(const std::wstring& text);
    void SetMaxLength(int length);
    // Takes the keyboard focus (mode 2: the first address field).
    void Focus();
    bool HasFocusInside() const;
    Mode GetMode() const { return mode_; }
    CustomEdit* Edit() { return edit_; }
    CustomIPAddrCtrl* Address() { return address_; }

    std::function<void()> onChanged;

private:
    void Step(int step);

    Mode mode_;
    CustomEdit* edit_ = nullptr;
    CustomIPAddrCtrl* address_ = nullptr;
    DlgEdit* previous_ = nullptr;
    DlgEdit* next_ = nullptr;
};
