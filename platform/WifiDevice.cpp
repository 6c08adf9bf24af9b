/*
 * Serves every WifiDevice call from one of two back ends. When NetworkSimClient::UseSystem()
 * holds, each call forwards to the wifisystem functions; otherwise it sends one JSON command to
 * the firmware simulator's radio and maps the JSON answer onto the output structs, with SSIDs and
 * information elements carried as hex text. Each call records its outcome in a per-thread
 * ProblemText that LastProblem reads and that the wifisystem side reaches through
 * wifisystem::Problem(). Watch delivers events through a DBusClient subscribed by
 * wifisystem::Subscribe, or through a reader thread on its own simulator socket, which Stop wakes
 * through a pipe and joins.
 */
#include "platform/WifiDevice.h"

#include "platform/DBusClient.h"
#include "platform/NetworkSimClient.h"
#include "platform/ProblemText.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"
#include "platform/WifiDeviceSystem.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// One problem record per thread, so a call's LastProblem text is not overwritten by a call made on
// another thread.
thread_local ProblemText t_problem(L"WifiDevice");

// Turns hex text into bytes, two digits a byte in either case: "4e6f" gives {0x4e, 0x6f}. Any
// non-hex digit gives an empty vector, and a trailing odd digit is ignored ("4e6" gives {0x4e}).
std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    // The digit's value 0..15, or -1 for any other character.
    auto nibble = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = nibble(hex[i]);
        const int lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            return {};
        }
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return out;
}

// Lower-case hex of the bytes, the form FromHex reads back: {0x4e, 0x0a} gives "4e0a".
std::string ToHex(const std::vector<uint8_t>& bytes)
{
    static const char* const digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// One request to the simulated radio; a refusal's "code" becomes the result.
uint32_t SimRequest(const std::string& cmd, const std::string& interface, Json::Value request, Json::Value& answer)
{
    // request is a copy, so adding cmd and interface leaves the caller's value untouched; an empty
    // interface sends no interface field at all.
    request["cmd"] = cmd;
    if (!interface.empty()) {
        request["interface"] = interface;
    }
    const uint32_t rc = NetworkSimClient::Request(request, answer);
    // When the simulator refuses with a numeric code, that code becomes the call's result, so a
    // refusal with 1168 reaches the caller as kNotFound; any other failure keeps the transport's
    // code.
    if (rc == SystemError::kGenFailure && answer.isObject() && answer["code"].isUInt()) {
        return t_problem.Fail(answer["code"].asUInt(), cmd + " refused: " + answer.get("error", "").asString());
    }
    if (rc != SystemError::kSuccess) {
        return t_problem.Fail(rc, cmd + " failed: " + answer.get("error", "").asString());
    }
    return t_problem.Succeed();
}

// Fills out from one simulator line such as {"event":"wifi","kind":"radio","on":true}. It returns
// false for any other event and for an unknown kind, and out is written only on a match.
bool EventFromJson(const Json::Value& in, WifiDevice::Event& out)
{
    using Kind = WifiDevice::Event::Kind;
    static const std::pair<const char*, Kind> kinds[] = {
        {"scan-complete", Kind::ScanComplete},         {"connection-start", Kind::ConnectionStart},
        {"connection-complete", Kind::ConnectionComplete}, {"connection-failed", Kind::ConnectionFailed},
        {"disconnected", Kind::Disconnected},          {"interface-arrival", Kind::InterfaceArrival},
        {"interface-removal", Kind::InterfaceRemoval}, {"radio", Kind::Radio},
    };
    if (in["event"] != "wifi") {
        return false;
    }
    for (const auto& [name, kind] : kinds) {
        if (in["kind"] == name) {
            out.kind = kind;
            out.interface = in.get("interface", "").asString();
            out.ssid = FromHex(in.get("ssidHex", "").asString());
            out.profileName = in.get("profile", "").asString();
            out.reason = in.get("reason", 0).asUInt();
            // Radio events carry their state as the boolean "on", turned into mode 1 or 0; every
            // other kind reads a numeric mode, 0 when absent.
            out.mode = kind == Kind::Radio ? (in.get("on", false).asBool() ? 1 : 0) : in.get("mode", 0).asUInt();
            return true;
        }
    }
    return false;
}

}  // namespace

