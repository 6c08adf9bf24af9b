/*
 * Finds the machine's built-in wired adapter, reads its IPv4 settings and applies new ones, either
 * through NetworkManager on the system bus or through requests to the simulated machine;
 * NetworkSimClient::UseSystem chooses between them on every call. The bus path opens a fresh
 * connection per call and walks the nested a{sa{sv}} settings dictionaries with sd-bus. On apply
 * it rewrites only the ipv4 group of an existing profile and then reapplies or activates that
 * profile. The simulated path sends JSON commands and parses dotted addresses from the answers.
 * Both paths share the sysfs rule in IsBuiltIn, and both record failures in a per-thread problem
 * text that LastProblem returns.
 */
#include "platform/WiredAdapter.h"

#include "platform/DBusCall.h"
#include "platform/DBusClient.h"
#include "platform/MachinePaths.h"
#include "platform/NetworkSimClient.h"
#include "platform/ProblemText.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <arpa/inet.h>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

namespace platform {

namespace {

// Bus name, object path and interfaces of NetworkManager used below; kEthernet is the only
// DeviceType value FindSystem accepts.
constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kManager = "org.freedesktop.NetworkManager";
constexpr const char* kDevice = "org.freedesktop.NetworkManager.Device";
constexpr const char* kActive = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kSettingsConnection = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr uint32_t kEthernet = 1;

// Kept per thread, so LastProblem on one thread never shows a failure recorded on another.
thread_local ProblemText t_problem(L"WiredAdapter");

bool ParseDotted(const std::string& text, uint32_t& out)
{
    in_addr a {};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) {
        return false;
    }
    out = ntohl(a.s_addr);
    return true;
}

// --- NetworkManager ---

bool ConnectBus(DBusCall& call)
{
    return call.Connect(DBusClient::SystemBusAddress());
}

// Reads one property with the expected signature "u"; false when the call fails or the reply holds
// no uint32.
bool GetUInt(DBusCall& call, const std::string& path, const char* interface, const char* name, uint32_t& value)
{
    DBusMessage reply = call.GetProperty(kService, path, interface, name, "u");
    return reply && sd_bus_message_read_basic(reply.get(), 'u', &value) > 0;
}

// Same for an object path property; a null text counts as failure and leaves value untouched.
bool GetPath(DBusCall& call, const std::string& path, const char* interface, const char* name, std::string& value)
{
    DBusMessage reply = call.GetProperty(kService, path, interface, name, "o");
    const char* text = nullptr;
    if (!reply || sd_bus_message_read_basic(reply.get(), 'o', &text) <= 0 || text == nullptr) {
        return false;
    }
    value = text;
    return true;
}

// Reads an a{sv} group of ipv4 settings into config.
bool ReadIpv4(sd_bus_message* m, WiredAdapter::Config& config)
{
    // m must stand at the ipv4 group's dictionary. Each entry is entered as e(sv) and then its
    // variant is entered, and both are left at the bottom of the loop, so every branch must
    // consume the variant's whole content.
    if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) {
        return false;
    }
    std::string method;
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        char type = 0;
        const char* contents = nullptr;
        // peek_type gives the variant's inner signature, which decides how the value is read; a
        // known key with an unexpected signature falls to the skip branch.
        if (sd_bus_message_read_basic(m, 's', &key) <= 0 || sd_bus_message_peek_type(m, &type, &contents) <= 0) {
            return false;
        }
        const std::string name = key;
        const std::string signature = contents != nullptr ? contents : "";
        if (sd_bus_message_enter_container(m, 'v', contents) <= 0) {
            return false;
        }
        if (name == "method" && signature == "s") {
            const char* text = nullptr;
            sd_bus_message_read_basic(m, 's', &text);
            method = text != nullptr ? text : "";
        } else if (name == "gateway" && signature == "s") {
            const char* text = nullptr;
            sd_bus_message_read_basic(m, 's', &text);
            if (text == nullptr || !ParseDotted(text, config.gateway)) {
                config.gateway = 0;
            }
        } else if (name == "dns" && signature == "au") {
            sd_bus_message_enter_container(m, 'a', "u");
            uint32_t address = 0;
            while (sd_bus_message_read_basic(m, 'u', &address) > 0) {
                if (config.dns.size() < 2) {
                    config.dns.push_back(ntohl(address));
                }
            }
            sd_bus_message_exit_container(m);
        } else if (name == "address-data" && signature == "aa{sv}") {
            // Only the first address dictionary fills address and prefix; later ones are read
            // field by field and skipped. Each field needs two exits, one for its variant and one
            // for its entry.
            sd_bus_message_enter_container(m, 'a', "a{sv}");
            bool first = true;
            while (sd_bus_message_enter_container(m, 'a', "{sv}") > 0) {
                while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
                    const char* field = nullptr;
                    sd_bus_message_read_basic(m, 's', &field);
                    char t = 0;
                    const char* c = nullptr;
                    sd_bus_message_peek_type(m, &t, &c);
                    const std::string fieldName = field != nullptr ? field : "";
                    const std::string fieldType = c != nullptr ? c : "";
                    sd_bus_message_enter_container(m, 'v', c);
                    if (first && fieldName == "address" && fieldType == "s") {
                        const char* text = nullptr;
                        sd_bus_message_read_basic(m, 's', &text);
                        if (text == nullptr || !ParseDotted(text, config.address)) {
                            config.address = 0;
                        }
                    } else if (first && fieldName == "prefix" && fieldType == "u") {
                        sd_bus_message_read_basic(m, 'u', &config.prefix);
                    } else {
                        sd_bus_message_skip(m, c);
                    }
                    sd_bus_message_exit_container(m);
                    sd_bus_message_exit_container(m);
                }
                sd_bus_message_exit_container(m);
                first = false;
            }
            sd_bus_message_exit_container(m);
        } else {
            sd_bus_message_skip(m, contents);
        }
        // Leaves the variant, then the entry, in that order.
        if (sd_bus_message_exit_container(m) < 0 || sd_bus_message_exit_container(m) < 0) {
            return false;
        }
    }
    sd_bus_message_exit_container(m);
    // Any method but "manual" counts as automatic, "disabled" too. The fixed values are cleared
    // only after the loop because the keys may come in any order.
    config.automatic = method != "manual";
    if (config.automatic) {
        config.address = config.prefix = config.gateway = 0;
        config.dns.clear();
    }
    // False when the group had no method key, which ReadSystem reports as a failure.
    return !method.empty();
}

