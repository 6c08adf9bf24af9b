/*
 * Turns Wi-Fi profiles and SSIDs into text and back, and wraps the platform Wi-Fi layer
 * (platform::WifiDevice) per interface. On a connect, a profile XML document is built or reused.
 * SetProfile then parses it into a WifiDevice::Profile and stores it, and WlanDevice::Connect asks
 * the layer to connect by profile name. Each WlanDevice keeps the last scan result under its own
 * mutex, plus one event watch whose events ToRecord turns into WlanEventRecord texts for a single
 * listener. WlanDeviceManager owns the WlanDevice objects and hands out raw pointers to them.
 */
#include "modules/network/WlanDevice.h"

#include "foundation/Logger.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

using platform::StringConv;
using platform::SystemError;
using platform::WifiDevice;

namespace {

// Windows-1252 for 0x80..0x9F; the other bytes are their own code points.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// True for tab, line feed, carriage return and bytes 32 to 126. Any byte from 127 up makes an SSID
// count as non-ASCII.
bool PlainAscii(uint8_t c) { return c == 9 || c == 10 || c == 13 || (c >= 32 && c <= 126); }

// Well-formed UTF-8 after RFC 3629, with no ASCII control bytes but tab, line feed and carriage return.
bool WellFormedUtf8(const uint8_t* p, size_t n)
{
    size_t i = 0;
    // True when byte i+k lies inside the input and within [lo, hi], so a sequence cut off by the
    // end of the input fails.
    auto cont = [&](size_t k, uint8_t lo = 0x80, uint8_t hi = 0xBF) { return i + k < n && p[i + k] >= lo && p[i + k] <= hi; };
    while (i < n) {
        const uint8_t c = p[i];
        if (c < 0x80) {
            if (c < 32 && c != 9 && c != 10 && c != 13) {
                return false;
            }
            i += 1;
        } else if (c >= 0xC2 && c <= 0xDF && cont(1)) {
            i += 2;
        } else if (c == 0xE0 && cont(1, 0xA0) && cont(2)) {
            i += 3;
        } else if (((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) && cont(1) && cont(2)) {
            i += 3;
        } else if (c == 0xED && cont(1, 0x80, 0x9F) && cont(2)) {
            i += 3;
        } else if (c == 0xF0 && cont(1, 0x90) && cont(2) && cont(3)) {
            i += 4;
        } else if (c >= 0xF1 && c <= 0xF3 && cont(1) && cont(2) && cont(3)) {
            i += 4;
        } else if (c == 0xF4 && cont(1, 0x80, 0x8F) && cont(2) && cont(3)) {
            i += 4;
        } else {
            // Stray continuation bytes 0x80 to 0xBF, leads 0xC0, 0xC1 and 0xF5 up, and any lead
            // whose continuation bytes fail all end here.
            return false;
        }
    }
    return true;
}

// One character per byte, with only 0x80 to 0x9F looked up in kCp1252High (0x80 reads entry 0,
// 0x9F entry 31). A byte such as 0xE9 becomes the character with code 0xE9.
std::wstring Ansi(const uint8_t* p, size_t n)
{
    std::wstring out;
    for (size_t i = 0; i < n; ++i) {
        out += p[i] >= 0x80 && p[i] <= 0x9F ? static_cast<wchar_t>(kCp1252High[p[i] - 0x80]) : static_cast<wchar_t>(p[i]);
    }
    return out;
}

// Tab, line feed, carriage return and the listed ranges pass. Other control characters, surrogate
// values and 0xFFFE/0xFFFF fail, and BuildProfileXml uses this to refuse a name or key.
bool XmlCanHold(wchar_t c)
{
    const auto v = static_cast<uint32_t>(c);
    return v == 9 || v == 10 || v == 13 || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) ||
           (v >= 0x10000 && v <= 0x10FFFF);
}

// Works one character at a time, so an input '&' never merges with what follows: "a&b" becomes
// "a&amp;b", and apostrophes are escaped too.
std::wstring XmlEscape(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text) {
        switch (c) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'"': out += L"&quot;"; break;
        case L'\'': out += L"&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// Only the five named entities are turned back; numeric references and anything else pass
// unchanged. It is a single left-to-right pass, so "&amp;lt;" gives "&lt;", not "<".
std::wstring XmlUnescape(const std::wstring& text)
{
    static const std::pair<const wchar_t*, wchar_t> entities[] = {
        {L"&amp;", L'&'}, {L"&lt;", L'<'}, {L"&gt;", L'>'}, {L"&quot;", L'"'}, {L"&apos;", L'\''}};
    std::wstring out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [entity, c] : entities) {
            if (text.compare(i, std::wcslen(entity), entity) == 0) {
                out += c;
                i += std::wcslen(entity);
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out += text[i++];
        }
    }
    return out;
}

// UTF-8 form used for the text fields of WifiDevice::Profile.
std::string Narrow(const std::wstring& text) { return StringConv::WideToUtf8(text); }

}  // namespace

