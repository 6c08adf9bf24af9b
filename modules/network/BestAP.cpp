/*
 * Scans the first wireless interface's access points and turns each into a record with its
 * channel, a top speed read from its information elements and a count of overlapping neighbours,
 * then rates, sorts and deduplicates them into the best-access-point list. GetBestAPList drives
 * the path: a lazy Init, then RetrieveBssList (parse, CountOverlaps, then Rate, in that order
 * because the rating reads the overlap count), a stable sort by score, one record per network, and
 * finally MarkConnectedAP. One scan lock serialises callers. The last connected record is cached
 * so it stays listed when a scan misses it. ListText and ParseListText carry the list as text with
 * escaped names.
 */
#include "modules/network/BestAP.h"

#include "foundation/Logger.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <algorithm>
#include <set>

using platform::StringConv;
using platform::SystemError;
using platform::WifiDevice;

namespace {

// Highest HT MCS -> Mbit/s at 20, 20 SGI, 40, 40 SGI.
constexpr int kHtSpeed[24][4] = {
    {6, 7, 13, 15},     {13, 14, 27, 30},   {19, 21, 40, 45},    {26, 28, 54, 60},    {39, 43, 81, 90},
    {52, 57, 108, 120}, {58, 65, 121, 135}, {65, 72, 135, 150},  {13, 14, 27, 30},    {26, 28, 54, 60},
    {39, 43, 81, 90},   {52, 57, 108, 120}, {78, 86, 162, 180},  {104, 115, 216, 240}, {117, 130, 243, 270},
    {130, 144, 270, 300}, {0, 0, 0, 0},     {0, 0, 0, 0},        {0, 0, 0, 0},        {0, 0, 0, 0},
    {0, 0, 0, 0},       {0, 0, 0, 0},       {0, 0, 0, 0},        {195, 216, 405, 450},
};

// (VHT streams 1..4, MCS map 0..2) -> Mbit/s at 20, 20 SGI, 40, 40 SGI, 80, 80 SGI, 160, 160 SGI.
constexpr int kVhtSpeed[4][3][8] = {
    {{65, 72, 135, 150, 292, 325, 585, 650}, {78, 86, 162, 180, 351, 390, 702, 780}, {0, 0, 180, 200, 390, 433, 780, 866}},
    {{130, 144, 270, 300, 585, 650, 1170, 1300}, {156, 173, 324, 360, 702, 780, 1404, 1560}, {0, 0, 360, 400, 780, 866, 1560, 1733}},
    {{195, 216, 405, 450, 877, 975, 1755, 1950}, {234, 260, 486, 540, 1053, 1170, 2106, 2340}, {260, 288, 540, 600, 1170, 1300, 0, 0}},
    {{260, 288, 540, 600, 1170, 1300, 2340, 2600}, {312, 346, 648, 720, 1404, 1560, 2808, 3120}, {0, 0, 720, 800, 1560, 1733, 3120, 3466}},
};

constexpr int k5GhzChannels[24] = {36, 40, 44, 48, 52, 56, 60, 64, 100, 104, 108, 112,
                                   116, 120, 124, 128, 132, 136, 140, 149, 153, 157, 161, 165};

// Returns the highest set bit from 7 down, or -1 for a zero byte; 0x28 gives 5.
int HighestBit(uint8_t byte)
{
    for (int bit = 7; bit >= 0; --bit) {
        if ((byte & (1 << bit)) != 0) {
            return bit;
        }
    }
    return -1;
}

// The slots a record occupies: 0..12 for 2.4 GHz channels 1..13, 0..23 for the 5 GHz list.
std::set<int> Slots(const BssRecord& r)
{
    // Both the primary and the secondary channel add slots. On 2.4 GHz, channel 6 yields slots 4
    // to 6 (channels 5 to 7) and channel 1 only 0 and 1. On 5 GHz a channel adds its index in
    // k5GhzChannels, so 40 adds 1 and an unlisted channel adds nothing.
    std::set<int> slots;
    for (int channel : {r.channel, r.caps.secondaryChannel}) {
        if (r.is5GHz != 0) {
            for (int i = 0; i < 24; ++i) {
                if (k5GhzChannels[i] == channel) {
                    slots.insert(i);
                }
            }
        } else if (channel >= 1 && channel <= 13) {
            // A 20 MHz channel spreads over its neighbours; no secondary channel (0) takes nothing.
            for (int c = channel - 1; c <= channel + 1; ++c) {
                if (c >= 1 && c <= 13) {
                    slots.insert(c - 1);
                }
            }
        }
    }
    return slots;
}

bool SameNetwork(const BssRecord& a, const BssRecord& b)
{
    // The BSSID and channel are not compared, so several access points of one network count as
    // one.
    return a.ssid == b.ssid && a.bssType == b.bssType && a.auth == b.auth && a.cipher == b.cipher;
}

}  // namespace

