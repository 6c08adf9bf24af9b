#pragma once

#include "platform/DBusClient.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A client of the Bluetooth stack (BlueZ, org.bluez) on the machine's system
// bus (MachineBus): its adapters, devices and GATT characteristics as the
// object manager lists them, the calls that pair, connect and switch, and its
// signals. Calls are bounded (kCallBudget each) and return 0 or a system
// error code:
//   kNotReady            org.bluez.Error.NotReady (the adapter is off)
//   kAlreadyExists       org.bluez.Error.AlreadyExists (already paired)
//   kNotFound            no such object, or no Bluetooth stack on the bus
//   kDeviceNotConnected  org.bluez.Error.NotConnected
//   kAccessDenied        refused by the bus or the stack
//   kTimeout             no answer in time
//   kGenFailure          any other failure (org.bluez.Error.Failed: out of reach, ...)
class BluezClient {
public:
    static constexpr std::chrono::milliseconds kCallBudget {5000};
    static constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
    static constexpr const char* kDeviceInterface = "org.bluez.Device1";
    static constexpr const char* kBatteryInterface = "org.bluez.Battery1";
    static constexpr const char* kServiceInterface = "org.bluez.GattService1";
    static constexpr const char* kCharacteristicInterface = "org.bluez.GattCharacteristic1";

    struct Adapter {
        std::string path, address, name;
        bool powered = false;
        bool discovering = false;
    };
    struct Device {
        std::string path, adapter, address, name, alias;
        std::string modalias;  // "bluetooth:v0075pA013d0100"; empty without it
        bool paired = false;
        bool trusted = false;
        bool connected = false;
        bool servicesResolved = false;
        std::vector<std::string> uuids;
        int battery = -1;  // Battery1.Percentage; -1 without it
    };
    struct Characteristic {
        std::string path, service, device, uuid;
        bool notifying = false;
        std::vector<uint8_t> value;
    };
    struct Objects {
        std::vector<Adapter> adapters;
        std::vector<Device> devices;
        std::vector<Characteristic> characteristics;
    };
    // One signal of the stack: PropertiesChanged (path = the object, interface =
    // the interface whose properties changed, properties = their names),
    // InterfacesAdded / InterfacesRemoved.
    struct Change {
        std::string path, interface, member;
        std::vector<std::string> properties;
    };

    // The machine's bus unless an address is given.
    BluezClient();
    explicit BluezClient(std::string address);
    ~BluezClient();
    BluezClient(const BluezClient&) = delete;
    BluezClient& operator=(const BluezClient&) = delete;

    uint32_t Read(Objects& out) const;
    // Whether any adapter is powered; false when the stack cannot be asked.
    bool AnyAdapterPowered() const;

    uint32_t SetPowered(const std::string& adapter, bool on) const;
    uint32_t StartDiscovery(const std::string& adapter) const;
    uint32_t StopDiscovery(const std::string& adapter) const;
    uint32_t RemoveDevice(const std::string& adapter, const std::string& device) const;
    uint32_t Pair(const std::string& device) const;
    uint32_t Connect(const std::string& device) const;
    uint32_t Disconnect(const std::string& device) const;
    uint32_t SetTrusted(const std::string& device, bool trusted) const;
    uint32_t StartNotify(const std::string& characteristic) const;
    uint32_t StopNotify(const std::string& characteristic) const;
    uint32_t ReadValue(const std::string& characteristic, std::vector<uint8_t>& value) const;

    // Delivers the stack's signals to onChange on a thread of its own until
    // StopWatch (or the bus goes: onLost). False when the bus cannot be reached.
    bool Watch(std::function<void(const Change&)> onChange, std::function<void(const std::string&)> onLost = {});
    void StopWatch();

    const std::string& Address() const { return address_; }

    // The hardware id of a device in its Windows form from its Modalias:
    // "bluetooth:v0075pA013d0100" gives "VID&00010075_PID&A013" (the vendor id
    // source 0001 Bluetooth SIG, 0002 USB), empty when it is not that form.
    static std::string HardwareId(const std::string& modalias);

private:
    uint32_t Simple(const std::string& path, const char* interface, const char* member) const;

    std::string address_;
    std::unique_ptr<DBusClient> watcher_;
};

}  // namespace platform
