#pragma once

#include "modules/network/BestAP.h"
#include "platform/WifiDevice.h"
#include "ui/settings/CtrlBestAPList.h"
#include "ui/settings/ViewBase.h"
#include "ui/toolkit/WtsLink.h"

#include <QPointer>
#include <QTimer>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The best access point (module type 16, in the window's own process): the
// header switch is the feature's on/off value; the list (1010) shows the
// connected access point, the three best and all others from
// "GetBestAPList", each score / 10 with one decimal. Connecting runs on a
// worker (the list busy meanwhile); the Wi-Fi events re-read the list
// ("UpdateAPList14"), and a failed connection deletes its profile, queues
// the notice "PC_NORVANESETTINGS_BESTAP_OSD_FAIL" and marks the key error.
// The sub-page compares the first "Global"/"DebugBestAP" access points
// (3 when absent, kept within 1 and the list's length); its link opens the
// system's network list ("ms-availablenetworks:").
class ViewBestAP : public ViewBase {
public:
    static constexpr int kModuleType = 16;
    static constexpr int kWirelessType = 15;
    static constexpr int kIdList = 1010;
    static constexpr int kIdNetworks = 1012;
    static constexpr int kConnectTimeoutSeconds = 30;
    static constexpr const wchar_t* kNetworksUri = L"ms-availablenetworks:";

    ViewBestAP();
    ~ViewBestAP() override;

    ViewInfoRecord GetInfo() override;
    bool IsSupported() override;
    void CreateControls() override;
    std::function<void()> QueryActive() override;
    void OnActiveConfig(bool active) override;
    int DrawPage(QPainter& target, const QRect& rect) override;
    int DrawDetail(QPainter& target, const QRect& rect) override;
    void OnControlEvent(int id, intptr_t value) override;
    void OnEvent(const std::wstring& name, const std::wstring& data) override;
    void OnMainSwitch(bool on) override;
    void CollectFocusables() override;

    CtrlBestAPList& List() { return list_; }
    Wts::WtsLink& NetworksLink() { return networks_; }
    const std::vector<BestAPItem>& Items() const { return items_; }
    // The number of access points the sub-page compares.
    int Compared() const;
    // Waits for a connect's worker (tests).
    void WaitForConnect();
    // Re-reads the list now (the Wi-Fi events do the same).
    void UpdateAPList();

protected:
    intptr_t OnMessage(Wts::WtsMessageEvent& message) override;
    void OnDestroy() override;

private:
    struct State {
        bool on = false;
        bool radio = false;
        std::vector<BestAPItem> items;
    };
    State Read();
    void Show(const State& state);
    void OnListEvent(const ListEvent& event);
    void OnWlanEvent(const platform::WifiDevice::Event& event);
    void StartWatch();
    void StopWatch();
    // A burst of events (one per access point a scan adds) gives one re-read.
    void ScheduleUpdate();

    CtrlBestAPList list_;
    Wts::WtsLink networks_;
    std::vector<BestAPItem> items_;
    bool radioOn_ = false;
    // One list request at a time (the user-interface thread and the connect worker).
    std::mutex listMutex_;
    std::mutex workerMutex_;
    std::thread worker_;
    std::mutex watchMutex_;
    platform::WifiDevice::Watch watch_;
    bool watching_ = false;
    QPointer<QTimer> updateTimer_;
};