BestAP& BestAP::Instance()
{
    static BestAP instance;
    return instance;
}

void BestAP::Init()
{
    // The device manager opened here is what MarkConnectedAP queries. m_initialized is set even
    // when the interface lookup fails, so Init runs once and m_interfaceGuid can stay empty for
    // later scans.
    m_manager.OpenDevice();
    std::vector<WifiDevice::Interface> interfaces;
    const uint32_t rc = WifiDevice::Interfaces(interfaces);
    if (rc == SystemError::kSuccess && !interfaces.empty()) {
        m_description = interfaces[0].description;
        LogDebug(L"[NativeWifi] Interface name : " + m_description);
        m_interfaceGuid = interfaces[0].name;
    }
    if (rc != SystemError::kSuccess || m_interfaceGuid.empty()) {
        LogError(L"BestAP::Init Fail.");
    }
    m_initialized = true;
}

IeSummary BestAP::ParseIes(const uint8_t* data, size_t size)
{
    IeSummary s;
    size_t offset = 0;
    // Each element is an id byte, a length byte and a body. Parsing stops when fewer than two
    // bytes remain or a length runs past the buffer, keeping what was read before. Null data gives
    // a default summary.
    while (data != nullptr && size - offset >= 2) {
        const uint8_t id = data[offset];
        const size_t length = data[offset + 1];
        if (length > size - offset - 2) {
            break;
        }
        const uint8_t* d = data + offset + 2;
        offset += 2 + length;
        switch (id) {
        case 1:
        case 50: {
            // Each rate byte is read without its top bit and halved: bytes 0x8C and 0x6C give 12
            // and 108, so the highest is 54. Id 1 fills legacyRate and id 50 fills extendedRate.
            int highest = 0;
            for (size_t i = 0; i < length; ++i) {
                highest = std::max(highest, d[i] & 0x7F);
            }
            (id == 1 ? s.legacyRate : s.extendedRate) = highest / 2;
            break;
        }
        case 45:
            // An element too short for what is read from it says nothing.
            if (length < 6) {
                break;
            }
            s.htPresent = 1;
            s.ht40 = (d[0] >> 1) & 1;
            s.htSgi20 = (d[0] >> 5) & 1;
            s.htSgi40 = (d[0] >> 6) & 1;
            // htMcs starts at 255, above any table row, so a set with no bit leaves MaxSpeed on
            // the legacy rates. The search runs from d[5] down: d[3]=0xFF, d[4]=0xFF, d[5]=0 gives
            // 1*8+7 = 15.
            s.htMcs = 255;
            for (int i = 2; i >= 0; --i) {
                if (const int bit = HighestBit(d[3 + i]); bit >= 0) {
                    s.htMcs = i * 8 + bit;
                    break;
                }
            }
            break;
        case 61:
            if (length < 2) {
                break;
            }
            // The low two bits of d[1] put the secondary channel four above (1) or below (3) the
            // primary channel in d[0]; primary 36 with 1 gives 40. Other values leave
            // secondaryChannel as it was.
            if ((d[1] & 3) == 1) {
                s.secondaryChannel = d[0] + 4;
            } else if ((d[1] & 3) == 3) {
                s.secondaryChannel = d[0] - 4;
            }
            break;
        case 191: {
            if (length < 6) {
                break;
            }
            s.vhtPresent = 1;
            s.vhtWide = (d[0] & 0x0C) != 0 ? 1 : 0;
            s.vhtSgi80 = (d[0] >> 5) & 1;
            s.vhtSgi160 = (d[0] >> 6) & 1;
            const uint16_t map = static_cast<uint16_t>(d[4] | (d[5] << 8));
            int streams = 0;
            int mcs = 0;
            // Each stream has a two-bit field, and 3 ends the run. streams counts the fields
            // before it and mcs keeps the last one, so map 0xFFFA (fields 2, 2, 3) gives two
            // streams at value 2.
            for (int field = 0; field < 8; ++field) {
                const int value = (map >> (2 * field)) & 3;
                if (value == 3) {
                    break;
                }
                ++streams;
                mcs = value;
            }
            s.vhtStreams = streams == 8 ? 1 : streams;
            s.vhtMcsMap = mcs;
            break;
        }
        case 192:
            if (length < 1) {
                break;
            }
            s.vhtWidth = d[0];
            break;
        default:
            break;
        }
    }
    return s;
}

