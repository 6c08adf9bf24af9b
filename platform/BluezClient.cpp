/*
 * Talks to the BlueZ Bluetooth service on the system bus. Each one-shot call opens its own
 * DBusCall limited by kCallBudget, connects to address_, and turns a failed reply into a system
 * error code with CallError; a bus that cannot be reached gives kNotFound. Read fetches the whole
 * object tree with GetManagedObjects, decodes each a{sv} into typed values through ReadProperties
 * and ReadVariant, and fills adapters, devices and GATT characteristics from the interfaces each
 * object has. Watch keeps a separate DBusClient subscribed to property and object-manager signals
 * until StopWatch or destruction, with one watcher per object at a time.
 */
#include "platform/BluezClient.h"

#include "platform/DBusCall.h"
#include "platform/MachineBus.h"
#include "platform/SystemError.h"

#include <cctype>
#include <map>
#include <systemd/sd-bus.h>
#include <variant>

namespace platform {

namespace {

constexpr const char* kBluez = "org.bluez";

using Value = std::variant<bool, int64_t, std::string, std::vector<std::string>, std::vector<uint8_t>>;
using Properties = std::map<std::string, Value>;

// One variant's contents; false (skipped) for types we do not read.
int ReadVariant(sd_bus_message* m, Value& out, bool& known)
{
    char type = 0;
    const char* contents = nullptr;
    // A result of 0 means the enclosing container holds no more items; it is returned as is, with
    // out and known untouched.
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r <= 0) {
        return r;
    }
    r = sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents);
    if (r < 0) {
        return r;
    }
    known = true;
    const std::string sig = contents;
    if (sig == "b") {
        int v = 0;
        r = sd_bus_message_read_basic(m, 'b', &v);
        // A D-Bus boolean is read into an int, and any nonzero value counts as true.
        out = v != 0;
    } else if (sig == "s" || sig == "o") {
        const char* v = nullptr;
        r = sd_bus_message_read_basic(m, sig[0], &v);
        out = std::string(v != nullptr ? v : "");
    } else if (sig == "y") {
        uint8_t v = 0;
        r = sd_bus_message_read_basic(m, 'y', &v);
        // Every integer type that is read widens into int64_t, so Number serves byte, 16-bit and
        // 32-bit values alike. The 64-bit types "x" and "t" fall through to the skip branch.
        out = static_cast<int64_t>(v);
    } else if (sig == "n" || sig == "q" || sig == "i" || sig == "u") {
        int64_t value = 0;
        if (sig == "n") {
            int16_t v = 0;
            r = sd_bus_message_read_basic(m, 'n', &v);
            value = v;
        } else if (sig == "q") {
            uint16_t v = 0;
            r = sd_bus_message_read_basic(m, 'q', &v);
            value = v;
        } else if (sig == "i") {
            int32_t v = 0;
            r = sd_bus_message_read_basic(m, 'i', &v);
            value = v;
        } else {
            uint32_t v = 0;
            r = sd_bus_message_read_basic(m, 'u', &v);
            value = v;
        }
        out = value;
    } else if (sig == "as" || sig == "ao") {
        std::vector<std::string> list;
        // sig.c_str()+1 is the element type, "s" or "o"; the loop ends at 0 for the array's end or
        // at a negative error.
        r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, sig.c_str() + 1);
        const char* v = nullptr;
        while (r >= 0 && (r = sd_bus_message_read_basic(m, sig[1], &v)) > 0) {
            list.emplace_back(v);
        }
        if (r >= 0) {
            r = sd_bus_message_exit_container(m);
        }
        out = std::move(list);
    } else if (sig == "ay") {
        const void* data = nullptr;
        size_t size = 0;
        // The byte array is read in one call; on error the stored vector is empty.
        r = sd_bus_message_read_array(m, 'y', &data, &size);
        const auto* bytes = static_cast<const uint8_t*>(data);
        out = std::vector<uint8_t>(bytes, bytes + (r >= 0 ? size : 0));
    } else {
        known = false;
        // Skipping by the variant's signature keeps the read position right for the next
        // dictionary entry.
        r = sd_bus_message_skip(m, contents);
    }
    if (r < 0) {
        return r;
    }
    return sd_bus_message_exit_container(m);
}

