#include "sim/bluez/BluezSim.h"

#include "platform/PenService.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <systemd/sd-bus.h>

namespace {

BluezSim* Self(void* userdata) { return static_cast<BluezSim*>(userdata); }

constexpr const char* kGestures[] = {"CLICK", "DCLICK", "UP", "DOWN", "LEFT", "RIGHT", "CW", "CCW"};

// ---- properties --------------------------------------------------------------

int AdapterProperty(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* property,
                    sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/)
{
    const BluezSim::State& s = Self(userdata)->state_;
    const std::string p = property;
    if (p == "Address") {
        return sd_bus_message_append(reply, "s", "00:1A:7D:DA:71:13");
    }
    if (p == "Name" || p == "Alias") {
        return sd_bus_message_append(reply, "s", "norvane-notebook");
    }
    if (p == "Powered") {
        return sd_bus_message_append(reply, "b", s.powered ? 1 : 0);
    }
    if (p == "Discovering") {
        return sd_bus_message_append(reply, "b", s.discovering ? 1 : 0);
    }
    if (p == "Pairable") {
        return sd_bus_message_append(reply, "b", 1);
    }
    return -EINVAL;
}

int SetAdapterProperty(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* property,
                       sd_bus_message* value, void* userdata, sd_bus_error* error)
{
    if (std::strcmp(property, "Powered") != 0) {
        return sd_bus_error_set(error, "org.bluez.Error.NotSupported", "read-only property");
    }
    int on = 0;
    int r = sd_bus_message_read(value, "b", &on);
    if (r < 0) {
        return r;
    }
    return Self(userdata)->SetPowered(on != 0);
}

int DeviceProperty(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* property,
                   sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/)
{
    const BluezSim::State& s = Self(userdata)->state_;
    const std::string p = property;
    if (p == "Address") {
        return sd_bus_message_append(reply, "s", BluezSim::kPenAddress);
    }
    if (p == "Name" || p == "Alias") {
        return sd_bus_message_append(reply, "s", BluezSim::kPenName);
    }
    if (p == "Paired") {
        return sd_bus_message_append(reply, "b", s.paired ? 1 : 0);
    }
    if (p == "Trusted") {
        return sd_bus_message_append(reply, "b", s.trusted ? 1 : 0);
    }
    if (p == "Connected" || p == "ServicesResolved") {
        return sd_bus_message_append(reply, "b", s.connected ? 1 : 0);
    }
    if (p == "UUIDs") {
        return sd_bus_message_append(reply, "as", 1, platform::PenService::kServiceUuid);
    }
    if (p == "Adapter") {
        return sd_bus_message_append(reply, "o", BluezSim::kAdapterPath);
    }
    return -EINVAL;
}

int SetDeviceProperty(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* property,
                      sd_bus_message* value, void* userdata, sd_bus_error* error)
{
    if (std::strcmp(property, "Trusted") != 0) {
        return sd_bus_error_set(error, "org.bluez.Error.NotSupported", "read-only property");
    }
    int on = 0;
    int r = sd_bus_message_read(value, "b", &on);
    if (r < 0) {
        return r;
    }
    Self(userdata)->state_.trusted = on != 0;
    sd_bus_emit_properties_changed(Self(userdata)->bus_, BluezSim::kPenPath, "org.bluez.Device1", "Trusted", nullptr);
    return 1;
}

int BatteryProperty(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* /*property*/,
                    sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/)
{
    return sd_bus_message_append(reply, "y", Self(userdata)->state_.battery);
}

int ServiceProperty(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* property,
                    sd_bus_message* reply, void* /*userdata*/, sd_bus_error* /*error*/)
{
    const std::string p = property;
    if (p == "UUID") {
        return sd_bus_message_append(reply, "s", platform::PenService::kServiceUuid);
    }
    if (p == "Device") {
        return sd_bus_message_append(reply, "o", BluezSim::kPenPath);
    }
    if (p == "Primary") {
        return sd_bus_message_append(reply, "b", 1);
    }
    return -EINVAL;
}

int CharProperty(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* property,
                 sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/)
{
    const BluezSim::State& s = Self(userdata)->state_;
    const std::string p = property;
    if (p == "UUID") {
        return sd_bus_message_append(reply, "s", platform::PenService::kGestureUuid);
    }
    if (p == "Service") {
        return sd_bus_message_append(reply, "o", BluezSim::kServicePath);
    }
    if (p == "Value") {
        return sd_bus_message_append_array(reply, 'y', &s.lastGesture, 1);
    }
    if (p == "Notifying") {
        return sd_bus_message_append(reply, "b", s.notifying ? 1 : 0);
    }
    if (p == "Flags") {
        return sd_bus_message_append(reply, "as", 2, "read", "notify");
    }
    return -EINVAL;
}

// ---- methods -----------------------------------------------------------------

int OnAdapterMethod(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    return Self(userdata)->AdapterCall(m, sd_bus_message_get_member(m), error);
}
int OnDeviceMethod(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    return Self(userdata)->DeviceCall(m, sd_bus_message_get_member(m), error);
}
int OnCharMethod(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    return Self(userdata)->CharCall(m, sd_bus_message_get_member(m), error);
}
int OnControl(sd_bus_message* m, void* userdata, sd_bus_error* error) { return Self(userdata)->Control(m, error); }

const sd_bus_vtable kAdapterVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Address", "s", AdapterProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Name", "s", AdapterProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Alias", "s", AdapterProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_WRITABLE_PROPERTY("Powered", "b", AdapterProperty, SetAdapterProperty, 0,
                             SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Discovering", "b", AdapterProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Pairable", "b", AdapterProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("StartDiscovery", "", "", OnAdapterMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StopDiscovery", "", "", OnAdapterMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("RemoveDevice", "o", "", OnAdapterMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kDeviceVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Address", "s", DeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Name", "s", DeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Alias", "s", DeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Paired", "b", DeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_WRITABLE_PROPERTY("Trusted", "b", DeviceProperty, SetDeviceProperty, 0,
                             SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Connected", "b", DeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("ServicesResolved", "b", DeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("UUIDs", "as", DeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Adapter", "o", DeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Pair", "", "", OnDeviceMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CancelPairing", "", "", OnDeviceMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Connect", "", "", OnDeviceMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Disconnect", "", "", OnDeviceMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kBatteryVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Percentage", "y", BatteryProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kServiceVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", ServiceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Device", "o", ServiceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Primary", "b", ServiceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kCharVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("UUID", "s", CharProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Service", "o", CharProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Value", "ay", CharProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Notifying", "b", CharProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Flags", "as", CharProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("ReadValue", "a{sv}", "ay", OnCharMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StartNotify", "", "", OnCharMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("StopNotify", "", "", OnCharMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kControlVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Control", "ss", "s", OnControl, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

// The pen's objects exist while it is listed (state "exported"); the object
// manager reports them and their coming and going.
int PenObjectsEnumerator(sd_bus* /*bus*/, const char* /*prefix*/, void* userdata, char*** nodes, sd_bus_error* /*error*/)
{
    const bool exported = Self(userdata)->state_.exported;
    char** list = static_cast<char**>(calloc(4, sizeof(char*)));
    if (list == nullptr) {
        return -ENOMEM;
    }
    if (exported) {
        list[0] = strdup(BluezSim::kPenPath);
        list[1] = strdup(BluezSim::kServicePath);
        list[2] = strdup(BluezSim::kCharPath);
    }
    *nodes = list;
    return 1;
}

int FindObject(const char* path, const char* object, void* userdata, void** found)
{
    BluezSim* self = Self(userdata);
    if (!self->state_.exported || std::strcmp(path, object) != 0) {
        return 0;
    }
    *found = self;
    return 1;
}

int FindPen(sd_bus*, const char* path, const char*, void* userdata, void** found, sd_bus_error*)
{
    return FindObject(path, BluezSim::kPenPath, userdata, found);
}
int FindService(sd_bus*, const char* path, const char*, void* userdata, void** found, sd_bus_error*)
{
    return FindObject(path, BluezSim::kServicePath, userdata, found);
}
int FindChar(sd_bus*, const char* path, const char*, void* userdata, void** found, sd_bus_error*)
{
    return FindObject(path, BluezSim::kCharPath, userdata, found);
}

}  // namespace

int BluezSim::GestureCode(const std::string& name)
{
    for (int i = 0; i < 8; ++i) {
        if (name == kGestures[i]) {
            return i + 1;
        }
    }
    return 0;
}

void BluezSim::Changed(const char* path, const char* interface, const char* property)
{
    sd_bus_emit_properties_changed(bus_, path, interface, property, nullptr);
}

// The pen is listed while the adapter is powered and it is within reach, and
// stays listed once paired (as BlueZ keeps paired devices).
void BluezSim::UpdatePenObjects()
{
    const bool want = state_.penPresent && ((state_.powered && state_.link) || state_.paired);
    if (want == state_.exported) {
        return;
    }
    if (want) {
        state_.exported = true;
        sd_bus_emit_object_added(bus_, kPenPath);
        sd_bus_emit_object_added(bus_, kServicePath);
        sd_bus_emit_object_added(bus_, kCharPath);
    } else {
        sd_bus_emit_object_removed(bus_, kCharPath);
        sd_bus_emit_object_removed(bus_, kServicePath);
        sd_bus_emit_object_removed(bus_, kPenPath);
        state_.exported = false;
        state_.connected = false;
        state_.notifying = false;
    }
}

int BluezSim::SetPowered(bool on)
{
    if (state_.powered == on) {
        return 1;
    }
    state_.powered = on;
    if (!on) {
        state_.discovering = false;
        if (state_.connected) {
            state_.connected = false;
            state_.notifying = false;
            if (state_.exported) {
                sd_bus_emit_properties_changed(bus_, kPenPath, "org.bluez.Device1", "Connected", "ServicesResolved",
                                               nullptr);
            }
        }
    }
    Changed(kAdapterPath, "org.bluez.Adapter1", "Powered");
    UpdatePenObjects();
    return 1;
}

int BluezSim::AdapterCall(sd_bus_message* m, const std::string& member, sd_bus_error* error)
{
    if (member == "RemoveDevice") {
        const char* path = nullptr;
        if (int r = sd_bus_message_read(m, "o", &path); r < 0) {
            return r;
        }
        if (!state_.exported || std::strcmp(path, kPenPath) != 0) {
            return sd_bus_error_set(error, "org.bluez.Error.DoesNotExist", "Does Not Exist");
        }
        state_.paired = false;
        state_.trusted = false;
        state_.connected = false;
        state_.notifying = false;
        // Gone from the list; found again at once when it is within reach.
        sd_bus_emit_object_removed(bus_, kCharPath);
        sd_bus_emit_object_removed(bus_, kServicePath);
        sd_bus_emit_object_removed(bus_, kPenPath);
        state_.exported = false;
        UpdatePenObjects();
        return sd_bus_reply_method_return(m, "");
    }
    if (!state_.powered) {
        return sd_bus_error_set(error, "org.bluez.Error.NotReady", "Resource Not Ready");
    }
    const bool discovering = member == "StartDiscovery";
    if (state_.discovering != discovering) {
        state_.discovering = discovering;
        Changed(kAdapterPath, "org.bluez.Adapter1", "Discovering");
    }
    return sd_bus_reply_method_return(m, "");
}

int BluezSim::DeviceCall(sd_bus_message* m, const std::string& member, sd_bus_error* error)
{
    if (member == "Disconnect") {
        if (state_.connected) {
            state_.connected = false;
            state_.notifying = false;
            sd_bus_emit_properties_changed(bus_, kPenPath, "org.bluez.Device1", "Connected", "ServicesResolved",
                                           nullptr);
        }
        return sd_bus_reply_method_return(m, "");
    }
    if (member == "CancelPairing") {
        return sd_bus_reply_method_return(m, "");
    }
    if (!state_.powered) {
        return sd_bus_error_set(error, "org.bluez.Error.NotReady", "Resource Not Ready");
    }
    if (!state_.link) {
        return sd_bus_error_set(error, "org.bluez.Error.Failed", "Page Timeout");
    }
    if (member == "Pair") {
        if (state_.paired) {
            return sd_bus_error_set(error, "org.bluez.Error.AlreadyExists", "Already Exists");
        }
        state_.paired = true;
        Changed(kPenPath, "org.bluez.Device1", "Paired");
        return sd_bus_reply_method_return(m, "");
    }
    // Connect
    if (!state_.connected) {
        state_.connected = true;
        sd_bus_emit_properties_changed(bus_, kPenPath, "org.bluez.Device1", "Connected", "ServicesResolved", nullptr);
    }
    return sd_bus_reply_method_return(m, "");
}

int BluezSim::CharCall(sd_bus_message* m, const std::string& member, sd_bus_error* error)
{
    if (!state_.connected) {
        return sd_bus_error_set(error, "org.bluez.Error.NotConnected", "Not Connected");
    }
    if (member == "ReadValue") {
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0) {
            r = sd_bus_message_append_array(reply, 'y', &state_.lastGesture, 1);
        }
        if (r >= 0) {
            r = sd_bus_send(nullptr, reply, nullptr);
        }
        sd_bus_message_unref(reply);
        return r;
    }
    const bool notify = member == "StartNotify";
    if (state_.notifying != notify) {
        state_.notifying = notify;
        Changed(kCharPath, "org.bluez.GattCharacteristic1", "Notifying");
    }
    return sd_bus_reply_method_return(m, "");
}

std::string BluezSim::Show() const
{
    char text[512];
    std::snprintf(text, sizeof(text),
                  "{\"powered\":%s,\"discovering\":%s,\"pen\":{\"present\":%s,\"link\":%s,\"listed\":%s,"
                  "\"paired\":%s,\"trusted\":%s,\"connected\":%s,\"notifying\":%s,\"battery\":%u,\"gesture\":%u}}",
                  state_.powered ? "true" : "false", state_.discovering ? "true" : "false",
                  state_.penPresent ? "true" : "false", state_.link ? "true" : "false",
                  state_.exported ? "true" : "false", state_.paired ? "true" : "false",
                  state_.trusted ? "true" : "false", state_.connected ? "true" : "false",
                  state_.notifying ? "true" : "false", state_.battery, state_.lastGesture);
    return text;
}

int BluezSim::Control(sd_bus_message* m, sd_bus_error* error)
{
    sd_bus_creds* creds = nullptr;
    uid_t uid = static_cast<uid_t>(-1);
    if (sd_bus_query_sender_creds(m, SD_BUS_CREDS_EUID, &creds) >= 0) {
        sd_bus_creds_get_euid(creds, &uid);
    }
    sd_bus_creds_unref(creds);
    if (uid != 0 && uid != owner_) {
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.AccessDenied", "not the machine's owner");
    }
    const char* command = nullptr;
    const char* argument = nullptr;
    if (int r = sd_bus_message_read(m, "ss", &command, &argument); r < 0) {
        return r;
    }
    const std::string cmd = command;
    const std::string arg = argument;
    std::string answer;
    if (cmd == "show") {
        answer = Show();
    } else if (cmd == "power" && (arg == "on" || arg == "off")) {
        SetPowered(arg == "on");
    } else if (cmd == "battery") {
        char* end = nullptr;
        const long v = std::strtol(arg.c_str(), &end, 10);
        if (arg.empty() || *end != '\0' || v < 0 || v > 100) {
            return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InvalidArgs", "battery takes 0 to 100");
        }
        state_.battery = static_cast<uint8_t>(v);
        if (state_.exported) {
            Changed(kPenPath, "org.bluez.Battery1", "Percentage");
        }
    } else if (cmd == "gesture" && GestureCode(arg) != 0) {
        if (!state_.connected || !state_.notifying) {
            return sd_bus_error_set(error, "org.bluez.Error.NotConnected", "the pen is not connected or not notifying");
        }
        state_.lastGesture = static_cast<uint8_t>(GestureCode(arg));
        Changed(kCharPath, "org.bluez.GattCharacteristic1", "Value");
    } else if (cmd == "link" && (arg == "up" || arg == "down")) {
        state_.link = arg == "up";
        if (!state_.link && state_.connected) {
            state_.connected = false;
            state_.notifying = false;
            sd_bus_emit_properties_changed(bus_, kPenPath, "org.bluez.Device1", "Connected", "ServicesResolved",
                                           nullptr);
        }
        UpdatePenObjects();
    } else {
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InvalidArgs", "unknown control command");
    }
    return sd_bus_reply_method_return(m, "s", answer.c_str());
}

int BluezSim::Run(const std::string& address, const volatile sig_atomic_t& stop, uid_t owner)
{
    owner_ = owner;
    int r = sd_bus_new(&bus_);
    if (r >= 0) {
        r = sd_bus_set_address(bus_, address.c_str());
    }
    if (r >= 0) {
        r = sd_bus_set_bus_client(bus_, 1);
    }
    if (r >= 0) {
        r = sd_bus_start(bus_);
    }
    if (r < 0) {
        std::fprintf(stderr, "NorvaneBluezSim: cannot connect to %s: %s\n", address.c_str(), std::strerror(-r));
        sd_bus_unref(bus_);
        bus_ = nullptr;
        return 1;
    }
    sd_bus_add_object_manager(bus_, nullptr, "/");
    sd_bus_add_object_vtable(bus_, nullptr, kAdapterPath, "org.bluez.Adapter1", kAdapterVtable, this);
    sd_bus_add_object_vtable(bus_, nullptr, kControlPath, kControlInterface, kControlVtable, this);
    sd_bus_add_fallback_vtable(bus_, nullptr, kPenPath, "org.bluez.Device1", kDeviceVtable, FindPen, this);
    sd_bus_add_fallback_vtable(bus_, nullptr, kPenPath, "org.bluez.Battery1", kBatteryVtable, FindPen, this);
    sd_bus_add_fallback_vtable(bus_, nullptr, kServicePath, "org.bluez.GattService1", kServiceVtable, FindService,
                               this);
    sd_bus_add_fallback_vtable(bus_, nullptr, kCharPath, "org.bluez.GattCharacteristic1", kCharVtable, FindChar,
                               this);
    sd_bus_add_node_enumerator(bus_, nullptr, kAdapterPath, PenObjectsEnumerator, this);
    state_.exported = false;
    UpdatePenObjects();
    r = sd_bus_request_name(bus_, "org.bluez", 0);
    if (r < 0) {
        std::fprintf(stderr, "NorvaneBluezSim: cannot own org.bluez: %s\n", std::strerror(-r));
        sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
        return 1;
    }
    while (!stop) {
        r = sd_bus_process(bus_, nullptr);
        if (r < 0) {
            break;
        }
        if (r > 0) {
            continue;
        }
        if (sd_bus_wait(bus_, 200000) < 0 && !stop) {
            break;
        }
    }
    sd_bus_flush_close_unref(bus_);
    bus_ = nullptr;
    return stop ? 0 : 1;
}
