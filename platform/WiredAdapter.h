#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// The machine's built-in wired Ethernet adapter: which one it is, its current
// IPv4 configuration, and the two ways of changing it (automatic; fixed
// addresses). Addresses are numbers in host order (0xC0A80001 is 192.168.0.1).
//
// Installed machine (machine root "/", or with test hooks the environment
// NORVANE_NETWORK_BACKEND=system): NetworkManager on the system bus. The
// adapters are GetDevices' devices of DeviceType 1 in its order; the first
// that the sysfs rule below keeps is the adapter, its "Interface" the name,
// its "Product" (when the service has one) the description.
//   Current: Device.GetAppliedConnection: ipv4 "method" "auto" is automatic,
//   "manual" takes address-data[0] (address, prefix), "gateway" and the first
//   two "dns" (uint32 in network byte order).
//   Apply: the device's active connection, else its first available one, gets
//   its ipv4 group replaced (GetSettings, Update) and is applied again
//   (Device.Reapply; an available one is activated); a device without any
//   connection gets one (AddAndActivateConnection).
//
// Simulated machine: the firmware simulator's network devices (NetworkSimClient).
//
// Both keep only an adapter whose <root>/sys/class/net/<interface> has a
// "device" link (none: a virtual adapter), not leading to a USB device, and
// whose uevent does not say DEVTYPE=bluetooth (a Bluetooth PAN).
//
// Every call returns 0 or a system error code, leaving a text for the
// caller's log in LastProblem (this thread's last failure).
class WiredAdapter {
public:
    static constexpr int kBusTimeoutMs = 5000;

    struct Adapter {
        std::string interface;    // "enp1s0"
        std::string objectPath;   // NetworkManager's device (installed machine)
        std::wstring friendlyName;
        std::wstring description;
    };
    struct Config {
        bool automatic = true;
        uint32_t address = 0;
        uint32_t prefix = 0;
        uint32_t gateway = 0;     // 0: none
        std::vector<uint32_t> dns;  // at most two
    };

    // The adapter; kNotFound (1168) when there is none.
    static uint32_t Find(Adapter& adapter);
    static uint32_t ReadCurrent(const Adapter& adapter, Config& config);
    // config.automatic, or a fixed address (non-zero), prefix 1 to 32, optional gateway and DNS servers.
    static uint32_t Apply(const Adapter& adapter, const Config& config);

    // Whether the sysfs rule keeps interface (a built-in, non-USB, non-Bluetooth adapter).
    static bool IsBuiltIn(const std::string& interface);

    static std::wstring LastProblem();

    static std::string AddressText(uint32_t address);
    static uint32_t PrefixToMask(uint32_t prefix);
};

}  // namespace platform
