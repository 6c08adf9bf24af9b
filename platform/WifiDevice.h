#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform {

class DBusClient;

// The machine's Wi-Fi interfaces: what they hear, their link, the stored
// network profiles, connecting and disconnecting, and their events.
//
// Installed machine (machine root "/", or with test hooks the environment
// NORVANE_NETWORK_BACKEND=system): NetworkManager on the system bus. The
// interfaces are GetDevices' devices of DeviceType 2; the access points
// Wireless.GetAllAccessPoints (Ssid, HwAddress, Frequency, Strength as the
// link quality, Mode, Flags/WpaFlags/RsnFlags turned into the DOT11_* numbers:
// RSN SAE 9, PSK 7, 802.1X 6; WPA PSK 4, 802.1X 3; CCMP 4, TKIP 2; privacy
// only 1/257; open 1/0). RSSI and information elements come from
// wpa_supplicant (fi.w1.wpa_supplicant1: the interface's BSSs, their BSSID,
// Signal, IEs), matched by BSSID; without it there are no elements and the
// RSSI follows from the strength. Profiles are the wireless connections,
// named by connection.id and owned by the user who stores them
// (connection.permissions). Connect is ActivateConnection (the access point of
// the SSID as the specific object), Disconnect Device.Disconnect.
//
// Simulated machine: the firmware simulator's Wi-Fi radio (NetworkSimClient).
//
// Every call returns 0 or a system error code: kNotFound (1168) for no such
// interface, profile or link; kAlreadyExists (183) from SetProfile without
// overwrite when the name is taken.
class WifiDevice {
public:
    static constexpr int kBusTimeoutMs = 5000;

    struct Interface {
        std::string name;           // "wlp0s20f3"
        std::string objectPath;     // NetworkManager's device (installed machine)
        std::wstring description;
        bool connected = false;
    };
    struct Bss {
        std::vector<uint8_t> ssid;  // empty for a hidden network
        std::string bssid;          // "02:4e:56:00:00:01"
        uint32_t bssType = 1;       // 1 infrastructure, 2 independent
        int32_t rssi = 0;           // dBm
        uint32_t linkQuality = 0;   // 0..100
        uint32_t frequencyKhz = 0;
        std::vector<uint8_t> ies;   // raw information elements
    };
    struct Network {
        std::vector<uint8_t> ssid;
        uint32_t bssType = 1;
        uint32_t auth = 0;          // DOT11_AUTH_ALGORITHM
        uint32_t cipher = 0;        // DOT11_CIPHER_ALGORITHM
        std::string profileName;    // a stored profile for it; empty for none
    };
    struct Connection {
        std::vector<uint8_t> ssid;
        std::string bssid;
        uint32_t bssType = 1;
        uint32_t auth = 0;
        uint32_t cipher = 0;
        std::string profileName;
    };
    // A stored profile in the terms of a WLAN profile document.
    struct Profile {
        std::string name;
        std::vector<uint8_t> ssid;
        std::string connectionType = "ESS";
        std::string authentication;  // "open", "WPA2PSK", ...
        std::string encryption;      // "none", "WEP", "TKIP", "AES"
        std::string keyType;         // "networkKey", "passPhrase" or empty
        std::string key;             // never read back: GetProfile leaves it empty
    };
    struct Event {
        enum class Kind {
            ScanComplete,
            ConnectionStart,
            ConnectionComplete,
            ConnectionFailed,
            Disconnected,
            InterfaceArrival,
            InterfaceRemoval,
            Radio,
        };
        Kind kind = Kind::ScanComplete;
        std::string interface;
        std::vector<uint8_t> ssid;
        std::string profileName;
        uint32_t reason = 0;  // a failed connection's reason (NetworkManager's device state reasons)
        uint32_t mode = 0;    // connection mode; for Radio: 1 on, 0 off
    };

    static uint32_t Interfaces(std::vector<Interface>& out);
    static uint32_t Scan(const std::string& interface);
    static uint32_t BssList(const std::string& interface, std::vector<Bss>& out);
    static uint32_t Networks(const std::string& interface, std::vector<Network>& out);
    // kNotFound when the interface has no link.
    static uint32_t Current(const std::string& interface, Connection& out);
    static uint32_t ProfileNames(const std::string& interface, std::vector<std::string>& out);
    static uint32_t GetProfile(const std::string& interface, const std::string& name, Profile& out);
    static uint32_t SetProfile(const std::string& interface, const Profile& profile, bool overwrite);
    static uint32_t DeleteProfile(const std::string& interface, const std::string& name);
    // Starts joining the profile's network; the outcome comes as events.
    static uint32_t Connect(const std::string& interface, const std::string& profileName);
    static uint32_t Disconnect(const std::string& interface);

    // The DOT11_* numbers of NetworkManager's access point flags.
    static void SecurityOf(uint32_t flags, uint32_t wpaFlags, uint32_t rsnFlags, uint32_t& auth, uint32_t& cipher);
    // dBm from a link quality of 0..100, as the quality is reckoned from it (-100 dBm 0, -50 dBm 100).
    static int32_t RssiFromQuality(uint32_t quality);

    static std::wstring LastProblem();

    // Delivers the Wi-Fi events to a listener on a thread of its own, from
    // Start until Stop (or destruction), which waits for a delivery in
    // progress and joins the thread: after Stop the listener is never called.
    class Watch {
    public:
        using Listener = std::function<void(const Event&)>;
        Watch();
        ~Watch();
        Watch(const Watch&) = delete;
        Watch& operator=(const Watch&) = delete;

        bool Start(Listener listener);
        void Stop();

    private:
        void RunSimulated(int fd);

        Listener listener_;
        std::thread thread_;
        int wakeRead_ = -1;
        int wakeWrite_ = -1;
        std::unique_ptr<DBusClient> bus_;
    };
};

}  // namespace platform