// a{sv}
int ReadProperties(sd_bus_message* m, Properties& out)
{
    // The loop below ends when entering a dictionary entry returns 0 for no more entries. Only
    // values of known types are stored, and a repeated name keeps its last value.
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
    if (r < 0) {
        return r;
    }
    while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv")) > 0) {
        const char* name = nullptr;
        if ((r = sd_bus_message_read_basic(m, 's', &name)) < 0) {
            return r;
        }
        Value value;
        bool known = false;
        if ((r = ReadVariant(m, value, known)) < 0) {
            return r;
        }
        if (known) {
            out[name] = std::move(value);
        }
        if ((r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
    }
    if (r < 0) {
        return r;
    }
    return sd_bus_message_exit_container(m);
}

// Each lookup helper returns a default when the name is absent or holds another type: false, an
// empty string, the fallback, or an empty container.
bool Bool(const Properties& p, const char* name)
{
    auto it = p.find(name);
    return it != p.end() && std::holds_alternative<bool>(it->second) && std::get<bool>(it->second);
}
std::string Text(const Properties& p, const char* name)
{
    auto it = p.find(name);
    return it != p.end() && std::holds_alternative<std::string>(it->second) ? std::get<std::string>(it->second)
                                                                             : std::string();
}
int64_t Number(const Properties& p, const char* name, int64_t fallback)
{
    auto it = p.find(name);
    return it != p.end() && std::holds_alternative<int64_t>(it->second) ? std::get<int64_t>(it->second) : fallback;
}
template <typename T>
T List(const Properties& p, const char* name)
{
    auto it = p.find(name);
    return it != p.end() && std::holds_alternative<T>(it->second) ? std::get<T>(it->second) : T();
}

// A timeout is checked before the error name. A missing service, object, method or interface, and
// BlueZ's DoesNotExist, all give kNotFound.
uint32_t CallError(const DBusCall& call)
{
    const std::string& name = call.ErrorName();
    if (call.TimedOut()) {
        return SystemError::kTimeout;
    }
    if (call.ServiceMissing() || name == "org.bluez.Error.DoesNotExist" ||
        name == SD_BUS_ERROR_UNKNOWN_OBJECT || name == SD_BUS_ERROR_UNKNOWN_METHOD ||
        name == SD_BUS_ERROR_UNKNOWN_INTERFACE) {
        return SystemError::kNotFound;
    }
    if (name == "org.bluez.Error.NotReady") {
        return SystemError::kNotReady;
    }
    if (name == "org.bluez.Error.AlreadyExists") {
        return SystemError::kAlreadyExists;
    }
    if (name == "org.bluez.Error.NotConnected") {
        return SystemError::kDeviceNotConnected;
    }
    if (name == SD_BUS_ERROR_ACCESS_DENIED || name == "org.bluez.Error.NotAuthorized" ||
        name == "org.bluez.Error.NotPermitted") {
        return SystemError::kAccessDenied;
    }
    // An empty name without a timeout means the call failed with no error reply, reported as
    // kNotFound.
    if (name.empty()) {
        return SystemError::kNotFound;  // no bus at all
    }
    return SystemError::kGenFailure;
}

}  // namespace

BluezClient::BluezClient() : address_(MachineBus::SystemBusAddress()) {}

BluezClient::BluezClient(std::string address) : address_(std::move(address)) {}

BluezClient::~BluezClient() { StopWatch(); }

