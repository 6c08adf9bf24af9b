#pragma once

#include "ui/settings/DlgEdit.h"
#include "ui/settings/PopupBase.h"

#include <QPointer>

#include <array>
#include <string>

// The wired profile editor (popup kind 13, 504 wide): name (up to 20
// characters; empty takes the IP address), IP address, subnet mask, gateway,
// primary and secondary DNS, Tab going round them. Save sends the profile to
// the system-support service ("AddProfile" or "EditProfile" of module type 18)
// and closes only on the answer 0; a refusal shows the message of its code, and
// a service that cannot be reached, or an answer that is no number, keeps the
// popup open with a message of its own.
class PopupWiredNetwork : public PopupBase {
public:
    static constexpr int kId = 13;
    static constexpr int kFields = 6;
    static constexpr int kNameLength = 20;

    PopupWiredNetwork();

    // Add mode, the fields filled from the adapter's fixed configuration (may be empty).
    void SetAdd(const std::wstring& currentInfo);
    // Edit mode with the stored profile's JSON.
    void SetEdit(const std::wstring& profile);
    bool IsEdit() const { return edit_; }

    PopupRecord& GetInfo() override;
    void CreateControls() override;
    bool DrawBody(QPainter& target, const QRect& rect) override;
    bool OnOk() override;
    bool KeyForField(QObject* target, int virtualKey) override;

    DlgEdit* Field(int index) { return fields_[static_cast<size_t>(index)].data(); }
    // The message shown now (empty for none), and the last answer's code (-1: none).
    const std::wstring& Message() const { return error_; }
    int LastCode() const { return lastCode_; }

private:
    bool edit_ = false;
    std::wstring stored_;
    std::array<std::wstring, kFields> initial_;
    // The entries go with the popup's window; a closed popup has none.
    std::array<QPointer<DlgEdit>, kFields> fields_ {};
    std::array<std::wstring, kFields> labels_;
    std::wstring error_;
    int lastCode_ = -1;
    PopupRecord record_;
};
