#pragma once

#include "platform/DeviceSocket.h"

#include <json/json.h>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class FirmwareState;
class MachineProfile;
class WifiRadio;

// The simulated machine's network devices: wired adapters, a mobile-broadband
// modem and the radios' kill switches, as the operating system would show
// them. Their state lives in the firmware simulator's state file under
// "network":
//   { "wired": [ { "interface", "kind": "pci"|"usb"|"bluetooth"|"virtual", "description",
//                  "lease": { "address", "prefix", "gateway", "dns": [..] },
//                  "method": "auto"|"manual", "static": { same members as "lease" } } ],
//     "modem": { "state", "modes": ["3g","4g","5g"], "access": ["lte", ...],
//                "current": { "allowed", "preferred" } },        (absent: no modem)
//     "wifi": { "interface", "phy", "ifindex" },                  (absent: no Wi-Fi)
//     "rfkill": [ { "type": "wlan"|"bluetooth", "name", "soft", "hard" } ],
//     "applyFault": code, "applies": [ { "seq", "interface", "method", ... } ] }
// and are mirrored as sysfs shows them: <root>/sys/class/net/<if>/{type,ifindex,uevent}
// with a "device" link for adapters on a bus (a USB path for usb ones, none for
// virtual ones, DEVTYPE=bluetooth in uevent for a PAN), the Wi-Fi interface's
// "phy80211" link to <root>/sys/class/ieee80211/<phy> (holding its rfkillN
// links), and <root>/sys/class/rfkill/rfkillN/{type,name,soft,hard}.
//
// Clients reach the devices through the socket <root>/run/norvane/net/net.sock
// with the firmware simulator's peer rules: one JSON object per line, one
// answer line each; {"cmd":"watch"} instead turns the connection into a
// stream of event lines ({"event":"wired"|"modem"|"radio", ...}) until the
// client closes it.
//   wired-list                                 {"adapters":[{"interface","kind","description"}]}
//   wired-get {"interface"}                    {"method","address","prefix","gateway","dns":[..]}
//   wired-apply {"interface","method":"auto"}
//   wired-apply {"interface","method":"manual","address":u32,"prefix":n,"gateway":u32,"dns":[u32..]}
//                                              addresses in host order, 0 = none
//   modem                                      {"present","state","supportedModes":[[allowed,preferred]],
//                                               "accessTechnologies","currentModes":[allowed,preferred]}
//   modem-set-modes {"allowed","preferred"}    as ModemManager's SetCurrentModes
//   radio-set {"name","soft"}                  one rfkill entry's soft block
//   wifi-...                                   the Wi-Fi radio (WifiRadio)
class NetworkDevices {
public:
    static constexpr int kMaxConnections = 32;
    static constexpr int kMaxApplies = 64;
    static constexpr size_t kMaxRequest = 16 * 1024;

    static std::string SocketPath();

    // peerAllowed decides who may connect (the firmware simulator's rules).
    NetworkDevices(FirmwareState& state, std::function<bool(const platform::DeviceSocket::Peer&)> peerAllowed);
    ~NetworkDevices();

    // Takes the profile's devices when the state has none (a fresh machine),
    // mirrors them into sysfs and opens the socket.
    bool Start(const MachineProfile& profile, std::string& error);
    void Stop();

    // The control front end's "wired", "modem" and "radio" commands; false
    // (answer untouched) for any other request.
    bool Control(const Json::Value& request, Json::Value& answer);
    // Client requests of the socket (also used by tests in-process).
    Json::Value Handle(const Json::Value& request);
    Json::Value Show() const;

    // The profile's "network" section checked and completed; error set when it is not of the form above.
    static bool Normalize(const Json::Value& in, Json::Value& out, std::string& error);

private:
    struct Connection {
        std::thread thread;
        std::atomic<bool> done {false};
        int fd = -1;
    };

    Json::Value ControlChecked(const Json::Value& request);
    void AcceptLoop();
    void Serve(int fd);
    void Reap(bool all);
    // Changes the network state, mirrors it and tells the watchers.
    void Change(const std::function<void(Json::Value&)>& change, const Json::Value& event);
    void Mirror(const Json::Value& network) const;
    void Notify(const Json::Value& event);

    FirmwareState& state_;
    std::function<bool(const platform::DeviceSocket::Peer&)> peerAllowed_;
    int listenFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<bool> stopping_ {false};
    std::thread acceptThread_;

    std::mutex connMutex_;
    std::list<std::unique_ptr<Connection>> connections_;

    std::mutex mirrorMutex_;
    std::mutex watchMutex_;
    std::list<int> watchers_;

    std::unique_ptr<WifiRadio> wifi_;
};