uint32_t BluezClient::Read(Objects& out) const
{
    // out is reset first, so every failure path leaves it empty.
    out = Objects();
    DBusCall call(kCallBudget);
    if (!call.Connect(address_)) {
        return SystemError::kNotFound;
    }
    DBusMessage reply = call.Call(kBluez, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects");
    if (!reply) {
        return CallError(call);
    }
    sd_bus_message* m = reply.get();
    // The layout is a{oa{sa{sv}}}: object path to interfaces to properties. A negative r from any
    // step ends the outer loop.
    int r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{oa{sa{sv}}}");
    while (r >= 0 && (r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}")) > 0) {
        const char* path = nullptr;
        if ((r = sd_bus_message_read_basic(m, 'o', &path)) < 0) {
            break;
        }
        std::map<std::string, Properties> interfaces;
        if ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sa{sv}}")) < 0) {
            break;
        }
        while ((r = sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}")) > 0) {
            const char* interface = nullptr;
            if ((r = sd_bus_message_read_basic(m, 's', &interface)) < 0) {
                break;
            }
            // interfaces[interface] creates the entry even when all its properties are of unknown
            // types, so the interface checks below still find it.
            if ((r = ReadProperties(m, interfaces[interface])) < 0) {
                break;
            }
            if ((r = sd_bus_message_exit_container(m)) < 0) {
                break;
            }
        }
        // Two exits in order, the interfaces array and then the object's dictionary entry, so the
        // outer loop starts at the next object.
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
            break;
        }
        // One object may add to several lists when it carries several of these interfaces.
        if (auto it = interfaces.find(kAdapterInterface); it != interfaces.end()) {
            const Properties& p = it->second;
            out.adapters.push_back({path, Text(p, "Address"), Text(p, "Name"), Bool(p, "Powered"),
                                    Bool(p, "Discovering")});
        }
        if (auto it = interfaces.find(kDeviceInterface); it != interfaces.end()) {
            const Properties& p = it->second;
            Device d;
            d.path = path;
            d.adapter = Text(p, "Adapter");
            d.address = Text(p, "Address");
            d.name = Text(p, "Name");
            d.alias = Text(p, "Alias");
            d.modalias = Text(p, "Modalias");
            d.paired = Bool(p, "Paired");
            d.trusted = Bool(p, "Trusted");
            d.connected = Bool(p, "Connected");
            d.servicesResolved = Bool(p, "ServicesResolved");
            d.uuids = List<std::vector<std::string>>(p, "UUIDs");
            if (auto battery = interfaces.find(kBatteryInterface); battery != interfaces.end()) {
                // -1 when the Battery interface lacks a readable Percentage; without that
                // interface, battery keeps Device's default.
                d.battery = static_cast<int>(Number(battery->second, "Percentage", -1));
            }
            out.devices.push_back(std::move(d));
        }
        if (auto it = interfaces.find(kCharacteristicInterface); it != interfaces.end()) {
            const Properties& p = it->second;
            Characteristic c;
            c.path = path;
            c.service = Text(p, "Service");
            c.uuid = Text(p, "UUID");
            c.notifying = Bool(p, "Notifying");
            c.value = List<std::vector<uint8_t>>(p, "Value");
            out.characteristics.push_back(std::move(c));
        }
    }
    // Any decoding error drops the partial results and returns kGenFailure.
    if (r < 0) {
        out = Objects();
        return SystemError::kGenFailure;
    }
    // A characteristic's device is its service's: the service path's parent.
    for (Characteristic& c : out.characteristics) {
        // E.g. service "/org/bluez/hci0/dev_1/service0010" gives device "/org/bluez/hci0/dev_1"; a
        // service with no slash gives an empty device.
        const size_t slash = c.service.rfind('/');
        c.device = slash == std::string::npos ? std::string() : c.service.substr(0, slash);
    }
    return SystemError::kSuccess;
}

bool BluezClient::AnyAdapterPowered() const
{
    Objects objects;
    // A failed read counts as no powered adapter.
    if (Read(objects) != SystemError::kSuccess) {
        return false;
    }
    for (const Adapter& a : objects.adapters) {
        if (a.powered) {
            return true;
        }
    }
    return false;
}

