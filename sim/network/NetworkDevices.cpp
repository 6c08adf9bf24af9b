/*
 * Simulates the machine's network hardware from a "network" section kept in FirmwareState. It
 * mirrors that section as device files under <root>/sys (class/net, class/rfkill, class/ieee80211)
 * and serves a Unix socket at RuntimeDir/net/net.sock that takes one JSON object per line. Start
 * normalizes the profile, seeds the state if it has no network yet, mirrors it, then listens and
 * starts an accept thread; each allowed peer gets a thread running Serve. Every edit goes through
 * Change, which updates the state, re-mirrors the files and notifies connections that sent
 * "watch". Handle serves requests arriving on the socket, with Wi-Fi going to WifiRadio first,
 * while Control serves the simulator's own commands.
 */
#include "sim/network/NetworkDevices.h"

#include "platform/MachinePaths.h"
#include "platform/SharedAccess.h"
#include "sim/firmware/FirmwareState.h"
#include "sim/firmware/MachineProfile.h"
#include "sim/network/WifiRadio.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

using platform::DeviceSocket;
using platform::MachinePaths;

namespace {

// While part of a request line is buffered, Serve waits at most this long for the rest before
// dropping the connection.
constexpr int kRequestTimeoutMs = 2000;

// ModemManager's mode bits and access technologies.
struct Named {
    // Bit values as the header comment describes. For example, 3g, 4g and 5g together are 4 | 8 |
    // 16 = 28, the default set of modes in Normalize.
    const char* name;
    uint32_t bit;
};
constexpr Named kModes[] = {{"3g", 1u << 2}, {"4g", 1u << 3}, {"5g", 1u << 4}};
constexpr Named kAccess[] = {{"umts", 1u << 5}, {"hsdpa", 1u << 6}, {"hsupa", 1u << 7}, {"hspa", 1u << 8},
                             {"hspa+", 1u << 9}, {"lte", 1u << 14}, {"5gnr", 1u << 15}};

// No indentation keeps the JSON on one line, which the line-per-message socket protocol depends on
// for answers and events.
std::string OneLine(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

Json::Value Error(const std::string& text)
{
    Json::Value out;
    out["ok"] = false;
    out["error"] = text;
    return out;
}

Json::Value Ok()
{
    Json::Value out;
    out["ok"] = true;
    return out;
}

bool ParseAddress(const std::string& text, uint32_t& out)
{
    in_addr a {};
    if (text.find_first_not_of("0123456789.") != std::string::npos || inet_pton(AF_INET, text.c_str(), &a) != 1) {
        return false;
    }
    out = ntohl(a.s_addr);
    return true;
}

std::string AddressText(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// The bits of a comma-separated list of names; false for an unknown one.
template <size_t N>
bool Bits(const std::string& list, const Named (&table)[N], uint32_t& out)
{
    out = 0;
    size_t start = 0;
    // The loop runs while start <= size, so an empty list, an empty item ("3g,,4g") or a trailing
    // comma produces an empty name that matches no entry and fails. "3g,5g" gives 4 | 16 = 20, and
    // a repeated name only sets its bit again.
    while (start <= list.size()) {
        const size_t end = std::min(list.find(',', start), list.size());
        const std::string name = list.substr(start, end - start);
        bool found = false;
        for (const Named& n : table) {
            if (name == n.name) {
                out |= n.bit;
                found = true;
            }
        }
        if (!found) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

template <size_t N>
Json::Value Names(uint32_t bits, const Named (&table)[N])
{
    // Output follows the table's order, not the order the bits were set, so 28 always gives ["3g",
    // "4g", "5g"].
    Json::Value out(Json::arrayValue);
    for (const Named& n : table) {
        if ((bits & n.bit) != 0) {
            out.append(n.name);
        }
    }
    return out;
}

template <size_t N>
uint32_t BitsOf(const Json::Value& names, const Named (&table)[N])
{
    // Unlike Bits, unknown names are skipped silently, so stored lists read back as the bits of
    // the names the table knows.
    uint32_t bits = 0;
    for (const auto& name : names) {
        for (const Named& n : table) {
            if (name.asString() == n.name) {
                bits |= n.bit;
            }
        }
    }
    return bits;
}

// The access technology a modem registers with when allowed these modes: the highest.
uint32_t AccessFor(uint32_t allowed)
{
    // Checks from the highest mode down: 5g maps to 5gnr (1 << 15), 4g to lte (1 << 14), 3g to
    // umts (1 << 5), and no known mode to 0. For example, allowed 12 (3g | 4g) gives lte.
    if ((allowed & (1u << 4)) != 0) {
        return 1u << 15;
    }
    if ((allowed & (1u << 3)) != 0) {
        return 1u << 14;
    }
    return (allowed & (1u << 2)) != 0 ? 1u << 5 : 0;
}

// Replaced whole, so a reader never sees a file half written.
void WriteFile(const std::string& path, const std::string& text)
{
    const std::string temp = path + ".new";
    {
        // The stream is closed when this scope ends, so the text is flushed before rename swaps
        // the file in. Errors from writing and renaming are not reported.
        std::ofstream out(temp, std::ios::trunc);
        out << text;
    }
    rename(temp.c_str(), path.c_str());
}

// Removes the entries of dir that keep does not name.
void RemoveOthers(const std::string& dir, const std::vector<std::string>& keep);

void RemoveTree(const std::string& path)
{
    // lstat does not follow links, so a device symlink is unlinked as a file and the recursion
    // never descends into the tree it points to.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") {
                    RemoveTree(path + "/" + name);
                }
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

void RemoveOthers(const std::string& dir, const std::vector<std::string>& keep)
{
    // Names are collected first and removed only after closedir, so the directory is not changed
    // while it is being read. A missing directory removes nothing.
    std::vector<std::string> stale;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != ".." && std::find(keep.begin(), keep.end(), name) == keep.end()) {
                stale.push_back(name);
            }
        }
        closedir(d);
    }
    for (const auto& name : stale) {
        RemoveTree(dir + "/" + name);
    }
}

void Link(const std::string& target, const std::string& path)
{
    // symlink fails on an existing path, so any old entry goes first. A failed link is only
    // logged, and Mirror carries on.
    unlink(path.c_str());
    if (symlink(target.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "NorvaneFirmwareSim: cannot link %s: %s\n", path.c_str(), std::strerror(errno));
    }
}

// Where each kind of adapter sits in the device tree (relative to <root>/sys).
std::string DevicePath(const std::string& kind, size_t index)
{
    // index is the adapter's zero-based position and n is one higher. For example, pci at position
    // 0 gives devices/pci0000:00/0000:01:00.0, and usb at position 1 gives …/usb2/2-2/2-2:1.0.
    // Bluetooth uses index itself (hci0 at position 0). Virtual adapters get an empty path, which
    // means no device link.
    const std::string n = std::to_string(index + 1);
    if (kind == "pci") {
        return "devices/pci0000:00/0000:0" + n + ":00.0";
    }
    if (kind == "usb") {
        return "devices/pci0000:00/0000:00:14.0/usb2/2-" + n + "/2-" + n + ":1.0";
    }
    if (kind == "bluetooth") {
        return "devices/platform/serial0/serial0-0/bluetooth/hci" + std::to_string(index);
    }
    return std::string();
}

bool CheckLease(const Json::Value& in, Json::Value& out, const std::string& what, std::string& error)
{
    // out starts as a fresh object. It is filled only after address and prefix pass, so a rejected
    // address or prefix never reaches it, though a bad gateway or DNS entry leaves it partly
    // filled.
    out = Json::Value(Json::objectValue);
    uint32_t a = 0;
    if (!in.isObject() || !in["address"].isString() || !ParseAddress(in["address"].asString(), a) ||
        !in["prefix"].isInt() || in["prefix"].asInt() < 1 || in["prefix"].asInt() > 32) {
        error = what + " takes \"address\" (dotted) and \"prefix\" (1 to 32)";
        return false;
    }
    out["address"] = in["address"];
    out["prefix"] = in["prefix"];
    out["gateway"] = in.get("gateway", "").asString();
    // An absent or empty gateway means none and is stored as "". Any other value must parse as a
    // dotted address.
    if (!out["gateway"].asString().empty() && !ParseAddress(out["gateway"].asString(), a)) {
        error = what + ": \"gateway\" is a dotted address";
        return false;
    }
    out["dns"] = Json::Value(Json::arrayValue);
    for (const auto& d : in["dns"]) {
        if (!d.isString() || !ParseAddress(d.asString(), a) || out["dns"].size() >= 2) {
            error = what + ": \"dns\" holds up to two dotted addresses";
            return false;
        }
        out["dns"].append(d);
    }
    return true;
}

// An empty dns string gives an empty list rather than one empty entry.
Json::Value Lease(const std::string& address, int prefix, const std::string& gateway, const std::string& dns)
{
    Json::Value lease;
    lease["address"] = address;
    lease["prefix"] = prefix;
    lease["gateway"] = gateway;
    lease["dns"] = Json::Value(Json::arrayValue);
    if (!dns.empty()) {
        lease["dns"].append(dns);
    }
    return lease;
}

Json::Value DefaultAdapter(const std::string& kind, size_t index)
{
    Json::Value a;
    a["kind"] = kind;
    const std::string n = std::to_string(index);
    if (kind == "pci") {
        a["interface"] = "enp" + std::to_string(index + 1) + "s0";
        a["description"] = "Norvane Gigabit Ethernet Controller";
    } else if (kind == "usb") {
        a["interface"] = "enx00e04c68" + std::to_string(10 + index);
        a["description"] = "USB 10/100/1000 LAN";
    } else if (kind == "bluetooth") {
        a["interface"] = "bnep" + n;
        a["description"] = "Bluetooth Device (Personal Area Network)";
    } else {
        a["interface"] = "veth" + n;
        a["description"] = "Virtual Ethernet Adapter";
    }
    a["lease"] = Lease("192.168.1." + std::to_string(23 + index), 24, "192.168.1.1", "192.168.1.1");
    a["method"] = "auto";
    return a;
}

}  // namespace

std::string NetworkDevices::SocketPath() { return MachinePaths::RuntimeDir() + "/net/net.sock"; }

NetworkDevices::NetworkDevices(FirmwareState& state,
                               std::function<bool(const platform::DeviceSocket::Peer&)> peerAllowed)
    : state_(state), peerAllowed_(std::move(peerAllowed))
{
    // WifiRadio reads the current network section through the first callback and writes through
    // Change, so its edits get the same mirroring and events as wired, modem and radio changes.
    wifi_ = std::make_unique<WifiRadio>([this] { return state_.Snapshot()["network"]; },
                                        [this](const std::function<void(Json::Value&)>& change,
                                               const Json::Value& event) { Change(change, event); });
}

// Stop checks each thread and descriptor before touching it, so destruction works whether or not
// Start ran or succeeded.
NetworkDevices::~NetworkDevices() { Stop(); }

bool NetworkDevices::Normalize(const Json::Value& in, Json::Value& out, std::string& error)
{
    // The output always carries wired, rfkill and applies arrays and applyFault 0, even for a null
    // input, which the later handlers rely on when they index or append to them.
    out = Json::Value(Json::objectValue);
    out["wired"] = Json::Value(Json::arrayValue);
    out["rfkill"] = Json::Value(Json::arrayValue);
    out["applies"] = Json::Value(Json::arrayValue);
    out["applyFault"] = 0;
    if (in.isNull()) {
        return true;
    }
    if (!in.isObject()) {
        error = "\"network\" must be an object";
        return false;
    }
    for (const auto& w : in["wired"]) {
        const std::string kind = w.get("kind", "").asString();
        if (kind != "pci" && kind != "usb" && kind != "bluetooth" && kind != "virtual") {
            error = "a wired adapter's \"kind\" is pci, usb, bluetooth or virtual";
            return false;
        }
        // Each adapter starts from the defaults for its kind and position, then takes any
        // interface, description or lease given in the profile.
        Json::Value a = DefaultAdapter(kind, out["wired"].size());
        if (w.isMember("interface")) {
            a["interface"] = w["interface"].asString();
        }
        if (w.isMember("description")) {
            a["description"] = w["description"].asString();
        }
        if (w.isMember("lease") && !CheckLease(w["lease"], a["lease"], "\"lease\"", error)) {
            return false;
        }
        const std::string name = a["interface"].asString();
        // The name becomes a directory under sys/class/net in Mirror. A '/' would step outside it
        // and a leading '.' could make "." or "..". The 15-character cap keeps names within the
        // kernel's interface-name length.
        if (name.empty() || name.size() > 15 || name.find('/') != std::string::npos || name[0] == '.') {
            error = "an interface name has 1 to 15 characters and no '/'";
            return false;
        }
        out["wired"].append(a);
    }
    if (in.isMember("modem")) {
        const Json::Value& m = in["modem"];
        Json::Value modem;
        // A modem exists whenever the "modem" member exists, even as {}. Missing fields default to
        // state 8, all three modes (28), lte access, and allowed equal to the bits of the modes.
        // Preferred always starts at 0.
        modem["state"] = m.get("state", 8).asInt();
        modem["modes"] = m.isMember("modes") ? m["modes"] : Names(28, kModes);
        modem["access"] = m.isMember("access") ? m["access"] : Names(1u << 14, kAccess);
        const uint32_t modes = BitsOf(modem["modes"], kModes);
        modem["current"]["allowed"] = m["current"].get("allowed", modes).asUInt();
        modem["current"]["preferred"] = 0;
        out["modem"] = modem;
    }
    if (in.isMember("wifi")) {
        Json::Value wifi;
        // The phy name "phy0" and ifindex 2 are fixed. Mirror relies on ifindex 2 being the Wi-Fi
        // interface and numbers wired interfaces from 3.
        wifi["interface"] = in["wifi"].get("interface", "wlp0s20f3").asString();
        wifi["phy"] = "phy0";
        wifi["ifindex"] = 2;
        if (!WifiRadio::Normalize(in["wifi"], wifi, error)) {
            return false;
        }
        out["wifi"] = wifi;
        // The rfkill array's order sets the file numbering. With Wi-Fi present it is rfkill0 and
        // Bluetooth is rfkill1; without Wi-Fi, Bluetooth is rfkill0. true in soft or hard means
        // blocked.
        Json::Value radio;
        radio["type"] = "wlan";
        radio["name"] = "phy0";
        radio["soft"] = in["wifi"].get("soft", false).asBool();
        radio["hard"] = in["wifi"].get("hard", false).asBool();
        out["rfkill"].append(radio);
    }
    if (in.get("bluetooth", false).asBool()) {
        Json::Value radio;
        radio["type"] = "bluetooth";
        radio["name"] = "hci0";
        radio["soft"] = false;
        radio["hard"] = false;
        out["rfkill"].append(radio);
    }
    return true;
}

bool NetworkDevices::Start(const MachineProfile& profile, std::string& error)
{
    Json::Value network;
    if (!Normalize(profile.network, network, error)) {
        return false;
    }
    // The profile is always validated, but an existing network section in the state is kept, so
    // the profile only seeds a machine that has none yet.
    state_.Update([&](Json::Value& s) {
        if (!s["network"].isObject()) {
            s["network"] = network;
        }
    });
    {
        // Mirror is called only with mirrorMutex_ held, here as in Change.
        std::lock_guard<std::mutex> lock(mirrorMutex_);
        Mirror(state_.Snapshot()["network"]);
    }

    const std::string dir = MachinePaths::RuntimeDir() + "/net";
    if (int err = MachinePaths::EnsureDirectory(dir, platform::SharedAccess::Mode(platform::SharedItem::DeviceDirectory));
        err != 0) {
        error = "cannot create " + dir + ": " + std::strerror(err);
        return false;
    }
    // If a later step fails, the listening socket and any pipe ends stay set in the members, and
    // Stop, which the destructor calls, closes them.
    if (int err = DeviceSocket::Listen(SocketPath(), 16, listenFd_); err != 0) {
        error = "cannot listen on " + SocketPath() + ": " + std::strerror(err);
        return false;
    }
    platform::SharedAccess::Apply(SocketPath(), platform::SharedItem::DeviceSocket);
    // The wake pipe lets Stop interrupt the accept thread's poll at once instead of waiting for
    // its one-second timeout.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
    // The accept thread starts last, so everything it uses (listenFd_, wakeRead_) is already set.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void NetworkDevices::Stop()
{
    if (acceptThread_.joinable()) {
        // stopping_ is set before the wake byte is written, so the accept loop sees it as soon as
        // poll returns. The byte is never read; the flag alone ends the loop.
        stopping_ = true;
        const char b = 'q';
        ssize_t n = write(wakeWrite_, &b, 1);
        (void)n;
        acceptThread_.join();
    }
    // Runs after the accept thread has joined, so no new connection can appear while all existing
    // ones are shut down and joined.
    Reap(true);
    // The socket file is removed before its descriptor is closed, so no client finds a path with
    // nobody listening behind it.
    if (listenFd_ >= 0) {
        unlink(SocketPath().c_str());
        close(listenFd_);
        listenFd_ = -1;
    }
    for (int* fd : {&wakeRead_, &wakeWrite_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

void NetworkDevices::AcceptLoop()
{
    while (!stopping_) {
        pollfd fds[2] = {{wakeRead_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        // The one-second timeout makes the loop reap finished connections and check stopping_ even
        // when nothing arrives.
        const int rc = poll(fds, 2, 1000);
        if (rc < 0 && errno != EINTR) {
            break;
        }
        Reap(false);
        if (stopping_ || rc <= 0 || (fds[1].revents & POLLIN) == 0) {
            continue;
        }
        // Reached only when the listening socket is readable. A failed accept simply waits for the
        // next round.
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        DeviceSocket::Peer peer;
        // Peers that fail the credential lookup or the caller's check are closed straight away and
        // logged with their uid.
        if (DeviceSocket::PeerOf(fd, peer) != 0 || !peerAllowed_(peer)) {
            std::fprintf(stderr, "NorvaneFirmwareSim: refused network connection of uid %u\n",
                         static_cast<unsigned>(peer.uid));
            close(fd);
            continue;
        }
        std::lock_guard<std::mutex> lock(connMutex_);
        // Beyond kMaxConnections a new connection is closed without an answer. connMutex_ stays
        // held from here until the connection is listed, so Reap cannot miss it.
        if (static_cast<int>(connections_.size()) >= kMaxConnections) {
            close(fd);
            continue;
        }
        auto conn = std::make_unique<Connection>();
        conn->fd = fd;
        Connection* raw = conn.get();
        // The thread gets a raw pointer, which stays valid because connections_ or Reap's list
        // owns the Connection until Reap has joined this thread.
        conn->thread = std::thread([this, raw] {
            Serve(raw->fd);
            {
                // The fd leaves watchers_ before done is set. Reap closes only connections marked
                // done or joined, so Notify never writes to a descriptor that has been closed and
                // reused.
                std::lock_guard<std::mutex> l(watchMutex_);
                watchers_.remove(raw->fd);
            }
            raw->done = true;
        });
        connections_.push_back(std::move(conn));
    }
}

void NetworkDevices::Reap(bool all)
{
    std::list<std::unique_ptr<Connection>> finished;
    {
        // Entries are moved out under connMutex_ and joined after the lock is dropped, so a slow
        // join never blocks AcceptLoop's registration of new connections.
        std::lock_guard<std::mutex> lock(connMutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all) {
                // When stopping, shutdown makes each thread's poll and recv return at once, so the
                // joins below finish.
                shutdown((*it)->fd, SHUT_RDWR);
            }
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& conn : finished) {
        if (conn->thread.joinable()) {
            conn->thread.join();
        }
        // This is the only place a connection's descriptor is closed, after its thread has ended.
        close(conn->fd);
    }
}

void NetworkDevices::Serve(int fd)
{
    // buffer holds bytes received but not yet split into lines. A recv may bring several requests
    // or part of one.
    std::string buffer;
    bool watching = false;
    while (!stopping_) {
        const size_t end = buffer.find('\n');
        if (end == std::string::npos) {
            // An unterminated line longer than kMaxRequest ends the connection instead of growing
            // the buffer without bound.
            if (buffer.size() > kMaxRequest) {
                return;
            }
            pollfd p {fd, POLLIN, 0};
            // A client may keep its connection for several requests, but not idle for ever;
            // a watcher stays until it closes (or the simulator stops).
            const int rc = poll(&p, 1, watching ? 1000 : buffer.empty() ? 60000 : kRequestTimeoutMs);
            // After an interrupted poll the loop waits again. A timeout on a watcher only loops
            // back to recheck stopping_.
            if (rc < 0 && errno == EINTR) {
                continue;
            }
            if (rc == 0 && watching) {
                continue;
            }
            char buf[4096];
            // A timeout for a non-watcher, a poll error, end of stream and a failed recv all leave
            // n at 0 or below and end the connection.
            const ssize_t n = rc > 0 ? recv(fd, buf, sizeof(buf), 0) : 0;
            if (n <= 0) {
                return;
            }
            buffer.append(buf, static_cast<size_t>(n));
            continue;
        }
        const std::string line = buffer.substr(0, end);
        buffer.erase(0, end + 1);
        Json::Value request;
        Json::CharReaderBuilder builder;
        // Strict mode rejects comments, duplicate keys and trailing text. Any exception from the
        // parser counts as a failed parse, and the connection stays open after the error answer.
        Json::CharReaderBuilder::strictMode(&builder.settings_);
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        std::string errs;
        Json::Value answer;
        bool parsed = false;
        try {
            parsed = reader->parse(line.data(), line.data() + line.size(), &request, &errs) && request.isObject();
        } catch (const std::exception&) {
            parsed = false;
        }
        if (!parsed) {
            answer = Error("one JSON object per line expected");
        } else if (request["cmd"] == "watch") {
            answer = Ok();
        } else {
            answer = Handle(request);
        }
        const std::string text = OneLine(answer) + "\n";
        // Sets a five-second timeout on the socket before each answer is written; if WriteAll
        // fails, the connection is dropped.
        DeviceSocket::SetTimeouts(fd, 5000);
        if (parsed && request["cmd"] == "watch") {
            // Events go out from now on under the watch lock, so the answer comes first.
            std::lock_guard<std::mutex> lock(watchMutex_);
            if (DeviceSocket::WriteAll(fd, text.data(), text.size()) != 0) {
                return;
            }
            watchers_.push_back(fd);
            watching = true;
            continue;
        }
        if (DeviceSocket::WriteAll(fd, text.data(), text.size()) != 0) {
            return;
        }
    }
}

void NetworkDevices::Notify(const Json::Value& event)
{
    const std::string text = OneLine(event) + "\n";
    std::lock_guard<std::mutex> lock(watchMutex_);
    for (auto it = watchers_.begin(); it != watchers_.end();) {
        // A watcher that does not read is dropped rather than waited for.
        if (send(*it, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
            // shutdown rather than close: the descriptor still belongs to its Serve thread, whose
            // recv now returns 0 so that it ends and Reap closes the descriptor.
            shutdown(*it, SHUT_RDWR);
            it = watchers_.erase(it);
        } else {
            ++it;
        }
    }
}

void NetworkDevices::Change(const std::function<void(Json::Value&)>& change, const Json::Value& event)
{
    // operator[] creates the network member if the state lacks it, so the change always has an
    // object to edit.
    state_.Update([&](Json::Value& s) { change(s["network"]); });
    {
        // The files follow the latest state, whichever change came last.
        std::lock_guard<std::mutex> lock(mirrorMutex_);
        // The files are rewritten from a fresh snapshot, not from the value this call produced. If
        // two changes race, whichever mirrors last writes the newest state.
        Mirror(state_.Snapshot()["network"]);
    }
    // Events go out after the files are rewritten, so a watcher reacting to one reads the new
    // files. A null event, used for adapter add, remove and fault changes, notifies nobody.
    if (!event.isNull()) {
        Notify(event);
    }
}

void NetworkDevices::Mirror(const Json::Value& network) const
{
    const std::string sys = MachinePaths::Resolve("/sys");
    const std::string net = sys + "/class/net";
    std::vector<std::string> interfaces;
    for (const auto& a : network["wired"]) {
        interfaces.push_back(a["interface"].asString());
    }
    if (network["wifi"].isObject()) {
        interfaces.push_back(network["wifi"]["interface"].asString());
    }
    // Radio directories are numbered by position in the rfkill array, so removing an entry
    // renumbers the ones after it.
    std::vector<std::string> radioNames;
    for (Json::ArrayIndex i = 0; i < network["rfkill"].size(); ++i) {
        radioNames.push_back("rfkill" + std::to_string(i));
    }
    MachinePaths::EnsureDirectory(net, 0755);
    MachinePaths::EnsureDirectory(sys + "/class/rfkill", 0755);
    MachinePaths::EnsureDirectory(sys + "/class/ieee80211", 0755);
    // Entries for adapters, radios or a phy no longer in the state are removed before the current
    // ones are written, so the tree holds exactly the current devices.
    RemoveOthers(net, interfaces);
    RemoveOthers(sys + "/class/rfkill", radioNames);
    RemoveOthers(sys + "/class/ieee80211",
                 network["wifi"].isObject() ? std::vector<std::string> {network["wifi"]["phy"].asString()}
                                            : std::vector<std::string> {});
    int index = 3;  // 1 is the loopback, 2 the Wi-Fi interface
    for (const auto& a : network["wired"]) {
        const std::string dir = net + "/" + a["interface"].asString();
        MachinePaths::EnsureDirectory(dir, 0755);
        const std::string kind = a["kind"].asString();
        WriteFile(dir + "/type", "1\n");
        WriteFile(dir + "/ifindex", std::to_string(index) + "\n");
        WriteFile(dir + "/uevent", "INTERFACE=" + a["interface"].asString() + "\nIFINDEX=" +
                                       std::to_string(index) + "\n" +
                                       (kind == "bluetooth" ? "DEVTYPE=bluetooth\n" : ""));
        // DevicePath gets the adapter's position (index - 3). Its device directory is created so
        // the relative link resolves: from sys/class/net/IF, "../../../" leads back to sys. A
        // virtual adapter's stale device link is unlinked instead.
        if (const std::string device = DevicePath(kind, static_cast<size_t>(index - 3)); !device.empty()) {
            MachinePaths::EnsureDirectory(sys + "/" + device, 0755);
            Link("../../../" + device, dir + "/device");
        } else {
            unlink((dir + "/device").c_str());
        }
        ++index;
    }
    const Json::Value& radios = network["rfkill"];
    for (Json::ArrayIndex i = 0; i < radios.size(); ++i) {
        const std::string dir = sys + "/class/rfkill/rfkill" + std::to_string(i);
        MachinePaths::EnsureDirectory(dir, 0755);
        WriteFile(dir + "/index", std::to_string(i) + "\n");
        WriteFile(dir + "/type", radios[i]["type"].asString() + "\n");
        WriteFile(dir + "/name", radios[i]["name"].asString() + "\n");
        // Each switch is written as "1" when blocked and "0" otherwise, from the boolean in the
        // state.
        WriteFile(dir + "/soft", std::string(radios[i]["soft"].asBool() ? "1" : "0") + "\n");
        WriteFile(dir + "/hard", std::string(radios[i]["hard"].asBool() ? "1" : "0") + "\n");
    }
    if (network["wifi"].isObject()) {
        const Json::Value& wifi = network["wifi"];
        const std::string phy = sys + "/class/ieee80211/" + wifi["phy"].asString();
        MachinePaths::EnsureDirectory(phy, 0755);
        WriteFile(phy + "/index", "0\n");
        // Only the rfkill entry whose name equals the phy is linked from the phy directory, as
        // "../../rfkill/rfkillN" relative to sys/class/ieee80211/PHY.
        for (Json::ArrayIndex i = 0; i < radios.size(); ++i) {
            if (radios[i]["name"] == wifi["phy"]) {
                Link("../../rfkill/rfkill" + std::to_string(i), phy + "/rfkill" + std::to_string(i));
            }
        }
        const std::string dir = net + "/" + wifi["interface"].asString();
        MachinePaths::EnsureDirectory(dir, 0755);
        WriteFile(dir + "/type", "1\n");
        WriteFile(dir + "/ifindex", std::to_string(wifi["ifindex"].asInt()) + "\n");
        WriteFile(dir + "/uevent", "DEVTYPE=wlan\nINTERFACE=" + wifi["interface"].asString() + "\n");
        // The Wi-Fi interface always links to the same PCI device directory, which is created
        // first so the link resolves.
        MachinePaths::EnsureDirectory(sys + "/devices/pci0000:00/0000:00:14.3", 0755);
        Link("../../../devices/pci0000:00/0000:00:14.3", dir + "/device");
        Link("../../ieee80211/" + wifi["phy"].asString(), dir + "/phy80211");
    }
}

Json::Value NetworkDevices::Show() const
{
    // socket is added to the copy only; it is never stored in the state.
    Json::Value network = state_.Snapshot()["network"];
    network["socket"] = SocketPath();
    return network;
}

Json::Value NetworkDevices::Handle(const Json::Value& request)
{
    // WifiRadio returns true when the request is its own, and its answer then goes back unchanged.
    if (Json::Value answer; wifi_->Handle(request, answer)) {
        return answer;
    }
    const std::string cmd = request["cmd"].isString() ? request["cmd"].asString() : std::string();
    // Requests read from this one snapshot. Changes are then applied to the live state through
    // Change, using the adapter index found here.
    const Json::Value network = state_.Snapshot()["network"];
    Json::Value out = Ok();
    // A non-string name matches nothing, so requests without a string "interface" get "no such
    // wired adapter".
    auto findAdapter = [&](const Json::Value& name) -> int {
        for (Json::ArrayIndex i = 0; i < network["wired"].size(); ++i) {
            if (name.isString() && network["wired"][i]["interface"] == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    if (cmd == "wired-list") {
        out["adapters"] = Json::Value(Json::arrayValue);
        for (const auto& a : network["wired"]) {
            Json::Value entry;
            entry["interface"] = a["interface"];
            entry["kind"] = a["kind"];
            entry["description"] = a["description"];
            out["adapters"].append(entry);
        }
        return out;
    }
    if (cmd == "wired-get") {
        const int i = findAdapter(request["interface"]);
        if (i < 0) {
            return Error("no such wired adapter");
        }
        const Json::Value& a = network["wired"][i];
        // A manual adapter reports its "static" configuration; otherwise the lease is reported as
        // the automatic address.
        const bool manual = a["method"] == "manual";
        const Json::Value& config = manual ? a["static"] : a["lease"];
        out["method"] = manual ? "manual" : "auto";
        for (const char* member : {"address", "prefix", "gateway", "dns"}) {
            out[member] = config[member];
        }
        return out;
    }
    if (cmd == "wired-apply") {
        const int i = findAdapter(request["interface"]);
        if (i < 0) {
            return Error("no such wired adapter");
        }
        // While applyFault is non-zero, every apply to an existing adapter fails with that code
        // and the state stays as it was.
        if (const int fault = network.get("applyFault", 0).asInt(); fault != 0) {
            out = Error("applying fails (fault)");
            out["code"] = fault;
            return out;
        }
        const std::string method = request["method"].asString();
        Json::Value config;
        Json::Value record;
        record["interface"] = request["interface"];
        record["method"] = method;
        if (method == "manual") {
            const Json::Value& address = request["address"];
            const Json::Value& prefix = request["prefix"];
            const Json::Value& gateway = request["gateway"];
            const Json::Value& dns = request["dns"];
            // Manual addresses arrive as unsigned numbers in host order. For example, 3232235799
            // is 192.168.1.23. The address must be non-zero and the prefix 1 to 32. Gateway and
            // dns may be absent; if present, gateway must be a number and dns an array of at most
            // two numbers.
            if (!address.isUInt() || address.asUInt() == 0 || !prefix.isUInt() || prefix.asUInt() < 1 ||
                prefix.asUInt() > 32 || (!gateway.isNull() && !gateway.isUInt()) ||
                (!dns.isNull() && (!dns.isArray() || dns.size() > 2))) {
                return Error("manual takes address (non-zero), prefix (1-32), gateway and up to two dns, numbers");
            }
            config["address"] = AddressText(address.asUInt());
            config["prefix"] = prefix.asInt();
            config["gateway"] = gateway.isUInt() && gateway.asUInt() != 0 ? AddressText(gateway.asUInt()) : "";
            config["dns"] = Json::Value(Json::arrayValue);
            for (const auto& d : dns) {
                if (!d.isUInt()) {
                    return Error("dns entries are numbers");
                }
                if (d.asUInt() != 0) {
                    config["dns"].append(AddressText(d.asUInt()));
                }
            }
            for (const char* member : {"address", "prefix", "gateway", "dns"}) {
                record[member] = config[member];
            }
        } else if (method != "auto") {
            return Error("method is auto or manual");
        }
        // For auto, only the method changes and any earlier "static" block is kept. A later manual
        // apply replaces it.
        Json::Value event;
        event["event"] = "wired";
        event["interface"] = request["interface"];
        event["method"] = method;
        Change(
            [&](Json::Value& n) {
                Json::Value& a = n["wired"][static_cast<Json::ArrayIndex>(i)];
                a["method"] = method;
                if (method == "manual") {
                    a["static"] = config;
                }
                // applySeq keeps rising across applies, even when old records are dropped. Each
                // record is stamped with the new value, so its seq identifies the apply that made
                // it.
                const auto seq = n.get("applySeq", 0).asUInt() + 1;
                n["applySeq"] = seq;
                record["seq"] = seq;
                n["applies"].append(record);
                // Oldest records go first, so at most kMaxApplies of the latest applies are kept.
                while (n["applies"].size() > kMaxApplies) {
                    Json::Value removed;
                    n["applies"].removeIndex(0, &removed);
                }
            },
            event);
        return out;
    }
    if (cmd == "modem") {
        const Json::Value& m = network["modem"];
        out["present"] = m.isObject();
        if (m.isObject()) {
            // supportedModes holds one combination, [modes, 0]. For example, a modem with 3g and
            // 4g reports [[12, 0]].
            const uint32_t modes = BitsOf(m["modes"], kModes);
            out["state"] = m["state"].asInt();
            out["supportedModes"] = Json::Value(Json::arrayValue);
            Json::Value combination(Json::arrayValue);
            combination.append(modes);
            combination.append(0);
            out["supportedModes"].append(combination);
            out["accessTechnologies"] = BitsOf(m["access"], kAccess);
            // Appending to the missing currentModes member makes it an array: [allowed,
            // preferred].
            out["currentModes"].append(m["current"]["allowed"].asUInt());
            out["currentModes"].append(m["current"]["preferred"].asUInt());
        }
        return out;
    }
    if (cmd == "modem-set-modes") {
        const Json::Value& m = network["modem"];
        const Json::Value& allowed = request["allowed"];
        if (!m.isObject()) {
            return Error("no modem");
        }
        const uint32_t modes = BitsOf(m["modes"], kModes);
        // allowed must be non-zero and inside the supported bits. With modes 3g and 4g (12),
        // allowed 16 (5g) is rejected, while 8 is accepted.
        if (!allowed.isUInt() || allowed.asUInt() == 0 || (allowed.asUInt() & ~modes) != 0) {
            return Error("the modem does not support these modes");
        }
        Json::Value event;
        event["event"] = "modem";
        event["allowed"] = allowed.asUInt();
        Change(
            [&](Json::Value& n) {
                n["modem"]["current"]["allowed"] = allowed.asUInt();
                n["modem"]["current"]["preferred"] = request.get("preferred", 0).asUInt();
                // Access is recomputed from the new modes, so allowed 12 leaves ["lte"]. The
                // record stores the modes under "modem" and takes the next applySeq.
                n["modem"]["access"] = Names(AccessFor(allowed.asUInt()), kAccess);
                Json::Value record;
                record["modem"] = allowed.asUInt();
                const auto seq = n.get("applySeq", 0).asUInt() + 1;
                n["applySeq"] = seq;
                record["seq"] = seq;
                n["applies"].append(record);
            },
            event);
        return out;
    }
    if (cmd == "radio-set") {
        const Json::Value& index = request["index"];
        const Json::Value& soft = request["soft"];
        // soft true means blocked. The index must be below the number of rfkill entries, so a
        // machine with only Wi-Fi accepts only 0.
        if (!index.isUInt() || index.asUInt() >= network["rfkill"].size() || !soft.isBool()) {
            return Error("radio-set takes an rfkill index and soft (true: blocked)");
        }
        Json::Value event;
        event["event"] = "radio";
        event["index"] = index.asUInt();
        event["soft"] = soft.asBool();
        Change([&](Json::Value& n) { n["rfkill"][index.asUInt()]["soft"] = soft.asBool(); }, event);
        // WifiRadio is told after Change has stored the new switch state, so it reads the updated
        // value.
        wifi_->RadioChanged();
        return out;
    }
    return Error("unknown request");
}

bool NetworkDevices::Control(const Json::Value& request, Json::Value& answer)
{
    // Returns false for commands it does not serve, so the caller can route them elsewhere.
    // Otherwise it always returns true with answer set.
    const std::string cmd = request["cmd"].isString() ? request["cmd"].asString() : std::string();
    if (cmd != "wired" && cmd != "modem" && cmd != "radio" && cmd != "wifi") {
        return false;
    }
    // Every member a command takes, each of its type.
    static const std::vector<std::pair<std::string, Json::ValueType>> members = {
        {"cmd", Json::stringValue},     {"action", Json::stringValue}, {"interface", Json::stringValue},
        {"kind", Json::stringValue},    {"address", Json::stringValue}, {"prefix", Json::intValue},
        {"gateway", Json::stringValue}, {"dns", Json::stringValue},     {"code", Json::uintValue},
        {"state", Json::intValue},      {"modes", Json::stringValue},  {"access", Json::stringValue},
        {"switch", Json::stringValue},  {"on", Json::booleanValue},
        {"ap", Json::objectValue},      {"bssid", Json::stringValue},  {"ssid", Json::stringValue},
        {"key", Json::stringValue},     {"which", Json::stringValue},  {"count", Json::intValue},
    };
    // A single member that is unknown or of the wrong type rejects the whole request, before any
    // handler runs.
    for (const std::string& name : request.getMemberNames()) {
        const auto it = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == name; });
        const Json::Value& v = request[name];
        // intValue accepts any integer that fits an int and uintValue any non-negative one; other
        // types must match exactly. For example, "prefix": 24 passes, but "prefix": "24" or
        // "code": -1 fail.
        const bool typed = it != members.end() &&
                           (it->second == Json::intValue    ? v.isInt()
                            : it->second == Json::uintValue ? v.isUInt()
                                                            : v.type() == it->second);
        if (!typed) {
            answer = Error(cmd + ": member \"" + name + "\" is unknown or of the wrong type");
            return true;
        }
    }
    answer = ControlChecked(request);
    return true;
}

Json::Value NetworkDevices::ControlChecked(const Json::Value& request)
{
    const std::string cmd = request["cmd"].asString();
    const std::string action = request.get("action", "").asString();
    // The snapshot is taken for the handlers below; WifiRadio::Control does its own reading.
    const Json::Value network = state_.Snapshot()["network"];
    if (cmd == "wifi") {
        return wifi_->Control(request);
    }
    if (cmd == "wired") {
        if (action == "adapter-add") {
            const std::string kind = request["kind"].asString();
            if (kind != "pci" && kind != "usb" && kind != "bluetooth" && kind != "virtual") {
                return Error("an adapter is pci, usb, bluetooth or virtual");
            }
            // The new adapter gets the name and address for the next position. A same-named
            // adapter already present, which can follow a removal, makes the add fail.
            Json::Value adapter = DefaultAdapter(kind, network["wired"].size());
            for (const auto& a : network["wired"]) {
                if (a["interface"] == adapter["interface"]) {
                    return Error("that adapter is there already");
                }
            }
            Change([&](Json::Value& n) { n["wired"].append(adapter); }, Json::Value());
            return Ok();
        }
        if (action == "adapter-remove") {
            // Removes the first adapter of the requested kind and sends no event. Later adapters
            // move down one position.
            Json::ArrayIndex i = 0;
            while (i < network["wired"].size() && network["wired"][i]["kind"] != request["kind"]) {
                ++i;
            }
            if (i == network["wired"].size()) {
                return Error("no adapter of that kind");
            }
            Change(
                [&](Json::Value& n) {
                    Json::Value removed;
                    n["wired"].removeIndex(i, &removed);
                },
                Json::Value());
            return Ok();
        }
        // The code is stored as given, and 0 clears the fault.
        if (action == "fault") {
            Change([&](Json::Value& n) { n["applyFault"] = request.get("code", 0).asUInt(); }, Json::Value());
            return Ok();
        }
        // The adapter's configuration changed from outside (another tool, the network).
        if (action != "dhcp" && action != "static") {
            return Error("wired takes dhcp, static, adapter-add, adapter-remove or fault");
        }
        // Without a name: the first built-in adapter, else the first of all.
        int i = 0;
        // The loop runs from last to first, so i ends on the lowest pci position, or stays 0 when
        // there is none. For example, kinds [usb, pci, pci] give 1 and [usb, virtual] give 0.
        for (Json::ArrayIndex k = network["wired"].size(); k-- > 0;) {
            i = network["wired"][k]["kind"] == "pci" ? static_cast<int>(k) : i;
        }
        if (request.isMember("interface")) {
            i = -1;
            // A given name overrides that choice: the last adapter with that name, or -1. With no
            // adapters, i stays 0 and fails the bounds test below.
            for (Json::ArrayIndex k = 0; k < network["wired"].size(); ++k) {
                i = network["wired"][k]["interface"] == request["interface"] ? static_cast<int>(k) : i;
            }
        }
        if (i < 0 || static_cast<Json::ArrayIndex>(i) >= network["wired"].size()) {
            return Error("no such wired adapter");
        }
        Json::Value config;
        if (action == "static") {
            Json::Value in;
            in["address"] = request["address"];
            in["prefix"] = request["prefix"];
            in["gateway"] = request.get("gateway", "");
            in["dns"] = Json::Value(Json::arrayValue);
            const std::string dns = request.get("dns", "").asString();
            for (size_t start = 0; start < dns.size();) {
                const size_t end = std::min(dns.find(',', start), dns.size());
                in["dns"].append(dns.substr(start, end - start));
                start = end + 1;
            }
            std::string error;
            // Reuses the profile's lease rules, so address, prefix, gateway and DNS are checked
            // the same way as in a profile.
            if (!CheckLease(in, config, "static", error)) {
                return Error(error);
            }
        }
        Json::Value event;
        event["event"] = "wired";
        event["interface"] = network["wired"][i]["interface"];
        event["method"] = action == "static" ? "manual" : "auto";
        // dhcp only switches the method to auto. static stores the checked configuration, and its
        // event reports "manual".
        Change(
            [&](Json::Value& n) {
                Json::Value& a = n["wired"][static_cast<Json::ArrayIndex>(i)];
                a["method"] = event["method"];
                if (action == "static") {
                    a["static"] = config;
                }
            },
            event);
        return Ok();
    }
    if (cmd == "modem") {
        if (action == "remove") {
            // Removing the modem sends no event and succeeds even when there is no modem.
            Change([](Json::Value& n) { n.removeMember("modem"); }, Json::Value());
            return Ok();
        }
        if (action != "set") {
            return Error("modem takes set or remove");
        }
        uint32_t modes = 0;
        uint32_t access = 0;
        // An empty or unknown name in either list fails here, before any state changes.
        if (request.isMember("modes") && (!Bits(request["modes"].asString(), kModes, modes) || modes == 0)) {
            return Error("modes: a comma-separated list of 3g, 4g, 5g");
        }
        if (request.isMember("access") && !Bits(request["access"].asString(), kAccess, access)) {
            return Error("access: a comma-separated list of umts, hsdpa, hsupa, hspa, hspa+, lte, 5gnr");
        }
        Json::Value event;
        event["event"] = "modem";
        Change(
            [&](Json::Value& n) {
                // A missing modem is first built from the profile defaults, the same as a profile
                // with "modem": {}: state 8, all three modes, lte, allowed 28.
                if (!n["modem"].isObject()) {
                    Json::Value fresh;
                    fresh["modem"] = Json::Value(Json::objectValue);
                    Json::Value normalized;
                    std::string ignored;
                    Normalize(fresh, normalized, ignored);
                    n["modem"] = normalized["modem"];
                }
                if (request.isMember("state")) {
                    n["modem"]["state"] = request["state"].asInt();
                }
                // Setting modes also sets allowed to the full new set, so "modes 3g,4g" leaves
                // allowed 12.
                if (request.isMember("modes")) {
                    n["modem"]["modes"] = Names(modes, kModes);
                    n["modem"]["current"]["allowed"] = modes;
                }
                if (request.isMember("access")) {
                    n["modem"]["access"] = Names(access, kAccess);
                }
            },
            event);
        return Ok();
    }
    if (cmd == "radio") {
        const std::string which = request["switch"].asString();
        if (which != "soft" && which != "hard") {
            return Error("radio takes soft or hard");
        }
        // Finds the first wlan entry in rfkill; a machine without Wi-Fi has none and gets an
        // error.
        Json::ArrayIndex i = 0;
        while (i < network["rfkill"].size() && network["rfkill"][i]["type"] != "wlan") {
            ++i;
        }
        if (i == network["rfkill"].size()) {
            return Error("this machine has no Wi-Fi radio");
        }
        Json::Value event;
        event["event"] = "radio";
        event["index"] = i;
        if (which == "soft") {
            event["soft"] = !request["on"].asBool();
        } else {
            event["hard"] = !request["on"].asBool();
        }
        // "on" is the radio on: its block off.
        Change([&](Json::Value& n) { n["rfkill"][i][which] = !request["on"].asBool(); }, event);
        // Runs after the switch change is stored, so WifiRadio sees the new block state.
        wifi_->RadioChanged();
        return Ok();
    }
    return Error("unknown network command");
}
