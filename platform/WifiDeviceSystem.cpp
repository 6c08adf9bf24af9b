/*
 * Implements the installed-machine side of WifiDevice over sd-bus: NetworkManager for devices,
 * access points, stored connections and connecting, and wpa_supplicant for signal and information
 * elements. Each public function builds its own DBusCall with kBusTimeoutMs, connects, and finds
 * the Wi-Fi device whose Interface property matches. Property dictionaries are read into
 * Var/Dict/Groups maps, whose absent keys read as empty or 0 through []. Profiles are stored
 * 802-11-wireless connections found by connection.id: AppendSettings writes a Profile as settings
 * and ProfileOf reads one back. Subscribe turns bus signals into events, sharing one Attempt
 * record.
 */
#include "platform/WifiDeviceSystem.h"

#include "platform/DBusCall.h"
#include "platform/DBusClient.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <pwd.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

namespace platform::wifisystem {

namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kManager = "org.freedesktop.NetworkManager";
constexpr const char* kDevice = "org.freedesktop.NetworkManager.Device";
constexpr const char* kWireless = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char* kAccessPoint = "org.freedesktop.NetworkManager.AccessPoint";
constexpr const char* kActive = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* kSettings = "org.freedesktop.NetworkManager.Settings";
constexpr const char* kConnection = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr const char* kSupplicant = "fi.w1.wpa_supplicant1";
constexpr const char* kSupplicantPath = "/fi/w1/wpa_supplicant1";
constexpr const char* kSupplicantInterface = "fi.w1.wpa_supplicant1.Interface";
constexpr const char* kSupplicantBss = "fi.w1.wpa_supplicant1.BSS";
// DeviceType of a Wi-Fi device in GetDevices' list.
constexpr uint32_t kWifiType = 2;
// NMDeviceState
constexpr uint32_t kStateDisconnected = 30;
constexpr uint32_t kStatePrepare = 40;
constexpr uint32_t kStateActivated = 100;
constexpr uint32_t kStateFailed = 120;

// One value of a property dictionary, for the types read here.
struct Var {
    // Only the member that matches the variant's signature is filled, and the rest keep their
    // defaults, so a wrong member or an absent key read through a map's [] gives "" or 0 instead
    // of failing.
    std::string text;
    // Every integer signature and b (as 0 or 1), widened to int64.
    int64_t number = 0;
    std::vector<uint8_t> bytes;
    std::vector<std::string> texts;
};
using Dict = std::map<std::string, Var>;
using Groups = std::map<std::string, Dict>;

// Reads one basic number of D-Bus type type as T into out.
template <typename T>
int ReadNumber(sd_bus_message* m, char type, int64_t& out)
{
    // v starts at 0, so a failed read leaves out at 0; r carries sd-bus's negative error code.
    T v = 0;
    const int r = sd_bus_message_read_basic(m, type, &v);
    out = static_cast<int64_t>(v);
    return r;
}

// Reads one variant's value (the message positioned at the variant).
bool ReadVariant(sd_bus_message* m, Var& out)
{
    char type = 0;
    const char* contents = nullptr;
    // The peeked contents string is the variant's inner signature, and it selects the branch
    // below.
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || sd_bus_message_enter_container(m, 'v', contents) <= 0) {
        return false;
    }
    const std::string sig = contents != nullptr ? contents : "";
    int r = 0;
    if (sig == "s" || sig == "o") {
        const char* text = nullptr;
        r = sd_bus_message_read_basic(m, sig[0], &text);
        out.text = text != nullptr ? text : "";
    } else if (sig == "u") {
        r = ReadNumber<uint32_t>(m, 'u', out.number);
    } else if (sig == "i") {
        r = ReadNumber<int32_t>(m, 'i', out.number);
    } else if (sig == "n") {
        r = ReadNumber<int16_t>(m, 'n', out.number);
    } else if (sig == "q") {
        r = ReadNumber<uint16_t>(m, 'q', out.number);
    } else if (sig == "y") {
        r = ReadNumber<uint8_t>(m, 'y', out.number);
    } else if (sig == "b") {
        // sd-bus reads b into an int, hence a separate int rather than ReadNumber.
        int v = 0;
        r = sd_bus_message_read_basic(m, 'b', &v);
        out.number = v != 0;
    } else if (sig == "x" || sig == "t") {
        r = ReadNumber<uint64_t>(m, sig[0], out.number);
    } else if (sig == "ay") {
        const void* data = nullptr;
        size_t size = 0;
        // Reads the whole byte array at once; data points into the message, so the bytes are
        // copied out.
        r = sd_bus_message_read_array(m, 'y', &data, &size);
        if (r >= 0 && data != nullptr) {
            out.bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
        }
    } else if (sig == "as" || sig == "ao") {
        // For as and ao the element type is the signature's second character; reading stops when
        // read_basic returns 0 at the array's end.
        r = sd_bus_message_enter_container(m, 'a', sig.c_str() + 1);
        const char* text = nullptr;
        while (r > 0 && sd_bus_message_read_basic(m, sig[1], &text) > 0) {
            out.texts.emplace_back(text != nullptr ? text : "");
        }
        r = r > 0 ? sd_bus_message_exit_container(m) : r;
    } else {
        // Any other type is skipped, so one unknown property does not stop the rest of the
        // dictionary from being read.
        r = sd_bus_message_skip(m, contents);
    }
    // The variant is exited on success, which leaves the caller positioned after it in the dict
    // entry.
    return r >= 0 && sd_bus_message_exit_container(m) >= 0;
}