std::string BluezClient::HardwareId(const std::string& modalias)
{
    // source:vVVVVpPPPPdDDDD, the four-digit fields in hexadecimal.
    const size_t colon = modalias.find(':');
    if (colon == std::string::npos) {
        return std::string();
    }
    const std::string source = modalias.substr(0, colon);
    // Only the prefixes "bluetooth" and "usb" are accepted; the part after "d" is never checked.
    // Example: "usb:v1a2bp3c4dd0001" gives "VID&00021A2B_PID&3C4D".
    const char* sourceId = source == "bluetooth" ? "0001" : source == "usb" ? "0002" : nullptr;
    const std::string rest = modalias.substr(colon + 1);
    if (sourceId == nullptr || rest.size() < 10 || rest[0] != 'v' || rest[5] != 'p') {
        return std::string();
    }
    std::string vid = rest.substr(1, 4);
    std::string pid = rest.substr(6, 4);
    for (std::string* field : {&vid, &pid}) {
        for (char& c : *field) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                return std::string();
            }
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    return "VID&" + std::string(sourceId) + vid + "_PID&" + pid;
}

uint32_t BluezClient::Simple(const std::string& path, const char* interface, const char* member) const
{
    // A method call without arguments on the given object; any reply counts as success.
    DBusCall call(kCallBudget);
    if (!call.Connect(address_)) {
        return SystemError::kNotFound;
    }
    return call.Call(kBluez, path, interface, member) ? SystemError::kSuccess : CallError(call);
}

uint32_t BluezClient::SetPowered(const std::string& adapter, bool on) const
{
    DBusCall call(kCallBudget);
    if (!call.Connect(address_)) {
        return SystemError::kNotFound;
    }
    // sd-bus appends a 'b' from an int, hence the 0/1 conversion.
    const int value = on ? 1 : 0;
    return call.SetProperty(kBluez, adapter, kAdapterInterface, "Powered", "b",
                            [&](sd_bus_message* m) { return sd_bus_message_append_basic(m, 'b', &value); })
               ? SystemError::kSuccess
               : CallError(call);
}

uint32_t BluezClient::SetTrusted(const std::string& device, bool trusted) const
{
    DBusCall call(kCallBudget);
    if (!call.Connect(address_)) {
        return SystemError::kNotFound;
    }
    const int value = trusted ? 1 : 0;
    return call.SetProperty(kBluez, device, kDeviceInterface, "Trusted", "b",
                            [&](sd_bus_message* m) { return sd_bus_message_append_basic(m, 'b', &value); })
               ? SystemError::kSuccess
               : CallError(call);
}

uint32_t BluezClient::StartDiscovery(const std::string& adapter) const
{
    return Simple(adapter, kAdapterInterface, "StartDiscovery");
}

uint32_t BluezClient::StopDiscovery(const std::string& adapter) const
{
    return Simple(adapter, kAdapterInterface, "StopDiscovery");
}

uint32_t BluezClient::RemoveDevice(const std::string& adapter, const std::string& device) const
{
    DBusCall call(kCallBudget);
    if (!call.Connect(address_)) {
        return SystemError::kNotFound;
    }
    // RemoveDevice is called on the adapter, with the device's object path as its one argument.
    return call.Call(kBluez, adapter, kAdapterInterface, "RemoveDevice",
                     [&](sd_bus_message* m) { return sd_bus_message_append_basic(m, 'o', device.c_str()); })
               ? SystemError::kSuccess
               : CallError(call);
}

uint32_t BluezClient::Pair(const std::string& device) const { return Simple(device, kDeviceInterface, "Pair"); }

uint32_t BluezClient::Connect(const std::string& device) const { return Simple(device, kDeviceInterface, "Connect"); }

uint32_t BluezClient::Disconnect(const std::string& device) const
{
    return Simple(device, kDeviceInterface, "Disconnect");
}

