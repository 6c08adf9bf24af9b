#pragma once

#include "ui/settings/PopupCheckMessage.h"
#include "ui/settings/ViewBase.h"
#include "ui/toolkit/WtsDropDown.h"

#include <string>

// The audio effect (module type 7): a drop-down of the modes, automatic first
// when the colour engine can pick the effect, then standard, music, movie and
// game. Support and the current effect are read in this process; the
// automatic mode's questions and every change go through the service.
// Choosing automatic shows popup 11 until the user ticks "do not show again".
class ViewAudio : public ViewBase {
public:
    static constexpr int kModuleType = 7;
    static constexpr int kIdMode = 1005;
    static constexpr int kPopupId = 11;
    static constexpr const wchar_t* kSection = L"ViewAudio";
    static constexpr const wchar_t* kDoNotShow = L"DoNotShowPopup";

    ViewAudio();

    ViewInfoRecord GetInfo() override;
    bool IsSupported() override;
    void CreateControls() override;
    std::function<void()> QueryActive() override;
    int DrawPage(QPainter& target, const QRect& rect) override;
    void OnControlEvent(int id, intptr_t value) override;
    void OnEvent(const std::wstring& name, const std::wstring& data) override;
    void CollectFocusables() override;

    // The item of a mode value (0 automatic to 4 game); -1 for a value without one.
    static int IndexOf(int value, bool withAuto);
    // The mode value of an item; -1 for no item.
    static int ValueOf(int index, bool withAuto);

    Wts::WtsDropDown& ModeDropDown() { return dropDown_; }
    PopupCheckMessage& AutoPopup() { return popup_; }
    bool HasAutoItem() const { return withAuto_; }

private:
    Wts::WtsDropDown dropDown_;
    PopupCheckMessage popup_;
    bool withAuto_ = false;
};
