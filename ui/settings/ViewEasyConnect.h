#pragma once

#include "ui/settings/CtrlEasyConnDeviceList.h"
#include "ui/settings/ViewBase.h"
#include "ui/toolkit/WtsSlideButton.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

// The wireless earphones (module type 37, through the system-support
// service), for expansion packs before 1.2.12: the feature switch (header
// toggle), the tray entry's switch ("GET_QUICKTRAY" / "SET_QUICKTRAY") and the
// paired earphones from the companion's list file "NebulaBTSettings.BT" in
// the user's runtime directory, read again on every refresh.
class ViewEasyConnect : public ViewBase {
public:
    static constexpr int kModuleType = 37;
    static constexpr int kIdTray = 1051;
    static constexpr int kIdList = 1052;
    static constexpr std::array<int, 3> kSecondViewVersion = {1, 2, 12};

    ViewEasyConnect() = default;

    ViewInfoRecord GetInfo() override;
    bool IsSupported() override;
    void CreateControls() override;
    std::function<void()> QueryActive() override;
    int DrawPage(QPainter& target, const QRect& rect) override;
    void OnMainSwitch(bool on) override;
    void OnControlEvent(int id, intptr_t value) override;
    void CollectFocusables() override;

    // The expansion pack's version: "%d.%d.%d" read as far as it goes, a
    // negative or missing part as 0.
    static std::array<int, 3> ParseVersion(const std::wstring& text);
    // The version stored under "Expansion" / "Version" is at least 1.2.12.
    static bool IsSecondViewVersion();
    // The companion's list of paired earphones; nullopt when the file is not such a list.
    static std::optional<std::vector<EasyConnRow>> ReadList(const std::string& path);
    static std::string ListPath();

    Wts::WtsSlideButton& TraySwitch() { return tray_; }
    CtrlEasyConnDeviceList& List() { return list_; }

protected:
    struct State {
        bool on = false;
        bool tray = true;
        std::vector<EasyConnRow> rows;
        bool syncOn = false;
        std::wstring cloud;
    };
    virtual State Read();
    virtual void Show(const State& state);
    // Draws what the second view adds below the tray switch; returns where the list starts.
    virtual int DrawExtra(QPainter& /*target*/, const QRect& /*rect*/, int top) { return top; }
    int DrawToggleBlock(QPainter& target, const QRect& rect, Wts::WtsSlideButton& toggle, const std::wstring& title,
                        const std::wstring& description, int top);

    Wts::WtsSlideButton tray_;
    CtrlEasyConnDeviceList list_;
};
