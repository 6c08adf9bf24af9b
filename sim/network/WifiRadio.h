#pragma once

#include <json/json.h>

#include <functional>
#include <mutex>
#include <string>

// The simulated machine's Wi-Fi radio: the access points it hears, its link
// and the stored network profiles, served on the network socket beside the
// wired adapters (NetworkDevices). Its state is the network state's "wifi"
// member:
//   { "interface", "phy", "ifindex", "description",
//     "accessPoints": [ { "ssidHex", "bssid", "channel", "rssi", "quality", "bssType": 1|2,
//                         "auth", "cipher" (DOT11_* numbers), "ies" (hex), "keyDigest" } ],
//     "connected": { "ssidHex", "bssid", "profile", "bssType", "auth", "cipher" } | null,
//     "scanFault": { "code", "count" }, "connectFault": { "code", "count" } }
// (a count of -1 lasts until cleared). A profile's access point is given with
// "ssid" (text) or "ssidHex" and the "key" it accepts (kept as a digest only);
// its frequency follows from its channel.
//
// Stored profiles (with their keys) live apart from the state file, in
// <root>/var/lib/norvane/firmware/wifi-profiles.json, mode 0600; nothing the
// socket or `show` answers ever holds a key.
//
// Requests ({"cmd": ..., "interface": IF}):
//   wifi-interfaces                      {"interfaces":[{"interface","description","state"}]}
//   wifi-scan                            ok, then the event "scan-complete"; {"code"} with a fault
//   wifi-bss                             {"bss":[{"ssidHex","bssid","frequency" (kHz),"rssi","quality","bssType","ies"}]};
//                                        {"code"} with a scan fault
//   wifi-networks                        {"networks":[{"ssidHex","bssType","auth","cipher","profile"}]}
//   wifi-current                         {"connected":false} or {"connected":true,"ssidHex","bssid","profile",...}
//   wifi-profiles                        {"profiles":[names in store order]}
//   wifi-profile-get {"name"}            {"profile":{"name","ssidHex","connectionType","authentication",
//                                         "encryption","keyType"}} (the key never leaves)
//   wifi-profile-set {"profile":{... "key"},"overwrite"}   code 183 when it exists and overwrite is false
//   wifi-profile-delete {"name"}         code 1168 when there is none
//   wifi-connect {"profile","ssidHex"}   ok when the request is taken; the outcome comes as events:
//                                        "connection-start", then "connection-complete" or
//                                        "connection-failed" with a "reason" (NetworkManager's device
//                                        state reasons: 7 no secrets / wrong key, 53 SSID not found)
//   wifi-disconnect                      ok; "disconnected" when there was a link
// Events ({"event":"wifi","kind",...,"interface","ssidHex","profile","reason","mode"}):
// scan-complete, connection-start, connection-complete, connection-failed,
// disconnected, interface-arrival, interface-removal, radio.
class WifiRadio {
public:
    // Reasons of a failed connection.
    static constexpr int kReasonNoSecrets = 7;
    static constexpr int kReasonSsidNotFound = 53;
    static constexpr int kAlreadyExists = 183;
    static constexpr int kNotFound = 1168;

    using ChangeFn = std::function<void(const std::function<void(Json::Value& network)>&, const Json::Value& event)>;
    using SnapshotFn = std::function<Json::Value()>;

    WifiRadio(SnapshotFn snapshot, ChangeFn change);

    static std::string ProfilesPath();
    // The profile's "wifi" section checked and completed into wifi (which
    // holds interface, phy and ifindex already).
    static bool Normalize(const Json::Value& in, Json::Value& wifi, std::string& error);

    // Socket requests whose cmd begins with "wifi-"; false for others.
    bool Handle(const Json::Value& request, Json::Value& answer);
    // The control front end's "wifi" command.
    Json::Value Control(const Json::Value& request);
    // After a kill switch changed: a blocked radio drops its link.
    void RadioChanged();

    static std::string Hex(const std::string& bytes);
    static bool FromHex(const std::string& hex, std::string& bytes);
    // Centre frequency in kHz of a channel (1 to 14 on 2.4 GHz, others 5 GHz); 0 for none.
    static int FrequencyKhz(int channel);
    static std::string KeyDigest(const std::string& key);

private:
    Json::Value LoadProfiles() const;
    bool SaveProfiles(const Json::Value& profiles) const;
    static bool Blocked(const Json::Value& network);
    static Json::Value Event(const Json::Value& network, const std::string& kind);
    // Joins profile to an access point the radio hears; the outcome as events.
    Json::Value Connect(const std::string& ssidHex, const std::string& profileName, const std::string* key);
    static bool TakeFault(Json::Value& fault, int& code);

    SnapshotFn snapshot_;
    ChangeFn change_;
    mutable std::mutex profilesMutex_;
    // One connection attempt at a time, as the radio has one link.
    std::mutex connectMutex_;
};