// --- Dot11Ssid ---

Dot11Ssid Dot11Ssid::From(const std::vector<uint8_t>& bytes)
{
    Dot11Ssid ssid;
    // At most sizeof(bytes) input bytes are kept and longer input is cut; length records how many
    // were copied.
    ssid.length = static_cast<uint32_t>(std::min<size_t>(bytes.size(), sizeof(ssid.bytes)));
    std::copy_n(bytes.begin(), ssid.length, ssid.bytes);
    return ssid;
}

bool Dot11Ssid::operator==(const Dot11Ssid& other) const
{
    // Compares the whole byte array as well as length, so bytes past length also take part.
    return length == other.length && std::memcmp(bytes, other.bytes, sizeof(bytes)) == 0;
}

// --- free operations ---

std::pair<std::wstring, bool> SsidToString(const Dot11Ssid& ssid)
{
    // Clamped so that a length field larger than the array never reads past bytes.
    const size_t length = std::min<size_t>(ssid.length, sizeof(ssid.bytes));
    // The raw bytes, with what is not printable written as \xHH so the line stays one line and readable.
    std::wstring raw;
    for (size_t i = 0; i < length; ++i) {
        const uint8_t c = ssid.bytes[i];
        // The backslash itself is hex-escaped, so every "\x" in the log starts an escape.
        if (c >= 32 && c <= 126 && c != '\\') {
            raw += static_cast<wchar_t>(c);
        } else {
            wchar_t hex[8];
            std::swprintf(hex, 8, L"\\x%02X", c);
            raw += hex;
        }
    }
    LogDebug(L"[SSIDTOSTIRNG] " + raw);

    // A zero-filled 33-byte copy, so strlen stops at the first zero byte of the data or at the
    // padding after it.
    uint8_t copy[33] {};
    std::memcpy(copy, ssid.bytes, length);
    const size_t terminated = std::strlen(reinterpret_cast<const char*>(copy));
    // Both checks look only at the bytes before the first zero byte, while both decodings below
    // use all length bytes. Plain-ASCII text skips the UTF-8 path and goes through Ansi, which
    // maps those bytes to the same characters, with false as the second value.
    const bool ascii = std::all_of(copy, copy + terminated, PlainAscii);
    const bool utf8 = !ascii && WellFormedUtf8(copy, terminated);
    // For example, bytes 43 61 66 C3 A9 pass WellFormedUtf8 and decode to "Café" with true. Bytes
    // 43 61 66 E9 fail it, and Ansi gives "Caf" plus character 0xE9, with false.
    if (utf8) {
        return {StringConv::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(ssid.bytes), length)), true};
    }
    return {Ansi(ssid.bytes, length), false};
}

Dot11Ssid FindDot11Ssid(const std::wstring& ssidText, const AvailableNetworkList* list)
{
    // Compares decoded text, not bytes, and returns the first listed network that matches. With a
    // null list or no match, a default Dot11Ssid comes back. SsidToString logs each network
    // compared.
    if (list != nullptr) {
        for (const auto& network : *list) {
            const Dot11Ssid ssid = Dot11Ssid::From(network.ssid);
            if (SsidToString(ssid).first == ssidText) {
                return ssid;
            }
        }
    }
    return Dot11Ssid();
}

std::wstring SsidToHex(const std::wstring& ssidText, const AvailableNetworkList* list)
{
    // Two lowercase hex digits per SSID byte, so bytes 61 62 give "6162". This text fills the
    // <hex> element in BuildProfileXml.
    const Dot11Ssid ssid = FindDot11Ssid(ssidText, list);
    std::wstring out;
    for (uint32_t i = 0; i < ssid.length; ++i) {
        wchar_t hex[4];
        std::swprintf(hex, 4, L"%02x", ssid.bytes[i]);
        out += hex;
    }
    return out;
}