int BestAP::MaxSpeed(const IeSummary& c)
{
    // Columns 4 to 7 are chosen only when a VHT element is present, and the VHT branch below
    // always returns, so the four-column kHtSpeed is only indexed with 0 to 3.
    int column = 0;  // 20 MHz
    if (c.vhtPresent != 0 && c.vhtWidth != 0) {
        column = c.vhtWide != 0 ? 6 + c.vhtSgi160 : 4 + c.vhtSgi80;
    } else if (c.ht40 != 0) {
        column = 2 + c.htSgi40;
    } else {
        column = c.htSgi20;
    }
    // Example: two streams, map value 2 and a nonzero width, with vhtWide 0 and vhtSgi80 1, give
    // kVhtSpeed[1][2][5] = 866.
    if (c.vhtPresent != 0) {
        if (c.vhtStreams <= 0) {
            return 0;
        }
        // Five to seven streams are rated as four: the table stops there.
        const int row = std::min(c.vhtStreams, 4) - 1;
        return kVhtSpeed[row][std::clamp(c.vhtMcsMap, 0, 2)][column];
    }
    // MCS 15 at 40 MHz with the short guard interval gives kHtSpeed[15][3] = 300.
    if (c.htPresent != 0 && c.htMcs >= 0 && c.htMcs <= 23) {
        return kHtSpeed[c.htMcs][column];
    }
    // No HT element, or one that announces no MCS: the legacy rates.
    return std::max(c.legacyRate, c.extendedRate);
}

int BestAP::ChannelOf(uint32_t centerFrequencyKhz)
{
    // The frequency is cut to whole MHz and matched exactly: 2437000 kHz is channel 6 (2407 + 5 *
    // 6) and 5180000 kHz is 36 (5000 + 5 * 36). Anything else gives 0, which Slots ignores.
    const uint32_t mhz = centerFrequencyKhz / 1000;
    for (int channel = 1; channel <= 13; ++channel) {
        if (mhz == static_cast<uint32_t>(2407 + 5 * channel)) {
            return channel;
        }
    }
    for (int channel : k5GhzChannels) {
        if (mhz == static_cast<uint32_t>(5000 + 5 * channel)) {
            return channel;
        }
    }
    return 0;
}

void BestAP::CountOverlaps(std::vector<BssRecord>& list)
{
    // Slot sets are built once so that the quadratic pairwise pass below does not recompute them.
    std::vector<std::set<int>> slots;
    slots.reserve(list.size());
    for (const BssRecord& r : list) {
        slots.push_back(Slots(r));
    }
    for (size_t i = 0; i < list.size(); ++i) {
        int count = 0;
        for (size_t j = 0; j < list.size(); ++j) {
            const BssRecord& c = list[j];
            // A neighbour j counts only when it is in i's band and is not weak, where weak means
            // link quality at most 33 and RSSI at most -80.
            if ((c.linkQuality <= 33 && c.rssi <= -80) || c.is5GHz != list[i].is5GHz) {
                continue;
            }
            const bool shares = std::any_of(slots[j].begin(), slots[j].end(), [&](int s) { return slots[i].count(s) != 0; });
            count += shares ? 1 : 0;
        }
        // i normally counts itself, hence the minus one. A weak record, or one with no slots, does
        // not count itself and ends at -1. Same-band records on channels 1, 6 and 11 each get 0.
        list[i].overlapping = count - 1;
    }
}

