#pragma once

#include "ui/settings/PopupBase.h"
#include "ui/toolkit/WtsCheckBox.h"

#include <string>

// A message with a check box with which the user declines further showings;
// the box's state comes back as the record's data ("1" ticked, "0" not).
class PopupCheckMessage : public PopupBase {
public:
    static constexpr int kIdCheck = 2002;

    PopupCheckMessage() = default;

    // Copies the record, sets the check box caption and ticks it.
    void Setup(const PopupRecord& record, const std::wstring& checkText);
    PopupRecord& GetInfo() override;
    void CreateControls() override;
    bool DrawBody(QPainter& target, const QRect& rect) override;

    Wts::WtsCheckBox& CheckBox() { return check_; }

    // The window's "OnPopupClose" event of the popup popupId: stores its tick
    // under section/key, "1" for a tick and "0" for anything else. False (and
    // nothing stored) for other events and other popups.
    static bool StoreTick(const std::wstring& name, const std::wstring& data, int popupId, const std::wstring& section,
                          const std::wstring& key);

protected:
    intptr_t OnMessage(Wts::WtsMessageEvent& message) override;
    // The check box first (it is above the buttons), then the buttons.
    std::vector<Wts::WtsBase*> FocusOrder() override;

private:
    PopupRecord record_;
    std::wstring checkText_;
    bool checked_ = true;
    Wts::WtsCheckBox check_;
};