uint32_t BluezClient::StartNotify(const std::string& characteristic) const
{
    return Simple(characteristic, kCharacteristicInterface, "StartNotify");
}

uint32_t BluezClient::StopNotify(const std::string& characteristic) const
{
    return Simple(characteristic, kCharacteristicInterface, "StopNotify");
}

uint32_t BluezClient::ReadValue(const std::string& characteristic, std::vector<uint8_t>& value) const
{
    value.clear();
    DBusCall call(kCallBudget);
    if (!call.Connect(address_)) {
        return SystemError::kNotFound;
    }
    // ReadValue receives an empty options dictionary; the reply's first argument is read as the
    // byte array.
    DBusMessage reply = call.Call(kBluez, characteristic, kCharacteristicInterface, "ReadValue", [](sd_bus_message* m) {
        int r = sd_bus_message_open_container(m, SD_BUS_TYPE_ARRAY, "{sv}");
        return r < 0 ? r : sd_bus_message_close_container(m);
    });
    if (!reply) {
        return CallError(call);
    }
    const void* data = nullptr;
    size_t size = 0;
    if (sd_bus_message_read_array(reply.get(), 'y', &data, &size) < 0) {
        return SystemError::kGenFailure;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    value.assign(bytes, bytes + size);
    return SystemError::kSuccess;
}

bool BluezClient::Watch(std::function<void(const Change&)> onChange, std::function<void(const std::string&)> onLost)
{
    // Any earlier watch is stopped first; on failure watcher_ stays empty and no watch runs.
    StopWatch();
    auto client = std::make_unique<DBusClient>();
    if (!client->Connect(address_, kCallBudget)) {
        return false;
    }
    auto handler = [onChange](DBusSignal& signal) {
        Change change;
        change.path = signal.Path();
        change.member = signal.Member();
        // The body of PropertiesChanged is the interface name, an a{sv} of changed values, and an
        // as of invalidated names; only the names are collected. For InterfacesAdded and
        // InterfacesRemoved, interface is the signal's own interface and properties stays empty.
        if (change.member == "PropertiesChanged") {
            signal.ReadString(change.interface);
            // The names of the changed properties (a GATT notification is a "Value" change, even of the same bytes).
            sd_bus_message* m = signal.Message();
            if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") > 0) {
                while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
                    const char* name = nullptr;
                    if (sd_bus_message_read(m, "s", &name) > 0 && name != nullptr) {
                        change.properties.emplace_back(name);
                    }
                    sd_bus_message_skip(m, "v");
                    sd_bus_message_exit_container(m);
                }
                sd_bus_message_exit_container(m);
                // Then those changed without their value.
                if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "s") > 0) {
                    const char* name = nullptr;
                    while (sd_bus_message_read(m, "s", &name) > 0 && name != nullptr) {
                        change.properties.emplace_back(name);
                    }
                    sd_bus_message_exit_container(m);
                }
            }
        } else {
            change.interface = signal.Interface();
        }
        onChange(change);
    };
    // Signals of the stack only: the sender is checked by the bus against the name's owner.
    if (!client->Subscribe({kBluez, "", "org.freedesktop.DBus.Properties", "PropertiesChanged"}, handler, kCallBudget) ||
        !client->Subscribe({kBluez, "/", "org.freedesktop.DBus.ObjectManager", "InterfacesAdded"}, handler, kCallBudget) ||
        !client->Subscribe({kBluez, "/", "org.freedesktop.DBus.ObjectManager", "InterfacesRemoved"}, handler,
                           kCallBudget)) {
        return false;
    }
    // The client is stored only once it has started; onLost goes to the client.
    client->Start(std::move(onLost));
    watcher_ = std::move(client);
    return true;
}

void BluezClient::StopWatch()
{
    if (watcher_) {
        // The watcher is stopped before it is released.
        watcher_->Stop();
        watcher_.reset();
    }
}

}  // namespace platform