// Appends our ipv4 group ("ipv4" -> a{sv}) as one dictionary entry of a{sa{sv}}.
int AppendIpv4(sd_bus_message* m, const WiredAdapter::Config& config)
{
    // Each step runs only while r is non-negative, so the first sd-bus error skips the rest and
    // becomes the return value. Nesting: entry e(sa{sv}), then the a{sv} dictionary, then its
    // entries.
    int r = sd_bus_message_open_container(m, 'e', "sa{sv}");
    r = r >= 0 ? sd_bus_message_append_basic(m, 's', "ipv4") : r;
    r = r >= 0 ? sd_bus_message_open_container(m, 'a', "{sv}") : r;
    r = r >= 0 ? sd_bus_message_append(m, "{sv}", "method", "s", config.automatic ? "auto" : "manual") : r;
    // The address list and the DNS servers are always sent, so nothing of a former setting stays.
    r = r >= 0 ? sd_bus_message_open_container(m, 'e', "sv") : r;
    r = r >= 0 ? sd_bus_message_append_basic(m, 's', "address-data") : r;
    r = r >= 0 ? sd_bus_message_open_container(m, 'v', "aa{sv}") : r;
    // Automatic leaves this array empty, which drops any fixed address the profile held.
    r = r >= 0 ? sd_bus_message_open_container(m, 'a', "a{sv}") : r;
    if (!config.automatic) {
        const std::string address = WiredAdapter::AddressText(config.address);
        r = r >= 0 ? sd_bus_message_open_container(m, 'a', "{sv}") : r;
        r = r >= 0 ? sd_bus_message_append(m, "{sv}", "address", "s", address.c_str()) : r;
        r = r >= 0 ? sd_bus_message_append(m, "{sv}", "prefix", "u", config.prefix) : r;
        r = r >= 0 ? sd_bus_message_close_container(m) : r;
    }
    // Closes the address array, its variant and its entry, in that order.
    r = r >= 0 ? sd_bus_message_close_container(m) : r;
    r = r >= 0 ? sd_bus_message_close_container(m) : r;
    r = r >= 0 ? sd_bus_message_close_container(m) : r;
    // No gateway key is written when automatic or 0, so with the ipv4 group replaced whole the old
    // gateway is gone.
    if (!config.automatic && config.gateway != 0) {
        const std::string gateway = WiredAdapter::AddressText(config.gateway);
        r = r >= 0 ? sd_bus_message_append(m, "{sv}", "gateway", "s", gateway.c_str()) : r;
    }
    r = r >= 0 ? sd_bus_message_open_container(m, 'e', "sv") : r;
    r = r >= 0 ? sd_bus_message_append_basic(m, 's', "dns") : r;
    r = r >= 0 ? sd_bus_message_open_container(m, 'v', "au") : r;
    r = r >= 0 ? sd_bus_message_open_container(m, 'a', "u") : r;
    for (uint32_t d : config.automatic ? std::vector<uint32_t>() : config.dns) {
        // Sent in network byte order; zero entries are left out.
        const uint32_t networkOrder = htonl(d);
        r = r >= 0 && d != 0 ? sd_bus_message_append_basic(m, 'u', &networkOrder) : r;
    }
    r = r >= 0 ? sd_bus_message_close_container(m) : r;
    r = r >= 0 ? sd_bus_message_close_container(m) : r;
    r = r >= 0 ? sd_bus_message_close_container(m) : r;
    // Closes the ipv4 dictionary, then the group's entry, leaving m in the caller's a{sa{sv}}.
    r = r >= 0 ? sd_bus_message_close_container(m) : r;
    r = r >= 0 ? sd_bus_message_close_container(m) : r;
    return r;
}