void BestAP::Rate(BssRecord& r)
{
    const uint32_t q = r.linkQuality;
    const auto a = static_cast<uint32_t>(r.overlapping);  // -1 counts as very many
    const bool authOk = r.auth == 1 || r.auth == 4 || r.auth == 6 || r.auth == 7 || r.auth == 8 || r.auth == 9;
    int cls = 0;
    // Class 4 needs quality 60, a 40 MHz HT element, more than 150 Mbit/s, at most two overlaps
    // and the listed auth and cipher values. Otherwise each band has its own quality and overlap
    // steps. The VHT step then adds one, so cls stays within 0 to 5, the range of base.
    if (q >= 60 && r.caps.ht40 == 1 && r.maxSpeed > 150 && a <= 2 && authOk && (r.cipher == 0 || r.cipher == 4)) {
        cls = 4;
    } else if (r.is5GHz != 0) {
        cls = q >= 60 ? (a <= 4 ? 3 : 2) : q >= 50 ? 1 : 0;
    } else {
        cls = q >= 60 ? (a <= 4 ? 2 : a <= 6 ? 1 : 0) : q >= 50 ? (a <= 6 ? 1 : 0) : 0;
    }
    if (r.caps.vhtPresent != 0) {
        ++cls;
    }
    static const int base[] = {30, 40, 50, 65, 80, 90};
    r.qualityClass = cls;
    // Example: 5 GHz, quality 80, three overlaps, no 40 MHz, with VHT gives class 3 + 1 = 4 and
    // score 80 + 16 = 96. Class 5 at quality 100 would reach 110 and is capped at 100.
    r.score = std::min(100, base[cls] + static_cast<int>(q / 5));
}

uint32_t BestAP::RetrieveBssList(std::vector<BssRecord>& out)
{
    out.clear();
    std::vector<WifiDevice::Bss> bssList;
    if (const uint32_t rc = WifiDevice::BssList(m_interfaceGuid, bssList); rc != SystemError::kSuccess) {
        LogDebugErr(L"BestAP::RetrieveBssList - Failed to get BSS list", rc);
        return rc;
    }
    std::vector<WifiDevice::Network> networks;
    if (const uint32_t rc = WifiDevice::Networks(m_interfaceGuid, networks); rc != SystemError::kSuccess) {
        return rc;
    }
    // The stored profiles are read once per scan, not once per access point.
    std::vector<std::string> profileNames;
    WifiDevice::ProfileNames(m_interfaceGuid, profileNames);
    // SSIDs are decoded once so each access point is matched by index below. The first network
    // with the same SSID supplies auth, cipher and profile name; without a match, those keep the
    // BssRecord defaults.
    std::vector<std::wstring> networkSsids;
    for (const auto& n : networks) {
        networkSsids.push_back(SsidToString(Dot11Ssid::From(n.ssid)).first);
    }
    for (const WifiDevice::Bss& bss : bssList) {
        BssRecord r;
        std::tie(r.ssid, r.utf8) = SsidToString(Dot11Ssid::From(bss.ssid));
        if (r.ssid.empty()) {
            continue;
        }
        r.bssType = bss.bssType;
        r.rssi = bss.rssi;
        r.linkQuality = bss.linkQuality;
        r.centerFrequency = bss.frequencyKhz;
        r.channel = ChannelOf(bss.frequencyKhz);
        // Every frequency from 5,000,000 kHz up counts as 5 GHz.
        r.is5GHz = bss.frequencyKhz >= 5000000 ? 1 : 0;
        const auto match = std::find(networkSsids.begin(), networkSsids.end(), r.ssid);
        if (match != networkSsids.end()) {
            const auto& n = networks[static_cast<size_t>(match - networkSsids.begin())];
            r.auth = n.auth;
            r.cipher = n.cipher;
            r.profileName = StringConv::Utf8ToWide(n.profileName);
        } else {
            LogError(L"BestAP::RetrieveBssList - Failed to GetProfileName.");
        }
        const std::string name = StringConv::WideToUtf8(r.ssid);
        // The match is on the SSID in UTF-8 against the stored profile names.
        r.hasProfile = std::find(profileNames.begin(), profileNames.end(), name) != profileNames.end() ? 1 : 0;
        r.caps = ParseIes(bss.ies.data(), bss.ies.size());
        r.maxSpeed = MaxSpeed(r.caps);
        out.push_back(std::move(r));
    }
    CountOverlaps(out);
    for (BssRecord& r : out) {
        Rate(r);
    }
    return SystemError::kSuccess;
}

