#pragma once

#include "ui/settings/PopupRecord.h"
#include "ui/toolkit/WtsRenderHost.h"
#include "ui/toolkit/WtsTextButton.h"

#include <QPoint>

#include <memory>
#include <vector>

class QEventLoop;
class QObject;

// A small custom-drawn dialog over the settings window: a title, a message,
// one or two buttons, light grey with a blue frame. Shown modelessly over the
// settings window (ShowPopup: the page is disabled, dimmed and blurred until
// it closes, and the views get "OnPopupClose") or modally on its own
// (DoModal: the start-up notices). While shown it is the render host and
// takes the keyboard: Enter is OK, Escape is Cancel.
class PopupBase : public Wts::WtsRenderHost {
public:
    static constexpr int kIdFirstButton = 2002;
    static constexpr int kIdSecondButton = 2003;

    PopupBase();
    ~PopupBase() override;

    // --- operations a popup overrides, in the order of the original interface ---
    virtual void CreateControls() {}
    // Draws the body; false lets the base draw the message.
    virtual bool DrawBody(QPainter& /*target*/, const QRect& /*rect*/) { return false; }
    virtual PopupRecord& GetInfo() = 0;
    // True closes the popup.
    virtual bool OnOk() { return true; }
    virtual bool OnCancel() { return true; }

    // Shows popup over the settings window; nothing when there is none.
    static void ShowPopup(PopupBase& popup);
    // Shows the popup on its own, centred on parent (or the primary screen),
    // and returns when it has closed (0).
    int DoModal(QWidget* parent = nullptr);

    // 0 at start, 1 after the first button, 2 after the second.
    int Result() const { return result_; }
    bool IsShown() const;
    // Runs Enter (OK) or Escape (Cancel) as the keyboard does.
    void PressEnter();
    void PressEscape();
    // A key for the popup while it is shown; true when consumed.
    bool HandleKey(int virtualKey, bool shift);
    // True when the key belongs to an entry field of the popup (target is
    // where it goes): the field gets it rather than the popup.
    virtual bool KeyForField(QObject* /*target*/, int /*virtualKey*/) { return false; }

    Wts::WtsTextButton& FirstButton() { return first_; }
    Wts::WtsTextButton& SecondButton() { return second_; }

protected:
    void OnRender(QPainter& frame) override;
    intptr_t OnMessage(Wts::WtsMessageEvent& message) override;
    void OnMouseMove(unsigned flags, const QPoint& point) override;
    void OnLButtonDown(unsigned flags, const QPoint& point) override;
    void OnLButtonUp(unsigned flags, const QPoint& point) override;

    int Scaled(float base) const;
    // The controls Tab steps through, in order (Space acts on the focused
    // one); the base gives the buttons that exist.
    virtual std::vector<Wts::WtsBase*> FocusOrder();
    // The control Tab gave the focus, or nullptr.
    Wts::WtsBase* FocusedControl() const { return focused_; }

    float titleSize_ = 20;
    float bodySize_ = 16;
    int minWidth_ = 0;
    int extraBodyHeight_ = 0;
    int result_ = 0;
    Wts::WtsTextButton first_;
    Wts::WtsTextButton second_;

private:
    bool InitDialog(QWidget* owner);
    void PlaceOver(QWidget* owner);
    void LayoutButtons();
    void Close();
    void InstallKeys();
    void RemoveKeys();

    bool modal_ = false;
    bool closing_ = false;
    QEventLoop* loop_ = nullptr;
    std::unique_ptr<QObject> keyFilter_;
    Wts::WtsBase* focused_ = nullptr;
    bool dragging_ = false;
    QPoint dragStart_;
    QPoint windowStart_;
};