uint32_t FindSystem(WiredAdapter::Adapter& adapter)
{
    // Each call makes its own bus connection, with kBusTimeoutMs as its timeout.
    DBusCall call {std::chrono::milliseconds(WiredAdapter::kBusTimeoutMs)};
    if (!ConnectBus(call)) {
        return t_problem.Fail(SystemError::kFileNotFound, "no system bus: " + call.Failure());
    }
    DBusMessage reply = call.Call(kService, kManagerPath, kManager, "GetDevices");
    std::vector<std::string> devices;
    if (!reply) {
        return t_problem.BusFailure(call, "GetDevices");
    }
    if (!DBusCall::ReadObjectPaths(reply.get(), devices)) {
        return t_problem.Fail(SystemError::kGenFailure, "GetDevices answered no device list");
    }
    // Devices are tried in GetDevices' order. One whose DeviceType or Interface cannot be read,
    // that is not Ethernet, or that IsBuiltIn rejects is passed over, and the first one left is
    // taken.
    for (const std::string& path : devices) {
        uint32_t type = 0;
        std::string interface;
        if (!GetUInt(call, path, kDevice, "DeviceType", type) || type != kEthernet ||
            !call.GetString(kService, path, kDevice, "Interface", interface) || !WiredAdapter::IsBuiltIn(interface)) {
            continue;
        }
        std::string product;
        // The result is not checked, so a device without Product still counts as found.
        call.GetString(kService, path, kDevice, "Product", product);
        adapter.interface = interface;
        adapter.objectPath = path;
        adapter.friendlyName = StringConv::Utf8ToWide(interface);
        adapter.description = StringConv::Utf8ToWide(product);
        return t_problem.Succeed();
    }
    // Also the answer when the device list is empty.
    return t_problem.Fail(SystemError::kNotFound, "no built-in wired adapter");
}

uint32_t ReadSystem(const WiredAdapter::Adapter& adapter, WiredAdapter::Config& config)
{
    DBusCall call {std::chrono::milliseconds(WiredAdapter::kBusTimeoutMs)};
    if (!ConnectBus(call)) {
        return t_problem.Fail(SystemError::kFileNotFound, "no system bus: " + call.Failure());
    }
    // Flags 0. The reply is the applied settings a{sa{sv}} followed by a version id, which is not
    // read.
    DBusMessage reply = call.Call(kService, adapter.objectPath, kDevice, "GetAppliedConnection",
                                  [](sd_bus_message* m) { return sd_bus_message_append(m, "u", 0u); });
    if (!reply) {
        return t_problem.BusFailure(call, "GetAppliedConnection");
    }
    sd_bus_message* m = reply.get();
    if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") <= 0) {
        return t_problem.Fail(SystemError::kGenFailure, "GetAppliedConnection answered no settings");
    }
    // Reset first so no field of the caller's earlier config survives a partial read.
    config = WiredAdapter::Config();
    bool found = false;
    while (sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0) {
        const char* group = nullptr;
        if (sd_bus_message_read_basic(m, 's', &group) <= 0) {
            break;
        }
        if (std::string(group) == "ipv4") {
            // Only ipv4 is parsed; found follows ReadIpv4, so a group without a method fails the
            // read, and so does an answer with no ipv4 group.
            found = ReadIpv4(m, config);
        } else {
            sd_bus_message_skip(m, "a{sv}");
        }
        sd_bus_message_exit_container(m);
    }
    if (!found) {
        return t_problem.Fail(SystemError::kGenFailure, "the applied connection has no ipv4 method");
    }
    return t_problem.Succeed();
}

