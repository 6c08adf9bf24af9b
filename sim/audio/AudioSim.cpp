/*
 * Simulates the machine's audio parts for tests: an effect engine, a surround service and an
 * endpoint list, each answering newline-delimited JSON on its own Unix socket, plus a control
 * socket that drives and inspects the simulator. Start creates the directory, refuses when another
 * simulator already answers on the control socket, opens a self-pipe and listens on the sockets
 * the profile asks for. Run then polls those listeners and the pipe, and gives each accepted
 * connection its own thread running Serve. The handlers share the simulated state, the event queue
 * and the request log under mutex_. listenMutex_ guards the listening descriptors, which control
 * faults close and reopen while Run polls, and connMutex_ guards the connection list.
 */
#include "sim/audio/AudioSim.h"

#include "platform/DeviceSocket.h"
#include "platform/MachinePaths.h"
#include "platform/SharedAccess.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::DeviceSocket;
using platform::MachinePaths;

namespace {

// Results of the effect engine's calls (HRESULTs) and exceptions of the surround service (RPC status codes).
constexpr Json::UInt kClassNotRegistered = 0x80040154u;
constexpr Json::UInt kNoInterface = 0x80004002u;
constexpr Json::UInt kNotImplemented = 0x80004001u;
constexpr Json::UInt kInvalidArg = 0x80070057u;
constexpr Json::UInt kUnknownInterface = 1717;   // RPC_S_UNKNOWN_IF
constexpr Json::UInt kProcOutOfRange = 1745;     // RPC_S_PROCNUM_OUT_OF_RANGE
constexpr Json::UInt kContextMismatch = 6;       // RPC_X_SS_CONTEXT_MISMATCH
constexpr Json::UInt kNullContext = 1775;        // RPC_X_SS_IN_NULL_CONTEXT
constexpr Json::UInt kBadStub = 1783;            // RPC_X_BAD_STUB_DATA
// kMaxEvents bounds the queue of endpoint events kept for subscribers. kMaxDevices caps the device
// list both in a profile and through add-device.
constexpr size_t kMaxEvents = 256;
constexpr size_t kMaxDevices = 32;

// Write end of the wake pipe, copied here by Run because a signal handler cannot reach the
// AudioSim object.
int g_wakeWrite = -1;

// Writes only the stop byte with write(), which may be called from a handler, so Run's poll
// returns and the loop ends.
void OnSignal(int)
{
    const char b = 's';
    ssize_t n = write(g_wakeWrite, &b, 1);
    (void)n;
}

// With empty indentation the writer emits compact text, so each message fits on one line of the
// protocol.
std::string OneLine(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

Json::Value Ok()
{
    Json::Value out;
    out["ok"] = true;
    return out;
}

Json::Value Error(const std::string& text)
{
    Json::Value out;
    out["ok"] = false;
    out["error"] = text;
    return out;
}

// The effect socket answers every call as {"hr": code}, where 0 means success.
Json::Value Hr(Json::UInt hr)
{
    Json::Value out;
    out["hr"] = hr;
    return out;
}

// The surround socket reports failures as {"exception": code} instead of a result.
Json::Value Exception(Json::UInt code)
{
    Json::Value out;
    out["exception"] = code;
    return out;
}

// Surround results always carry "result": 0. "value" is present only for procedures that return
// one, e.g. Result(1, true) gives {"result":0,"value":1}.
Json::Value Result(Json::Int64 value, bool withValue)
{
    Json::Value out;
    out["result"] = 0;
    if (withValue) {
        out["value"] = value;
    }
    return out;
}

// Context handles travel as text built from a counter, e.g. id 3 becomes "ctx-3". Surround finds
// an open context by comparing this text.
std::string ContextText(uint64_t id) { return "ctx-" + std::to_string(id); }

// Accepts numbers from 0 to 1 inclusive. 1.5 and the string "0.5" are both refused.
bool IsVolume(const Json::Value& v) { return v.isNumeric() && v.asDouble() >= 0.0 && v.asDouble() <= 1.0; }

// A device needs a non-empty string id of at most 256 characters. The optional fields are checked
// for type only when they are present.
bool ValidDevice(const Json::Value& d)
{
    return d.isObject() && d["id"].isString() && !d["id"].asString().empty() && d["id"].asString().size() <= 256 &&
           (!d.isMember("name") || d["name"].isString()) && (!d.isMember("volume") || IsVolume(d["volume"])) &&
           (!d.isMember("mute") || d["mute"].isBool());
}

// Fills in the optional fields, e.g. {"id":"spk"} becomes
// {"id":"spk","name":"spk","volume":0.5,"mute":false}.
Json::Value NormalDevice(const Json::Value& d)
{
    Json::Value out;
    out["id"] = d["id"].asString();
    out["name"] = d.get("name", d["id"].asString()).asString();
    out["volume"] = d.get("volume", 0.5).asDouble();
    out["mute"] = d.get("mute", false).asBool();
    return out;
}

}  // namespace

// All four sockets live in one directory, so Start's directory check and Run's existence check
// cover every socket.
std::string AudioSim::Dir() { return MachinePaths::RuntimeDir() + "/audio"; }
std::string AudioSim::EffectPath() { return Dir() + "/effect.sock"; }
std::string AudioSim::SurroundPath() { return Dir() + "/DaxRpcEndpoint"; }
std::string AudioSim::EndpointsPath() { return Dir() + "/endpoints.sock"; }
std::string AudioSim::ControlPath() { return Dir() + "/control.sock"; }

// Checks a profile before an AudioSim is built from it and writes the first problem into error. A
// null "audio" means a machine with no audio parts and passes. Defaults given to get() here only
// test types: a missing "mode" passes as 0 even though the constructor later uses 50.
bool AudioSim::CheckProfile(const Json::Value& audio, std::string& error)
{
    if (audio.isNull()) {
        return true;
    }
    if (!audio.isObject()) {
        error = "\"audio\" must be an object";
        return false;
    }
    const Json::Value& effect = audio["effect"];
    if (!effect.isNull() && (!effect.isObject() || !effect.get("enabled", false).isBool() ||
                             !effect.get("mode", 0).isInt() || !effect.get("subMode", 0).isInt())) {
        error = "\"audio\".\"effect\" holds \"enabled\" (true/false), \"mode\" and \"subMode\" (numbers)";
        return false;
    }
    const Json::Value& surround = audio["surround"];
    if (!surround.isNull() && (!surround.isObject() || !surround.get("on", false).isBool())) {
        error = "\"audio\".\"surround\" holds \"on\" (true/false)";
        return false;
    }
    const Json::Value& endpoints = audio["endpoints"];
    if (endpoints.isNull()) {
        return true;
    }
    // "default" may be missing, in which case it is read as the empty string.
    if (!endpoints.isObject() || !endpoints["devices"].isArray() || endpoints["devices"].size() > kMaxDevices ||
        !endpoints.get("default", "").isString()) {
        error = "\"audio\".\"endpoints\" holds \"devices\" (at most 32) and \"default\"";
        return false;
    }
    // An empty default names no device and counts as found. Otherwise it must equal the id of one
    // of the listed devices.
    bool defaultFound = endpoints.get("default", "").asString().empty();
    for (const Json::Value& d : endpoints["devices"]) {
        if (!ValidDevice(d)) {
            error = "an audio device has an \"id\", and may have a \"name\", a \"volume\" (0 to 1) and \"mute\"";
            return false;
        }
        defaultFound = defaultFound || d["id"].asString() == endpoints["default"].asString();
    }
    if (!defaultFound) {
        error = "the default audio device is none of the devices";
        return false;
    }
    return true;
}

// The presence of each key decides which sockets Start opens, even when the key's object is empty.
// A missing "mode" starts at 50, a missing "enabled" at false and a missing "subMode" at 0.
AudioSim::AudioSim(const Json::Value& audio) : audio_(audio)
{
    hasEffect_ = audio.isObject() && audio.isMember("effect");
    hasSurround_ = audio.isObject() && audio.isMember("surround");
    hasEndpoints_ = audio.isObject() && audio.isMember("endpoints");
    if (hasEffect_) {
        enabled_ = audio["effect"].get("enabled", false).asBool();
        mode_ = audio["effect"].get("mode", 50).asInt();
        subMode_ = audio["effect"].get("subMode", 0).asInt();
    }
    if (hasSurround_) {
        surroundOn_ = audio["surround"].get("on", false).asBool();
    }
    if (hasEndpoints_) {
        for (const Json::Value& d : audio["endpoints"]["devices"]) {
            devices_.append(NormalDevice(d));
        }
        default_ = audio["endpoints"].get("default", "").asString();
    }
}

// Connection threads are shut down and joined before the listeners close. The pipe exists only
// once Start got that far, so it is closed only when wakeRead_ was set.
AudioSim::~AudioSim()
{
    Reap(true);
    for (Kind kind : {Kind::Effect, Kind::Surround, Kind::Endpoints, Kind::Control}) {
        Unlisten(kind);
    }
    if (wakeRead_ >= 0) {
        close(wakeRead_);
        close(wakeWrite_);
    }
}

// Listening is idempotent per kind, which is why fault-clear can call it freely. The descriptor is
// stored under listenMutex_ so Run never builds its poll set from a half-set value. Wake then
// makes Run add the new socket to that set.
bool AudioSim::Listen(Kind kind, std::string& error)
{
    const std::string path = kind == Kind::Effect     ? EffectPath()
                             : kind == Kind::Surround ? SurroundPath()
                             : kind == Kind::Endpoints ? EndpointsPath()
                                                       : ControlPath();
    std::lock_guard<std::mutex> lock(listenMutex_);
    int& fd = listenFds_[static_cast<int>(kind)];
    if (fd >= 0) {
        return true;
    }
    if (int err = DeviceSocket::Listen(path, 16, fd); err != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(err);
        return false;
    }
    // Owner only under a private root, the system group on an installed layout.
    platform::SharedAccess::Apply(path, platform::SharedItem::DeviceSocket);
    Wake();
    return true;
}

// Unlinking the path makes the part look absent to clients that try to connect. Wake makes Run
// drop the closed descriptor from its poll set.
void AudioSim::Unlisten(Kind kind)
{
    const std::string path = kind == Kind::Effect     ? EffectPath()
                             : kind == Kind::Surround ? SurroundPath()
                             : kind == Kind::Endpoints ? EndpointsPath()
                                                       : ControlPath();
    std::lock_guard<std::mutex> lock(listenMutex_);
    int& fd = listenFds_[static_cast<int>(kind)];
    if (fd >= 0) {
        close(fd);
        fd = -1;
        unlink(path.c_str());
        Wake();
    }
}

// The 'r' byte only makes Run rebuild its poll set. Because the pipe is non-blocking, a full pipe
// drops the byte instead of blocking the caller.
void AudioSim::Wake()
{
    if (wakeWrite_ >= 0) {
        const char b = 'r';
        ssize_t n = write(wakeWrite_, &b, 1);
        (void)n;
    }
}

// Must run before Run. On failure, error says why, and any listeners already opened stay open
// until the destructor.
bool AudioSim::Start(std::string& error)
{
    if (int err = MachinePaths::EnsureDirectory(Dir(), platform::SharedAccess::Mode(platform::SharedItem::DeviceDirectory));
        err != 0) {
        error = "cannot create " + Dir() + ": " + std::strerror(err);
        return false;
    }
    int probe = -1;
    // A simulator that answers on the control socket within 500 ms owns this directory, so a
    // second one refuses to start.
    if (DeviceSocket::Connect(ControlPath(), probe, 500) == 0) {
        close(probe);
        error = "another audio simulator serves " + Dir();
        return false;
    }
    struct stat st {};
    // rootOwner_ is the owner of the machine root, or of "/" for the system root, falling back to
    // this process's uid when stat fails. Accept admits that uid.
    const std::string root = MachinePaths::IsSystemRoot() ? "/" : MachinePaths::Root();
    rootOwner_ = stat(root.c_str(), &st) == 0 ? st.st_uid : geteuid();
    int wake[2];
    // Non-blocking lets Run drain the pipe until it is empty and keeps writers from blocking.
    // O_CLOEXEC keeps the pipe out of child processes.
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
    // A part the machine does not have leaves no socket behind from an earlier run.
    unlink(EffectPath().c_str());
    unlink(SurroundPath().c_str());
    unlink(EndpointsPath().c_str());
    // The sockets open in a fixed order and stop at the first failure. The control socket is
    // always opened, even on a machine without audio parts.
    return (!hasEffect_ || Listen(Kind::Effect, error)) && (!hasSurround_ || Listen(Kind::Surround, error)) &&
           (!hasEndpoints_ || Listen(Kind::Endpoints, error)) && Listen(Kind::Control, error);
}

// Can be called from a connection thread through the control "stop" command. It wakes Subscribe
// loops waiting on changed_ and writes the stop byte so Run's poll returns.
void AudioSim::RequestStop()
{
    stopping_ = true;
    changed_.notify_all();
    const char b = 's';
    ssize_t n = write(wakeWrite_, &b, 1);
    (void)n;
}

// Blocks until a stop byte arrives, poll fails, or the directory disappears, and returns 0 in
// every case. The poll set is rebuilt each round because Listen and Unlisten on other threads
// change the descriptors.
int AudioSim::Run()
{
    g_wakeWrite = wakeWrite_;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    std::fprintf(stderr, "NorvaneAudioSim: serving %s (pid %d)\n", Dir().c_str(), static_cast<int>(getpid()));
    while (!stopping_) {
        // Room for the four listeners plus the wake pipe, which always takes the slot after the
        // last listener.
        pollfd fds[5];
        Kind kinds[4];
        int n = 0;
        {
            std::lock_guard<std::mutex> lock(listenMutex_);
            for (Kind kind : {Kind::Effect, Kind::Surround, Kind::Endpoints, Kind::Control}) {
                if (listenFds_[static_cast<int>(kind)] >= 0) {
                    kinds[n] = kind;
                    fds[n++] = {listenFds_[static_cast<int>(kind)], POLLIN, 0};
                }
            }
        }
        fds[n] = {wakeRead_, POLLIN, 0};
        // A fault that closes a socket is seen within a second.
        const int rc = poll(fds, static_cast<nfds_t>(n + 1), 1000);
        // EINTR from a signal is not an error. The handler's byte is read in the next round.
        if (rc < 0 && errno != EINTR) {
            break;
        }
        // When the pipe has data, the listeners are not accepted this round. The continue rebuilds
        // the set first, so no descriptor closed since the poll is touched.
        if (fds[n].revents != 0) {
            // 's' asks to stop; 'r' only to poll the sockets as they are now.
            char buf[16];
            ssize_t got = 0;
            while ((got = read(wakeRead_, buf, sizeof(buf))) > 0) {
                if (std::memchr(buf, 's', static_cast<size_t>(got)) != nullptr) {
                    stopping_ = true;
                }
            }
            if (stopping_) {
                break;
            }
            continue;
        }
        // The polled descriptor goes along so Accept can tell whether it is still the current
        // listener.
        for (int i = 0; i < n && rc > 0; ++i) {
            if ((fds[i].revents & POLLIN) != 0) {
                Accept(kinds[i], fds[i].fd);
            }
        }
        // Finished connection threads are joined once per round, so at most about a second after
        // they end.
        Reap(false);
        // Checked only on rounds that timed out, so a busy simulator notices a removed root later.
        if (rc == 0 && access(Dir().c_str(), F_OK) != 0) {
            break;  // the machine root was removed
        }
    }
    // Run calls this again so subscribers and pending reads see stopping_ even when the loop ended
    // through a poll error or a missing directory.
    RequestStop();
    Reap(true);
    for (Kind kind : {Kind::Effect, Kind::Surround, Kind::Endpoints, Kind::Control}) {
        Unlisten(kind);
    }
    std::fprintf(stderr, "NorvaneAudioSim: stopped\n");
    return 0;
}

// Accepts one connection and hands it to a new thread. The descriptor number is compared because
// Unlisten and Listen may have closed it and reused the number since the poll. Peers are admitted
// when they are root, the same user, the owner of the machine root, or a member of the system
// group.
void AudioSim::Accept(Kind kind, int polledFd)
{
    int fd = -1;
    {
        // A socket closed by a fault since the poll is not accepted on.
        std::lock_guard<std::mutex> lock(listenMutex_);
        const int listenFd = listenFds_[static_cast<int>(kind)];
        if (listenFd < 0 || listenFd != polledFd) {
            return;
        }
        fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    }
    if (fd < 0) {
        return;
    }
    DeviceSocket::Peer peer;
    // When the peer's credentials cannot be read, the connection is refused.
    const bool allowed = DeviceSocket::PeerOf(fd, peer) == 0 &&
                         (peer.uid == 0 || peer.uid == geteuid() || peer.uid == rootOwner_ ||
                          platform::SharedAccess::IsSystemGroupMember(peer.uid, peer.gid));
    std::lock_guard<std::mutex> lock(connMutex_);
    // A connection over kMaxConnections is closed at once, without any answer.
    if (!allowed || connections_.size() >= static_cast<size_t>(kMaxConnections)) {
        std::fprintf(stderr, "NorvaneAudioSim: %s connection of uid %u closed\n", allowed ? "one too many" : "refused",
                     static_cast<unsigned>(peer.uid));
        close(fd);
        return;
    }
    // The list owns the Connection, so the raw pointer the thread captures stays valid until Reap
    // joins that thread.
    auto conn = std::make_unique<Connection>();
    Connection* raw = conn.get();
    raw->fd = fd;
    const int pid = static_cast<int>(peer.pid);
    raw->thread = std::thread([this, raw, kind, fd, pid] {
        Serve(kind, fd, pid);
        raw->done = true;
    });
    connections_.push_back(std::move(conn));
}

// With all=false, only connections whose thread set done are removed. With all=true, every
// connection is shut down and removed. Threads are joined after connMutex_ is released, so Accept
// is not held up while a thread finishes.
void AudioSim::Reap(bool all)
{
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard<std::mutex> lock(connMutex_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            if (all) {
                // Ends the connection's reads; the thread returns and closes it.
                shutdown((*it)->fd, SHUT_RDWR);
            }
            // done is set by the thread after Serve has closed the descriptor.
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = connections_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Joining can wait until a thread's pending read or write times out.
    for (auto& conn : finished) {
        if (conn->thread.joinable()) {
            conn->thread.join();
        }
    }
}

// Returns one line without its newline. It returns false on end of input, on a socket error, on
// stop, on a line longer than kMaxLine, or when a started line takes longer than kLineTimeoutMs.
// It peeks first and consumes only up to the newline, so the bytes of the next request stay in the
// socket.
bool AudioSim::ReadLine(int fd, std::string& line, bool wait)
{
    line.clear();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLineTimeoutMs);
    for (;;) {
        char buf[256];
        const ssize_t got = recv(fd, buf, sizeof(buf), MSG_PEEK);
        if (got > 0) {
            const char* nl = static_cast<const char*>(std::memchr(buf, '\n', static_cast<size_t>(got)));
            // Example: peeking "ab\ncd" gives got=5 and the newline at index 2, so take=3. "ab\n"
            // is consumed, "cd" stays queued, and pop_back leaves "ab".
            const size_t take = nl != nullptr ? static_cast<size_t>(nl - buf) + 1 : static_cast<size_t>(got);
            const ssize_t n = recv(fd, buf, take, 0);
            if (n <= 0) {
                return false;
            }
            line.append(buf, static_cast<size_t>(n));
            if (nl != nullptr) {
                line.pop_back();
                return true;
            }
            if (line.size() > kMaxLine) {
                return false;
            }
            continue;
        }
        // The socket is non-blocking, so "no data yet" arrives as EAGAIN. Anything else, or a stop
        // request, ends the read.
        if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) || stopping_) {
            return false;
        }
        // With wait=false, as for control connections, even the first byte must arrive before the
        // deadline.
        if (line.empty() && wait) {
            // Between requests a connection may stay idle as long as its peer likes.
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLineTimeoutMs);
        } else if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        // Polling in 100 ms steps lets stopping_ and the deadline be checked while the socket is
        // idle.
        pollfd p {fd, POLLIN, 0};
        poll(&p, 1, 100);
    }
}

