/*
 * Turns the simulator's command-line words for wired adapters, the modem, the radio switches and
 * Wi-Fi into one JSON request each, and hands it to SimControlClient::Send. Run picks a handler by
 * the command word and returns false for words it does not own, so the caller can try its other
 * front ends. Each handler checks the shape of the arguments before it fills the request. Numbers
 * go through Number's range check before they are stored as JSON numbers. The exit code is 0 when
 * sending succeeds, 1 when it fails, and 2, with the usage printed, for arguments that fit no
 * form.
 */
#include "sim/network/NetworkCli.h"

#include "sim/firmware/SimControlClient.h"

#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Exit codes: 0 once SimControlClient::Send succeeds, 1 when it reports an error, 2 for arguments
// that fit no accepted form.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Returns kExitUsage, so a handler can end with return PrintUsage().
int PrintUsage()
{
    std::fputs(NetworkCli::Usage(), stderr);
    return kExitUsage;
}

// Accepts only a whole base-10 string within [min, max]. For "12x", end stops at 'x', so the call
// fails. For "", strtol is never called and end stays null; the text.empty() test fails first, so
// end is never read. strtol skips leading spaces and takes a sign, so " 7" and "-1" pass when they
// are in range. An overflowing value comes back clamped to LONG_MAX or LONG_MIN and fails the
// range test.
bool Number(const std::string& text, long min, long max, long& out)
{
    char* end = nullptr;
    const long v = text.empty() ? 0 : std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < min || v > max) {
        return false;
    }
    out = v;
    return true;
}

