#pragma once

#include "modules/network/WlanDevice.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// What the information elements of one BSS entry announce; all 0 unless set.
struct IeSummary {
    int legacyRate = 0;
    int extendedRate = 0;
    int htPresent = 0;
    int ht40 = 0;
    int htSgi20 = 0;
    int htSgi40 = 0;
    int htMcs = 0;  // 0..23; 255 when the element sets no MCS
    int secondaryChannel = 0;
    int vhtPresent = 0;
    int vhtWide = 0;
    int vhtSgi80 = 0;
    int vhtSgi160 = 0;
    int vhtStreams = 0;
    int vhtMcsMap = 0;
    int vhtWidth = 0;
};

// One scanned access point.
struct BssRecord {
    std::wstring ssid;
    bool utf8 = false;
    std::wstring profileName;
    uint32_t bssType = 0;
    int32_t rssi = 0;
    uint32_t linkQuality = 0;
    uint32_t centerFrequency = 0;  // kHz
    int channel = 0;
    int is5GHz = 0;
    uint32_t auth = 0;
    uint32_t cipher = 0;
    IeSummary caps;
    int maxSpeed = 0;
    int overlapping = 0;
    int qualityClass = 0;
    int score = 0;
    int connected = 0;
    int hasProfile = 0;
};

// What the view receives per access point, in the order of the list text.
struct BestAPItem {
    std::wstring profileName;
    std::wstring ssid;
    int utf8 = 0;
    int qualityClass = 0;
    int linkQuality = 0;
    int ht40 = 0;
    int overlapping = 0;
    int maxSpeed = 0;
    int bssType = 0;
    int auth = 0;
    int cipher = 0;
    int connected = 0;
    int score = 0;
    int hasProfile = 0;

    bool operator==(const BestAPItem&) const = default;
};

// Ranks the access points the first wireless interface hears. Created once
// per process; one scan at a time.
class BestAP {
public:
    static BestAP& Instance();

    void Init();
    uint32_t RetrieveBssList(std::vector<BssRecord>& out);
    uint32_t GetBestAPList(std::vector<BssRecord>& out);
    bool MarkConnectedAP(std::vector<BssRecord>& list);
    static std::vector<BestAPItem> GetBestAPArray(const std::vector<BssRecord>& list);

    // The steps of the ranking, each on its own.
    static IeSummary ParseIes(const uint8_t* data, size_t size);
    static int MaxSpeed(const IeSummary& caps);
    // The channel of a centre frequency in kHz; 0 when it is not in the channel table.
    static int ChannelOf(uint32_t centerFrequencyKhz);
    static void CountOverlaps(std::vector<BssRecord>& list);
    static void Rate(BssRecord& record);

    // The list text: fields joined by "@@T@@", "@@N@@" after each item; in the
    // SSID and profile name '%' is written "%25" and '@' "%40", so no name can
    // forge a field or an item.
    static std::wstring ListText(const std::vector<BestAPItem>& items);
    static bool ParseListText(const std::wstring& text, std::vector<BestAPItem>& out);
    static std::wstring EncodeName(const std::wstring& name);
    static std::wstring DecodeName(const std::wstring& name);

private:
    BestAP() = default;

    std::mutex m_scanLock;
    bool m_initialized = false;
    std::string m_interfaceGuid;
    std::wstring m_description;
    WlanDeviceManager m_manager;
    BssRecord m_connectedAP;
};
