#pragma once

#include "modules/network/WlanDevice.h"

#include <atomic>
#include <mutex>
#include <string>

// The process's one way onto the first wireless interface for the best-AP
// feature: connect to a network (storing its profile first), delete a
// profile, ask whether one exists, read the radio state. The device list is
// built once; one lock keeps two callers (a scan and a connect) from using
// the device at once, released before the settling wait of Connect.
class WirelessNetwork {
public:
    static constexpr int kRadioOff = 0;
    static constexpr int kRadioOn = 1;
    static constexpr int kRadioUnknown = 2;

    static WirelessNetwork& Instance();

    void Init();
    bool GetRadioState(int& state);
    bool HasProfile(const std::wstring& name);
    bool ProfileMatches(const std::wstring& ssid, uint32_t auth, uint32_t cipher);
    // 0 on success; 1 for an ad hoc network that could not be joined; 1168
    // without a wireless interface; otherwise the layer's error code.
    uint32_t Connect(const std::wstring& ssid, int adhoc, uint32_t auth, uint32_t cipher, const std::wstring& password);
    void DeleteProfile(const std::wstring& name);
    // Drops the link of the first interface; 0 or an error code.
    uint32_t Disconnect();

    // The profile document the last Connect used (its key included: mask it before logging).
    std::wstring ProfileXml();
    int RadioState() const { return m_radioState.load(); }

    // How long Connect lets the link settle before it answers (tests shorten it).
    void SetSettleMs(int ms) { m_settleMs = ms; }

private:
    WirelessNetwork() = default;
    ~WirelessNetwork();

    void InitLocked();
    bool GetRadioStateLocked(int& state);
    bool HasProfileLocked(const std::wstring& name);
    bool ProfileMatchesLocked(const std::wstring& ssid, uint32_t auth, uint32_t cipher);
    void OnWlanEvent(const WlanEventRecord& record);

    std::mutex m_lock;
    WlanDeviceManager m_manager;
    WlanDevice* m_device = nullptr;
    bool m_built = false;
    int m_listenerFlag = 0;
    std::wstring m_profileXml;
    std::atomic<int> m_radioState {kRadioUnknown};
    std::atomic<int> m_settleMs {1000};
};
