#pragma once

#include "ui/settings/PopupNotice.h"
#include "ui/settings/ViewEasyConnect.h"

#include <condition_variable>
#include <mutex>
#include <thread>

// The wireless earphones for expansion packs from 1.2.12: the first view's
// page and the cloud sync. Switching sync opens "norvanencloudsync:SYNC_ON" or
// ":SYNC_OFF" when a program handles that scheme, then one worker waits for
// the sync program ("NorvaneBluetoothSync.exe") to end and logs it; without
// the program a popup offers its store page.
class ViewEasyConnect2 : public ViewEasyConnect {
public:
    static constexpr int kIdSync = 1053;
    static constexpr int kPopupInstall = 37;
    static constexpr const wchar_t* kSyncScheme = L"norvanencloudsync";
    static constexpr const wchar_t* kSyncProgram = L"NorvaneBluetoothSync.exe";
    static constexpr const wchar_t* kStoreUri = L"https://store.norvane.example/apps/bluetooth-sync";

    ViewEasyConnect2() = default;
    ~ViewEasyConnect2() override;

    ViewInfoRecord GetInfo() override;
    bool IsSupported() override;
    void CreateControls() override;
    void OnControlEvent(int id, intptr_t value) override;
    void OnEvent(const std::wstring& name, const std::wstring& data) override;
    void CollectFocusables() override;

    Wts::WtsSlideButton& SyncSwitch() { return sync_; }
    PopupNotice& InstallPopup() { return install_; }
    // Stops the wait for the sync program and joins its worker.
    void StopSyncWait();
    // Whether the wait for the sync program runs (tests).
    bool SyncWaitRunning();

protected:
    State Read() override;
    void Show(const State& state) override;
    int DrawExtra(QPainter& target, const QRect& rect, int top) override;
    void OnDestroy() override;

private:
    void StartSyncWait();

    Wts::WtsSlideButton sync_;
    PopupNotice install_;
    std::mutex waitMutex_;
    std::condition_variable waitWake_;
    bool waitStop_ = false;
    bool waitRunning_ = false;
    std::thread waiter_;
};
