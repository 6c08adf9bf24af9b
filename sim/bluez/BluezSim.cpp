/*
 * Simulates the Bluetooth service on the D-Bus bus named by an address, under the name org.bluez.
 * It exposes an adapter, a pen device with its battery, one GATT service and characteristic,
 * further devices added at run time, and a control object. The file-local callbacks recover the
 * BluezSim from userdata, read or change state_, and emit PropertiesChanged. Objects are fallback
 * vtables whose find callbacks accept a path only while it is marked exported, and the node
 * enumerator lists the same set for the object manager. UpdatePenObjects and UpdateDeviceObjects
 * emit InterfacesAdded or InterfacesRemoved when the wanted visibility and exported differ, and
 * Run registers everything before it takes the name and processes messages until stop is set.
 */
#include "sim/bluez/BluezSim.h"

#include "platform/PenService.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <string>
#include <strings.h>
#include <systemd/sd-bus.h>

namespace {

// Every vtable, find callback and enumerator is registered in Run with this as userdata, so the
// cast recovers the simulator.
BluezSim* Self(void* userdata) { return static_cast<BluezSim*>(userdata); }

// The position defines the gesture code: GestureCode returns the index plus one, so CLICK is 1 and
// CCW is 8, and 0 means an unknown name.
constexpr const char* kGestures[] = {"CLICK", "DCLICK", "UP", "DOWN", "LEFT", "RIGHT", "CW", "CCW"};

// ---- properties --------------------------------------------------------------

int AdapterProperty(sd_bus* /*bus*/, const char* /*path*/, const char* /*interface*/, const char* property,
                    sd_bus_message* reply, void* userdata, sd_bus_error* /*error*/)
{
    // Address and names are fixed; Powered and Discovering follow state_. -EINVAL is reached only
    // for a property name the vtable lists but this chain does not handle.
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
    // Powered is the only writable adapter property; SetPowered does the signalling and the
    // knock-on changes to the pen and the devices.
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
    // ServicesResolved always equals Connected, so one PropertiesChanged can carry both.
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
    // Only Trusted can be written. The write stores the flag and emits a signal without consulting
    // the pen's other state.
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
        // Value is a one-byte array that holds the last gesture code stored by the "gesture"
        // control command.
        return sd_bus_message_append_array(reply, 'y', &s.lastGesture, 1);
    }
    if (p == "Notifying") {
        return sd_bus_message_append(reply, "b", s.notifying ? 1 : 0);
    }
    if (p == "Flags") {
        // The count 2 must match the number of strings that follow, which is how
        // sd_bus_message_append encodes an "as" argument.
        return sd_bus_message_append(reply, "as", 2, "read", "notify");
    }
    return -EINVAL;
}

constexpr const char* kAudioSinkUuid = "0000110b-0000-1000-8000-00805f9b34fb";
constexpr const char* kHandsfreeUuid = "0000111e-0000-1000-8000-00805f9b34fb";

int OtherDeviceProperty(sd_bus* /*bus*/, const char* path, const char* /*interface*/, const char* property,
                        sd_bus_message* reply, void* userdata, sd_bus_error* error)
{
    // All other devices share one fallback vtable, so each property read looks the device up again
    // from the object path.
    const BluezSim::Device* d = Self(userdata)->FindDevice(path);
    if (d == nullptr) {
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.UnknownObject", "no such device");
    }
    const std::string p = property;
    if (p == "Address") {
        return sd_bus_message_append(reply, "s", d->address.c_str());
    }
    if (p == "Name" || p == "Alias") {
        return sd_bus_message_append(reply, "s", d->name.c_str());
    }
    if (p == "Modalias") {
        return sd_bus_message_append(reply, "s", d->modalias.c_str());
    }
    if (p == "Icon") {
        return sd_bus_message_append(reply, "s", "audio-headphones");
    }
    if (p == "Paired") {
        return sd_bus_message_append(reply, "b", d->paired ? 1 : 0);
    }
    if (p == "Trusted") {
        return sd_bus_message_append(reply, "b", d->trusted ? 1 : 0);
    }
    if (p == "Connected" || p == "ServicesResolved") {
        return sd_bus_message_append(reply, "b", d->connected ? 1 : 0);
    }
    if (p == "UUIDs") {
        // Every device other than the pen reports the same two service UUIDs.
        return sd_bus_message_append(reply, "as", 2, kAudioSinkUuid, kHandsfreeUuid);
    }
    if (p == "Adapter") {
        return sd_bus_message_append(reply, "o", BluezSim::kAdapterPath);
    }
    return -EINVAL;
}