uint32_t ApplySystem(const WiredAdapter::Adapter& adapter, const WiredAdapter::Config& config)
{
    DBusCall call {std::chrono::milliseconds(WiredAdapter::kBusTimeoutMs)};
    if (!ConnectBus(call)) {
        return t_problem.Fail(SystemError::kFileNotFound, "no system bus: " + call.Failure());
    }
    std::string connection;
    bool active = false;
    std::string activePath;
    // ActiveConnection is "/" when the device has none. Only then, or when a property cannot be
    // read, is a stored profile looked for.
    if (GetPath(call, adapter.objectPath, kDevice, "ActiveConnection", activePath) && activePath != "/" &&
        GetPath(call, activePath, kActive, "Connection", connection)) {
        active = true;
    } else {
        DBusMessage reply = call.GetProperty(kService, adapter.objectPath, kDevice, "AvailableConnections", "ao");
        std::vector<std::string> available;
        if (reply && DBusCall::ReadObjectPaths(reply.get(), available) && !available.empty()) {
            // The first available profile is taken; it is not active, so it gets
            // ActivateConnection at the end instead of Reapply.
            connection = available.front();
        }
    }
    if (connection.empty()) {
        // No connection profile for the adapter yet: one of ours with these addresses.
        DBusMessage added = call.Call(kService, kManagerPath, kManager, "AddAndActivateConnection", [&](sd_bus_message* m) {
            // A connection group of three entries (id, type, interface name), then our ipv4 group,
            // then the device and "/" for no specific object.
            int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
            r = r >= 0 ? sd_bus_message_append(m, "{sa{sv}}", "connection", 3, "id", "s", "Wired connection",
                                               "type", "s", "802-3-ethernet", "interface-name", "s",
                                               adapter.interface.c_str())
                       : r;
            r = r >= 0 ? AppendIpv4(m, config) : r;
            r = r >= 0 ? sd_bus_message_close_container(m) : r;
            r = r >= 0 ? sd_bus_message_append(m, "oo", adapter.objectPath.c_str(), "/") : r;
            return r;
        });
        // The new profile already carries our ipv4 group, so no Update follows.
        return added ? t_problem.Succeed() : t_problem.BusFailure(call, "AddAndActivateConnection");
    }
    // GetSettings carries no secrets (an 802.1X password, say), so the update
    // below carries none either: NetworkManager then keeps the connection's
    // stored secrets rather than clearing them. Never add a secret here; one
    // would make it replace all of them.
    DBusMessage settings = call.Call(kService, connection, kSettingsConnection, "GetSettings");
    if (!settings) {
        return t_problem.BusFailure(call, "GetSettings");
    }
    DBusMessage updated = call.Call(kService, connection, kSettingsConnection, "Update", [&](sd_bus_message* m) {
        // The GetSettings reply is read in step with building m: each group entry entered in one
        // is written as a whole entry in the other.
        sd_bus_message* in = settings.get();
        int r = sd_bus_message_enter_container(in, 'a', "{sa{sv}}");
        r = r >= 0 ? sd_bus_message_open_container(m, 'a', "{sa{sv}}") : r;
        // Every other group as it was; ipv4 is ours.
        while (r >= 0 && sd_bus_message_enter_container(in, 'e', "sa{sv}") > 0) {
            const char* group = nullptr;
            r = sd_bus_message_read_basic(in, 's', &group);
            if (r >= 0 && std::string(group) != "ipv4") {
                r = sd_bus_message_open_container(m, 'e', "sa{sv}");
                r = r >= 0 ? sd_bus_message_append_basic(m, 's', group) : r;
                // With all set to 0, copy moves exactly one complete value, the group's a{sv},
                // unchanged.
                r = r >= 0 ? sd_bus_message_copy(m, in, 0) : r;
                r = r >= 0 ? sd_bus_message_close_container(m) : r;
            } else if (r >= 0) {
                // The old ipv4 group is skipped, so the one appended after the loop is the only
                // one sent.
                r = sd_bus_message_skip(in, "a{sv}");
            }
            // Leaves the input entry so the next enter_container sees the next group.
            r = r >= 0 ? sd_bus_message_exit_container(in) : r;
        }
        r = r >= 0 ? AppendIpv4(m, config) : r;
        r = r >= 0 ? sd_bus_message_close_container(m) : r;
        return r;
    });
    if (!updated) {
        return t_problem.BusFailure(call, "Update");
    }
    if (active) {
        // An empty settings dictionary, version id 0 and flags 0: the device is asked to take up
        // the stored profile as Update left it, without the active one being replaced.
        DBusMessage reapplied = call.Call(kService, adapter.objectPath, kDevice, "Reapply", [](sd_bus_message* m) {
            int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
            r = r >= 0 ? sd_bus_message_close_container(m) : r;
            return r >= 0 ? sd_bus_message_append(m, "tu", static_cast<uint64_t>(0), 0u) : r;
        });
        return reapplied ? t_problem.Succeed() : t_problem.BusFailure(call, "Reapply");
    }
    DBusMessage activated = call.Call(kService, kManagerPath, kManager, "ActivateConnection", [&](sd_bus_message* m) {
        // The profile, the device, and "/" for no specific object.
        return sd_bus_message_append(m, "ooo", connection.c_str(), adapter.objectPath.c_str(), "/");
    });
    return activated ? t_problem.Succeed() : t_problem.BusFailure(call, "ActivateConnection");
}