std::wstring AuthenticationText(uint32_t auth)
{
    static const wchar_t* const names[] = {L"open", L"open", L"shared", L"WPA", L"WPAPSK", L"WPA", L"WPA2", L"WPA2PSK", L"WPA3", L"WPA3SAE"};
    // auth 1 to 9 select their entry, for example 7 gives "WPA2PSK"; 0 and anything above 9 give
    // "open".
    return auth >= 1 && auth <= 9 ? names[auth] : L"open";
}

std::wstring EncryptionText(uint32_t cipher, std::wstring* keyType)
{
    // cipher 1, 5 and 257 give "WEP" with key type "networkKey". 2 gives "TKIP" and 4 or 256 give
    // "AES", both with "passPhrase". Any other value gives "none" with an empty key type. keyType
    // may be null when only the text is wanted.
    std::wstring type;
    std::wstring text = L"none";
    if (cipher == 1 || cipher == 5 || cipher == 257) {
        text = L"WEP";
        type = L"networkKey";
    } else if (cipher == 2) {
        text = L"TKIP";
        type = L"passPhrase";
    } else if (cipher == 4 || cipher == 256) {
        text = L"AES";
        type = L"passPhrase";
    }
    if (keyType != nullptr) {
        *keyType = type;
    }
    return text;
}

std::pair<bool, std::wstring> BuildProfileXml(const std::wstring& name, const std::wstring& hexSsid, uint32_t auth,
                                              uint32_t cipher, const std::wstring& key)
{
    // For example, auth 7, cipher 4 and key "secret" give authentication "WPA2PSK", encryption
    // "AES" and a sharedKey element with keyType passPhrase.
    const std::wstring authentication = AuthenticationText(auth);
    std::wstring keyType;
    const std::wstring encryption = EncryptionText(cipher, &keyType);
    // An encrypting profile without a key is refused. An open profile needs no key and gets no
    // sharedKey element.
    if (encryption != L"none" && key.empty()) {
        return {false, L""};
    }
    // Checked on the raw text before escaping, because escaping cannot make such characters
    // acceptable; the build fails instead.
    if (!std::all_of(name.begin(), name.end(), XmlCanHold) || !std::all_of(key.begin(), key.end(), XmlCanHold)) {
        LogError(L"BuildProfileXml Fail - the profile name or key holds a character XML cannot carry");
        return {false, L""};
    }
    const std::wstring escapedName = XmlEscape(name);
    std::wstring xml = L"<?xml version=\"1.0\"?>";
    xml += L"<WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">";
    // The escaped name is written twice, as the profile name and as the SSID name. ParseProfileXml
    // reads the first <name> back as the profile name.
    xml += L"<name>" + escapedName + L"</name>";
    xml += L"<SSIDConfig><SSID>";
    // The hex form is written only when hexSsid is non-empty; otherwise the SSID is given by name
    // alone.
    if (!hexSsid.empty()) {
        xml += L"<hex>" + hexSsid + L"</hex>";
    }
    xml += L"<name>" + escapedName + L"</name>";
    xml += L"</SSID></SSIDConfig>";
    xml += L"<connectionType>ESS</connectionType>";
    xml += L"<connectionMode>auto</connectionMode>";
    xml += L"<MSM><security><authEncryption>";
    xml += L"<authentication>" + authentication + L"</authentication>";
    xml += L"<encryption>" + encryption + L"</encryption>";
    xml += L"<useOneX>false</useOneX>";
    xml += L"</authEncryption>";
    if (encryption != L"none") {
        // The key goes in as escaped clear text, marked protected false.
        xml += L"<sharedKey><keyType>" + keyType + L"</keyType><protected>false</protected><keyMaterial>" +
               XmlEscape(key) + L"</keyMaterial></sharedKey>";
    }
    xml += L"</security></MSM></WLANProfile>";
    return {true, xml};
}

std::optional<std::wstring> XmlElementText(const std::wstring& xml, const std::wstring& element)
{
    const std::wstring open = L"<" + element + L">";
    const std::wstring close = L"</" + element + L">";
    // A plain text search: it takes the first open tag, then the next matching close tag after it.
    // Attributes, nesting and CDATA are not understood, and the text comes back still escaped. For
    // "<a><name>x</name></a><name>y</name>" and "name", it returns "x".
    const size_t start = xml.find(open);
    if (start == std::wstring::npos) {
        return std::nullopt;
    }
    const size_t end = xml.find(close, start + open.size());
    if (end == std::wstring::npos) {
        return std::nullopt;
    }
    return xml.substr(start + open.size(), end - start - open.size());
}

