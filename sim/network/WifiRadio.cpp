/*
 * Simulates a Wi-Fi adapter over a JSON network state that it reads only through the snapshot
 * callback and changes only through the change callback, which takes a mutation together with an
 * event. Handle answers the socket's "wifi-" requests. Control serves the front end's commands for
 * interfaces, access points, links and faults. RadioChanged reacts to kill-switch changes. Access
 * points are checked into a fixed shape by CheckAccessPoint before they enter the state, while
 * named profiles live in a separate JSON file that is read and rewritten whole under
 * profilesMutex_. Connection attempts from Handle and Control both go through Connect, which
 * reports its outcome as events rather than in its return value.
 */
#include "sim/network/WifiRadio.h"

#include "platform/AtomicFile.h"
#include "platform/MachinePaths.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <vector>

using platform::AtomicFile;
using platform::MachinePaths;

namespace {

// Builds a failure answer; the "code" member is left out when code is 0, so callers pass no code
// for errors that carry no number.
Json::Value Error(const std::string& text, int code = 0)
{
    Json::Value out;
    out["ok"] = false;
    out["error"] = text;
    if (code != 0) {
        out["code"] = code;
    }
    return out;
}

Json::Value Ok()
{
    Json::Value out;
    out["ok"] = true;
    return out;
}

// The encryption a network's DOT11_CIPHER_ALGORITHM gives in a profile.
std::string CipherText(int cipher)
{
    // Any value not listed, including 0, reads as "none", which Connect treats as an open network
    // needing no key.
    switch (cipher) {
    case 1:
    case 5:
    case 257:
        return "WEP";
    case 2:
        return "TKIP";
    case 4:
    case 256:
        return "AES";
    default:
        return "none";
    }
}

// Caps on the decoded IE bytes, on the access points ap-add may grow the list to, and on stored
// profiles; kMaxProfiles only stops new names, since overwriting an existing profile is still
// allowed when the store is full.
constexpr size_t kMaxIeBytes = 2048;
constexpr int kMaxAccessPoints = 256;
constexpr int kMaxProfiles = 256;

// Validates one access point into the stored shape, writing a fresh object into out; on failure it
// sets error to a message for the user and returns false. Missing members take defaults: channel
// 6, rssi -50, quality 80, bssType 1, auth 1 and cipher 0.
bool CheckAccessPoint(const Json::Value& in, Json::Value& out, std::string& error)
{
    out = Json::Value(Json::objectValue);
    std::string bytes;
    // "ssidHex" wins over "ssid" when both are present; ap-set relies on this by removing the
    // stored ssidHex when a new "ssid" arrives.
    if (in.isMember("ssidHex")) {
        if (!in["ssidHex"].isString() || !WifiRadio::FromHex(in["ssidHex"].asString(), bytes)) {
            error = "an access point's \"ssidHex\" is hexadecimal";
            return false;
        }
    } else {
        bytes = in.get("ssid", "").asString();
    }
    // The limit is on decoded bytes, so 64 hex digits is the longest ssidHex accepted.
    if (bytes.size() > 32) {
        error = "an SSID holds at most 32 bytes";
        return false;
    }
    out["ssidHex"] = WifiRadio::Hex(bytes);
    out["bssid"] = in.get("bssid", "02:00:00:00:00:01").asString();
    const int channel = in.get("channel", 6).asInt();
    // A result of 0 marks an unknown channel: 15 or 20 fail, while 14 and 36 pass.
    if (WifiRadio::FrequencyKhz(channel) == 0) {
        error = "an access point's \"channel\" is 1 to 14 or a 5 GHz channel (36 to 177)";
        return false;
    }
    out["channel"] = channel;
    // Out-of-range signal values are clamped rather than refused: rssi -130 becomes -127, rssi 5
    // becomes 0, and quality 150 becomes 100.
    out["rssi"] = std::max(-127, std::min(0, in.get("rssi", -50).asInt()));
    out["quality"] = std::max(0, std::min(100, in.get("quality", 80).asInt()));
    // Anything other than 2 becomes 1, so bssType 3 is stored as 1.
    out["bssType"] = in.get("bssType", 1).asInt() == 2 ? 2 : 1;
    out["auth"] = in.get("auth", 1).asInt();
    out["cipher"] = in.get("cipher", 0).asInt();
    std::string ies;
    // A missing "ies" reads as the empty string, which decodes to no bytes and passes.
    if (!WifiRadio::FromHex(in.get("ies", "").asString(), ies) || ies.size() > kMaxIeBytes) {
        error = "an access point's \"ies\" is hexadecimal, at most 2048 bytes";
        return false;
    }
    out["ies"] = WifiRadio::Hex(ies);
    // Only a digest of the key is kept, so neither the state file nor `show` holds it.
    out["keyDigest"] = in.isMember("keyDigest") && !in.isMember("key") ? in["keyDigest"].asString()
                                                                       : WifiRadio::KeyDigest(in.get("key", "").asString());
    // A stored keyDigest is carried through only when no new "key" is given, which lets ap-set
    // keep the key of an access point without ever seeing it; with neither member, the digest of
    // the empty key is stored.
    return true;
}

}  // namespace

