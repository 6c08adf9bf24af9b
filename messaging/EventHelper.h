#pragma once

#include "messaging/LaunchQueue.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// The one object through which the application asks the system-support
// service about a feature, tells its windows to refresh, updates the
// service's tray, raises toasts and on-screen displays, and reaches the
// settings companion service. One instance per process.
class EventHelper {
public:
    static constexpr const wchar_t* kServiceReceiver = L"NorSysSupSvc";
    static constexpr const wchar_t* kSettingsReceiver = L"NorvaneSettings";
    static constexpr const wchar_t* kQuickMenuReceiver = L"NorSysSupQuick";
    static constexpr const wchar_t* kCompanionReceiver = L"{7C4507F6-494A-47DF-9C6E-39F434FE85E2}";
    static constexpr const wchar_t* kOsdProgram = L"NorvaneSystemSupportOSD";

    static EventHelper& Instance();

    // The receiver name this process serves itself ("NorvaneSettings" in the
    // settings window, "NorSysSupQuick" in the quick menu); empty elsewhere.
    void SetOwnReceiverName(const std::wstring& name);
    std::wstring OwnReceiverName() const;

    // Module operations answered by the service's module of that type.
    bool Support(int type);
    bool GetOnOff(int type);
    // The state as the module answers it (1 on, 0 off, another number when
    // unknown); nullopt when the service could not be asked or did not serve.
    std::optional<int> QueryOnOff(int type);
    // Returns 0 when the service carried the request to the module, else the
    // system error code of the failure.
    uint32_t SetOnOff(int type, int value);
    int GetValue(int type);
    // The value as the module answers it; nullopt when the service could not
    // be asked or did not serve (GetValue reads that as 0).
    std::optional<int> QueryValue(int type);
    void SetValue(int type, int value);
    std::wstring CustomData(int type, const std::wstring& key, const std::wstring& value);

    // Window and tray messages; their replies are not used.
    void RefreshClient();
    void QuickMenuUpdate(const std::wstring& action, const std::wstring& data);
    void TrayUpdate(const std::wstring& data);

    // Launches, in call order on one launch queue; the caller does not wait.
    void ShowToast(const std::wstring& id);
    void ClearToast(const std::wstring& id);
    void ShowOSD(const std::wstring& key);
    // Waits until the launches posted so far have been made, at most timeout.
    bool WaitForLaunches(std::chrono::milliseconds timeout);

    // Makes sure the settings companion service answers, starting it when needed.
    void InitAppSvc();
    // Sends text, as it is, to the companion service; the reply is dropped.
    void SendToAppService(const std::wstring& text);

    // The full pipe name for a target receiver, after the "Sub" rule.
    std::wstring TargetPipe(const std::wstring& receiver);

    // An optional sign and leading decimal digits; 0 for anything else.
    static int TextToInt(std::wstring_view text);
    // The service's name of a module type ("AutoBoot" for 1); empty outside the table.
    static std::wstring ModuleTypeName(int type);

private:
    EventHelper();
    ~EventHelper();
    EventHelper(const EventHelper&) = delete;
    EventHelper& operator=(const EventHelper&) = delete;

    bool ProbeCompanion();

    mutable std::mutex mutex_;
    std::wstring ownReceiverName_;
    LaunchQueue launches_;
};