bool ReadDict(sd_bus_message* m, Dict& out)
{
    // Reads an a{sv} dictionary. The loop ends when no further entry can be entered, and one bad
    // entry fails the whole dictionary.
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) {
        return false;
    }
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        // A null key is stored under "".
        if (sd_bus_message_read_basic(m, 's', &key) <= 0 || !ReadVariant(m, out[key != nullptr ? key : ""]) ||
            sd_bus_message_exit_container(m) < 0) {
            return false;
        }
    }
    return sd_bus_message_exit_container(m) >= 0;
}

bool ReadGroups(sd_bus_message* m, Groups& out)
{
    // Reads the a{sa{sv}} form GetSettings answers, one Dict per settings group such as
    // "connection" or "802-11-wireless".
    if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") <= 0) {
        return false;
    }
    while (sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
        const char* name = nullptr;
        if (sd_bus_message_read_basic(m, 's', &name) <= 0 || !ReadDict(m, out[name != nullptr ? name : ""]) ||
            sd_bus_message_exit_container(m) < 0) {
            return false;
        }
    }
    return sd_bus_message_exit_container(m) >= 0;
}

bool GetAll(DBusCall& call, const char* service, const std::string& path, const char* interface, Dict& out)
{
    // Properties.GetAll of one interface of an object; false when the call or the parse fails, and
    // out may then hold what was read before the failure.
    DBusMessage reply = call.Call(service, path, DBusCall::kPropertiesInterface, "GetAll",
                                  [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", interface); });
    return reply && ReadDict(reply.get(), out);
}

// Calls a NetworkManager method that answers an array of object paths.
uint32_t CallForPaths(DBusCall& call, const std::string& path, const char* interface, const char* method,
                      std::vector<std::string>& out)
{
    DBusMessage reply = call.Call(kService, path, interface, method);
    // A failed call and an unreadable reply both become the bus failure recorded for method.
    return reply && DBusCall::ReadObjectPaths(reply.get(), out) ? SystemError::kSuccess : Problem().BusFailure(call, method);
}

bool Open(DBusCall& call) { return call.Connect(DBusClient::SystemBusAddress()); }

uint32_t OpenBus(DBusCall& call)
{
    // Open, but a failure is recorded and returned as a code.
    return Open(call) ? SystemError::kSuccess : Problem().BusFailure(call, "connecting to the system bus");
}

// The NetworkManager device of a Wi-Fi interface.
uint32_t FindDevice(DBusCall& call, const std::string& interface, std::string& path)
{
    std::vector<std::string> devices;
    if (const uint32_t rc = CallForPaths(call, kManagerPath, kManager, "GetDevices", devices); rc != 0) {
        return rc;
    }
    // Devices whose properties cannot be read are passed over; the first Wi-Fi device with that
    // interface name wins, and no match gives kNotFound.
    for (const std::string& device : devices) {
        Dict props;
        if (GetAll(call, kService, device, kDevice, props) && props["DeviceType"].number == kWifiType &&
            props["Interface"].text == interface) {
            path = device;
            return SystemError::kSuccess;
        }
    }
    return Problem().Fail(SystemError::kNotFound, "no Wi-Fi device " + interface);
}

// Connects to the system bus and finds the device of interface.
uint32_t OpenDevice(DBusCall& call, const std::string& interface, std::string& device)
{
    const uint32_t rc = OpenBus(call);
    return rc != 0 ? rc : FindDevice(call, interface, device);
}

// A stored connection's object path with its settings as GetSettings gave them.
struct StoredConnection {
    std::string path;
    Groups settings;
};

// The wireless connections NetworkManager keeps, in its order.
uint32_t WirelessConnections(DBusCall& call, std::vector<StoredConnection>& out)
{
    std::vector<std::string> paths;
    if (const uint32_t rc = CallForPaths(call, kSettingsPath, kSettings, "ListConnections", paths); rc != 0) {
        return rc;
    }
    for (const std::string& path : paths) {
        DBusMessage settings = call.Call(kService, path, kConnection, "GetSettings");
        StoredConnection c;
        c.path = path;
        // A connection whose settings cannot be read or parsed is left out instead of failing the
        // list, and only type 802-11-wireless is kept.
        if (settings && ReadGroups(settings.get(), c.settings) && c.settings["connection"]["type"].text == "802-11-wireless") {
            out.push_back(std::move(c));
        }
    }
    return SystemError::kSuccess;
}

// Connects to the system bus and reads the wireless connections.
uint32_t OpenConnections(DBusCall& call, std::vector<StoredConnection>& out)
{
    const uint32_t rc = OpenBus(call);
    return rc != 0 ? rc : WirelessConnections(call, out);
}

// First connection whose connection.id equals id, or null, so of two connections with the same id
// only the first is found. find and count are used because list is const and [] would insert.
const StoredConnection* ById(const std::vector<StoredConnection>& list, const std::string& id)
{
    for (const auto& c : list) {
        const auto g = c.settings.find("connection");
        if (g != c.settings.end() && g->second.count("id") != 0 && g->second.at("id").text == id) {
            return &c;
        }
    }
    return nullptr;
}

// The stored SSID bytes; empty when the connection has no 802-11-wireless ssid.
std::vector<uint8_t> SsidOf(const StoredConnection& c)
{
    const auto g = c.settings.find("802-11-wireless");
    return g != c.settings.end() && g->second.count("ssid") != 0 ? g->second.at("ssid").bytes : std::vector<uint8_t>();
}

// An access point's object path with its AccessPoint properties.
struct Ap {
    std::string path;
    Dict props;
};

uint32_t AccessPoints(DBusCall& call, const std::string& device, std::vector<Ap>& out)
{
    std::vector<std::string> paths;
    if (const uint32_t rc = CallForPaths(call, device, kWireless, "GetAllAccessPoints", paths); rc != 0) {
        return rc;
    }
    // Access points whose properties cannot be read are dropped; only a failed GetAllAccessPoints
    // is an error.
    for (const std::string& path : paths) {
        Ap ap;
        ap.path = path;
        if (GetAll(call, kService, path, kAccessPoint, ap.props)) {
            out.push_back(std::move(ap));
        }
    }
    return SystemError::kSuccess;
}

// Formats wpa_supplicant's BSSID bytes like NetworkManager's HwAddress after Lower: {0x02, 0x4e,
// 0x56} gives "02:4e:56", so the two match as map keys in BssList. part holds ":xx" plus its NUL.
std::string BssidText(const std::vector<uint8_t>& bytes)
{
    std::string out;
    for (uint8_t b : bytes) {
        char part[4];
        std::snprintf(part, sizeof(part), out.empty() ? "%02x" : ":%02x", b);
        out += part;
    }
    return out;
}

std::string Lower(std::string text)
{
    // The unsigned char parameter keeps tolower defined for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// wpa_supplicant's view of the interface's BSSs by BSSID: (signal, elements).
std::map<std::string, std::pair<int32_t, std::vector<uint8_t>>> SupplicantBss(const std::string& interface)
{
    std::map<std::string, std::pair<int32_t, std::vector<uint8_t>>> out;
    // A call of its own: any failure to reach wpa_supplicant gives an empty map, and BssList then
    // reckons the RSSI from the quality.
    DBusCall call(std::chrono::milliseconds(WifiDevice::kBusTimeoutMs));
    Dict root;
    if (!Open(call) || !GetAll(call, kSupplicant, kSupplicantPath, kSupplicant, root)) {
        return out;
    }
    for (const std::string& path : root["Interfaces"].texts) {
        Dict props;
        if (!GetAll(call, kSupplicant, path, kSupplicantInterface, props) || props["Ifname"].text != interface) {
            continue;
        }
        for (const std::string& bssPath : props["BSSs"].texts) {
            Dict bss;
            if (GetAll(call, kSupplicant, bssPath, kSupplicantBss, bss)) {
                out[BssidText(bss["BSSID"].bytes)] = {static_cast<int32_t>(bss["Signal"].number), bss["IEs"].bytes};
            }
        }
        // Only the first interface object with the given Ifname is read.
        break;
    }
    return out;
}

std::string UserName()
{
    // The login name of the real user, or the numeric uid as text when there is no passwd entry.
    const passwd* pw = getpwuid(getuid());
    return pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : std::to_string(getuid());
}

// Appends one settings group of string values and others through append.
int AppendGroup(sd_bus_message* m, const char* name, const std::function<int(sd_bus_message*)>& members)
{
    // Each step runs only while r is non-negative, so the first failure's code is returned and the
    // later steps are skipped.
    int r = sd_bus_message_open_container(m, 'e', "sa{sv}");
    r = r >= 0 ? sd_bus_message_append_basic(m, 's', name) : r;
    r = r >= 0 ? sd_bus_message_open_container(m, 'a', "{sv}") : r;
    r = r >= 0 ? members(m) : r;
    r = r >= 0 ? sd_bus_message_close_container(m) : r;
    return r >= 0 ? sd_bus_message_close_container(m) : r;
}

int AppendSettings(sd_bus_message* m, const WifiDevice::Profile& p, const std::string& uuid)
{
    // The permissions entry for this user, in the "user:<name>:" form NetworkManager stores.
    const std::string permission = "user:" + UserName() + ":";
    int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
    r = r >= 0 ? AppendGroup(m, "connection", [&](sd_bus_message* g) {
        int q = sd_bus_message_append(g, "{sv}", "id", "s", p.name.c_str());
        q = q >= 0 ? sd_bus_message_append(g, "{sv}", "type", "s", "802-11-wireless") : q;
        q = q >= 0 ? sd_bus_message_append(g, "{sv}", "uuid", "s", uuid.c_str()) : q;
        // Stored for the user who made it, as a desktop's own network settings do.
        return q >= 0 ? sd_bus_message_append(g, "{sv}", "permissions", "as", 1, permission.c_str()) : q;
    }) : r;
    const std::string& a = p.authentication;
    const bool wep = p.encryption == "WEP";
    // An empty encryption counts as none, so such a profile is written open with no security
    // group.
    const bool secured = p.encryption != "none" && !p.encryption.empty();
    r = r >= 0 ? AppendGroup(m, "802-11-wireless", [&](sd_bus_message* g) {
        // The ssid entry is built container by container, so the byte vector goes in through
        // append_array as a variant of ay.
        int q = sd_bus_message_open_container(g, 'e', "sv");
        q = q >= 0 ? sd_bus_message_append_basic(g, 's', "ssid") : q;
        q = q >= 0 ? sd_bus_message_open_container(g, 'v', "ay") : q;
        q = q >= 0 ? sd_bus_message_append_array(g, 'y', p.ssid.data(), p.ssid.size()) : q;
        q = q >= 0 ? sd_bus_message_close_container(g) : q;
        q = q >= 0 ? sd_bus_message_close_container(g) : q;
        q = q >= 0 ? sd_bus_message_append(g, "{sv}", "mode", "s", p.connectionType == "IBSS" ? "adhoc" : "infrastructure") : q;
        // The security reference is added only for secured profiles, matching the group written
        // below.
        return q >= 0 && secured ? sd_bus_message_append(g, "{sv}", "security", "s", "802-11-wireless-security") : q;
    }) : r;
    if (secured) {
        // WEP uses key-mgmt none, WPA3SAE uses sae, and WPA2PSK and WPAPSK use wpa-psk; every
        // other secured authentication is written as wpa-eap.
        const char* keyMgmt = wep                                   ? "none"
                              : a == "WPA3SAE"                      ? "sae"
                              : a == "WPA2PSK" || a == "WPAPSK"     ? "wpa-psk"
                                                                    : "wpa-eap";
        r = r >= 0 ? AppendGroup(m, "802-11-wireless-security", [&](sd_bus_message* g) {
            int q = sd_bus_message_append(g, "{sv}", "key-mgmt", "s", keyMgmt);
            // wpa-eap gets no secret; a WEP key goes to wep-key0, any other key to psk.
            if (q >= 0 && std::string(keyMgmt) != "wpa-eap") {
                q = sd_bus_message_append(g, "{sv}", wep ? "wep-key0" : "psk", "s", p.key.c_str());
            }
            // Only WPAPSK is pinned to proto wpa. ProfileOf reads that list back as WPAPSK with
            // TKIP, and its absence as WPA2PSK with AES.
            if (q >= 0 && a == "WPAPSK") {
                q = sd_bus_message_append(g, "{sv}", "proto", "as", 1, "wpa");
            }
            return q;
        }) : r;
    }
    // Both address families are set to automatic configuration.
    r = r >= 0 ? AppendGroup(m, "ipv4", [](sd_bus_message* g) { return sd_bus_message_append(g, "{sv}", "method", "s", "auto"); }) : r;
    r = r >= 0 ? AppendGroup(m, "ipv6", [](sd_bus_message* g) { return sd_bus_message_append(g, "{sv}", "method", "s", "auto"); }) : r;
    return r >= 0 ? sd_bus_message_close_container(m) : r;
}

// Maps settings back to profile terms. An absent key-mgmt is open/none and none is WEP; sae is
// WPA3SAE with AES, and wpa-psk is WPAPSK/TKIP when proto is exactly ["wpa"], else WPA2PSK/AES.
// Anything else is WPA or WPA2 with AES and no key type.
WifiDevice::Profile ProfileOf(const StoredConnection& c)
{
    WifiDevice::Profile p;
    const Groups& s = c.settings;
    // Reads a text setting without inserting into the const groups; "" when the group or the key
    // is absent.
    auto text = [&](const char* group, const char* key) {
        const auto g = s.find(group);
        return g != s.end() && g->second.count(key) != 0 ? g->second.at(key).text : std::string();
    };
    p.name = text("connection", "id");
    p.ssid = SsidOf(c);
    p.connectionType = text("802-11-wireless", "mode") == "adhoc" ? "IBSS" : "ESS";
    const std::string keyMgmt = text("802-11-wireless-security", "key-mgmt");
    const auto sec = s.find("802-11-wireless-security");
    const bool wpaOnly = sec != s.end() && sec->second.count("proto") != 0 && sec->second.at("proto").texts ==
                                                                                   std::vector<std::string> {"wpa"};
    if (keyMgmt.empty()) {
        p.authentication = "open";
        p.encryption = "none";
    } else if (keyMgmt == "none") {
        p.authentication = "open";
        p.encryption = "WEP";
        p.keyType = "networkKey";
    } else if (keyMgmt == "sae") {
        p.authentication = "WPA3SAE";
        p.encryption = "AES";
        p.keyType = "passPhrase";
    } else if (keyMgmt == "wpa-psk") {
        p.authentication = wpaOnly ? "WPAPSK" : "WPA2PSK";
        p.encryption = wpaOnly ? "TKIP" : "AES";
        p.keyType = "passPhrase";
    } else {
        p.authentication = wpaOnly ? "WPA" : "WPA2";
        p.encryption = "AES";
    }
    return p;
}

}  // namespace

uint32_t Interfaces(std::vector<WifiDevice::Interface>& out)
{
    DBusCall call(std::chrono::milliseconds(WifiDevice::kBusTimeoutMs));
    std::vector<std::string> devices;
    if (const uint32_t rc = OpenBus(call); rc != 0) {
        return rc;
    }
    if (const uint32_t rc = CallForPaths(call, kManagerPath, kManager, "GetDevices", devices); rc != 0) {
        return rc;
    }
    // Every Wi-Fi device NetworkManager lists, in its order, and devices whose properties cannot
    // be read are skipped. The description prefers Product and falls back to Driver, and connected
    // means State 100 (activated).
    for (const std::string& device : devices) {
        Dict props;
        if (!GetAll(call, kService, device, kDevice, props) || props["DeviceType"].number != kWifiType) {
            continue;
        }
        WifiDevice::Interface entry;
        entry.name = props["Interface"].text;
        entry.objectPath = device;
        entry.description = StringConv::Utf8ToWide(props["Product"].text.empty() ? props["Driver"].text : props["Product"].text);
        entry.connected = props["State"].number == kStateActivated;
        out.push_back(std::move(entry));
    }
    return SystemError::kSuccess;
}

uint32_t Scan(const std::string& interface)
{
    DBusCall call(std::chrono::milliseconds(WifiDevice::kBusTimeoutMs));
    std::string device;
    if (const uint32_t rc = OpenDevice(call, interface, device); rc != 0) {
        return rc;
    }
    // RequestScan takes an options dictionary, sent here empty; the results are reported later as
    // ScanComplete events.
    DBusMessage reply = call.Call(kService, device, kWireless, "RequestScan", [](sd_bus_message* m) {
        int r = sd_bus_message_open_container(m, 'a', "{sv}");
        return r >= 0 ? sd_bus_message_close_container(m) : r;
    });
    return reply ? SystemError::kSuccess : Problem().BusFailure(call, "RequestScan");
}

uint32_t BssList(const std::string& interface, std::vector<WifiDevice::Bss>& out)
{
    DBusCall call(std::chrono::milliseconds(WifiDevice::kBusTimeoutMs));
    std::string device;
    if (const uint32_t rc = OpenDevice(call, interface, device); rc != 0) {
        return rc;
    }
    std::vector<Ap> aps;
    if (const uint32_t rc = AccessPoints(call, device, aps); rc != 0) {
        return rc;
    }
    // Read once for the whole list. A BSS that NetworkManager lists but wpa_supplicant does not
    // gets no elements and an RSSI from its strength.
    const auto supplicant = SupplicantBss(interface);
    for (Ap& ap : aps) {
        WifiDevice::Bss bss;
        bss.ssid = ap.props["Ssid"].bytes;
        bss.bssid = Lower(ap.props["HwAddress"].text);
        bss.bssType = ap.props["Mode"].number == 1 ? 2 : 1;  // NM_802_11_MODE_ADHOC
        // Strength is clamped to 0..100 before the cast into linkQuality.
        bss.linkQuality = static_cast<uint32_t>(std::clamp<int64_t>(ap.props["Strength"].number, 0, 100));
        // Frequency comes in MHz: 2412 becomes 2412000 kHz.
        bss.frequencyKhz = static_cast<uint32_t>(ap.props["Frequency"].number * 1000);
        const auto found = supplicant.find(bss.bssid);
        if (found != supplicant.end()) {
            bss.rssi = found->second.first;
            bss.ies = found->second.second;
        } else {
            bss.rssi = WifiDevice::RssiFromQuality(bss.linkQuality);
        }
        out.push_back(std::move(bss));
    }
    return SystemError::kSuccess;
}

uint32_t Networks(const std::string& interface, std::vector<WifiDevice::Network>& out)
{
    DBusCall call(std::chrono::milliseconds(WifiDevice::kBusTimeoutMs));
    std::string device;
    if (const uint32_t rc = OpenDevice(call, interface, device); rc != 0) {
        return rc;
    }
    std::vector<Ap> aps;
    std::vector<StoredConnection> connections;
    // Either failure ends the call with its code; the second call runs only after the first
    // succeeded.
    if (uint32_t rc = AccessPoints(call, device, aps); rc != 0 || (rc = WirelessConnections(call, connections)) != 0) {
        return rc;
    }
    for (Ap& ap : aps) {
        WifiDevice::Network n;
        n.ssid = ap.props["Ssid"].bytes;
        n.bssType = ap.props["Mode"].number == 1 ? 2 : 1;
        // One entry per SSID and BSS type, from the first access point of that pair in
        // NetworkManager's order, whose flags then decide auth and cipher; access points with an
        // empty SSID are left out.
        if (n.ssid.empty() || std::any_of(out.begin(), out.end(), [&](const WifiDevice::Network& o) {
                return o.ssid == n.ssid && o.bssType == n.bssType;
            })) {
            continue;
        }
        WifiDevice::SecurityOf(static_cast<uint32_t>(ap.props["Flags"].number),
                               static_cast<uint32_t>(ap.props["WpaFlags"].number),
                               static_cast<uint32_t>(ap.props["RsnFlags"].number), n.auth, n.cipher);
        for (const auto& c : connections) {
            if (SsidOf(c) == n.ssid) {
                // The first stored connection with the same SSID names the profile; at() finds the
                // connection group because WirelessConnections read connection.type through [].
                n.profileName = c.settings.at("connection").count("id") != 0 ? c.settings.at("connection").at("id").text : "";
                break;
            }
        }
        out.push_back(std::move(n));
    }
    return SystemError::kSuccess;
}

uint32_t Current(const std::string& interface, WifiDevice::Connection& out)
{
    DBusCall call(std::chrono::milliseconds(WifiDevice::kBusTimeoutMs));
    std::string device;
    if (const uint32_t rc = OpenDevice(call, interface, device); rc != 0) {
        return rc;
    }
    Dict props;
    Dict wireless;
    if (!GetAll(call, kService, device, kDevice, props) || !GetAll(call, kService, device, kWireless, wireless)) {
        return Problem().BusFailure(call, "reading the device");
    }
    const std::string active = props["ActiveConnection"].text;
    // A link needs State 100 and an active connection path other than "" or "/".
    if (props["State"].number != kStateActivated || active.empty() || active == "/") {
        return Problem().Fail(SystemError::kNotFound, "Current: no link");
    }
    Dict activeProps;
    // A failed read leaves activeProps empty, so profileName comes back "" rather than failing the
    // call.
    GetAll(call, kService, active, kActive, activeProps);
    // The access point is Wireless.ActiveAccessPoint, or the active connection's SpecificObject
    // when that is unset; with neither the result is kNotFound.
    std::string apPath = wireless["ActiveAccessPoint"].text;
    if (apPath.empty() || apPath == "/") {
        apPath = activeProps["SpecificObject"].text;
    }
    Dict ap;
    if (apPath.empty() || apPath == "/" || !GetAll(call, kService, apPath, kAccessPoint, ap)) {
        return Problem().Fail(SystemError::kNotFound, "Current: no access point");
    }
    out.ssid = ap["Ssid"].bytes;
    out.bssid = Lower(ap["HwAddress"].text);
    out.bssType = ap["Mode"].number == 1 ? 2 : 1;
    WifiDevice::SecurityOf(static_cast<uint32_t>(ap["Flags"].number), static_cast<uint32_t>(ap["WpaFlags"].number),
                           static_cast<uint32_t>(ap["RsnFlags"].number), out.auth, out.cipher);
    out.profileName = activeProps["Id"].text;
    return SystemError::kSuccess;
}

// Stored connections are not tied to an interface, so the name is unused; names keep
// NetworkManager's order, and a connection without an id is listed as "".
uint32_t ProfileNames(const std::string& /*interface*/, std::vector<std::string>& out)
{
    DBusCall call(std::chrono::milliseconds(WifiDevice::kBusTimeoutMs));
    std::vector<StoredConnection> connections;
    if (const uint32_t rc = OpenConnections(call, connections); rc != 0) {
        return rc;
    }
    for (const auto& c : connections) {
        out.push_back(ProfileOf(c).name);
    }
    return SystemError::kSuccess;
}

uint32_t GetProfile(const std::string& /*interface*/, const std::string& name, WifiDevice::Profile& out)
{
    DBusCall call(std::chrono::milliseconds(WifiDevice::kBusTimeoutMs));
    std::vector<StoredConnection> connections;
    if (const uint32_t rc = OpenConnections(call, connections); rc != 0) {
        return rc;
    }
    const StoredConnection* c = ById(connections, name);
    if (c == nullptr) {
        return Problem().Fail(SystemError::kNotFound, "no profile " + name);
    }
    out = ProfileOf(*c);
    return SystemError::kSuccess;
}

uint32_t SetProfile(const std::string& /*interface*/, const WifiDevice::Profile& profile, bool overwrite)
{
    DBusCall call(std::chrono::milliseconds(WifiDevice::kBusTimeoutMs));
    std::vector<StoredConnection> connections;
    if (const uint32_t rc = OpenConnections(call, connections); rc != 0) {
        return rc;
    }
    const StoredConnection* existing = ById(connections, profile.name);
    // Without overwrite a taken name ends with kAlreadyExists before anything is written.
    if (existing != nullptr && !overwrite) {
        return Problem().Fail(SystemError::kAlreadyExists, "the profile " + profile.name + " exists");
    }
    // An existing profile keeps its uuid and is replaced through Update; a new one gets a random
    // uuid and is added through AddConnection.
    std::string uuid;
    if (existing != nullptr && existing->settings.at("connection").count("uuid") != 0) {
        uuid = existing->settings.at("connection").at("uuid").text;
    } else {
        sd_id128_t id {};
        char text[SD_ID128_UUID_STRING_MAX];
        sd_id128_randomize(&id);
        uuid = sd_id128_to_uuid_string(id, text);
    }
    const auto append = [&](sd_bus_message* m) { return AppendSettings(m, profile, uuid); };
    DBusMessage reply = existing != nullptr ? call.Call(kService, existing->path, kConnection, "Update", append)
                                            : call.Call(kService, kSettingsPath, kSettings, "AddConnection", append);
    return reply ? SystemError::kSuccess : Problem().BusFailure(call, existing != nullptr ? "Update" : "AddConnection");
}

uint32_t DeleteProfile(const std::string& /*interface*/, const std::string& name)
{
    DBusCall call(std::chrono::milliseconds(WifiDevice::kBusTimeoutMs));
    std::vector<StoredConnection> connections;
    if (const uint32_t rc = OpenConnections(call, connections); rc != 0) {
        return rc;
    }
    const StoredConnection* c = ById(connections, name);
    if (c == nullptr) {
        return Problem().Fail(SystemError::kNotFound, "no profile " + name);
    }
    return call.Call(kService, c->path, kConnection, "Delete") ? SystemError::kSuccess : Problem().BusFailure(call, "Delete");
}

uint32_t Connect(const std::string& interface, const std::string& profileName)
{
    DBusCall call(std::chrono::milliseconds(WifiDevice::kBusTimeoutMs));
    std::string device;
    std::vector<StoredConnection> connections;
    // Both the device and the profile must exist. The request names the connection, the device and
    // one access point, and the outcome is reported later through events.
    if (uint32_t rc = OpenDevice(call, interface, device); rc != 0 || (rc = WirelessConnections(call, connections)) != 0) {
        return rc;
    }
    const StoredConnection* c = ById(connections, profileName);
    if (c == nullptr) {
        return Problem().Fail(SystemError::kNotFound, "no profile " + profileName);
    }
    // The strongest access point of the network, when the device hears it.
    std::vector<Ap> aps;
    // A failed access point list is not an error; the request then goes without a specific access
    // point.
    AccessPoints(call, device, aps);
    // The object path "/" names no specific access point.
    std::string specific = "/";
    // Starting at -1 lets an access point of strength 0 be chosen; on equal strength the first one
    // found stays.
    int64_t best = -1;
    for (Ap& ap : aps) {
        if (ap.props["Ssid"].bytes == SsidOf(*c) && ap.props["Strength"].number > best) {
            best = ap.props["Strength"].number;
            specific = ap.path;
        }
    }
    DBusMessage reply = call.Call(kService, kManagerPath, kManager, "ActivateConnection", [&](sd_bus_message* m) {
        return sd_bus_message_append(m, "ooo", c->path.c_str(), device.c_str(), specific.c_str());
    });
    return reply ? SystemError::kSuccess : Problem().BusFailure(call, "ActivateConnection");
}

uint32_t Disconnect(const std::string& interface)
{
    DBusCall call(std::chrono::milliseconds(WifiDevice::kBusTimeoutMs));
    std::string device;
    if (const uint32_t rc = OpenDevice(call, interface, device); rc != 0) {
        return rc;
    }
    // The request goes to the device, not to a connection; an unknown interface has already given
    // kNotFound through OpenDevice.
    return call.Call(kService, device, kDevice, "Disconnect") ? SystemError::kSuccess : Problem().BusFailure(call, "Disconnect");
}

bool Subscribe(DBusClient& client, const std::function<void(const WifiDevice::Event&)>& deliver)
{
    using Kind = WifiDevice::Event::Kind;
    // What an attempt is about, remembered from its start for its end.
    struct Attempt {
        // Serialises the StateChanged handlers' use of these fields, and the deliver call made
        // with them.
        std::mutex mutex;
        std::string interface;
        std::vector<uint8_t> ssid;
        std::string profile;
    };
    // Copied into the handlers by value, so the record lives as long as they do.
    auto attempt = std::make_shared<Attempt>();
    const auto timeout = std::chrono::milliseconds(WifiDevice::kBusTimeoutMs);
    // Opens its own bus call for each signal to read the device; "" for a device that is not Wi-Fi
    // or cannot be read, which the handlers take as a reason to drop the signal.
    auto interfaceOf = [](const std::string& path) {
        DBusCall call(std::chrono::milliseconds(WifiDevice::kBusTimeoutMs));
        Dict props;
        return Open(call) && GetAll(call, kService, path, kDevice, props) && props["DeviceType"].number == kWifiType
                   ? props["Interface"].text
                   : std::string();
    };
    const bool ok =
        client.Subscribe({"", "", kDevice, "StateChanged"},
                         [=](DBusSignal& s) {
                             uint32_t now = 0;
                             uint32_t before = 0;
                             uint32_t reason = 0;
                             // StateChanged carries the new state, the old state and the reason,
                             // in that order.
                             if (!s.ReadUInt32(now) || !s.ReadUInt32(before) || !s.ReadUInt32(reason)) {
                                 return;
                             }
                             // Only prepare (40), activated (100), failed (120) and a drop to
                             // disconnected (30) from 100 or above become events; a 30 reached
                             // from a lower state, as 40 to 30, gives none.
                             if (now != kStatePrepare && now != kStateActivated && now != kStateFailed &&
                                 !(now == kStateDisconnected && before >= kStateActivated)) {
                                 return;
                             }
                             const std::string interface = interfaceOf(s.Path());
                             if (interface.empty()) {
                                 return;
                             }
                             WifiDevice::Event e;
                             e.interface = interface;
                             std::lock_guard<std::mutex> lock(attempt->mutex);
                             // Start and completion refresh the attempt from the device's active
                             // connection and its access point; a failed read keeps the previous
                             // values.
                             if (now == kStatePrepare || now == kStateActivated) {
                                 WifiDevice::Connection c;
                                 DBusCall call(std::chrono::milliseconds(WifiDevice::kBusTimeoutMs));
                                 Dict props;
                                 Dict active;
                                 if (Open(call) && GetAll(call, kService, s.Path(), kDevice, props) &&
                                     GetAll(call, kService, props["ActiveConnection"].text, kActive, active)) {
                                     Dict ap;
                                     GetAll(call, kService, active["SpecificObject"].text, kAccessPoint, ap);
                                     attempt->interface = interface;
                                     attempt->profile = active["Id"].text;
                                     attempt->ssid = ap["Ssid"].bytes;
                                 }
                             }
                             // Failed and disconnected events carry the SSID and profile
                             // remembered from the last start or completion.
                             e.ssid = attempt->ssid;
                             e.profileName = attempt->profile;
                             e.kind = now == kStatePrepare    ? Kind::ConnectionStart
                                      : now == kStateActivated ? Kind::ConnectionComplete
                                      : now == kStateFailed    ? Kind::ConnectionFailed
                                                               : Kind::Disconnected;
                             // The reason is passed on only for failures.
                             e.reason = now == kStateFailed ? reason : 0;
                             deliver(e);
                         },
                         timeout) &&
        client.Subscribe({"", "", kWireless, "AccessPointAdded"},
                         [=](DBusSignal& s) {
                             // Each access point NetworkManager adds is reported as a scan
                             // completion on its device.
                             WifiDevice::Event e;
                             e.kind = Kind::ScanComplete;
                             e.interface = interfaceOf(s.Path());
                             deliver(e);
                         },
                         timeout) &&
        client.Subscribe({"", "", DBusCall::kPropertiesInterface, "PropertiesChanged"},
                         [=](DBusSignal& s) {
                             std::string interface;
                             // The first argument names the interface whose properties changed;
                             // only Wireless and the manager are handled.
                             if (!s.ReadString(interface) || (interface != kWireless && interface != kManager)) {
                                 return;
                             }
                             Dict changed;
                             if (!ReadDict(s.Message(), changed)) {
                                 return;
                             }
                             WifiDevice::Event e;
                             // A new LastScan value marks a finished scan, and a change of
                             // WirelessEnabled reports the radio as mode 1 or 0.
                             if (interface == kWireless && changed.count("LastScan") != 0) {
                                 e.kind = Kind::ScanComplete;
                                 e.interface = interfaceOf(s.Path());
                                 deliver(e);
                             } else if (interface == kManager && changed.count("WirelessEnabled") != 0) {
                                 e.kind = Kind::Radio;
                                 e.mode = changed["WirelessEnabled"].number != 0 ? 1 : 0;
                                 deliver(e);
                             }
                         },
                         timeout);
    if (!ok) {
        return false;
    }
    // Builds the DeviceAdded and DeviceRemoved handlers, whose argument is the device's object
    // path.
    auto added = [=](Kind kind) {
        return [=](DBusSignal& s) {
            const char* text = nullptr;
            if (sd_bus_message_read_basic(s.Message(), 'o', &text) <= 0 || text == nullptr) {
                return;
            }
            const std::string path = text;
            WifiDevice::Event e;
            e.kind = kind;
            // Removals are not looked up, so they carry no interface and every device removal is
            // delivered; arrivals of devices that are not Wi-Fi are dropped.
            e.interface = kind == Kind::InterfaceArrival ? interfaceOf(path) : std::string();
            if (kind == Kind::InterfaceArrival && e.interface.empty()) {
                return;
            }
            deliver(e);
        };
    };
    // Both subscriptions match the manager object's path only.
    return client.Subscribe({"", kManagerPath, kManager, "DeviceAdded"}, added(Kind::InterfaceArrival), timeout) &&
           client.Subscribe({"", kManagerPath, kManager, "DeviceRemoved"}, added(Kind::InterfaceRemoval), timeout);
}

}  // namespace platform::wifisystem