// The exit code follows SimControlClient::Send's boolean result alone; on failure its error text
// goes to stderr with the simulator's prefix.
int Send(const Json::Value& request)
{
    Json::Value answer;
    std::string error;
    if (!SimControlClient::Send(request, answer, error)) {
        std::fprintf(stderr, "NorvaneFirmwareSim: %s\n", error.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

int Wired(const std::vector<std::string>& args)
{
    Json::Value request;
    request["cmd"] = "wired";
    long v = 0;
    // "adapter add|remove KIND" becomes action "adapter-add" or "adapter-remove"; the kind is sent
    // as typed, without being checked against pci, usb, bluetooth or virtual here.
    if (args.size() == 3 && args[0] == "adapter" && (args[1] == "add" || args[1] == "remove")) {
        request["action"] = "adapter-" + args[1];
        request["kind"] = args[2];
    } else if (args.size() == 3 && args[0] == "fault" && args[1] == "apply" && Number(args[2], 0, 65535, v)) {
        request["action"] = "fault";
        // The code is sent as an unsigned JSON number, 0 to 65535; the usage text gives 0 as
        // making applying work again.
        request["code"] = static_cast<Json::UInt>(v);
    } else if ((args.size() == 1 || args.size() == 2) && args[0] == "dhcp") {
        // With no interface word the request carries no "interface" member, leaving the choice of
        // adapter to the receiving side.
        request["action"] = "dhcp";
        if (args.size() == 2) {
            request["interface"] = args[1];
        }
    } else if (!args.empty() && args[0] == "static") {
        request["action"] = "static";
        std::vector<std::string> rest;
        for (size_t i = 1; i < args.size(); ++i) {
            if (args[i] == "--interface" && i + 1 < args.size()) {
                request["interface"] = args[++i];
            } else {
                rest.push_back(args[i]);
            }
        }
        const size_t slash = rest.empty() ? std::string::npos : rest[0].find('/');
        if (rest.empty() || rest.size() > 3 || slash == std::string::npos ||
            !Number(rest[0].substr(slash + 1), 1, 32, v)) {
            return PrintUsage();
        }
        request["address"] = rest[0].substr(0, slash);
        request["prefix"] = static_cast<int>(v);
        if (rest.size() > 1) {
            request["gateway"] = rest[1];
        }
        if (rest.size() > 2) {
            request["dns"] = rest[2];
        }
    } else {
        return PrintUsage();
    }
    return Send(request);
}

int Modem(const std::vector<std::string>& args)
{
    Json::Value request;
    request["cmd"] = "modem";
    if (args.size() == 1 && args[0] == "remove") {
        request["action"] = "remove";
        return Send(request);
    }
    // After "set", the words come in name-value pairs, so the count must be odd. A bare "modem
    // set" passes and sends a set request with no fields.
    if (args.empty() || args[0] != "set" || args.size() % 2 != 1) {
        return PrintUsage();
    }
    request["action"] = "set";
    long v = 0;
    for (size_t i = 1; i < args.size(); i += 2) {
        // State is limited to -1 through 11. Modes and access lists go out as the raw
        // comma-separated text. A repeated name keeps its last value.
        if (args[i] == "state" && Number(args[i + 1], -1, 11, v)) {
            request["state"] = static_cast<int>(v);
        } else if (args[i] == "modes" || args[i] == "access") {
            request[args[i]] = args[i + 1];
        } else {
            return PrintUsage();
        }
    }
    return Send(request);
}

int Wifi(const std::vector<std::string>& args)
{
    Json::Value request;
    request["cmd"] = "wifi";
    long v = 0;
    // Parses one argument as a JSON object straight into request["ap"]. operator[] creates that
    // member even when parsing fails, but every such path falls through to the usage and nothing
    // is sent.
    auto object = [](const std::string& text, Json::Value& out) {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errs;
        return reader->parse(text.data(), text.data() + text.size(), &out, &errs) && out.isObject();
    };
    if (args.size() == 3 && args[0] == "ap" && args[1] == "add" && object(args[2], request["ap"])) {
        request["action"] = "ap-add";
    } else if (args.size() == 4 && args[0] == "ap" && args[1] == "set" && object(args[3], request["ap"])) {
        request["action"] = "ap-set";
        request["bssid"] = args[2];
    } else if (args.size() == 3 && args[0] == "ap" && args[1] == "remove") {
        request["action"] = "ap-remove";
        request["bssid"] = args[2];
    } else if (args.size() == 2 && args[0] == "radio" && (args[1] == "on" || args[1] == "off")) {
        request["cmd"] = "radio";
        request["switch"] = "soft";
        request["on"] = args[1] == "on";
    } else if (args.size() == 2 && args[0] == "interface" && (args[1] == "add" || args[1] == "remove")) {
        request["action"] = "interface-" + args[1];
    } else if ((args.size() == 2 || args.size() == 3) && args[0] == "connect") {
        request["action"] = "connect";
        request["ssid"] = args[1];
        if (args.size() == 3) {
            request["key"] = args[2];
        }
    } else if (args.size() == 1 && args[0] == "disconnect") {
        request["action"] = "disconnect";
    } else if ((args.size() == 3 || args.size() == 5) && args[0] == "fault" &&
               (args[1] == "scan" || args[1] == "connect") && Number(args[2], 0, 0x7FFFFFFF, v)) {
        // The code may run from 0 to 0x7FFFFFFF and goes out unsigned. For example, "fault scan 5
        // --count 2" sends which "scan", code 5 and count 2. A four-word form such as "fault scan
        // 5 --count" fails the size test and prints the usage.
        request["action"] = "fault";
        request["which"] = args[1];
        request["code"] = static_cast<Json::UInt>(v);
        if (args.size() == 5) {
            if (args[3] != "--count" || !Number(args[4], 0, 1000000, v)) {
                return PrintUsage();
            }
            request["count"] = static_cast<int>(v);
        }
    } else {
        return PrintUsage();
    }
    return Send(request);
}

}  // namespace

const char* NetworkCli::Usage()
{
    // Each line gives an argument shape that Wired, Modem, Wifi or Run accepts; when a handler's
    // parsing changes, the matching line should change with it.
    return "  wired dhcp [IF]                          an adapter (the first built-in) on automatic addressing\n"
           "  wired static ADDR/PREFIX [GW] [DNS1[,DNS2]] [--interface IF]\n"
           "                                           an adapter set to fixed addresses from outside\n"
           "  wired adapter add|remove pci|usb|bluetooth|virtual\n"
           "  wired fault apply CODE                   applying a configuration fails (0: works again)\n"
           "  modem set [state N] [modes 3g,4g,5g] [access umts,hsdpa,hsupa,hspa,hspa+,lte,5gnr]\n"
           "  modem remove                             the machine without a modem\n"
           "  radio soft|hard on|off                   the Wi-Fi radio's switches (on: it may send)\n"
           "  wifi ap add JSON | wifi ap set BSSID JSON | wifi ap remove BSSID\n"
           "                                           an access point the radio hears (JSON: ssid or ssidHex,\n"
           "                                           bssid, channel, rssi, quality, bssType, auth, cipher, ies, key)\n"
           "  wifi radio on|off                        the radio's soft switch\n"
           "  wifi interface add|remove                the Wi-Fi interface comes or goes\n"
           "  wifi connect SSID [KEY] | wifi disconnect\n"
           "                                           the link changed from outside\n"
           "  wifi fault scan|connect CODE [--count N] scans fail with CODE, connections with reason CODE (0: clear)\n";
}

// For a word it does not own, returns false and leaves rc untouched. For its own words it always
// returns true with rc set, usage errors included.
bool NetworkCli::Run(const std::string& cmd, const std::vector<std::string>& args, int& rc)
{
    if (cmd == "wired") {
        rc = Wired(args);
    } else if (cmd == "modem") {
        rc = Modem(args);
    } else if (cmd == "wifi") {
        rc = Wifi(args);
    } else if (cmd == "radio") {
        // Exactly two words are needed: soft or hard, then on or off. "on" is sent as true and
        // means the switch lets the radio send.
        if (args.size() != 2 || (args[0] != "soft" && args[0] != "hard") || (args[1] != "on" && args[1] != "off")) {
            rc = PrintUsage();
            return true;
        }
        Json::Value request;
        request["cmd"] = "radio";
        request["switch"] = args[0];
        request["on"] = args[1] == "on";
        rc = Send(request);
    } else {
        return false;
    }
    return true;
}