// Sends the value as one line. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
// Partial sends continue until the whole line is out, or fail once kLineTimeoutMs has passed.
bool AudioSim::WriteLine(int fd, const Json::Value& value)
{
    const std::string text = OneLine(value) + "\n";
    size_t done = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLineTimeoutMs);
    while (done < text.size()) {
        const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        pollfd p {fd, POLLOUT, 0};
        poll(&p, 1, 100);
    }
    return true;
}

// Runs on the connection's own thread until the peer stops or a write fails. The state of this one
// connection lives here: the effect interface chosen, the surround binding, and the contexts it
// opened. A control connection serves a single request.
void AudioSim::Serve(Kind kind, int fd, int pid)
{
    std::string iid;
    bool bound = false;
    std::list<uint64_t> contexts;
    std::string line;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    // Control connections wait for their request only up to the line timeout. The other kinds may
    // stay idle between requests.
    while (ReadLine(fd, line, kind != Kind::Control)) {
        Json::Value request;
        std::string errs;
        // An unparseable line or a non-object becomes an empty object, so each handler answers
        // with its own error.
        if (!reader->parse(line.data(), line.data() + line.size(), &request, &errs) || !request.isObject()) {
            request = Json::Value(Json::objectValue);
        }
        Json::Value answer;
        switch (kind) {
        case Kind::Effect: answer = Effect(request, iid); break;
        case Kind::Surround: answer = Surround(request, bound, contexts); break;
        case Kind::Endpoints: answer = Endpoints(request); break;
        case Kind::Control: answer = Control(request); break;
        }
        if (kind != Kind::Control) {
            Record(kind, pid, request, answer);
        }
        // A subscription is still recorded, but Subscribe writes its own acknowledgement. The
        // connection then only receives events until it ends.
        if (kind == Kind::Endpoints && request.get("op", "").asString() == "subscribe") {
            Subscribe(fd);
            break;
        }
        if (!WriteLine(fd, answer) || kind == Kind::Control) {
            break;
        }
    }
    if (!contexts.empty()) {
        // The binding went away with contexts open: the service runs them down.
        std::lock_guard<std::mutex> lock(mutex_);
        for (uint64_t id : contexts) {
            openContexts_.remove(id);
        }
    }
    close(fd);
}