uint32_t BestAP::GetBestAPList(std::vector<BssRecord>& out)
{
    // The lock also guards m_connectedAP, which MarkConnectedAP reads and writes.
    std::lock_guard<std::mutex> lock(m_scanLock);
    if (!m_initialized) {
        Init();
    }
    out.clear();
    std::vector<BssRecord> work;
    if (const uint32_t rc = RetrieveBssList(work); rc != SystemError::kSuccess) {
        // When the scan fails, the cached connected record can still be returned alone, and the
        // call then reports success.
        return MarkConnectedAP(out) ? SystemError::kSuccess : rc;
    }
    for (BssRecord& r : work) {
        if (!r.ssid.empty()) {
            out.push_back(std::move(r));
        }
    }
    if (!out.empty()) {
        // The stable sort keeps scan order among equal scores. Deduplication keeps the first,
        // best-scored record of each network, so access points of one network scoring 90 and 70
        // leave only the 90 one.
        std::stable_sort(out.begin(), out.end(), [](const BssRecord& a, const BssRecord& b) { return a.score > b.score; });
        std::vector<BssRecord> unique;
        for (BssRecord& r : out) {
            if (std::none_of(unique.begin(), unique.end(), [&](const BssRecord& u) { return SameNetwork(u, r); })) {
                unique.push_back(std::move(r));
            }
        }
        out = std::move(unique);
    }
    // Marking runs after deduplication, so it finds the surviving record of the connected network.
    // kNotFound comes back only when not even the cached connected record is listed.
    MarkConnectedAP(out);
    return out.empty() ? SystemError::kNotFound : SystemError::kSuccess;
}

bool BestAP::MarkConnectedAP(std::vector<BssRecord>& list)
{
    // The current connection is matched on the same fields as SameNetwork, and a match is marked
    // and cached. Without a match, the cached record is appended when it still names the current
    // network.
    WlanDevice* device = m_manager.GetDevice(0);
    if (device == nullptr) {
        LogError(L"Fail to WlanDeviceManager GetDevice(0)");
        return false;
    }
    const auto current = device->GetCurrentAPInfo();
    if (!current) {
        LogError(L"Fail to WlanDevice GetCurrentAPInfo()");
        return false;
    }
    const std::wstring ssid = SsidToString(Dot11Ssid::From(current->ssid)).first;
    for (BssRecord& r : list) {
        if (r.ssid == ssid && r.bssType == current->bssType && r.auth == current->auth && r.cipher == current->cipher) {
            r.connected = 1;
            m_connectedAP = r;
            return true;
        }
    }
    if (m_connectedAP.ssid == ssid && m_connectedAP.bssType == current->bssType && m_connectedAP.auth == current->auth &&
        m_connectedAP.cipher == current->cipher) {
        BssRecord copy = m_connectedAP;
        copy.connected = 1;
        list.push_back(copy);
        return true;
    }
    return false;
}

std::vector<BestAPItem> BestAP::GetBestAPArray(const std::vector<BssRecord>& list)
{
    LogInfo(L"GetBestAPArray");
    std::vector<BestAPItem> items;
    for (const BssRecord& r : list) {
        // Only display fields are copied; channel, RSSI and frequency are left out.
        BestAPItem i;
        i.profileName = r.profileName;
        i.ssid = r.ssid;
        i.utf8 = r.utf8 ? 1 : 0;
        i.qualityClass = r.qualityClass;
        i.linkQuality = static_cast<int>(r.linkQuality);
        i.ht40 = r.caps.ht40 == 1 ? 1 : 0;
        i.overlapping = r.overlapping;
        i.maxSpeed = r.maxSpeed;
        i.bssType = static_cast<int>(r.bssType);
        i.auth = static_cast<int>(r.auth);
        i.cipher = static_cast<int>(r.cipher);
        i.connected = r.connected;
        i.score = r.score;
        i.hasProfile = r.hasProfile;
        items.push_back(std::move(i));
    }
    LogInfo(L"GetBestAPArray end");
    return items;
}

