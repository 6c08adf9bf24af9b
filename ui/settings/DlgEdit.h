#pragma once

#include <QWidget>

#include <functional>
#include <string>

class CustomEdit;
class CustomIPAddrCtrl;
class DlgEditEyeButton;

// One entry field of a popup or list: a small white window holding either a
// single-line entry (mode 0 text, 1 password with the mask "*") or an IPv4
// address entry (mode 2). Tab released in it moves to the next field, Shift+Tab
// to the previous one (the fields know their neighbours, so a popup's fields go
// round in their own order). The password mode has an eye button at its right
// edge: while it is held the password shows in plain text.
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
    // Password mode only; null otherwise.
    QWidget* EyeButton();
    // Password mode: Enter in the entry (consumed); the list connects with it.
    std::function<void()> onEnter;

    std::function<void()> onChanged;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    friend class DlgEditEyeButton;
    void Step(int step);
    void Reveal(bool on);

    Mode mode_;
    CustomEdit* edit_ = nullptr;
    CustomIPAddrCtrl* address_ = nullptr;
    DlgEditEyeButton* eye_ = nullptr;
    DlgEdit* previous_ = nullptr;
    DlgEdit* next_ = nullptr;
};