int SetOtherDeviceProperty(sd_bus* /*bus*/, const char* path, const char* /*interface*/, const char* property,
                           sd_bus_message* value, void* userdata, sd_bus_error* error)
{
    // An unknown device is answered with the same read-only error as a property that is not
    // writable.
    BluezSim::Device* d = Self(userdata)->FindDevice(path);
    if (d == nullptr || std::strcmp(property, "Trusted") != 0) {
        return sd_bus_error_set(error, "org.bluez.Error.NotSupported", "read-only property");
    }
    int on = 0;
    int r = sd_bus_message_read(value, "b", &on);
    if (r < 0) {
        return r;
    }
    d->trusted = on != 0;
    sd_bus_emit_properties_changed(Self(userdata)->bus_, path, "org.bluez.Device1", "Trusted", nullptr);
    return 1;
}

// ---- methods -----------------------------------------------------------------

int OnAdapterMethod(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    // One handler serves several methods, so the member name is passed on for the BluezSim method
    // to branch on.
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
int OnOtherDeviceMethod(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    // The device is resolved from the message's object path before the per-device method runs.
    BluezSim::Device* d = Self(userdata)->FindDevice(sd_bus_message_get_path(m));
    if (d == nullptr) {
        return sd_bus_error_set(error, "org.freedesktop.DBus.Error.UnknownObject", "no such device");
    }
    return Self(userdata)->OtherDeviceCall(m, *d, sd_bus_message_get_member(m), error);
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

const sd_bus_vtable kOtherDeviceVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Address", "s", OtherDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Name", "s", OtherDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Alias", "s", OtherDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Modalias", "s", OtherDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Icon", "s", OtherDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Paired", "b", OtherDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_WRITABLE_PROPERTY("Trusted", "b", OtherDeviceProperty, SetOtherDeviceProperty, 0,
                             SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Connected", "b", OtherDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("ServicesResolved", "b", OtherDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("UUIDs", "as", OtherDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Adapter", "o", OtherDeviceProperty, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Pair", "", "", OnOtherDeviceMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("CancelPairing", "", "", OnOtherDeviceMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Connect", "", "", OnOtherDeviceMethod, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Disconnect", "", "", OnOtherDeviceMethod, SD_BUS_VTABLE_UNPRIVILEGED),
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
    const BluezSim::State& state = Self(userdata)->state_;
    // The array has three slots for the pen's paths, one per device, and one more. calloc zeroes
    // it, so the unused tail ends the list with nullptr. With two devices there are 6 slots and at
    // most 5 are filled.
    char** list = static_cast<char**>(calloc(4 + state.devices.size(), sizeof(char*)));
    if (list == nullptr) {
        return -ENOMEM;
    }
    size_t n = 0;
    if (state.exported) {
        list[n++] = strdup(BluezSim::kPenPath);
        list[n++] = strdup(BluezSim::kServicePath);
        list[n++] = strdup(BluezSim::kCharPath);
    }
    for (const BluezSim::Device& d : state.devices) {
        if (d.exported) {
            list[n++] = strdup(d.Path().c_str());
        }
    }
    *nodes = list;
    return 1;
}

int FindObject(const char* path, const char* object, void* userdata, void** found)
{
    BluezSim* self = Self(userdata);
    // Calls and property reads on the pen's paths resolve only while the pen is listed and the
    // path matches exactly; otherwise sd-bus treats the object as absent.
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
int FindAdapter(sd_bus*, const char* path, const char*, void* userdata, void** found, sd_bus_error*)
{
    // There is no exported check here, because the adapter vtable is registered only when
    // state_.adapter is set.
    if (std::strcmp(path, BluezSim::kAdapterPath) != 0) {
        return 0;
    }
    *found = userdata;
    return 1;
}
int FindOtherDevice(sd_bus*, const char* path, const char*, void* userdata, void** found, sd_bus_error*)
{
    const BluezSim::Device* d = Self(userdata)->FindDevice(path);
    // FindDevice also matches addresses, so the extra Path() comparison keeps a path that merely
    // equals an address from resolving as an object.
    if (d == nullptr || !d->exported || d->Path() != path) {
        return 0;
    }
    *found = userdata;
    return 1;
}

std::string JsonText(const std::string& text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\u%04x", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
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

std::string BluezSim::Device::Path() const
{
    // Colons in the address become underscores to make a valid object path: "12:34:56:78:9A:BC"
    // gives kAdapterPath + "/dev_12_34_56_78_9A_BC".
    std::string path = std::string(kAdapterPath) + "/dev_" + address;
    for (char& c : path) {
        if (c == ':') {
            c = '_';
        }
    }
    return path;
}

BluezSim::Device* BluezSim::FindDevice(const std::string& pathOrAddress)
{
    for (Device& d : state_.devices) {
        // Paths are compared exactly and addresses without regard to case. The returned pointer is
        // into state_.devices and is invalid once that list grows or shrinks.
        if (d.Path() == pathOrAddress || strcasecmp(d.address.c_str(), pathOrAddress.c_str()) == 0) {
            return &d;
        }
    }
    return nullptr;
}

// A device other than the pen is listed as the pen is: while the adapter is
// powered and the device nearby, and once paired.
void BluezSim::UpdateDeviceObjects()
{
    for (Device& d : state_.devices) {
        // A paired device stays listed while the adapter is off or the device is away. Without an
        // adapter no device is listed.
        const bool want = state_.adapter && ((state_.powered && d.nearby) || d.paired);
        if (want == d.exported) {
            continue;
        }
        if (want) {
            d.exported = true;
            sd_bus_emit_object_added(bus_, d.Path().c_str());
        } else {
            // Removed while still found, so the signal names its interfaces.
            sd_bus_emit_object_removed(bus_, d.Path().c_str());
            d.exported = false;
            // Connected is cleared without its own PropertiesChanged, because the object has just
            // been announced as removed.
            d.connected = false;
        }
    }
}

void BluezSim::SetDeviceConnected(Device& device, bool connected)
{
    // Nothing is emitted when the flag does not change, and an unlisted device changes silently.
    if (device.connected == connected) {
        return;
    }
    device.connected = connected;
    if (device.exported) {
        sd_bus_emit_properties_changed(bus_, device.Path().c_str(), "org.bluez.Device1", "Connected",
                                       "ServicesResolved", nullptr);
    }
}

void BluezSim::Changed(const char* path, const char* interface, const char* property)
{
    sd_bus_emit_properties_changed(bus_, path, interface, property, nullptr);
}

// The pen is listed while the adapter is powered and it is within reach, and
// stays listed once paired (as BlueZ keeps paired devices).
void BluezSim::UpdatePenObjects()
{
    // There is no adapter check here, because Run clears penPresent when the machine has no
    // adapter.
    const bool want = state_.penPresent && ((state_.powered && state_.link) || state_.paired);
    if (want == state_.exported) {
        return;
    }
    if (want) {
        state_.exported = true;
        // Objects are added parent first and removed in reverse, so the characteristic goes before
        // its service and the pen.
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
    // Turning power off ends discovery and the pen's connection and notifications. The pen's
    // Connected signal is sent only while it is listed.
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
    if (!on) {
        for (Device& d : state_.devices) {
            SetDeviceConnected(d, false);
        }
    }
    // Powered is signalled before the visibility updates, which may then remove the unpaired pen
    // and unpaired devices.
    Changed(kAdapterPath, "org.bluez.Adapter1", "Powered");
    UpdatePenObjects();
    UpdateDeviceObjects();
    return 1;
}

int BluezSim::AdapterCall(sd_bus_message* m, const std::string& member, sd_bus_error* error)
{
    // RemoveDevice works even with the adapter off. It matches a listed device first and then the
    // pen, and anything else is DoesNotExist.
    if (member == "RemoveDevice") {
        const char* path = nullptr;
        if (int r = sd_bus_message_read(m, "o", &path); r < 0) {
            return r;
        }
        if (Device* d = FindDevice(path); d != nullptr && d->exported && d->Path() == path) {
            d->paired = false;
            d->trusted = false;
            SetDeviceConnected(*d, false);
            // Gone from the list; found again at once when it is nearby.
            sd_bus_emit_object_removed(bus_, path);
            d->exported = false;
            UpdateDeviceObjects();
            return sd_bus_reply_method_return(m, "");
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
    // StartDiscovery and StopDiscovery need power. Discovering is signalled only when it actually
    // changes, so repeated calls succeed quietly.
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
    // Disconnect and CancelPairing succeed in any state. Pair and Connect need the adapter powered
    // and the pen's link up, and Connect does not require pairing.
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
    // Every characteristic method needs the pen to be connected.
    if (!state_.connected) {
        return sd_bus_error_set(error, "org.bluez.Error.NotConnected", "Not Connected");
    }
    if (member == "ReadValue") {
        // ReadValue builds its reply by hand because it returns a byte array; sd_bus_send with no
        // bus sends on the bus the message came from.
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

int BluezSim::OtherDeviceCall(sd_bus_message* m, Device& device, const std::string& member, sd_bus_error* error)
{
    // This follows DeviceCall, with the device's nearby flag playing the role of the pen's link.
    if (member == "Disconnect") {
        SetDeviceConnected(device, false);
        return sd_bus_reply_method_return(m, "");
    }
    if (member == "CancelPairing") {
        return sd_bus_reply_method_return(m, "");
    }
    if (!state_.powered) {
        return sd_bus_error_set(error, "org.bluez.Error.NotReady", "Resource Not Ready");
    }
    if (!device.nearby) {
        return sd_bus_error_set(error, "org.bluez.Error.Failed", "Page Timeout");
    }
    if (member == "Pair") {
        if (device.paired) {
            return sd_bus_error_set(error, "org.bluez.Error.AlreadyExists", "Already Exists");
        }
        device.paired = true;
        Changed(device.Path().c_str(), "org.bluez.Device1", "Paired");
        return sd_bus_reply_method_return(m, "");
    }
    SetDeviceConnected(device, true);
    return sd_bus_reply_method_return(m, "");
}

int BluezSim::DeviceControl(const std::string& cmd, const std::string& arg, std::string& answer, sd_bus_error* error)
{
    if (cmd == "device-add") {
        // The argument is either "MODALIAS<tab>NAME" or just NAME, with an empty modalias.
        const size_t tab = arg.find('\t');
        const std::string modalias = tab == std::string::npos ? std::string() : arg.substr(0, tab);
        const std::string name = tab == std::string::npos ? arg : arg.substr(tab + 1);
        if (name.empty() || name.size() > 248) {
            return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InvalidArgs", "a name of 1 to 248 bytes");
        }
        Device d;
        d.name = name;
        d.modalias = modalias;
        char address[18];
        // The address comes from the counter state_.added, whose low 24 bits form the last three
        // bytes; taken addresses are skipped. When the counter goes from 0 to 1, the address ends
        // in ":00:00:01".
        do {
            ++state_.added;
            std::snprintf(address, sizeof(address), "DC:4E:F4:%02X:%02X:%02X", (state_.added >> 16) & 0xFF,
                          (state_.added >> 8) & 0xFF, state_.added & 0xFF);
        } while (FindDevice(address) != nullptr);
        d.address = address;
        state_.devices.push_back(d);
        UpdateDeviceObjects();
        answer = address;
        return 1;
    }
    // The other commands name the device by its address or object path.
    Device* d = FindDevice(arg);
    if (d == nullptr) {
        return sd_bus_error_set(error, "org.bluez.Error.DoesNotExist", "no device of that address");
    }
    if (cmd == "device-remove") {
        const std::string path = d->Path();
        if (d->exported) {
            sd_bus_emit_object_removed(bus_, path.c_str());
        }
        // The index is computed from the pointer's offset in the contiguous list; d and any other
        // Device pointers are stale after the erase.
        state_.devices.erase(state_.devices.begin() + (d - state_.devices.data()));
        return 1;
    }
    // Connecting pairs the device implicitly. Because paired is set first, UpdateDeviceObjects
    // lists it before the Connected change is signalled.
    if (cmd == "device-connect") {
        if (!state_.adapter || !state_.powered || !d->nearby) {
            return sd_bus_error_set(error, "org.bluez.Error.NotReady", "the adapter is off or the device away");
        }
        if (!d->paired) {
            d->paired = true;
            if (d->exported) {
                Changed(d->Path().c_str(), "org.bluez.Device1", "Paired");
            }
        }
        UpdateDeviceObjects();
        SetDeviceConnected(*d, true);
        return 1;
    }
    // Control lets only four device commands through, so anything reaching here is
    // device-disconnect.
    SetDeviceConnected(*d, false);  // device-disconnect
    return 1;
}

std::string BluezSim::Show() const
{
    char text[512];
    // The adapter and pen fields are formatted into a fixed buffer. pop_back then drops the final
    // brace so "adapter" and "devices" join the same outer object, giving
    // {"powered":…,"pen":{…},"adapter":…,"devices":[…]}.
    std::snprintf(text, sizeof(text),
                  "{\"powered\":%s,\"discovering\":%s,\"pen\":{\"present\":%s,\"link\":%s,\"listed\":%s,"
                  "\"paired\":%s,\"trusted\":%s,\"connected\":%s,\"notifying\":%s,\"battery\":%u,\"gesture\":%u}}",
                  state_.powered ? "true" : "false", state_.discovering ? "true" : "false",
                  state_.penPresent ? "true" : "false", state_.link ? "true" : "false",
                  state_.exported ? "true" : "false", state_.paired ? "true" : "false",
                  state_.trusted ? "true" : "false", state_.connected ? "true" : "false",
                  state_.notifying ? "true" : "false", state_.battery, state_.lastGesture);
    std::string out = text;
    out.pop_back();
    out += ",\"adapter\":";
    out += state_.adapter ? "true" : "false";
    out += ",\"devices\":[";
    for (size_t i = 0; i < state_.devices.size(); ++i) {
        const Device& d = state_.devices[i];
        out += (i > 0 ? ",{" : "{");
        out += "\"name\":" + JsonText(d.name) + ",\"address\":" + JsonText(d.address) +
               ",\"modalias\":" + JsonText(d.modalias) + ",\"nearby\":" + (d.nearby ? "true" : "false") +
               ",\"listed\":" + (d.exported ? "true" : "false") + ",\"paired\":" + (d.paired ? "true" : "false") +
               ",\"connected\":" + (d.connected ? "true" : "false") + "}";
    }
    return out + "]}";
}

int BluezSim::Control(sd_bus_message* m, sd_bus_error* error)
{
    // When the credentials cannot be read, uid stays (uid_t)-1, and the caller is refused unless
    // owner_ has that value.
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
    // The answer is empty for every command except show and device-add, which returns the new
    // address.
    std::string answer;
    if (cmd == "show") {
        answer = Show();
    } else if (cmd.rfind("device-", 0) == 0 &&
               (cmd == "device-add" || cmd == "device-remove" || cmd == "device-connect" ||
                cmd == "device-disconnect")) {
        // DeviceControl reports failure by setting error, so that result is returned as it stands.
        if (int r = DeviceControl(cmd, arg, answer, error); r < 0 || sd_bus_error_is_set(error)) {
            return r;
        }
    } else if (cmd == "power" && (arg == "on" || arg == "off")) {
        if (!state_.adapter) {
            return sd_bus_error_set(error, "org.bluez.Error.NotReady", "the machine has no Bluetooth adapter");
        }
        SetPowered(arg == "on");
    } else if (cmd == "battery") {
        char* end = nullptr;
        // Base 10 only, with the whole argument a number from 0 to 100; the Percentage signal goes
        // out only while the pen is listed.
        const long v = std::strtol(arg.c_str(), &end, 10);
        if (arg.empty() || *end != '\0' || v < 0 || v > 100) {
            return sd_bus_error_set(error, "org.freedesktop.DBus.Error.InvalidArgs", "battery takes 0 to 100");
        }
        state_.battery = static_cast<uint8_t>(v);
        if (state_.exported) {
            Changed(kPenPath, "org.bluez.Battery1", "Percentage");
        }
    } else if (cmd == "gesture" && GestureCode(arg) != 0) {
        // A gesture is stored and signalled only while the pen is connected and notifying;
        // otherwise the call fails and nothing changes.
        if (!state_.connected || !state_.notifying) {
            return sd_bus_error_set(error, "org.bluez.Error.NotConnected", "the pen is not connected or not notifying");
        }
        state_.lastGesture = static_cast<uint8_t>(GestureCode(arg));
        Changed(kCharPath, "org.bluez.GattCharacteristic1", "Value");
    } else if (cmd == "link" && (arg == "up" || arg == "down")) {
        state_.link = arg == "up";
        // Taking the link down ends the connection. UpdatePenObjects then unlists an unpaired pen,
        // while a paired one stays.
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
    // An object manager at the root makes the object-added and object-removed calls produce
    // InterfacesAdded and InterfacesRemoved signals.
    sd_bus_add_object_manager(bus_, nullptr, "/");
    if (state_.adapter) {
        // A fallback, as the devices below it: sd-bus keeps a node's vtables all of one kind.
        sd_bus_add_fallback_vtable(bus_, nullptr, kAdapterPath, "org.bluez.Adapter1", kAdapterVtable, FindAdapter,
                                   this);
    } else {
        // Without an adapter the pen is never present and power stays off, so no pen objects are
        // ever listed.
        state_.powered = false;
        state_.penPresent = false;
    }
    sd_bus_add_object_vtable(bus_, nullptr, kControlPath, kControlInterface, kControlVtable, this);
    sd_bus_add_fallback_vtable(bus_, nullptr, kPenPath, "org.bluez.Device1", kDeviceVtable, FindPen, this);
    sd_bus_add_fallback_vtable(bus_, nullptr, kPenPath, "org.bluez.Battery1", kBatteryVtable, FindPen, this);
    sd_bus_add_fallback_vtable(bus_, nullptr, kServicePath, "org.bluez.GattService1", kServiceVtable, FindService,
                               this);
    sd_bus_add_fallback_vtable(bus_, nullptr, kCharPath, "org.bluez.GattCharacteristic1", kCharVtable, FindChar,
                               this);
    if (int r2 = sd_bus_add_fallback_vtable(bus_, nullptr, kAdapterPath, "org.bluez.Device1", kOtherDeviceVtable,
                                            FindOtherDevice, this);
        r2 < 0) {
        std::fprintf(stderr, "NorvaneBluezSim: cannot serve the devices: %s\n", std::strerror(-r2));
    }
    // The enumerator under the adapter path lists the pen's objects and the listed devices as its
    // children.
    sd_bus_add_node_enumerator(bus_, nullptr, kAdapterPath, PenObjectsEnumerator, this);
    // The flags are reset to false so the first update announces every object that should be
    // listed from the start.
    state_.exported = false;
    UpdatePenObjects();
    for (Device& d : state_.devices) {
        d.exported = false;
    }
    UpdateDeviceObjects();
    // The name is requested only after every object is registered and announced, so a client that
    // sees org.bluez appear can find the objects.
    r = sd_bus_request_name(bus_, "org.bluez", 0);
    if (r < 0) {
        std::fprintf(stderr, "NorvaneBluezSim: cannot own org.bluez: %s\n", std::strerror(-r));
        sd_bus_flush_close_unref(bus_);
        bus_ = nullptr;
        return 1;
    }
    // sd_bus_process returns more than zero while work remains. Otherwise the loop waits at most
    // 200000 microseconds, so stop is checked at least every 0.2 s.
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
    // Exit 0 only when stop ended the loop; a bus error is 1.
    return stop ? 0 : 1;
}