// The first request on a connection must name kEffectClsid and one of the two interface ids;
// otherwise it gets kClassNotRegistered or kNoInterface. Later requests need an integer method and
// value. Each method number works only on its own interface, and any other gets kNotImplemented.
// Example: on interface A, {"method":13,"value":7} sets mode_ to 7, and method 14 then answers
// {"hr":0,"value":7}.
Json::Value AudioSim::Effect(const Json::Value& request, std::string& iid)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (iid.empty()) {
        // The first request creates the object: the class and the interface wanted.
        if (request.get("clsid", "").asString() != kEffectClsid) {
            return Hr(kClassNotRegistered);
        }
        const std::string wanted = request.get("iid", "").asString();
        if (wanted != kEffectIidA && wanted != kEffectIidB) {
            return Hr(kNoInterface);
        }
        iid = wanted;
        return Hr(0);
    }
    const Json::Value& method = request["method"];
    const Json::Value& value = request["value"];
    // value must be an integer even for the methods that only read.
    if (!method.isInt() || !value.isInt()) {
        return Hr(kInvalidArg);
    }
    Json::Value answer = Hr(0);
    const int m = method.asInt();
    const int v = value.asInt();
    // Effect state is shared, so a change made on one connection is seen by all of them and by the
    // control status.
    if (iid == kEffectIidA && m == 11) {
        enabled_ = v != 0;
    } else if (iid == kEffectIidA && m == 12) {
        answer["value"] = enabled_ ? 1 : 0;
    } else if (iid == kEffectIidA && m == 13) {
        mode_ = v;
    } else if (iid == kEffectIidA && m == 14) {
        answer["value"] = mode_;
    } else if (iid == kEffectIidB && m == 3) {
        subMode_ = v;
    } else if (iid == kEffectIidB && m == 4) {
        answer["value"] = subMode_;
    } else {
        return Hr(kNotImplemented);
    }
    return answer;
}

