#pragma once

#include "ui/settings/PenGestureRows.h"
#include "ui/settings/ViewBase.h"

#include <string>

// What each pen gesture does in every application without settings of its own
// (the pen module's "GLOBAL" settings, in this process): one drop-down of
// actions per gesture. Usable only while the pen remote is on and Bluetooth
// is on; supported exactly where the pen remote's page is.
class ViewPenMotionSettings : public ViewBase {
public:
    static constexpr int kModuleType = 28;
    static constexpr int kIdFirstGesture = 1050;
    static constexpr const wchar_t* kApp = L"GLOBAL";

    ViewPenMotionSettings();

    ViewInfoRecord GetInfo() override;
    bool IsSupported() override;
    void CreateControls() override;
    std::function<void()> QueryActive() override;
    int DrawPage(QPainter& target, const QRect& rect) override;
    void OnControlEvent(int id, intptr_t value) override;
    void CollectFocusables() override;

    PenGestureRows& Rows() { return rows_; }
    bool Usable() const { return usable_; }

    // Local CustomData of the pen module; the answer's text.
    static std::wstring Local(const std::wstring& key, const std::wstring& input);
    // The pen remote is on and Bluetooth is on (asks the service; any thread).
    static bool PenRemoteUsable();
    // Stores one gesture's action for app; false when the module refused it.
    static bool StoreAction(const std::wstring& app, int row, int code);

private:
    PenGestureRows rows_;
    bool usable_ = false;
};