std::wstring WifiDevice::LastProblem() { return t_problem.Text(); }

// The wifisystem functions record their failures in the same per-thread record, so LastProblem
// covers both back ends.
ProblemText& wifisystem::Problem() { return t_problem; }

// Picks the strongest key management present, RSN before WPA: SAE, PSK, 802.1X, then WPA PSK and
// 802.1X, then bare privacy, else open. For example rsnFlags 0x108 (PSK with CCMP) gives auth 7,
// cipher 4; wpaFlags 0x104 alone gives auth 4, cipher 2.
void WifiDevice::SecurityOf(uint32_t flags, uint32_t wpaFlags, uint32_t rsnFlags, uint32_t& auth, uint32_t& cipher)
{
    // NM_802_11_AP_SEC_*: pairwise TKIP 0x4, CCMP 0x8; key management PSK 0x100, 802.1X 0x200, SAE 0x400.
    constexpr uint32_t kTkip = 0x4;
    constexpr uint32_t kCcmp = 0x8;
    constexpr uint32_t kPsk = 0x100;
    constexpr uint32_t k8021x = 0x200;
    constexpr uint32_t kSae = 0x400;
    // RSN ciphers: CCMP gives 4, TKIP alone gives 2, and no pairwise flag also gives 4.
    auto cipherOf = [&](uint32_t f) { return (f & kCcmp) != 0 ? 4u : (f & kTkip) != 0 ? 2u : 4u; };
    if ((rsnFlags & kSae) != 0) {
        auth = 9;
        cipher = cipherOf(rsnFlags);
    } else if ((rsnFlags & kPsk) != 0) {
        auth = 7;
        cipher = cipherOf(rsnFlags);
    } else if ((rsnFlags & k8021x) != 0) {
        auth = 6;
        cipher = cipherOf(rsnFlags);
    } else if ((wpaFlags & kPsk) != 0) {
        auth = 4;
        cipher = (wpaFlags & kCcmp) != 0 ? 4u : 2u;
    } else if ((wpaFlags & k8021x) != 0) {
        auth = 3;
        cipher = (wpaFlags & kCcmp) != 0 ? 4u : 2u;
    } else if ((flags & 0x1) != 0) {
        auth = 1;
        cipher = 257;  // privacy without WPA: WEP
    } else {
        auth = 1;
        cipher = 0;
    }
}

// Halves the quality and shifts it down by 100: quality 80 gives -60 dBm. Anything above 100 is
// capped first, so 150 gives -50.
int32_t WifiDevice::RssiFromQuality(uint32_t quality) { return static_cast<int32_t>(std::min(quality, 100u) / 2) - 100; }

// Each simulator entry yields name, description and connected; objectPath stays empty, because
// only the installed machine has device paths.
uint32_t WifiDevice::Interfaces(std::vector<Interface>& out)
{
    out.clear();
    if (NetworkSimClient::UseSystem()) {
        return wifisystem::Interfaces(out);
    }
    Json::Value answer;
    // A non-zero code from SimRequest has already been recorded by it, so it is returned as is.
    if (const uint32_t rc = SimRequest("wifi-interfaces", "", Json::Value(), answer); rc != 0) {
        return rc;
    }
    for (const auto& i : answer["interfaces"]) {
        Interface entry;
        entry.name = i["interface"].asString();
        entry.description = StringConv::Utf8ToWide(i["description"].asString());
        entry.connected = i["state"] == "connected";
        out.push_back(entry);
    }
    return t_problem.Succeed();
}

uint32_t WifiDevice::Scan(const std::string& interface)
{
    if (NetworkSimClient::UseSystem()) {
        return wifisystem::Scan(interface);
    }
    Json::Value answer;
    return SimRequest("wifi-scan", interface, Json::Value(), answer);
}