bool ParseProfileXml(const std::wstring& xml, WifiDevice::Profile& out)
{
    // The first <name> is the profile name. When it is missing or empty there is no profile, and
    // out is left untouched.
    const auto name = XmlElementText(xml, L"name");
    if (!name || name->empty()) {
        return false;
    }
    out = WifiDevice::Profile();
    out.name = Narrow(XmlUnescape(*name));
    const std::wstring hex = XmlElementText(xml, L"hex").value_or(L"");
    std::vector<uint8_t> bytes;
    // Digits are taken in pairs, and a lone last digit is dropped. A pair that is not hex reads as
    // 0 through wcstoul. "6162" gives bytes 61 62.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::wcstoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    }
    // Without a usable <hex>, the SSID bytes are the UTF-8 bytes of the unescaped profile name.
    if (bytes.empty()) {
        bytes.assign(out.name.begin(), out.name.end());
    }
    out.ssid = bytes;
    // Missing elements take defaults: ESS, open, none, and an empty key type and key.
    out.connectionType = Narrow(XmlElementText(xml, L"connectionType").value_or(L"ESS"));
    out.authentication = Narrow(XmlElementText(xml, L"authentication").value_or(L"open"));
    out.encryption = Narrow(XmlElementText(xml, L"encryption").value_or(L"none"));
    out.keyType = Narrow(XmlElementText(xml, L"keyType").value_or(L""));
    out.key = Narrow(XmlUnescape(XmlElementText(xml, L"keyMaterial").value_or(L"")));
    return true;
}

std::wstring StoredProfileXml(const WifiDevice::Profile& profile)
{
    // Renders a profile read from the store in the layout BuildProfileXml uses, so
    // ProfileMatchesLocked can compare its connectionType, authentication and encryption elements.
    const std::wstring name = XmlEscape(StringConv::Utf8ToWide(profile.name));
    std::wstring hex;
    for (uint8_t b : profile.ssid) {
        wchar_t part[4];
        std::swprintf(part, 4, L"%02x", b);
        hex += part;
    }
    std::wstring xml = L"<?xml version=\"1.0\"?><WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">";
    xml += L"<name>" + name + L"</name><SSIDConfig><SSID>";
    // The hex element is left out for an empty SSID.
    xml += hex.empty() ? L"" : L"<hex>" + hex + L"</hex>";
    xml += L"<name>" + name + L"</name></SSID></SSIDConfig>";
    xml += L"<connectionType>" + StringConv::Utf8ToWide(profile.connectionType) + L"</connectionType>";
    xml += L"<connectionMode>auto</connectionMode><MSM><security><authEncryption>";
    xml += L"<authentication>" + StringConv::Utf8ToWide(profile.authentication) + L"</authentication>";
    xml += L"<encryption>" + StringConv::Utf8ToWide(profile.encryption) + L"</encryption>";
    xml += L"<useOneX>false</useOneX></authEncryption>";
    // Without a key type, no sharedKey element is written.
    if (!profile.keyType.empty()) {
        // The key stays in the store: a stored profile reads back with its key protected.
        xml += L"<sharedKey><keyType>" + StringConv::Utf8ToWide(profile.keyType) +
               L"</keyType><protected>true</protected></sharedKey>";
    }
    xml += L"</security></MSM></WLANProfile>";
    return xml;
}

uint32_t SetProfile(const std::string& interfaceGuid, const std::wstring& profileName, const std::wstring& profileXml)
{
    WifiDevice::Profile profile;
    // The XML is parsed first, so an empty or nameless document never reaches the layer.
    if (!ParseProfileXml(profileXml, profile)) {
        return 1206;  // ERROR_BAD_PROFILE: nothing to store
    }
    const uint32_t rc = WifiDevice::SetProfile(interfaceGuid, profile, false);
    // When the layer answers kAlreadyExists, the code of reading the stored profile back is
    // returned instead. A 0 there means the profile already stored is the one the connect goes on
    // with.
    if (rc == SystemError::kAlreadyExists) {
        // A stored profile of that name stays as it was stored (its key never leaves the store).
        WifiDevice::Profile stored;
        const uint32_t read = WifiDevice::GetProfile(interfaceGuid, Narrow(profileName), stored);
        return read;
    }
    return rc;
}