// The first request must bind with kSurroundIid and version "1.0". After that, procedure 0 opens a
// context, 1 closes it, 4 needs a "text" string and answers value 1, 5 reads surroundOn_, and 6
// sets it from "flag". With the no-context fault, procedure 0 answers an empty context and records
// nothing.
Json::Value AudioSim::Surround(const Json::Value& request, bool& bound, std::list<uint64_t>& contexts)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!bound) {
        if (request.get("bind", "").asString() != kSurroundIid || request.get("version", "").asString() != "1.0") {
            return Exception(kUnknownInterface);
        }
        bound = true;
        Json::Value answer;
        answer["status"] = 0;
        return answer;
    }
    const Json::Value& procedure = request["procedure"];
    if (!procedure.isInt()) {
        return Exception(kBadStub);
    }
    const int p = procedure.asInt();
    if (p == 0) {
        Json::Value answer = Result(0, false);
        if (surroundNoContext_) {
            answer["context"] = "";
            return answer;
        }
        const uint64_t id = nextContext_++;
        openContexts_.push_back(id);
        contexts.push_back(id);
        answer["context"] = ContextText(id);
        return answer;
    }
    // The range check comes before the context check, so procedure 2 without a context gets
    // kProcOutOfRange rather than kNullContext.
    if (p != 1 && p != 4 && p != 5 && p != 6) {
        return Exception(kProcOutOfRange);
    }
    const std::string context = request.get("context", "").asString();
    if (context.empty()) {
        return Exception(kNullContext);
    }
    // The search runs over openContexts_, so a context opened on another connection is accepted
    // too.
    auto it = std::find_if(openContexts_.begin(), openContexts_.end(),
                           [&](uint64_t id) { return ContextText(id) == context; });
    if (it == openContexts_.end()) {
        return Exception(kContextMismatch);
    }
    switch (p) {
    case 1: {
        contexts.remove(*it);
        openContexts_.erase(it);
        Json::Value answer = Result(0, false);
        answer["context"] = "";
        return answer;
    }
    case 4:
        if (!request["text"].isString()) {
            return Exception(kBadStub);
        }
        return Result(1, true);
    case 5: return Result(surroundOn_ ? 1 : 0, true);
    default:
        if (!request["flag"].isInt() || request["flag"].asInt() < 0 || request["flag"].asInt() > 0xFFFF) {
            return Exception(kBadStub);
        }
        surroundOn_ = request["flag"].asInt() != 0;
        return Result(0, false);
    }
}

