#pragma once

#include <csignal>
#include <cstdint>
#include <sys/types.h>
#include <string>
#include <vector>

#include <systemd/sd-bus.h>

// The simulated machine's Bluetooth stack: the objects and calls of BlueZ
// (org.bluez) that our programs use, on the machine's system bus.
//
//   /                                    org.freedesktop.DBus.ObjectManager
//   /org/bluez/hci0                      org.bluez.Adapter1: Address, Name, Alias, Powered (rw),
//                                        Discovering, Pairable; StartDiscovery, StopDiscovery,
//                                        RemoveDevice(o)
//   /org/bluez/hci0/dev_E4_5F_01_0A_0B_0C   the pen while the adapter is powered and the pen is
//                                        within reach, or once paired:
//                                        org.bluez.Device1: Address, Name, Alias, Paired, Connected,
//                                        Trusted (rw), UUIDs, Adapter, ServicesResolved;
//                                        Pair, CancelPairing, Connect, Disconnect
//                                        org.bluez.Battery1: Percentage
//     .../service0010                    org.bluez.GattService1: UUID (the pen service), Device, Primary
//     .../service0010/char0011           org.bluez.GattCharacteristic1: UUID, Service, Value, Notifying,
//                                        Flags; ReadValue(a{sv}), StartNotify, StopNotify
//                                        (a gesture notifies its code as Value: one byte)
//   /org/bluez/hci0/dev_<address>        the other devices (earphones): listed while the adapter is
//                                        powered and the device is nearby, or once paired:
//                                        org.bluez.Device1: Address, Name, Alias, Modalias, Icon,
//                                        Paired, Connected, Trusted (rw), UUIDs, Adapter,
//                                        ServicesResolved; Pair, CancelPairing, Connect, Disconnect
//   /org/norvane/BluezSim                org.norvane.BluezSim1.Control(s command, s argument) -> s
//                                        (the machine's owner and root only): "power on|off",
//                                        "battery N", "gesture NAME", "link up|down";
//                                        "device-add" "MODALIAS<TAB>NAME" (a device comes near;
//                                        answers its address), "device-remove ADDR" (gone and
//                                        forgotten), "device-connect ADDR" (the device connects
//                                        by itself, pairing first), "device-disconnect ADDR";
//                                        "show" answers the state as JSON
//
// A machine without an adapter ("adapter" false: the profile has no
// Bluetooth) serves the control object and the object manager only.
//
// Property changes come as PropertiesChanged, objects as InterfacesAdded and
// InterfacesRemoved, as BlueZ sends them. Errors: org.bluez.Error.NotReady
// (adapter off), org.bluez.Error.Failed (pen out of reach), org.bluez.Error.NotConnected.
class BluezSim {
public:
    static constexpr const char* kPenAddress = "E4:5F:01:0A:0B:0C";
    static constexpr const char* kPenName = "Norvane Stylo";
    static constexpr const char* kAdapterPath = "/org/bluez/hci0";
    static constexpr const char* kPenPath = "/org/bluez/hci0/dev_E4_5F_01_0A_0B_0C";
    static constexpr const char* kServicePath = "/org/bluez/hci0/dev_E4_5F_01_0A_0B_0C/service0010";
    static constexpr const char* kCharPath = "/org/bluez/hci0/dev_E4_5F_01_0A_0B_0C/service0010/char0011";
    static constexpr const char* kControlPath = "/org/norvane/BluezSim";
    static constexpr const char* kControlInterface = "org.norvane.BluezSim1";

    // The gesture codes the pen notifies, in the order CLICK, DCLICK, UP, DOWN, LEFT, RIGHT, CW, CCW (1..8).
    static int GestureCode(const std::string& name);

    // A device other than the pen (the earphones), as the profile or "device-add" gives it.
    struct Device {
        std::string name;
        std::string address;
        std::string modalias;  // "bluetooth:v0075pA013d0100"; empty: none
        bool nearby = true;
        bool paired = false;
        bool trusted = false;
        bool connected = false;
        bool exported = false;
        std::string Path() const;
    };

    struct State {
        bool adapter = true;      // the machine has a Bluetooth adapter at all
        bool powered = true;
        bool discovering = false;
        bool penPresent = true;   // the machine has the pen at all
        bool link = true;         // the pen within reach
        bool exported = false;    // the pen's objects are on the bus
        bool paired = false;
        bool trusted = false;
        bool connected = false;
        bool notifying = false;
        uint8_t battery = 80;
        uint8_t lastGesture = 0;
        std::vector<Device> devices;
        int added = 0;            // devices added by "device-add" so far (their addresses)
    };

    // Connects to the bus at address, takes "org.bluez" and serves until
    // stop becomes true (checked at least every 200 ms). Returns 0 or an exit code.
    int Run(const std::string& address, const volatile sig_atomic_t& stop, uid_t owner);

    State& Mutable() { return state_; }

    // The handlers of the vtables (static trampolines reach these).
    int Control(sd_bus_message* m, sd_bus_error* error);
    int AdapterCall(sd_bus_message* m, const std::string& member, sd_bus_error* error);
    int DeviceCall(sd_bus_message* m, const std::string& member, sd_bus_error* error);
    int CharCall(sd_bus_message* m, const std::string& member, sd_bus_error* error);
    int OtherDeviceCall(sd_bus_message* m, Device& device, const std::string& member, sd_bus_error* error);
    Device* FindDevice(const std::string& pathOrAddress);
    int SetPowered(bool on);
    State state_;
    sd_bus* bus_ = nullptr;
    uid_t owner_ = 0;

private:
    void UpdatePenObjects();
    void UpdateDeviceObjects();
    void SetDeviceConnected(Device& device, bool connected);
    int DeviceControl(const std::string& cmd, const std::string& arg, std::string& answer, sd_bus_error* error);
    void Changed(const char* path, const char* interface, const char* property);
    std::string Show() const;
};
