#pragma once

#include "modules/framework/IModule.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// The maker's wireless earphones (type 37, "EasyConnect"). The Bluetooth work
// is the companion's, "PairLinkManager", run as the console user: the module
// starts and stops it, forwards the window's requests to its mailbox
// (title "PairLinkManager"), keeps the feature's settings, switches the
// feature on the first time earphones come near, and shows the companion's
// toasts. Settings, section "ModuleEasyConnect": "OnOff", "QUICKTRAY" ("1"
// when absent), "FirstPopup", "Sync" ("0"), "NCloud" ("0").
class ModuleEasyConnect : public IModule {
public:
    static constexpr int kType = 37;
    static constexpr const wchar_t* kSection = L"ModuleEasyConnect";
    static constexpr const wchar_t* kCompanionProgram = L"PairLinkManager";
    static constexpr const wchar_t* kCompanionClass = L"PairLinkManager";
    static constexpr const wchar_t* kCompanionTitle = L"PairLinkManager";
    static constexpr uint32_t kMsgTrayOn = 1325;
    static constexpr uint32_t kMsgTrayOff = 1326;
    static constexpr uint32_t kMsgConnect = 1327;
    static constexpr uint32_t kMsgDisconnect = 1328;
    static constexpr uint32_t kMsgSyncOn = 1331;
    static constexpr uint32_t kMsgSyncOff = 1332;
    static constexpr uint32_t kMsgRegisterFailed = 1333;
    static constexpr uint32_t kMsgClose = 0x0010;  // WM_CLOSE
    static constexpr const wchar_t* kSettingsWindowClass = L"NorvaneSettings";
    static constexpr uint32_t kSettingsMsgMenuSelected = 11023;
    static constexpr int64_t kNetworkCategory = 3;
    // How long a started companion counts as starting before its mailbox answers.
    static constexpr std::chrono::seconds kStartPending {5};
    static constexpr std::chrono::milliseconds kSearchDelay {2000};
    static constexpr size_t kMaxToastKey = 1024;

    ModuleEasyConnect() = default;
    ~ModuleEasyConnect() override;
    ModuleEasyConnect(const ModuleEasyConnect&) = delete;
    ModuleEasyConnect& operator=(const ModuleEasyConnect&) = delete;

    int GetType() override { return kType; }
    void OnServiceStart() override;
    bool OnSupport() override;
    int OnGetOnOff() override;
    void OnSetOnOff(int onOff) override;
    void OnCustomData(std::wstring key, std::wstring& value) override;

    // The friendly name names the earphones: "NEBULA EARLETS" in it, ASCII letters in any case.
    static bool IsEarletsName(const std::wstring& friendlyName);
    // A device's hardware id ("VID&00010075_PID&A013"...) names the earphones.
    static bool IsEarletsHardwareId(const std::wstring& hardwareId);
    // A device id: decimal digits only, 0 to 2^31-1; with withButton also followed by "_btn1".
    static bool ParseDeviceId(const std::wstring& text, bool withButton, int& id);
    // A toast key the module shows: one line, no control characters, at most kMaxToastKey long.
    static bool IsShowableToastKey(const std::wstring& key);

private:
    void Switch(int onOff);
    void StartCompanion(const std::wstring& argument);
    void SendToCompanion(uint32_t message);
    void PostToCompanion(uint32_t message, int64_t wParam);
    void OnDeviceArrival(const std::wstring& path);
    void ScheduleSearch();
    void FindEarlets();
    void ShowSettingsPage();
    bool OnOffStored(std::wstring& stored);
    void SwitchOnFirstTime();

    std::mutex companionMutex_;
    std::chrono::steady_clock::time_point startedAt_ {};
    bool started_ = false;

    std::mutex searchMutex_;
    std::condition_variable searchWake_;
    std::thread searcher_;
    bool searchPending_ = false;
    bool stopping_ = false;
};