WifiRadio::WifiRadio(SnapshotFn snapshot, ChangeFn change) : snapshot_(std::move(snapshot)), change_(std::move(change)) {}

std::string WifiRadio::ProfilesPath() { return MachinePaths::Resolve("/var/lib/norvane/firmware/wifi-profiles.json"); }

// Writes lower-case hex, two digits per byte, high nibble first: the byte 0xA5 gives c>>4 = 10 and
// c&15 = 5, so "a5". Empty input gives empty output.
std::string WifiRadio::Hex(const std::string& bytes)
{
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Inverse of Hex that accepts either case. An odd length or any non-hex digit returns false.
// Because bytes is cleared first, it then holds only the pairs decoded before the bad one. For
// example, "4A" gives 4*16+10 = 74, and an empty string returns true with no bytes.
bool WifiRadio::FromHex(const std::string& hex, std::string& bytes)
{
    bytes.clear();
    if (hex.size() % 2 != 0) {
        return false;
    }
    auto nibble = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = nibble(hex[i]);
        const int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

std::string WifiRadio::KeyDigest(const std::string& key)
{
    // FNV-1a, 64 bits: enough to tell a wrong key from the right one in a simulation.
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key) {
        h = (h ^ c) * 1099511628211ull;
    }
    // 16 hex digits plus the terminating NUL need 17 chars, so "%016llx" fits and zero-pads to a
    // fixed-length digest.
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// Channel 6 gives (2407+30)*1000 = 2437000 kHz, and channel 36 gives (5000+180)*1000 = 5180000.
// Channel 14 is the one 2.4 GHz channel off the 5 MHz step. Channels 15 to 35 and above 177 return
// 0.
int WifiRadio::FrequencyKhz(int channel)
{
    if (channel >= 1 && channel <= 13) {
        return (2407 + 5 * channel) * 1000;
    }
    if (channel == 14) {
        return 2484000;
    }
    if (channel >= 36 && channel <= 177) {
        return (5000 + 5 * channel) * 1000;
    }
    return 0;
}

// Only "description" and "accessPoints" are read from in, and "connected" is reset to null so the
// radio starts without a link. It stops at the first access point CheckAccessPoint refuses,
// leaving that message in error. Control calls it with an empty object to build a default radio.
bool WifiRadio::Normalize(const Json::Value& in, Json::Value& wifi, std::string& error)
{
    wifi["description"] = in.get("description", "Norvane Wi-Fi 6 AX201").asString();
    wifi["accessPoints"] = Json::Value(Json::arrayValue);
    for (const auto& ap : in["accessPoints"]) {
        Json::Value checked;
        if (!CheckAccessPoint(ap, checked, error)) {
            return false;
        }
        wifi["accessPoints"].append(checked);
    }
    wifi["connected"] = Json::Value();
    return true;
}

// The radio counts as off when any rfkill entry of type "wlan" has its soft or hard switch set;
// with no wlan entry at all it counts as on.
bool WifiRadio::Blocked(const Json::Value& network)
{
    for (const auto& r : network["rfkill"]) {
        if (r["type"] == "wlan" && (r["soft"].asBool() || r["hard"].asBool())) {
            return true;
        }
    }
    return false;
}

// Base of every event this class sends; callers add kind-specific members such as ssidHex,
// profile, reason and mode.
Json::Value WifiRadio::Event(const Json::Value& network, const std::string& kind)
{
    Json::Value event;
    event["event"] = "wifi";
    event["kind"] = kind;
    event["interface"] = network["wifi"]["interface"];
    return event;
}

// A store that is absent, unreadable, larger than 1 << 20 bytes, unparsable or not an array reads
// as an empty list.
Json::Value WifiRadio::LoadProfiles() const
{
    std::vector<uint8_t> bytes;
    Json::Value profiles(Json::arrayValue);
    if (AtomicFile::ReadRegular(ProfilesPath(), bytes, 1 << 20) != 0) {
        return profiles;
    }
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    std::string errs;
    const char* begin = reinterpret_cast<const char*>(bytes.data());
    if (reader->parse(begin, begin + bytes.size(), &parsed, &errs) && parsed.isArray()) {
        profiles = parsed;
    }
    return profiles;
}

bool WifiRadio::SaveProfiles(const Json::Value& profiles) const
{
    Json::StreamWriterBuilder writer;
    // The whole list is rewritten on every save, with a trailing newline.
    const std::string text = Json::writeString(writer, profiles) + "\n";
    // The keys are secrets: only the simulator's own account reads them.
    return AtomicFile::Replace(ProfilesPath(), std::vector<uint8_t>(text.begin(), text.end()),
                               [](int fd) { return fchmod(fd, 0600) == 0 ? 0u : 5u; }) == 0;
}

// Consumes one use of a fault in place. A count of -1 (or a missing count) fires every time and is
// never decremented. A positive count fires and drops by one, so 3 becomes 2. A count of 0, or a
// code of 0, fires no more and reports code 0. It must run on the live state inside change_, since
// the snapshot is a copy.
bool WifiRadio::TakeFault(Json::Value& fault, int& code)
{
    code = fault.get("code", 0).asInt();
    const int count = fault.get("count", -1).asInt();
    if (code == 0 || count == 0) {
        code = 0;
        return false;
    }
    if (count > 0) {
        fault["count"] = count - 1;
    }
    return true;
}

bool WifiRadio::Handle(const Json::Value& request, Json::Value& answer)
{
    // A missing or non-string cmd becomes empty and fails the prefix test, so Handle returns false
    // and leaves answer untouched.
    const std::string cmd = request["cmd"].isString() ? request["cmd"].asString() : std::string();
    if (cmd.rfind("wifi-", 0) != 0) {
        return false;
    }
    // One snapshot serves the whole request; because changes go through change_, network and wifi
    // keep showing the state from before them.
    const Json::Value network = snapshot_();
    const Json::Value& wifi = network["wifi"];
    // answer starts as success, and each branch overwrites it on failure or adds its own members.
    answer = Ok();
    // Answered even with no interface, so a missing radio yields an empty list rather than an
    // error.
    if (cmd == "wifi-interfaces") {
        answer["interfaces"] = Json::Value(Json::arrayValue);
        if (wifi.isObject()) {
            Json::Value entry;
            entry["interface"] = wifi["interface"];
            entry["description"] = wifi["description"];
            entry["state"] = wifi["connected"].isObject() ? "connected" : "disconnected";
            answer["interfaces"].append(entry);
        }
        return true;
    }
    // Every command below names the interface; a wrong name or an absent radio answers code 1168.
    if (!wifi.isObject() || request["interface"] != wifi["interface"]) {
        answer = Error("no such Wi-Fi interface", 1168);
        return true;
    }
    const bool blocked = Blocked(network);
    if (cmd == "wifi-scan" || cmd == "wifi-bss") {
        // A scan fault fails the scan request and the read of what it found alike.
        int code = 0;
        // The snapshot is checked first, so a request with no fault set never calls change_. The
        // fault is then consumed on the live state. code is read after change_ returns, so it
        // carries the fault only if the mutation has run by then.
        if (wifi["scanFault"].get("code", 0).asInt() != 0) {
            change_(
                [&](Json::Value& n) {
                    if (n["wifi"].isObject()) {
                        TakeFault(n["wifi"]["scanFault"], code);
                    }
                },
                Json::Value());
        }
        if (code != 0) {
            answer = Error("scanning fails (fault)", code);
            return true;
        }
    }
    if (cmd == "wifi-scan") {
        // A blocked radio refuses the scan; otherwise the state is left as it is and only the
        // "scan-complete" event is sent.
        if (blocked) {
            answer = Error("the radio is off", 1168);
        } else {
            change_([](Json::Value&) {}, Event(network, "scan-complete"));
        }
        return true;
    }
    if (cmd == "wifi-bss") {
        answer["bss"] = Json::Value(Json::arrayValue);
        // A blocked radio hears nothing, so the list comes back empty instead of failing. The
        // frequency is derived from the channel: channel 11 gives 2462000.
        for (const auto& ap : blocked ? Json::Value(Json::arrayValue) : wifi["accessPoints"]) {
            Json::Value bss;
            for (const char* member : {"ssidHex", "bssid", "rssi", "quality", "bssType", "ies"}) {
                bss[member] = ap[member];
            }
            bss["frequency"] = FrequencyKhz(ap["channel"].asInt());
            answer["bss"].append(bss);
        }
        return true;
    }
    if (cmd == "wifi-networks") {
        const Json::Value profiles = LoadProfiles();
        answer["networks"] = Json::Value(Json::arrayValue);
        // Access points are merged into networks by ssidHex and bssType, taking each network's
        // members from the first one listed, and an empty ssidHex is skipped. "profile" is the
        // name of the first stored profile with the same ssidHex, or "" when none matches.
        for (const auto& ap : blocked ? Json::Value(Json::arrayValue) : wifi["accessPoints"]) {
            bool seen = false;
            for (const auto& n : answer["networks"]) {
                seen = seen || (n["ssidHex"] == ap["ssidHex"] && n["bssType"] == ap["bssType"]);
            }
            if (seen || ap["ssidHex"].asString().empty()) {
                continue;
            }
            Json::Value n;
            for (const char* member : {"ssidHex", "bssType", "auth", "cipher"}) {
                n[member] = ap[member];
            }
            n["profile"] = "";
            for (const auto& p : profiles) {
                if (p["ssidHex"] == ap["ssidHex"]) {
                    n["profile"] = p["name"];
                    break;
                }
            }
            answer["networks"].append(n);
        }
        return true;
    }
    if (cmd == "wifi-current") {
        // A null "connected" has no member names, so only connected:false is added; a link copies
        // all its members beside connected:true.
        answer["connected"] = wifi["connected"].isObject();
        for (const auto& member : wifi["connected"].getMemberNames()) {
            answer[member] = wifi["connected"][member];
        }
        return true;
    }
    // From here on, every command reads the profile store. The lock keeps one load-change-save
    // cycle from interleaving with another, so a set and a delete cannot lose each other's change.
    std::lock_guard<std::mutex> lock(profilesMutex_);
    Json::Value profiles = LoadProfiles();
    // Returns the index of the first profile with that name, or -1; a non-string name never
    // matches.
    auto find = [&](const Json::Value& name) -> int {
        for (Json::ArrayIndex i = 0; i < profiles.size(); ++i) {
            if (name.isString() && profiles[i]["name"] == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    if (cmd == "wifi-profiles") {
        answer["profiles"] = Json::Value(Json::arrayValue);
        for (const auto& p : profiles) {
            answer["profiles"].append(p["name"]);
        }
        return true;
    }
    if (cmd == "wifi-profile-get") {
        const int i = find(request["name"]);
        if (i < 0) {
            answer = Error("no such profile", kNotFound);
            return true;
        }
        // The copy drops the stored key before answering, so the key never leaves through get.
        Json::Value p = profiles[static_cast<Json::ArrayIndex>(i)];
        p.removeMember("key");
        answer["profile"] = p;
        return true;
    }
    if (cmd == "wifi-profile-set") {
        const Json::Value& in = request["profile"];
        std::string bytes;
        // The name must be 1 to 256 bytes, and ssidHex, if given, must be valid hex of at most 32
        // bytes; any failure answers code 1206.
        if (!in.isObject() || !in["name"].isString() || in["name"].asString().empty() ||
            in["name"].asString().size() > 256 || !FromHex(in.get("ssidHex", "").asString(), bytes) ||
            bytes.size() > 32) {
            answer = Error("a profile has a name (1 to 256 bytes) and an SSID of up to 32 bytes", 1206);
            return true;
        }
        Json::Value p;
        p["name"] = in["name"];
        // With no ssidHex, the SSID is the name's bytes: the name "home" gives ssidHex "686f6d65".
        // Each listed member is stored as a string, missing ones as "", and other request members
        // are dropped. The key is stored as given, not as a digest.
        p["ssidHex"] = in.get("ssidHex", "").asString().empty() ? Hex(in["name"].asString()) : in["ssidHex"];
        for (const char* member : {"connectionType", "authentication", "encryption", "keyType", "key"}) {
            p[member] = in.get(member, "").asString();
        }
        const int i = find(in["name"]);
        // An existing name needs "overwrite": true; replacing is allowed even at kMaxProfiles,
        // which only stops new names.
        if (i >= 0 && !request.get("overwrite", false).asBool()) {
            answer = Error("the profile exists", kAlreadyExists);
            return true;
        }
        if (i >= 0) {
            profiles[static_cast<Json::ArrayIndex>(i)] = p;
        } else if (profiles.size() >= kMaxProfiles) {
            answer = Error("too many profiles", 8);
            return true;
        } else {
            profiles.append(p);
        }
        // profiles is reloaded for every request, so only what SaveProfiles writes lasts; a failed
        // save answers code 29.
        if (!SaveProfiles(profiles)) {
            answer = Error("cannot store the profile", 29);
        }
        return true;
    }
    if (cmd == "wifi-profile-delete") {
        const int i = find(request["name"]);
        if (i < 0) {
            answer = Error("no such profile", kNotFound);
            return true;
        }
        Json::Value removed;
        profiles.removeIndex(static_cast<Json::ArrayIndex>(i), &removed);
        if (!SaveProfiles(profiles)) {
            answer = Error("cannot store the profiles", 29);
        }
        return true;
    }
    if (cmd == "wifi-connect") {
        // The profile is looked up by the request's "profile" name, and its stored ssidHex and key
        // go to Connect. Connect runs while profilesMutex_ is still held, so the locks are taken
        // in the order profiles, then connect.
        const int i = find(request["profile"]);
        if (i < 0) {
            answer = Error("no such profile", kNotFound);
            return true;
        }
        const Json::Value p = profiles[static_cast<Json::ArrayIndex>(i)];
        const std::string key = p["key"].asString();
        answer = Connect(p["ssidHex"].asString(), p["name"].asString(), &key);
        return true;
    }
    if (cmd == "wifi-disconnect") {
        // Without a link this does nothing and still answers ok; with one, the event carries the
        // SSID and profile of the link being dropped.
        if (wifi["connected"].isObject()) {
            Json::Value event = Event(network, "disconnected");
            event["ssidHex"] = wifi["connected"]["ssidHex"];
            event["profile"] = wifi["connected"]["profile"];
            event["mode"] = 0;
            change_([](Json::Value& n) { n["wifi"]["connected"] = Json::Value(); }, event);
        }
        return true;
    }
    // An unknown "wifi-" command is still claimed: Handle returns true with an error answer.
    answer = Error("unknown request");
    return true;
}

// Sends "connection-start" before any check, then one of "connection-failed" or
// "connection-complete". It returns Ok in both cases; an off radio is the only error returned, and
// that case sends no event. Callers learn the outcome from the events or from the "connected"
// member.
Json::Value WifiRadio::Connect(const std::string& ssidHex, const std::string& profileName, const std::string* key)
{
    std::lock_guard<std::mutex> lock(connectMutex_);
    const Json::Value network = snapshot_();
    const Json::Value& wifi = network["wifi"];
    if (Blocked(network)) {
        return Error("the radio is off", 1168);
    }
    Json::Value start = Event(network, "connection-start");
    start["ssidHex"] = ssidHex;
    start["profile"] = profileName;
    start["mode"] = 0;
    change_([](Json::Value&) {}, start);

    int reason = 0;
    // A pending connect fault comes first: its code becomes the failure reason, ahead of the SSID
    // and key checks below.
    change_([&](Json::Value& n) { TakeFault(n["wifi"]["connectFault"], reason); }, Json::Value());
    Json::Value best;
    // Picks the access point with the highest quality among those with the SSID. The comparison is
    // strict, so on a tie the first in the list wins. An empty ssidHex never matches and ends as
    // SSID not found.
    for (const auto& ap : wifi["accessPoints"]) {
        if (ap["ssidHex"].asString() == ssidHex && !ssidHex.empty() &&
            (best.isNull() || ap["quality"].asInt() > best["quality"].asInt())) {
            best = ap;
        }
    }
    if (reason == 0 && best.isNull()) {
        reason = kReasonSsidNotFound;
    }
    // With key null, as from an outside connect without "key", no key check is done. An open
    // network, whose cipher CipherText reads as "none", skips it too. Otherwise the key's digest
    // must equal the one stored for the chosen access point.
    if (reason == 0 && key != nullptr) {
        const bool open = CipherText(best["cipher"].asInt()) == "none";
        if (!open && KeyDigest(*key) != best["keyDigest"].asString()) {
            reason = kReasonNoSecrets;
        }
    }
    // The result event copies the start event, so it keeps the same interface, ssidHex, profile
    // and mode, with only kind and reason set anew.
    Json::Value event = start;
    if (reason != 0) {
        event["kind"] = "connection-failed";
        event["reason"] = reason;
        change_([](Json::Value&) {}, event);
        return Ok();
    }
    Json::Value link;
    link["ssidHex"] = ssidHex;
    link["bssid"] = best["bssid"];
    link["profile"] = profileName;
    link["bssType"] = best["bssType"];
    link["auth"] = best["auth"];
    link["cipher"] = best["cipher"];
    event["kind"] = "connection-complete";
    event["reason"] = 0;
    // The link is set and the completion event sent in one change_ call; a link already present is
    // replaced without a "disconnected" event.
    change_([&](Json::Value& n) { n["wifi"]["connected"] = link; }, event);
    return Ok();
}

void WifiRadio::RadioChanged()
{
    // Sends a "radio" event with the switch state on every call while an interface exists; only a
    // blocked radio with a link also drops it with a "disconnected" event.
    const Json::Value network = snapshot_();
    if (!network["wifi"].isObject()) {
        return;
    }
    Json::Value radio = Event(network, "radio");
    radio["on"] = !Blocked(network);
    change_([](Json::Value&) {}, radio);
    if (Blocked(network) && network["wifi"]["connected"].isObject()) {
        Json::Value event = Event(network, "disconnected");
        event["ssidHex"] = network["wifi"]["connected"]["ssidHex"];
        event["profile"] = network["wifi"]["connected"]["profile"];
        event["mode"] = 0;
        change_([](Json::Value& n) { n["wifi"]["connected"] = Json::Value(); }, event);
    }
}

Json::Value WifiRadio::Control(const Json::Value& request)
{
    const std::string action = request.get("action", "").asString();
    const Json::Value network = snapshot_();
    const Json::Value& wifi = network["wifi"];
    // Adding brings back the interface kept in "wifiDetached" by an earlier remove, access points
    // included. With none kept, it builds a default interface and lets Normalize fill the
    // description, an empty access-point list and a null link.
    if (action == "interface-add") {
        if (wifi.isObject()) {
            return Error("the Wi-Fi interface is there already");
        }
        Json::Value detached = network["wifiDetached"];
        if (!detached.isObject()) {
            detached["interface"] = "wlp0s20f3";
            detached["phy"] = "phy0";
            detached["ifindex"] = 2;
            std::string error;
            Normalize(Json::Value(Json::objectValue), detached, error);
        }
        Json::Value event;
        event["event"] = "wifi";
        event["kind"] = "interface-arrival";
        event["interface"] = detached["interface"];
        change_(
            [&](Json::Value& n) {
                n["wifi"] = detached;
                n.removeMember("wifiDetached");
                // When no wlan rfkill entry exists, one is added with both switches off, so the
                // rfkill list shows a radio again and it starts on.
                bool hasRadio = false;
                for (const auto& r : n["rfkill"]) {
                    hasRadio = hasRadio || r["type"] == "wlan";
                }
                if (!hasRadio) {
                    Json::Value radio;
                    radio["type"] = "wlan";
                    radio["name"] = "phy0";
                    radio["soft"] = false;
                    radio["hard"] = false;
                    n["rfkill"].append(radio);
                }
            },
            event);
        return Ok();
    }
    if (!wifi.isObject()) {
        return Error("this machine has no Wi-Fi interface");
    }
    // The interface is moved, not deleted: it is kept under "wifiDetached" with its link cleared
    // for a later interface-add, and every wlan rfkill entry is removed. No "disconnected" event
    // is sent for a link it had.
    if (action == "interface-remove") {
        Json::Value event = Event(network, "interface-removal");
        change_(
            [&](Json::Value& n) {
                Json::Value detached = n["wifi"];
                detached["connected"] = Json::Value();
                n["wifiDetached"] = detached;
                n.removeMember("wifi");
                Json::Value kept(Json::arrayValue);
                for (const auto& r : n["rfkill"]) {
                    if (r["type"] != "wlan") {
                        kept.append(r);
                    }
                }
                n["rfkill"] = kept;
            },
            event);
        return Ok();
    }
    if (action == "ap-add" || action == "ap-set") {
        const Json::Value& in = request["ap"];
        if (!in.isObject()) {
            return Error("wifi ap takes a JSON object");
        }
        // ap-add checks the request object as it stands. ap-set starts from the stored entry with
        // the BSSID and lets the request's members overwrite it. The loop does not stop at a
        // match, so the last entry with that BSSID is the one changed.
        Json::Value merged = in;
        int index = -1;
        if (action == "ap-set") {
            for (Json::ArrayIndex i = 0; i < wifi["accessPoints"].size(); ++i) {
                if (wifi["accessPoints"][i]["bssid"] == request["bssid"]) {
                    index = static_cast<int>(i);
                }
            }
            if (index < 0) {
                return Error("no access point with that BSSID");
            }
            merged = wifi["accessPoints"][static_cast<Json::ArrayIndex>(index)];
            // A new "ssid" must displace the stored ssidHex, since CheckAccessPoint prefers
            // ssidHex; the stored keyDigest stays unless the request brings a "key".
            if (in.isMember("ssid")) {
                merged.removeMember("ssidHex");
            }
            for (const auto& member : in.getMemberNames()) {
                merged[member] = in[member];
            }
        } else if (wifi["accessPoints"].size() >= kMaxAccessPoints) {
            return Error("too many access points");
        }
        Json::Value checked;
        std::string error;
        if (!CheckAccessPoint(merged, checked, error)) {
            return Error(error);
        }
        change_(
            [&](Json::Value& n) {
                if (index >= 0) {
                    n["wifi"]["accessPoints"][static_cast<Json::ArrayIndex>(index)] = checked;
                } else {
                    n["wifi"]["accessPoints"].append(checked);
                }
            },
            Json::Value());
        return Ok();
    }
    if (action == "ap-remove") {
        // Every access point with the BSSID is dropped; an unchanged count means none matched.
        Json::Value kept(Json::arrayValue);
        for (const auto& ap : wifi["accessPoints"]) {
            if (ap["bssid"] != request["bssid"]) {
                kept.append(ap);
            }
        }
        if (kept.size() == wifi["accessPoints"].size()) {
            return Error("no access point with that BSSID");
        }
        change_([&](Json::Value& n) { n["wifi"]["accessPoints"] = kept; }, Json::Value());
        return Ok();
    }
    if (action == "connect") {
        // Joined from outside (another tool): no profile of ours is needed.
        const std::string ssid = request.get("ssid", "").asString();
        const std::string key = request.get("key", "").asString();
        // The SSID text is hex-encoded and also used as the profile name. A request without "key"
        // passes null, so Connect skips the key check. Because Connect returns Ok even on failure,
        // the result is judged from the link in a fresh snapshot.
        const Json::Value out = Connect(Hex(ssid), ssid, request.isMember("key") ? &key : nullptr);
        return snapshot_()["wifi"]["connected"].isObject() ? out : Error("the connection failed");
    }
    if (action == "disconnect") {
        // Reuses Handle's wifi-disconnect with a request naming the current interface, so both
        // paths send the same event.
        Json::Value request2;
        request2["cmd"] = "wifi-disconnect";
        request2["interface"] = wifi["interface"];
        Json::Value answer;
        Handle(request2, answer);
        return answer;
    }
    if (action == "fault") {
        const std::string which = request.get("which", "").asString();
        if (which != "scan" && which != "connect") {
            return Error("wifi fault takes scan or connect");
        }
        Json::Value fault;
        // "which" picks the member, "scanFault" or "connectFault". A code of 0 sets a fault that
        // never fires, in effect clearing it, and a count of -1 lasts until it is replaced.
        fault["code"] = request.get("code", 0).asInt();
        fault["count"] = request.get("count", -1).asInt();
        change_([&](Json::Value& n) { n["wifi"][which + "Fault"] = fault; }, Json::Value());
        return Ok();
    }
    return Error("wifi takes ap add|remove|set, radio, interface add|remove, connect, disconnect or fault");
}