// --- WlanDevice ---

WlanDevice::WlanDevice(const WifiDevice::Interface& info)
    : m_guid(info.name), m_profileGuid(info.name), m_description(info.description.substr(0, 256)), m_connected(info.connected)
{
}

// Stops event delivery before the device's members go away.
WlanDevice::~WlanDevice() { ClearListener(); }

std::optional<AvailableNetworkList> WlanDevice::RefreshAvailableNetworks()
{
    AvailableNetworkList list;
    // The scan query runs without the cache lock; only storing the result takes it.
    const uint32_t rc = WifiDevice::Networks(m_guid, list);
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    // A failed query also empties the cache, so CachedNetworks afterwards reports nothing rather
    // than an old list.
    if (rc != SystemError::kSuccess) {
        m_cache.reset();
        return std::nullopt;
    }
    m_cache = list;
    return list;
}

std::optional<AvailableNetworkList> WlanDevice::CachedNetworks()
{
    std::lock_guard<std::mutex> lock(m_cacheMutex);
    // Returns a copy taken under the lock, which callers may use while another thread refreshes.
    return m_cache;
}

std::optional<ConnectionAttributes> WlanDevice::GetCurrentAPInfo()
{
    ConnectionAttributes attributes;
    // Any error from the layer gives nullopt.
    if (WifiDevice::Current(m_guid, attributes) != SystemError::kSuccess) {
        return std::nullopt;
    }
    return attributes;
}

uint32_t WlanDevice::Connect(const std::string& profileName, const std::wstring& profileXml)
{
    const std::wstring name = StringConv::Utf8ToWide(profileName);
    // The profile is stored first. Any failure there, including a document that does not parse, is
    // returned without trying to connect.
    if (const uint32_t rc = SetProfile(m_profileGuid, name, profileXml); rc != SystemError::kSuccess) {
        return rc;
    }
    // A scan runs only when no list is cached, and it fills the cache for later calls.
    std::optional<AvailableNetworkList> cache = CachedNetworks();
    if (!cache) {
        cache = RefreshAvailableNetworks();
    }
    // The SSID is what the layer connects by through the profile; looked up as the system does.
    (void)FindDot11Ssid(name, cache ? &*cache : nullptr);
    return WifiDevice::Connect(m_guid, profileName);
}

bool WlanDevice::ConnectAdHoc(const std::wstring& ssid, const std::wstring& passphrase)
{
    // Every ad hoc connect scans afresh, and a failed scan means nothing is joined.
    const std::optional<AvailableNetworkList> list = RefreshAvailableNetworks();
    if (!list) {
        return false;
    }
    for (const auto& network : *list) {
        // Only the first entry with bssType 2 whose decoded SSID equals ssid is used. Later
        // entries are never tried, even when this one fails.
        if (network.bssType != 2 || SsidToString(Dot11Ssid::From(network.ssid)).first != ssid) {
            continue;
        }
        // The profile takes the raw SSID bytes and the authentication and cipher texts of the
        // scanned network, with passphrase as its key.
        WifiDevice::Profile profile;
        profile.name = Narrow(ssid);
        profile.ssid = network.ssid;
        profile.connectionType = "IBSS";
        profile.authentication = Narrow(AuthenticationText(network.auth));
        profile.encryption = Narrow(EncryptionText(network.cipher, nullptr));
        std::wstring keyType;
        EncryptionText(network.cipher, &keyType);
        profile.keyType = Narrow(keyType);
        profile.key = Narrow(passphrase);
        // Neither kept nor saved: the profile is replaced by each ad hoc connect.
        return WifiDevice::SetProfile(m_guid, profile, true) == SystemError::kSuccess &&
               WifiDevice::Connect(m_guid, profile.name) == SystemError::kSuccess;
    }
    // No such network in sight: nothing was joined.
    return false;
}