std::wstring BestAP::EncodeName(const std::wstring& name)
{
    std::wstring out;
    for (wchar_t c : name) {
        // Escaping % and @ keeps the @@T@@ and @@N@@ separators out of every name: "a@b%" becomes
        // "a%40b%25".
        out += c == L'%' ? L"%25" : c == L'@' ? L"%40" : std::wstring(1, c);
    }
    return out;
}

std::wstring BestAP::DecodeName(const std::wstring& name)
{
    std::wstring out;
    for (size_t i = 0; i < name.size(); ++i) {
        // Escapes are read left to right and skipped whole, so "%2540" becomes "%40", the inverse
        // of EncodeName.
        if (name.compare(i, 3, L"%25") == 0) {
            out += L'%';
            i += 2;
        } else if (name.compare(i, 3, L"%40") == 0) {
            out += L'@';
            i += 2;
        } else {
            out += name[i];
        }
    }
    return out;
}

std::wstring BestAP::ListText(const std::vector<BestAPItem>& items)
{
    std::wstring text;
    for (const BestAPItem& i : items) {
        // Each item is two encoded names and twelve numbers in this order, joined by @@T@@ and
        // ended by @@N@@. ParseListText requires exactly these 14 fields.
        text += EncodeName(i.profileName) + L"@@T@@" + EncodeName(i.ssid);
        for (int v : {i.utf8, i.qualityClass, i.linkQuality, i.ht40, i.overlapping, i.maxSpeed, i.bssType, i.auth,
                      i.cipher, i.connected, i.score, i.hasProfile}) {
            text += L"@@T@@" + std::to_wstring(v);
        }
        text += L"@@N@@";
    }
    return text;
}

bool BestAP::ParseListText(const std::wstring& text, std::vector<BestAPItem>& out)
{
    out.clear();
    size_t start = 0;
    // A malformed record stops parsing with false, and out keeps the records before it. An empty
    // text gives true and an empty list.
    while (start < text.size()) {
        const size_t end = text.find(L"@@N@@", start);
        if (end == std::wstring::npos) {
            return false;
        }
        std::vector<std::wstring> fields;
        for (size_t f = start; f <= end;) {
            // When next reaches end, f passes end and the loop stops, so a record yields one more
            // field than it has separators.
            const size_t next = std::min(text.find(L"@@T@@", f), end);
            fields.push_back(text.substr(f, next - f));
            f = next + 5;
        }
        start = end + 5;
        if (fields.size() != 14) {
            return false;
        }
        int numbers[12];
        for (int k = 0; k < 12; ++k) {
            const std::wstring& field = fields[static_cast<size_t>(k) + 2];
            wchar_t* stop = nullptr;
            const long v = std::wcstol(field.c_str(), &stop, 10);
            // A number field must be non-empty decimal with nothing after it; the long value is
            // then narrowed to int.
            if (field.empty() || stop == nullptr || *stop != L'\0') {
                return false;
            }
            numbers[k] = static_cast<int>(v);
        }
        BestAPItem i;
        i.profileName = DecodeName(fields[0]);
        i.ssid = DecodeName(fields[1]);
        i.utf8 = numbers[0];
        i.qualityClass = numbers[1];
        i.linkQuality = numbers[2];
        i.ht40 = numbers[3];
        i.overlapping = numbers[4];
        i.maxSpeed = numbers[5];
        i.bssType = numbers[6];
        i.auth = numbers[7];
        i.cipher = numbers[8];
        i.connected = numbers[9];
        i.score = numbers[10];
        i.hasProfile = numbers[11];
        out.push_back(std::move(i));
    }
    return true;
}
