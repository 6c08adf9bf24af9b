#pragma once

#include "ui/settings/PopupBase.h"

// A plain message with OK and/or Cancel.
class PopupNotice : public PopupBase {
public:
    PopupNotice() = default;
    explicit PopupNotice(const PopupRecord& record) : record_(record) {}

    void SetRecord(const PopupRecord& record) { record_ = record; }
    PopupRecord& GetInfo() override { return record_; }
    bool OnOk() override;
    bool OnCancel() override;
    // True after OK, false after Cancel.
    bool IsConfirmed() const { return confirmed_; }

private:
    PopupRecord record_;
    bool confirmed_ = false;
};