bool WlanDevice::ToRecord(const WifiDevice::Event& event, WlanEventRecord& record)
{
    using Kind = WifiDevice::Event::Kind;
    // Cleared first, so a dropped event leaves an empty record.
    record = WlanEventRecord();
    // Decoded for every event, though only the two connection records and the disconnection record
    // carry it.
    const std::wstring ssid = SsidToString(Dot11Ssid::From(event.ssid)).first;
    switch (event.kind) {
    case Kind::ScanComplete:
        // Records are filled in order: SSID, message, source, code, mode and interface. Every
        // message ends in "\r\n".
        record = {L"", L"ACM Scan Complete.\r\n", WlanEventRecord::kSourceAcm, 7, 0, event.interface};
        return true;
    case Kind::ConnectionComplete:
        // A completion with a non-zero reason is dropped, as is every ConnectionStart. Returning
        // false means the listener is not called.
        if (event.reason != 0) {
            return false;
        }
        record = {ssid, L"ACM connection _acm_connection_complete.\r\n", WlanEventRecord::kSourceAcm, 10, event.mode, event.interface};
        return true;
    case Kind::ConnectionFailed:
        record = {ssid, L"ACM connection attempt fail.\r\n", WlanEventRecord::kSourceAcm, 11, event.mode, event.interface};
        return true;
    case Kind::InterfaceArrival:
        record = {L"", L"ACM wlan_notification_acm_interface_arrival complete.\r\n", WlanEventRecord::kSourceAcm, 13, 0, event.interface};
        return true;
    case Kind::InterfaceRemoval:
        record = {L"", L"ACM wlan_notification_acm_interface_removal.\r\n", WlanEventRecord::kSourceAcm, 14, 0, event.interface};
        return true;
    case Kind::Disconnected:
        record = {ssid, L"MSM connection disconnected.\r\n", WlanEventRecord::kSourceMsm, 10, event.mode, event.interface};
        return true;
    case Kind::Radio:
        // One radio per interface here: it is PHY 0.
        record = {L"", L"MSM radio_state_changed.\r\n", WlanEventRecord::kSourceMsm, 7, 0, event.interface};
        return true;
    case Kind::ConnectionStart:
        return false;
    }
    return false;
}

bool WlanDevice::SetListener(Listener listener)
{
    // Any earlier watch is stopped first, outside m_listenerMutex, so one watch feeds one listener
    // at a time.
    ClearListener();
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    m_listener = std::move(listener);
    m_watch = std::make_unique<WifiDevice::Watch>();
    const std::string guid = m_guid;
    // The callback captures copies of the guid and the listener, so it reads no member of this
    // device while the watch runs.
    const Listener target = m_listener;
    const bool started = m_watch->Start([guid, target](const WifiDevice::Event& event) {
        WlanEventRecord record;
        // Events with no interface, or for this interface, reach the listener. Events for other
        // interfaces, and those ToRecord drops, do not.
        if ((event.interface.empty() || event.interface == guid) && ToRecord(event, record)) {
            target(record);
        }
    });
    // A watch that fails to start leaves no listener behind, so HasListener reports false.
    if (!started) {
        m_watch.reset();
        m_listener = nullptr;
    }
    return started;
}

void WlanDevice::ClearListener()
{
    // The watch is moved out under the lock and destroyed after it is released. Concurrent
    // SetListener and HasListener calls are therefore not held up while it stops.
    std::unique_ptr<WifiDevice::Watch> watch;
    {
        std::lock_guard<std::mutex> lock(m_listenerMutex);
        watch = std::move(m_watch);
        m_listener = nullptr;
    }
    // Stopping waits for a delivery in progress; no lock is held meanwhile.
    watch.reset();
}

bool WlanDevice::HasListener() const
{
    std::lock_guard<std::mutex> lock(m_listenerMutex);
    // True only after a successful SetListener and before the next ClearListener.
    return static_cast<bool>(m_listener);
}

// --- WlanDeviceManager ---

bool WlanDeviceManager::OpenDevice()
{
    // Interfaces are listed without the lock, and a failed listing empties the device list. On
    // success the whole list is replaced at once, which destroys the previous WlanDevice objects,
    // so pointers from an earlier GetDevice must not be used after this call.
    std::vector<WifiDevice::Interface> interfaces;
    if (WifiDevice::Interfaces(interfaces) != SystemError::kSuccess) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_devices.clear();
        return false;
    }
    std::vector<std::unique_ptr<WlanDevice>> devices;
    for (const auto& info : interfaces) {
        devices.push_back(std::make_unique<WlanDevice>(info));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_devices = std::move(devices);
    return true;
}

WlanDevice* WlanDeviceManager::GetDevice(size_t index)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The manager keeps ownership of the device. The pointer is null for an index past the end,
    // for example index 0 when no interface was found.
    return index < m_devices.size() ? m_devices[index].get() : nullptr;
}

size_t WlanDeviceManager::Count() const
{
    // Read under the same mutex that guards the list replacement in OpenDevice.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_devices.size();
}