// The caller must hold mutex_. The search is linear and matches on id.
Json::Value* AudioSim::DeviceLocked(const std::string& id)
{
    for (Json::Value& d : devices_) {
        if (d["id"].asString() == id) {
            return &d;
        }
    }
    return nullptr;
}

Json::Value AudioSim::DevicesLocked() const
{
    Json::Value out;
    out["default"] = default_;
    out["devices"] = devices_;
    return out;
}

// Handles the endpoint operations "devices", "default" and "subscribe"; any other op gets an
// "error" field instead of an ok flag.
Json::Value AudioSim::Endpoints(const Json::Value& request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string op = request.get("op", "").asString();
    if (op == "devices") {
        return DevicesLocked();
    }
    if (op == "default") {
        // When default_ is empty or names no device, the answer is a device-like object whose id
        // is empty.
        if (const Json::Value* d = DeviceLocked(default_)) {
            return *d;
        }
        Json::Value none;
        none["id"] = "";
        return none;
    }
    if (op == "subscribe") {
        Json::Value answer;
        answer["subscribed"] = true;
        return answer;
    }
    Json::Value answer;
    answer["error"] = "unknown op";
    return answer;
}

// Turns the connection into an event stream. Starting from the current eventSeq_, only later
// events are sent. Each round waits up to 100 ms and sends queued events with a higher seq, e.g.
// seen=5 with queued events 6 and 7 sends both and leaves seen=7. More than kMaxEvents events
// between two rounds lose the oldest.
void AudioSim::Subscribe(int fd)
{
    uint64_t seen = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seen = eventSeq_;
    }
    Json::Value subscribed;
    subscribed["subscribed"] = true;
    if (!WriteLine(fd, subscribed)) {
        return;
    }
    while (!stopping_) {
        std::vector<Json::Value> out;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, std::chrono::milliseconds(100), [&] { return eventSeq_ > seen || stopping_; });
            for (const Event& e : events_) {
                if (e.seq > seen) {
                    out.push_back(e.body);
                }
            }
            seen = eventSeq_;
        }
        for (const Json::Value& e : out) {
            if (!WriteLine(fd, e)) {
                return;
            }
        }
        // A subscriber sends nothing more; the end of its connection ends the subscription.
        char c = 0;
        // A non-blocking peek detects a closed peer between rounds. Any bytes the peer sends are
        // read and dropped.
        const ssize_t n = recv(fd, &c, 1, MSG_PEEK);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return;
        }
        if (n > 0) {
            char buf[256];
            if (recv(fd, buf, sizeof(buf), 0) <= 0) {
                return;
            }
        }
    }
}

