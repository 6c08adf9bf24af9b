#pragma once

#include "platform/WifiDevice.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// An SSID as the radio gives it: up to 32 bytes, not terminated.
struct Dot11Ssid {
    uint32_t length = 0;
    uint8_t bytes[32] {};

    static Dot11Ssid From(const std::vector<uint8_t>& bytes);
    bool operator==(const Dot11Ssid& other) const;
};

using AvailableNetworkList = std::vector<platform::WifiDevice::Network>;
using ConnectionAttributes = platform::WifiDevice::Connection;

// What a device hands its listener for one notification.
struct WlanEventRecord {
    static constexpr uint32_t kSourceAcm = 8;
    static constexpr uint32_t kSourceMsm = 16;

    std::wstring ssid;
    std::wstring message;
    uint32_t source = 0;
    uint32_t code = 0;
    uint32_t detail = 0;
    std::string interface;
};

// One wireless interface. Its notifications reach the listener from a thread
// of the Wi-Fi layer while one is installed; removing the listener (or the
// device going) stops that delivery and waits for one in progress.
class WlanDevice {
public:
    using Listener = std::function<void(const WlanEventRecord&)>;

    explicit WlanDevice(const platform::WifiDevice::Interface& info);
    ~WlanDevice();
    WlanDevice(const WlanDevice&) = delete;
    WlanDevice& operator=(const WlanDevice&) = delete;

    const std::string& Guid() const { return m_guid; }
    const std::wstring& Description() const { return m_description; }
    bool Connected() const { return m_connected; }

    // The available networks read afresh (also kept as the cache); none when the read fails.
    std::optional<AvailableNetworkList> RefreshAvailableNetworks();
    std::optional<AvailableNetworkList> CachedNetworks();
    std::optional<ConnectionAttributes> GetCurrentAPInfo();
    uint32_t Connect(const std::string& profileName, const std::wstring& profileXml);
    bool ConnectAdHoc(const std::wstring& ssid, const std::wstring& passphrase);

    // Installs the listener and starts delivery; false when the layer gives no events.
    bool SetListener(Listener listener);
    void ClearListener();
    bool HasListener() const;

    // Turns one event of the Wi-Fi layer into the record of its notification;
    // false for notifications that are not handed on.
    static bool ToRecord(const platform::WifiDevice::Event& event, WlanEventRecord& record);

private:
    std::string m_guid;
    std::string m_profileGuid;  // the copy profile operations use
    std::wstring m_description;
    bool m_connected = false;

    std::mutex m_cacheMutex;
    std::optional<AvailableNetworkList> m_cache;

    mutable std::mutex m_listenerMutex;
    Listener m_listener;
    std::unique_ptr<platform::WifiDevice::Watch> m_watch;
};

// The machine's wireless interfaces in the order the layer gives them.
class WlanDeviceManager {
public:
    // Enumerates the interfaces and rebuilds the list; false when the enumeration fails.
    bool OpenDevice();
    // The device at index; null when the list is shorter.
    WlanDevice* GetDevice(size_t index);
    size_t Count() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<WlanDevice>> m_devices;
};

// Free operations of the Wi-Fi layer.
std::pair<std::wstring, bool> SsidToString(const Dot11Ssid& ssid);
Dot11Ssid FindDot11Ssid(const std::wstring& ssidText, const AvailableNetworkList* list);
std::wstring SsidToHex(const std::wstring& ssidText, const AvailableNetworkList* list);
// Texts of a profile document by the DOT11_* numbers.
std::wstring AuthenticationText(uint32_t auth);
std::wstring EncryptionText(uint32_t cipher, std::wstring* keyType = nullptr);
// name and key are escaped; false (and an error line) when either holds a
// character an XML document cannot carry, or a cipher that needs a key has none.
std::pair<bool, std::wstring> BuildProfileXml(const std::wstring& name, const std::wstring& hexSsid, uint32_t auth,
                                              uint32_t cipher, const std::wstring& key);
// The profile a document describes; false when it names no profile.
bool ParseProfileXml(const std::wstring& xml, platform::WifiDevice::Profile& out);
// The document of a stored profile (its key stays in the store).
std::wstring StoredProfileXml(const platform::WifiDevice::Profile& profile);
uint32_t SetProfile(const std::string& interfaceGuid, const std::wstring& profileName, const std::wstring& profileXml);
// The text between the first <element> and the following </element>; none when missing.
std::optional<std::wstring> XmlElementText(const std::wstring& xml, const std::wstring& element);