// Simulator BSS fields map one to one. ssidHex and ies arrive as hex, and a malformed hex string
// yields an empty vector rather than a failure.
uint32_t WifiDevice::BssList(const std::string& interface, std::vector<Bss>& out)
{
    out.clear();
    if (NetworkSimClient::UseSystem()) {
        return wifisystem::BssList(interface, out);
    }
    Json::Value answer;
    if (const uint32_t rc = SimRequest("wifi-bss", interface, Json::Value(), answer); rc != 0) {
        return rc;
    }
    for (const auto& b : answer["bss"]) {
        Bss bss;
        bss.ssid = FromHex(b["ssidHex"].asString());
        bss.bssid = b["bssid"].asString();
        bss.bssType = b["bssType"].asUInt();
        bss.rssi = b["rssi"].asInt();
        bss.linkQuality = b["quality"].asUInt();
        bss.frequencyKhz = b["frequency"].asUInt();
        bss.ies = FromHex(b["ies"].asString());
        out.push_back(std::move(bss));
    }
    return t_problem.Succeed();
}

uint32_t WifiDevice::Networks(const std::string& interface, std::vector<Network>& out)
{
    out.clear();
    if (NetworkSimClient::UseSystem()) {
        return wifisystem::Networks(interface, out);
    }
    Json::Value answer;
    if (const uint32_t rc = SimRequest("wifi-networks", interface, Json::Value(), answer); rc != 0) {
        return rc;
    }
    for (const auto& n : answer["networks"]) {
        Network network;
        network.ssid = FromHex(n["ssidHex"].asString());
        network.bssType = n["bssType"].asUInt();
        network.auth = n["auth"].asUInt();
        network.cipher = n["cipher"].asUInt();
        network.profileName = n["profile"].asString();
        out.push_back(std::move(network));
    }
    return t_problem.Succeed();
}

uint32_t WifiDevice::Current(const std::string& interface, Connection& out)
{
    // out is reset first, so a failure leaves an empty Connection behind.
    out = Connection();
    if (NetworkSimClient::UseSystem()) {
        return wifisystem::Current(interface, out);
    }
    Json::Value answer;
    if (const uint32_t rc = SimRequest("wifi-current", interface, Json::Value(), answer); rc != 0) {
        return rc;
    }
    // The simulator answers a link-less interface with connected false, which becomes kNotFound.
    if (!answer["connected"].asBool()) {
        return t_problem.Fail(SystemError::kNotFound, "Current: no link");
    }
    out.ssid = FromHex(answer["ssidHex"].asString());
    out.bssid = answer["bssid"].asString();
    out.bssType = answer["bssType"].asUInt();
    out.auth = answer["auth"].asUInt();
    out.cipher = answer["cipher"].asUInt();
    out.profileName = answer["profile"].asString();
    return t_problem.Succeed();
}

uint32_t WifiDevice::ProfileNames(const std::string& interface, std::vector<std::string>& out)
{
    out.clear();
    if (NetworkSimClient::UseSystem()) {
        return wifisystem::ProfileNames(interface, out);
    }
    Json::Value answer;
    if (const uint32_t rc = SimRequest("wifi-profiles", interface, Json::Value(), answer); rc != 0) {
        return rc;
    }
    for (const auto& name : answer["profiles"]) {
        out.push_back(name.asString());
    }
    return t_problem.Succeed();
}

uint32_t WifiDevice::GetProfile(const std::string& interface, const std::string& name, Profile& out)
{
    // No key is read, so out.key stays empty from this reset.
    out = Profile();
    if (NetworkSimClient::UseSystem()) {
        return wifisystem::GetProfile(interface, name, out);
    }
    Json::Value request;
    request["name"] = name;
    Json::Value answer;
    if (const uint32_t rc = SimRequest("wifi-profile-get", interface, request, answer); rc != 0) {
        return rc;
    }
    const Json::Value& p = answer["profile"];
    out.name = p["name"].asString();
    out.ssid = FromHex(p["ssidHex"].asString());
    out.connectionType = p["connectionType"].asString();
    out.authentication = p["authentication"].asString();
    out.encryption = p["encryption"].asString();
    out.keyType = p["keyType"].asString();
    return t_problem.Succeed();
}