// --- the simulated machine ---

uint32_t SimFailure(uint32_t code, const Json::Value& answer, const std::string& what)
{
    // The client's code is passed on. When the answer is a JSON object its "error" text is
    // appended, giving "what: error".
    return t_problem.Fail(code == SystemError::kGenFailure ? SystemError::kGenFailure : code,
                what + (answer.isObject() ? ": " + answer.get("error", "").asString() : std::string()));
}

uint32_t FindSimulated(WiredAdapter::Adapter& adapter)
{
    Json::Value request;
    request["cmd"] = "wired-list";
    Json::Value answer;
    if (const uint32_t code = NetworkSimClient::Request(request, answer); code != 0) {
        return SimFailure(code, answer, "the simulated machine's adapters cannot be listed");
    }
    // The first listed adapter that IsBuiltIn keeps; the simulated machine has no bus objects, so
    // objectPath is cleared.
    for (const auto& a : answer["adapters"]) {
        const std::string interface = a["interface"].asString();
        if (WiredAdapter::IsBuiltIn(interface)) {
            adapter.interface = interface;
            adapter.objectPath.clear();
            adapter.friendlyName = StringConv::Utf8ToWide(interface);
            adapter.description = StringConv::Utf8ToWide(a["description"].asString());
            return t_problem.Succeed();
        }
    }
    return t_problem.Fail(SystemError::kNotFound, "no built-in wired adapter");
}

uint32_t ReadSimulated(const WiredAdapter::Adapter& adapter, WiredAdapter::Config& config)
{
    Json::Value request;
    request["cmd"] = "wired-get";
    request["interface"] = adapter.interface;
    Json::Value answer;
    if (const uint32_t code = NetworkSimClient::Request(request, answer); code != 0) {
        return SimFailure(code, answer, "the adapter's configuration cannot be read");
    }
    config = WiredAdapter::Config();
    // As on the bus path, anything but "manual" is automatic, and the fixed fields then stay at
    // their reset values.
    config.automatic = answer["method"].asString() != "manual";
    if (!config.automatic) {
        // Addresses come as dotted text. The gateway falls to 0 when missing or unreadable, and
        // DNS keeps the first two entries that parse.
        ParseDotted(answer["address"].asString(), config.address);
        config.prefix = answer["prefix"].asUInt();
        if (!ParseDotted(answer["gateway"].asString(), config.gateway)) {
            config.gateway = 0;
        }
        for (const auto& d : answer["dns"]) {
            uint32_t address = 0;
            if (config.dns.size() < 2 && ParseDotted(d.asString(), address)) {
                config.dns.push_back(address);
            }
        }
    }
    return t_problem.Succeed();
}

