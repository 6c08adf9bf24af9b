#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// The service's notification-area state: the last tray text key a module
// sent ("TRAY_QUICK_ON", "TRAY_WCL_WAIT", ...). Kept, logged and forwarded to
// the tray program of the console user (a MsgApp "TrayUpdate" to its per-user
// receiver "NorSysSupTray"), which shows it. The forwarding runs on a thread
// of its own and sends the newest key only, so a missing or slow tray never
// holds up the module that reported the state. A tray that starts later asks
// for Current() ("TrayQuery").
class TrayState {
public:
    static constexpr const wchar_t* kTrayReceiver = L"NorSysSupTray";

    TrayState() = default;
    ~TrayState();
    TrayState(const TrayState&) = delete;
    TrayState& operator=(const TrayState&) = delete;

    void Update(const std::wstring& key);
    std::wstring Current() const;

private:
    void Forward();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::wstring current_;
    bool pending_ = false;
    bool stopping_ = false;
    std::thread forwarder_;
};