uint32_t WifiDevice::SetProfile(const std::string& interface, const Profile& profile, bool overwrite)
{
    if (NetworkSimClient::UseSystem()) {
        return wifisystem::SetProfile(interface, profile, overwrite);
    }
    // The whole profile, key included, is sent with the SSID as hex; the simulator applies
    // overwrite to a taken name.
    Json::Value request;
    Json::Value& p = request["profile"];
    p["name"] = profile.name;
    p["ssidHex"] = ToHex(profile.ssid);
    p["connectionType"] = profile.connectionType;
    p["authentication"] = profile.authentication;
    p["encryption"] = profile.encryption;
    p["keyType"] = profile.keyType;
    p["key"] = profile.key;
    request["overwrite"] = overwrite;
    Json::Value answer;
    return SimRequest("wifi-profile-set", interface, request, answer);
}

uint32_t WifiDevice::DeleteProfile(const std::string& interface, const std::string& name)
{
    if (NetworkSimClient::UseSystem()) {
        return wifisystem::DeleteProfile(interface, name);
    }
    Json::Value request;
    request["name"] = name;
    Json::Value answer;
    return SimRequest("wifi-profile-delete", interface, request, answer);
}

uint32_t WifiDevice::Connect(const std::string& interface, const std::string& profileName)
{
    if (NetworkSimClient::UseSystem()) {
        return wifisystem::Connect(interface, profileName);
    }
    Json::Value request;
    request["profile"] = profileName;
    Json::Value answer;
    return SimRequest("wifi-connect", interface, request, answer);
}

uint32_t WifiDevice::Disconnect(const std::string& interface)
{
    if (NetworkSimClient::UseSystem()) {
        return wifisystem::Disconnect(interface);
    }
    Json::Value answer;
    return SimRequest("wifi-disconnect", interface, Json::Value(), answer);
}

// --- Watch ---

WifiDevice::Watch::Watch() = default;

// Stops before the members go, so neither the reader thread nor the bus outlives the listener_
// they call.
WifiDevice::Watch::~Watch() { Stop(); }