// The caller must hold mutex_. Sequence numbers start at 1 and only grow, the queue drops its
// oldest event past kMaxEvents, and the notify wakes every Subscribe loop.
void AudioSim::RaiseLocked(Json::Value body)
{
    Event e;
    e.seq = ++eventSeq_;
    e.body = std::move(body);
    events_.push_back(std::move(e));
    while (events_.size() > kMaxEvents) {
        events_.pop_front();
    }
    changed_.notify_all();
}

// Control requests never reach this, as Serve skips them, so three socket names cover every entry.
// Log sequence numbers start at 1, and the oldest entries are dropped past kMaxLog.
void AudioSim::Record(Kind kind, int pid, const Json::Value& request, const Json::Value& answer)
{
    Json::Value entry;
    std::lock_guard<std::mutex> lock(mutex_);
    entry["seq"] = static_cast<Json::UInt64>(++logSeq_);
    entry["socket"] = kind == Kind::Effect ? "effect" : kind == Kind::Surround ? "surround" : "endpoints";
    entry["pid"] = pid;
    entry["request"] = request;
    entry["answer"] = answer;
    log_.push_back(std::move(entry));
    while (log_.size() > kMaxLog) {
        log_.pop_front();
    }
}

// "stop", "fault" and "log" run before the general lock. Fault changes its flags under mutex_ and
// only then calls Listen or Unlisten, which take listenMutex_.
Json::Value AudioSim::Control(const Json::Value& request)
{
    const std::string cmd = request.get("cmd", "").asString();
    if (cmd == "stop") {
        RequestStop();
        return Ok();
    }
    if (cmd == "fault" || cmd == "fault-clear") {
        const std::string part = request.get("part", "").asString();
        const std::string kind = request.get("kind", "").asString();
        bool effect = false;
        bool surround = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (cmd == "fault-clear") {
                // Worked out before the flags are reset: only parts the profile has and that a
                // fault made absent get their socket back.
                effect = effectAbsent_ && hasEffect_;
                surround = surroundAbsent_ && hasSurround_;
                effectAbsent_ = surroundAbsent_ = surroundNoContext_ = false;
            } else if (part == "effect" && kind == "absent") {
                effectAbsent_ = true;
            } else if (part == "surround" && kind == "absent") {
                surroundAbsent_ = true;
            } else if (part == "surround" && kind == "no-context") {
                surroundNoContext_ = true;
            } else {
                return Error("faults: effect absent, surround absent, surround no-context");
            }
        }
        std::string error;
        if (cmd == "fault-clear") {
            if ((effect && !Listen(Kind::Effect, error)) || (surround && !Listen(Kind::Surround, error))) {
                return Error(error);
            }
        } else if (part == "effect") {
            // Only the "absent" faults close a socket. "no-context" leaves the surround socket
            // listening and changes only how procedure 0 answers.
            Unlisten(Kind::Effect);
        } else if (kind == "absent") {
            Unlisten(Kind::Surround);
        }
        return Ok();
    }
    if (cmd == "log") {
        // Returns the entries whose seq is above "since". Numbering goes on after a clear, so a
        // client can keep passing the last seq it saw.
        const uint64_t since = request.get("since", 0).asUInt64();
        Json::Value out = Ok();
        out["entries"] = Json::Value(Json::arrayValue);
        std::lock_guard<std::mutex> lock(mutex_);
        for (const Json::Value& e : log_) {
            if (e["seq"].asUInt64() > since) {
                out["entries"].append(e);
            }
        }
        // The clear happens after the entries are copied into the answer, so nothing returned is
        // lost.
        if (request.get("clear", false).asBool()) {
            log_.clear();
        }
        return out;
    }

    // status, set and add-device all run under this lock, which is why they call the Locked
    // helpers.
    std::lock_guard<std::mutex> lock(mutex_);
    if (cmd == "status") {
        Json::Value out = Ok();
        out["pid"] = static_cast<int>(getpid());
        out["effect"]["present"] = hasEffect_ && !effectAbsent_;
        out["effect"]["enabled"] = enabled_;
        out["effect"]["mode"] = mode_;
        out["effect"]["subMode"] = subMode_;
        out["surround"]["present"] = hasSurround_ && !surroundAbsent_;
        out["surround"]["noContext"] = surroundNoContext_;
        out["surround"]["on"] = surroundOn_;
        out["surround"]["openContexts"] = static_cast<Json::UInt>(openContexts_.size());
        out["endpoints"] = hasEndpoints_ ? DevicesLocked() : Json::Value();
        return out;
    }
    // "effect" works only on a machine with the effect engine, and fields left out keep their
    // current values. Every other setting needs endpoints.
    if (cmd == "set") {
        const std::string what = request.get("what", "").asString();
        const Json::Value& value = request["value"];
        if (what == "effect") {
            if (!hasEffect_ || !value.isObject() || !value.get("enabled", enabled_).isBool() ||
                !value.get("mode", mode_).isInt() || !value.get("subMode", subMode_).isInt()) {
                return Error("set effect: {\"enabled\", \"mode\", \"subMode\"} on a machine with the effect engine");
            }
            enabled_ = value.get("enabled", enabled_).asBool();
            mode_ = value.get("mode", mode_).asInt();
            subMode_ = value.get("subMode", subMode_).asInt();
            return Ok();
        }
        if (!hasEndpoints_) {
            return Error("this machine has no audio endpoints");
        }
        if (what == "default") {
            if (!value.isString() || DeviceLocked(value.asString()) == nullptr) {
                return Error("set default: the id of a device");
            }
            // An event is raised only when the default actually changes. Setting the current id
            // again notifies nothing.
            if (default_ != value.asString()) {
                default_ = value.asString();
                Json::Value event;
                event["event"] = "default";
                event["id"] = default_;
                RaiseLocked(event);
            }
            return Ok();
        }
        // Without a "device" field, the default device is changed.
        Json::Value* device = DeviceLocked(request.get("device", default_).asString());
        if (device == nullptr) {
            return Error("no such device");
        }
        if (what == "volume" && IsVolume(value)) {
            (*device)["volume"] = value.asDouble();
        } else if (what == "mute" && value.isBool()) {
            (*device)["mute"] = value.asBool();
        } else {
            return Error("set volume 0..1 | mute true/false | default ID | effect {...}");
        }
        // Every change of volume or mute is notified, as the endpoint's volume callback would be.
        Json::Value event = *device;
        event["event"] = "volume";
        RaiseLocked(event);
        return Ok();
    }
    // The request itself is the device description and follows the same rules as in a profile. It
    // also needs an id no device has yet and room below kMaxDevices, and success raises an "added"
    // event.
    if (cmd == "add-device") {
        if (!hasEndpoints_) {
            return Error("this machine has no audio endpoints");
        }
        if (!ValidDevice(request) || DeviceLocked(request["id"].asString()) != nullptr ||
            devices_.size() >= kMaxDevices) {
            return Error("add-device: a new \"id\", optional \"name\", \"volume\", \"mute\"");
        }
        devices_.append(NormalDevice(request));
        Json::Value event;
        event["event"] = "added";
        event["id"] = request["id"].asString();
        RaiseLocked(event);
        return Ok();
    }
    return Error("unknown command \"" + cmd + "\"");
}