uint32_t ApplySimulated(const WiredAdapter::Adapter& adapter, const WiredAdapter::Config& config)
{
    Json::Value request;
    request["cmd"] = "wired-apply";
    request["interface"] = adapter.interface;
    request["method"] = config.automatic ? "auto" : "manual";
    if (!config.automatic) {
        request["address"] = config.address;
        request["prefix"] = config.prefix;
        request["gateway"] = config.gateway;
        request["dns"] = Json::Value(Json::arrayValue);
        for (uint32_t d : config.dns) {
            request["dns"].append(d);
        }
    }
    Json::Value answer;
    if (const uint32_t code = NetworkSimClient::Request(request, answer); code != 0) {
        return SimFailure(code, answer, "the configuration was not applied");
    }
    return t_problem.Succeed();
}

}  // namespace

std::string WiredAdapter::AddressText(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

uint32_t WiredAdapter::PrefixToMask(uint32_t prefix)
{
    // For prefix 24, 1u << 8 is 0x100; minus 1 gives 0xFF, and inverted that is 0xFFFFFF00.
    // Prefixes 0 and 32 or more are answered directly, since shifting a 32-bit value by 32 is
    // undefined.
    return prefix == 0 ? 0 : prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1);
}

bool WiredAdapter::IsBuiltIn(const std::string& interface)
{
    // Rejected because these names would let the sysfs path built below leave the class/net
    // directory.
    if (interface.empty() || interface.find('/') != std::string::npos || interface == "." || interface == "..") {
        return false;
    }
    const std::string dir = MachinePaths::Resolve("/sys/class/net/" + interface);
    struct stat st {};
    // lstat tests the link itself; an adapter without a device entry is virtual.
    if (lstat((dir + "/device").c_str(), &st) != 0) {
        return false;  // a virtual adapter
    }
    char resolved[PATH_MAX];
    if (realpath((dir + "/device").c_str(), resolved) == nullptr) {
        return false;
    }
    // The machine root is stripped, so a root whose own path contains "usb" cannot make every
    // adapter look like one. Any "usb" left in the resolved device path marks a USB device.
    std::string device = resolved;
    const std::string root = MachinePaths::Root();
    if (!root.empty() && device.compare(0, root.size(), root) == 0) {
        device = device.substr(root.size());
    }
    if (device.find("usb") != std::string::npos) {
        return false;
    }
    // A missing uevent reads as no lines, and the adapter is kept.
    std::ifstream uevent(dir + "/uevent");
    std::string line;
    while (std::getline(uevent, line)) {
        if (line == "DEVTYPE=bluetooth") {
            return false;
        }
    }
    return true;
}

uint32_t WiredAdapter::Find(Adapter& adapter)
{
    // The backend is chosen anew on each call. An Adapter from the simulated path has an empty
    // objectPath, and the bus path uses objectPath as the device.
    return NetworkSimClient::UseSystem() ? FindSystem(adapter) : FindSimulated(adapter);
}

uint32_t WiredAdapter::ReadCurrent(const Adapter& adapter, Config& config)
{
    return NetworkSimClient::UseSystem() ? ReadSystem(adapter, config) : ReadSimulated(adapter, config);
}

uint32_t WiredAdapter::Apply(const Adapter& adapter, const Config& config)
{
    // Checked before either backend. A fixed config needs a non-zero address, a prefix of 1 to 32
    // and at most two DNS servers; for an automatic config both backends ignore the other fields.
    if (!config.automatic && (config.address == 0 || config.prefix < 1 || config.prefix > 32 || config.dns.size() > 2)) {
        return t_problem.Fail(SystemError::kInvalidParameter, "a fixed configuration needs an address and a prefix of 1 to 32");
    }
    return NetworkSimClient::UseSystem() ? ApplySystem(adapter, config) : ApplySimulated(adapter, config);
}

// The text of the last problem this thread recorded.
std::wstring WiredAdapter::LastProblem() { return t_problem.Text(); }

}  // namespace platform