bool WifiDevice::Watch::Start(Listener listener)
{
    // Stopping first lets Start be called again: the earlier thread or bus subscription ends
    // before listener_ is replaced under it.
    Stop();
    listener_ = std::move(listener);
    if (NetworkSimClient::UseSystem()) {
        // The subscription lambda reaches listener_ through this, so the Watch must stay at its
        // address while the bus runs; listener_ is set before any signal can arrive.
        bus_ = std::make_unique<DBusClient>();
        if (!bus_->Connect(DBusClient::SystemBusAddress(), std::chrono::milliseconds(kBusTimeoutMs)) ||
            !wifisystem::Subscribe(*bus_, [this](const Event& e) { listener_(e); })) {
            // A failure to connect or to subscribe drops the bus, leaving the Watch stopped.
            t_problem.Fail(SystemError::kNotReady, "Watch: " + bus_->Failure());
            bus_.reset();
            return false;
        }
        bus_->Start();
        return true;
    }
    // Simulated machine: a connection of its own to the simulator socket, which after the watch
    // command streams one JSON event per line.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::string path = NetworkSimClient::SocketPath();
    // The path plus its terminating NUL must fit sun_path, hence the >= check.
    if (fd < 0 || path.size() >= sizeof(addr.sun_path)) {
        if (fd >= 0) {
            close(fd);
        }
        // Records the problem; comparing Fail's code with 0 turns it into the bool result.
        return t_problem.Fail(SystemError::kGenFailure, "Watch: no socket") == 0;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const std::string request = "{\"cmd\":\"watch\"}\n";
    char line[256];
    ssize_t got = 0;
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
              send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    // The answer line comes before any event.
    while (ok && got < static_cast<ssize_t>(sizeof(line))) {
        pollfd p {fd, POLLIN, 0};
        // One byte per recv makes reading stop exactly at the answer's newline, so no event bytes
        // that follow are taken before the reader thread owns the socket. Each byte waits up to
        // the simulator timeout, and reading stops after 256 bytes.
        if (poll(&p, 1, NetworkSimClient::kTimeoutMs) <= 0 || recv(fd, line + got, 1, 0) != 1) {
            ok = false;
            break;
        }
        if (line[got++] == '\n') {
            break;
        }
    }
    // The answer must contain "ok":true; a line cut at 256 bytes without its newline is judged on
    // what arrived.
    if (!ok || std::string(line, static_cast<size_t>(got)).find("\"ok\":true") == std::string::npos) {
        close(fd);
        return t_problem.Fail(SystemError::kFileNotFound, "Watch: the simulated radio does not answer") == 0;
    }
    // The pipe lets Stop wake the thread while it is blocked in poll on the socket.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        close(fd);
        return t_problem.Fail(SystemError::FromErrno(errno), "Watch: pipe") == 0;
    }
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    // The thread owns fd and closes it when RunSimulated returns; the pipe ends stay with the
    // Watch for Stop to close after the join.
    thread_ = std::thread([this, fd] {
        RunSimulated(fd);
        close(fd);
    });
    return true;
}

// Reads events until Stop writes to the wake pipe, the simulator closes or fails the socket, or
// unfinished data grows beyond 1 MiB; each of these returns and so ends the thread.
void WifiDevice::Watch::RunSimulated(int fd)
{
    std::string buffer;
    for (;;) {
        pollfd p[2] = {{wakeRead_, POLLIN, 0}, {fd, POLLIN, 0}};
        // A signal interrupting poll just polls again; any other poll error ends the watch.
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // The wake pipe is checked before the socket, so a pending Stop wins over event data still
        // waiting.
        if (p[0].revents != 0) {
            return;
        }
        char chunk[4096];
        const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if (n <= 0) {
            return;
        }
        buffer.append(chunk, static_cast<size_t>(n));
        // One recv may hold several lines or part of one. Each complete line is taken off the
        // buffer, and the rest waits for the next chunk.
        for (size_t end = buffer.find('\n'); end != std::string::npos; end = buffer.find('\n')) {
            const std::string text = buffer.substr(0, end);
            buffer.erase(0, end + 1);
            Json::Value value;
            Json::CharReaderBuilder builder;
            std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
            std::string errs;
            Event event;
            // Lines that are not JSON objects or not Wi-Fi events are skipped without a trace; the
            // listener runs on this thread.
            if (reader->parse(text.data(), text.data() + text.size(), &value, &errs) && value.isObject() &&
                EventFromJson(value, event)) {
                listener_(event);
            }
        }
        // More than 1024 * 1024 bytes without a newline ends the watch rather than letting the
        // buffer grow on.
        if (buffer.size() > 1024 * 1024) {
            return;
        }
    }
}

// The bus is stopped before it is freed, and the thread is joined before the pipe ends close, so
// it never polls a closed descriptor.
void WifiDevice::Watch::Stop()
{
    if (bus_) {
        bus_->Stop();
        bus_.reset();
    }
    if (thread_.joinable()) {
        const char b = 'q';
        // The byte's value does not matter, since any readable data on wakeRead_ ends
        // RunSimulated; the write's result is ignored.
        ssize_t n = write(wakeWrite_, &b, 1);
        (void)n;
        thread_.join();
    }
    // Resetting to -1 means that a second Stop, as from the destructor after an explicit Stop,
    // closes nothing twice.
    for (int* fd : {&wakeRead_, &wakeWrite_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

}  // namespace platform
