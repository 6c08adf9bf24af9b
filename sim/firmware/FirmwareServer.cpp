/*
 * Runs a simulated firmware process that serves two Unix sockets: a device socket whose framed
 * requests go to a FirmwareEngine, and a control socket that takes one JSON command per line to
 * inspect and change the simulated state, inject faults and read the log. Start creates the
 * runtime directory, takes a per-root instance lock, builds the state, engine, panel libraries and
 * network devices, then opens both sockets and writes a pid file. Run then polls a wake pipe and
 * the listening sockets and hands each accepted connection to its own thread. Signals, the stop
 * command and fault toggles write a byte into the wake pipe so the poll loop notices them.
 * Connection threads share the open-fd set and connection list under connMutex_, the device
 * listening fd under listenMutex_, and the machine-mutex state under lockMutex_.
 */
#include "sim/firmware/FirmwareServer.h"

#include "platform/DeviceFrame.h"
#include "platform/DeviceInterfaceList.h"
#include "platform/DeviceSocket.h"
#include "platform/MachineMutex.h"
#include "platform/MachinePaths.h"
#include "platform/SharedAccess.h"
#include "sim/firmware/BacklightDevice.h"
#include "sim/firmware/InputFeatures.h"
#include "sim/firmware/PenFeatures.h"
#include "sim/firmware/SchemeStore.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using platform::DeviceFrame;
using platform::DeviceSocket;
using platform::MachinePaths;

namespace {

// Names the interface class directory under which DeviceSocketPath places the device socket.
constexpr const char* kClassId = "{53567919-4A93-414F-9772-7171DA240ECF}";
// HoldLock takes this machine-wide mutex and keeps it held while the lock fault is on.
constexpr const wchar_t* kLockName = L"Global\\WmiAcpiInterfaceMutex";

// Holds the wake pipe's write end only while Run is active and -1 otherwise. It is a plain int
// because the signal handler reads it, and Run sets it before it installs the handlers.
int g_signalWakeFd = -1;

// Calls only write(2), which is async-signal-safe. The 's' byte tells Run to stop rather than just
// re-poll, and the result is ignored because the pipe end is non-blocking.
void OnSignal(int)
{
    if (g_signalWakeFd >= 0) {
        const char b = 's';
        ssize_t n = write(g_signalWakeFd, &b, 1);
        (void)n;
    }
}

// Serialises without indentation so an answer fits on one line, which is how the control protocol
// frames its replies.
std::string OneLine(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// Every failed control answer has this shape: {"ok":false,"error":text}.
Json::Value Error(const std::string& text)
{
    Json::Value out;
    out["ok"] = false;
    out["error"] = text;
    return out;
}

// Socket files: owner only under a private root, the system group on an installed layout.
void ProtectSocket(const std::string& path) { platform::SharedAccess::Apply(path, platform::SharedItem::DeviceSocket); }

// Kinds of lines about peers, each throttled on its own.
constexpr uint32_t kRefusedDevice = 1;
constexpr uint32_t kRefusedControl = 2;
constexpr uint32_t kTooManyOfUser = 3;
constexpr uint32_t kAllTaken = 4;

// Maps a throttle kind back to text for ReportHeldBack; any value other than 1 to 3 falls to the
// default, which is kAllTaken's text.
const char* KindText(uint32_t kind)
{
    switch (kind) {
    case kRefusedDevice: return "refused device connection";
    case kRefusedControl: return "refused control connection";
    case kTooManyOfUser: return "too many connections of one user, closed";
    default: return "all connections taken, closed";
    }
}

// The members a control command takes, each of one JSON type.
enum class JsonType { String, Bool, Int, Int64, UInt, UInt64, Number };

// One member a command accepts, with the JSON type that CheckRequest demands of it.
struct Member {
    const char* name;
    JsonType type;
};

// A command name and every member it accepts besides "cmd"; an empty list means no other member is
// allowed.
struct Command {
    const char* name;
    std::vector<Member> members;
};

// Built once on first call and only read afterwards, so all control threads can share it. Commands
// that the panel, network, pen or gaming handlers claim earlier in Control never reach this table.
const std::vector<Command>& Commands()
{
    static const std::vector<Command> commands = {
        {"ping", {}},
        {"show", {}},
        {"stop", {}},
        {"set",
         {{"ac", JsonType::Bool},
          {"batteryPercent", JsonType::Int},
          {"batteryTemperature", JsonType::Number},
          {"latencyUs", JsonType::UInt},
          {"modernStandby", JsonType::Bool},
          {"acDays", JsonType::UInt},
          {"externalBattery", JsonType::UInt},
          {"performanceAvailable", JsonType::Bool},
          {"scheme", JsonType::String},
          {"brightnessPercent", JsonType::Int},
          {"chargeLendDevice", JsonType::String},
          {"chargeLendLowPower", JsonType::Bool}}},
        {"event", {{"code", JsonType::UInt}, {"data", JsonType::UInt}}},
        {"fault", {{"kind", JsonType::String}, {"value", JsonType::Int64}, {"count", JsonType::Int}}},
        {"clear-fault", {{"kind", JsonType::String}}},
        {"log", {{"since", JsonType::UInt64}, {"clear", JsonType::Bool}, {"libraries", JsonType::Bool}}},
    };
    return commands;
}

bool HasType(const Json::Value& value, JsonType type)
{
    switch (type) {
    case JsonType::String: return value.isString();
    case JsonType::Bool: return value.isBool();
    case JsonType::Int: return value.isInt();
    case JsonType::Int64: return value.isInt64();
    case JsonType::UInt: return value.isUInt();
    case JsonType::UInt64: return value.isUInt64();
    case JsonType::Number: return value.isNumeric();
    }
    // Reached only for a value outside the enum.
    return false;
}

const char* TypeText(JsonType type)
{
    switch (type) {
    case JsonType::String: return "a string";
    case JsonType::Bool: return "true or false";
    case JsonType::Int:
    case JsonType::Int64: return "a whole number";
    case JsonType::UInt:
    case JsonType::UInt64: return "an unsigned whole number";
    case JsonType::Number: return "a number";
    }
    return "?";
}

// Empty when request is an object with a known "cmd" and only the members
// that command takes, each of its type; otherwise what is wrong.
std::string CheckRequest(const Json::Value& request)
{
    if (!request.isObject()) {
        return "a request is a JSON object";
    }
    const Json::Value& cmd = request["cmd"];
    if (!cmd.isString()) {
        return "\"cmd\" must be a string naming the command";
    }
    // Linear scan over the eight commands in the table.
    const Command* command = nullptr;
    for (const Command& c : Commands()) {
        if (cmd.asString() == c.name) {
            command = &c;
        }
    }
    if (command == nullptr) {
        return "unknown command \"" + cmd.asString() + "\"";
    }
    // A missing member is allowed: this rejects only extra or ill-typed members and leaves range
    // checks to Control. Example: {"cmd":"event","code":-1} fails here with "code" must be an
    // unsigned whole number.
    for (const std::string& name : request.getMemberNames()) {
        if (name == "cmd") {
            continue;
        }
        const Member* member = nullptr;
        for (const Member& m : command->members) {
            if (name == m.name) {
                member = &m;
            }
        }
        if (member == nullptr) {
            return std::string(command->name) + " takes no member \"" + name + "\"";
        }
        if (!HasType(request[name], member->type)) {
            return "\"" + name + "\" must be " + TypeText(member->type);
        }
    }
    return std::string();
}

// One JSON document and nothing after it, no member named twice.
std::unique_ptr<Json::CharReader> StrictReader()
{
    // strictMode forbids comments and single quotes, rejects duplicate keys and any text after the
    // document, requires an object or array at the root, and sets a nesting limit past which the
    // reader throws; ServeControl catches that throw.
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // The caller owns the reader; ServeControl makes a fresh one per request, so threads share
    // none.
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
}

}  // namespace

// Returns the same path on every call, so CloseDeviceSocket unlinks exactly what OpenDeviceSocket
// bound.
std::string FirmwareServer::DeviceSocketPath()
{
    return platform::DeviceInterfaceList::ClassDir(kClassId) + "/" + kInterfaceName;
}

// These runtime paths all live in the directory that Start creates, under whatever machine root
// MachinePaths reports.
std::string FirmwareServer::ControlSocketPath() { return MachinePaths::RuntimeDir() + "/firmware/control.sock"; }

std::string FirmwareServer::PidPath() { return MachinePaths::RuntimeDir() + "/firmware/NorvaneFirmwareSim.pid"; }

std::string FirmwareServer::InstanceLockPath() { return MachinePaths::RuntimeDir() + "/firmware/NorvaneFirmwareSim.lock"; }

// Root and the effective uid are exempted here; Start adds the owner of the machine root once it
// is known.
FirmwareServer::FirmwareServer(MachineProfile profile) : profile_(std::move(profile))
{
    // Users who could stop the simulator anyway are not limited.
    peers_.Exempt(0);
    peers_.Exempt(geteuid());
}

// The lock thread is released and joined first, then every connection thread is woken and joined.
// Only after that are the listening socket and the wake pipe closed, so no thread still running
// calls RequestStop on a closed pipe fd.
FirmwareServer::~FirmwareServer()
{
    ReleaseLock();
    Reap(true);
    CloseDeviceSocket();
    for (int* fd : {&controlFd_, &wakeRead_, &wakeWrite_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

bool FirmwareServer::Start(std::string& error)
{
    const std::string runDir = MachinePaths::RuntimeDir() + "/firmware";
    if (int err = MachinePaths::EnsureDirectory(runDir, 0755); err != 0) {
        error = "cannot create " + runDir + ": " + std::strerror(err);
        return false;
    }
    // A second simulator on the same machine root fails here, before it can replace the first
    // one's sockets or pid file.
    if (instanceLock_.TryAcquire(InstanceLockPath(), 0644) != 0) {
        error = "a simulated firmware already runs under this machine root";
        return false;
    }
    struct stat st {};
    // On a private machine root, the directory's owner can differ from the euid; that owner is
    // then allowed in and is exempt from the per-user limits. If stat fails, the euid is used
    // instead.
    const std::string root = MachinePaths::IsSystemRoot() ? "/" : MachinePaths::Root();
    rootOwner_ = stat(root.c_str(), &st) == 0 ? st.st_uid : geteuid();
    peers_.Exempt(rootOwner_);

    // The state is initialised first because the gaming features, the engine and the network
    // devices are all built on it.
    state_.Init(profile_);
    PenFeatures::MirrorDeviceFiles(profile_);
    if (profile_.HasFeature("gaming")) {
        gaming_ = std::make_unique<GamingFeatures>(state_, profile_);
    }
    engine_ = std::make_unique<FirmwareEngine>(profile_, state_);
    // Each panel entry goes to engine_->Record, so engine_ must be created before the panel.
    panel_ = std::make_unique<PanelLibraries>(profile_.panel, [this](Json::Value entry) { engine_->Record(std::move(entry)); });
    if (!panel_->Start(error)) {
        return false;
    }
    // The network devices apply the same access rule as the device and control sockets.
    network_ = std::make_unique<NetworkDevices>(state_, [this](const DeviceSocket::Peer& peer) { return PeerAllowed(peer); });
    if (!network_->Start(profile_, error)) {
        return false;
    }

    // Both ends are non-blocking, so neither the signal handler nor RequestStop can block on a
    // full pipe, and Run can drain the pipe until read fails.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];

    // The control socket gets a backlog of 16, while the device socket gets 64.
    if (int err = DeviceSocket::Listen(ControlSocketPath(), 16, controlFd_); err != 0) {
        error = "cannot listen on " + ControlSocketPath() + ": " + std::strerror(err);
        return false;
    }
    ProtectSocket(ControlSocketPath());
    if (!OpenDeviceSocket(error)) {
        return false;
    }
    // The pid file is best-effort and comes last: a failed open or write is ignored and Start
    // still succeeds.
    const std::string pid = std::to_string(getpid()) + "\n";
    int fd = open(PidPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ssize_t n = write(fd, pid.data(), pid.size());
        (void)n;
        close(fd);
    }
    return true;
}

// Clear-fault also calls this to bring the device back after an absent fault; if the socket is
// already open it returns true at once. listenMutex_ keeps Run and show from reading deviceFd_
// while it changes.
bool FirmwareServer::OpenDeviceSocket(std::string& error)
{
    std::lock_guard<std::mutex> lock(listenMutex_);
    if (deviceFd_ >= 0) {
        return true;
    }
    const std::string path = DeviceSocketPath();
    const std::string dir = path.substr(0, path.rfind('/'));
    // The result for the parent device directory is ignored; only a failure on the class directory
    // is reported.
    MachinePaths::EnsureDirectory(MachinePaths::DeviceDir(), 0755);
    if (int err = MachinePaths::EnsureDirectory(dir, 0755); err != 0) {
        error = "cannot create " + dir + ": " + std::strerror(err);
        return false;
    }
    if (int err = DeviceSocket::Listen(path, 64, deviceFd_); err != 0) {
        error = "cannot listen on " + path + ": " + std::strerror(err);
        return false;
    }
    ProtectSocket(path);
    return true;
}

// Unlinking the path makes the device disappear for new clients, which the absent fault relies on;
// Run sees deviceFd_ at -1 on its next pass and then polls only two fds.
void FirmwareServer::CloseDeviceSocket()
{
    std::lock_guard<std::mutex> lock(listenMutex_);
    if (deviceFd_ >= 0) {
        unlink(DeviceSocketPath().c_str());
        close(deviceFd_);
        deviceFd_ = -1;
    }
}

// Any thread may call this. The 'q' byte only wakes Run, which then finds stopping_ already set.
void FirmwareServer::RequestStop()
{
    stopping_ = true;
    const char b = 'q';
    ssize_t n = write(wakeWrite_, &b, 1);
    (void)n;
}

int FirmwareServer::Run()
{
    // The handlers are installed here, after Start has created wakeWrite_. sa_flags is zero, so a
    // signal interrupts poll with EINTR, which the loop tolerates.
    g_signalWakeFd = wakeWrite_;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Without this, a client that closes early would kill the process on the next write; with it,
    // that write fails with EPIPE instead.
    signal(SIGPIPE, SIG_IGN);

    std::fprintf(stderr, "NorvaneFirmwareSim: serving %s (machine \"%s\", pid %d)\n", DeviceSocketPath().c_str(),
                 profile_.name.c_str(), static_cast<int>(getpid()));
    while (!stopping_) {
        int deviceFd;
        {
            std::lock_guard<std::mutex> lock(listenMutex_);
            deviceFd = deviceFd_;
        }
        // When the absent fault has closed the device socket, only the first two slots are polled.
        // The one-second timeout gives the loop an idle tick for the root check and for Reap.
        pollfd fds[3] = {{wakeRead_, POLLIN, 0}, {controlFd_, POLLIN, 0}, {deviceFd, POLLIN, 0}};
        const int count = deviceFd >= 0 ? 3 : 2;
        int rc = poll(fds, static_cast<nfds_t>(count), 1000);
        if (rc < 0 && errno != EINTR) {
            break;
        }
        // A machine root that was removed (a finished test's) takes its device with it.
        if (rc == 0 && access(ControlSocketPath().c_str(), F_OK) != 0) {
            std::fprintf(stderr, "NorvaneFirmwareSim: machine root is gone\n");
            break;
        }
        // The pipe is drained so that poll stops reporting it. A 'q' needs no check because
        // RequestStop set stopping_ itself, and a 'w' only causes a new pass that picks up the
        // reopened device fd.
        if (rc > 0 && (fds[0].revents & POLLIN) != 0) {
            char buf[16];
            while (read(wakeRead_, buf, sizeof(buf)) > 0) {
            }
            // A signal or a "stop" request; a fault toggle also wakes us to re-poll.
            if (buf[0] == 's') {
                stopping_ = true;
            }
        }
        if (stopping_) {
            break;
        }
        if (rc > 0 && (fds[1].revents & POLLIN) != 0) {
            // Each ready socket gets one accept per pass; further pending connections keep the
            // socket ready and are taken on later passes.
            Accept(controlFd_, false);
        }
        if (rc > 0 && count == 3 && (fds[2].revents & POLLIN) != 0) {
            // Uses the snapshot of deviceFd_ taken at the top of this pass.
            Accept(deviceFd, true);
        }
        // Joins the threads that have finished, so dead connections do not pile up between passes.
        Reap(false);
    }

    // Shutdown order: the panel and network stop, both sockets are unlinked so new clients fail at
    // once, the machine mutex is released, all connection threads are woken and joined, and the
    // held-back peer lines are printed before the pid file is removed.
    std::fprintf(stderr, "NorvaneFirmwareSim: stopping\n");
    if (panel_) {
        panel_->Stop();
    }
    if (network_) {
        network_->Stop();
    }
    CloseDeviceSocket();
    unlink(ControlSocketPath().c_str());
    close(controlFd_);
    controlFd_ = -1;
    ReleaseLock();
    Reap(true);
    ReportHeldBack();
    unlink(PidPath().c_str());
    g_signalWakeFd = -1;
    return 0;
}

// Runs only on the Run thread. Each connection gets a Connection that owns its thread; that thread
// removes the fd from openFds_ and closes it, so Reap only joins.
void FirmwareServer::Accept(int listenFd, bool device)
{
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    DeviceSocket::Peer peer;
    // A peer whose credentials cannot be read is dropped without a log line.
    if (DeviceSocket::PeerOf(fd, peer) != 0) {
        close(fd);
        return;
    }
    // Counted before anything else, so a user holding connections open keeps only a few places.
    if (!peers_.Enter(peer.uid)) {
        ReportPeer(kTooManyOfUser, peer.uid,
                   "too many connections of uid " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) +
                       "), closed");
        close(fd);
        return;
    }
    std::lock_guard<std::mutex> lock(connMutex_);
    // kMaxConnections bounds the total across all users; the per-user place taken by Enter is
    // given back before the fd is closed.
    if (static_cast<int>(openFds_.size()) >= kMaxConnections) {
        peers_.Leave(peer.uid);
        ReportPeer(kAllTaken, peer.uid,
                   "all " + std::to_string(kMaxConnections) + " connections taken, closed one of uid " +
                       std::to_string(peer.uid));
        close(fd);  // full: the caller sees the device fail rather than wait
        return;
    }
    // The fd is inserted under connMutex_ before its thread starts, so Reap(true) can always find
    // it to shut it down.
    openFds_.insert(fd);
    auto conn = std::make_unique<Connection>();
    conn->fd = fd;
    // The thread keeps only this raw pointer. The unique_ptr stays in connections_ until Reap
    // joins the thread, so the Connection outlives the thread.
    Connection* raw = conn.get();
    conn->thread = std::thread([this, raw, device, peer] {
        try {
            if (device) {
                ServeDevice(raw->fd, peer);
            } else {
                ServeControl(raw->fd, peer);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "NorvaneFirmwareSim: connection of uid %u failed: %s\n",
                         static_cast<unsigned>(peer.uid), e.what());
        }
        // The place is free before the peer sees the end, so a client that goes on at once finds it.
        peers_.Leave(peer.uid);
        {
            std::lock_guard<std::mutex> lock(connMutex_);
            // The fd is erased and closed under connMutex_, so Reap(true) never shuts down a
            // closed fd whose number may already be reused.
            openFds_.erase(raw->fd);
            close(raw->fd);
        }
        // Set last, so Reap(false) joins only a thread that has nothing left to do but return.
        raw->done = true;
    });
    connections_.push_back(std::move(conn));
}

// As used here, Count returns 0 when this uid-and-kind line is being held back, and otherwise how
// many occurrences the printed line stands for. Example: with a count of 4, the line ends "(4
// times from uid 1000 since the last such line)".
void FirmwareServer::ReportPeer(uint32_t kind, uid_t uid, const std::string& text)
{
    const uint64_t count = peerLog_.Count(platform::ReportThrottle::Key(uid, kind));
    if (count == 0) {
        return;
    }
    std::string line = "NorvaneFirmwareSim: " + text;
    if (count > 1) {
        line += " (" + std::to_string(count) + " times from uid " + std::to_string(uid) + " since the last such line)";
    }
    line += "\n";
    std::fputs(line.c_str(), stderr);
}

// At shutdown, prints one line for each key that still has suppressed occurrences; the key's upper
// 32 bits are read as the uid and its lower 32 bits as the kind.
void FirmwareServer::ReportHeldBack()
{
    for (const auto& [key, count] : peerLog_.TakeHeldBack()) {
        std::fprintf(stderr,
                     "NorvaneFirmwareSim: %s (%llu times from uid %llu since the last such line, not logged before "
                     "the end)\n",
                     KindText(static_cast<uint32_t>(key)), static_cast<unsigned long long>(count),
                     static_cast<unsigned long long>(key >> 32));
    }
}

// all=false joins only finished threads. all=true first shuts down every open fd so that blocked
// polls and reads return, then joins every thread. The joins happen outside connMutex_ because
// exiting threads need that mutex to close their fds.
void FirmwareServer::Reap(bool all)
{
    std::list<std::unique_ptr<Connection>> finished;
    {
        std::lock_guard<std::mutex> lock(connMutex_);
        if (all) {
            // Wake every connection thread out of its read.
            for (int fd : openFds_) {
                shutdown(fd, SHUT_RDWR);
            }
        }
        for (auto it = connections_.begin(); it != connections_.end();) {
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
    }
}

// Allows root, this process's euid and the machine root's owner, and otherwise whoever
// SharedAccess counts in the system group. Start sets rootOwner_ before the network devices or any
// socket can call this.
bool FirmwareServer::PeerAllowed(const DeviceSocket::Peer& peer) const
{
    if (peer.uid == 0 || peer.uid == geteuid() || peer.uid == rootOwner_) {
        return true;
    }
    return platform::SharedAccess::IsSystemGroupMember(peer.uid, peer.gid);
}

// Refusal happens in the connection thread after accept, so the place counted by Enter is given
// back by the thread's common exit path.
void FirmwareServer::ServeDevice(int fd, const DeviceSocket::Peer& peer)
{
    if (!PeerAllowed(peer)) {
        ReportPeer(kRefusedDevice, peer.uid,
                   "refused device connection of uid " + std::to_string(peer.uid) + " (pid " +
                       std::to_string(peer.pid) + ")");
        return;
    }
    FirmwareEngine::Caller caller;
    caller.pid = peer.pid;
    caller.uid = peer.uid;
    // The frame timeout bounds each read and write within a frame, and the poll below bounds the
    // idle time between frames.
    DeviceSocket::SetTimeouts(fd, kFrameTimeoutMs);
    // One request and one answer per pass. stopping_ is checked only between frames, and the
    // shutdown in Reap(true) ends any poll in progress.
    while (!stopping_) {
        pollfd p {fd, POLLIN, 0};
        int rc = poll(&p, 1, kIdleTimeoutMs);
        if (rc <= 0) {
            if (rc < 0 && errno == EINTR) {
                continue;
            }
            return;  // idle too long
        }
        DeviceFrame::Request request;
        if (DeviceFrame::ReadRequest(fd, request) != 0) {
            return;  // closed, stalled mid-frame or malformed
        }
        const DeviceFrame::Answer answer = engine_->Handle(request, caller);
        if (DeviceFrame::WriteAnswer(fd, answer) != 0) {
            return;
        }
    }
}

// Reads one newline-terminated request, or whatever arrives before the client shuts its write
// side, answers once with a single JSON line, and returns so the thread closes the socket.
void FirmwareServer::ServeControl(int fd, const DeviceSocket::Peer& peer)
{
    if (!PeerAllowed(peer)) {
        ReportPeer(kRefusedControl, peer.uid, "refused control connection of uid " + std::to_string(peer.uid));
        return;
    }
    // The whole request line must arrive in time, however slowly it trickles in.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kControlTimeoutMs);
    std::string line;
    bool timedOut = false;
    // Example: 1500 ms into a 2000 ms limit, left is 500 and poll waits at most that long; once
    // left reaches 0, poll is skipped and rc 0 counts as a timeout.
    while (line.size() < kMaxControlRequest) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd p {fd, POLLIN, 0};
        const int rc = left > 0 ? poll(&p, 1, static_cast<int>(left)) : 0;
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc <= 0) {
            timedOut = rc == 0;
            break;
        }
        char buf[4096];
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;  // the client closed its side: what came is the request
        }
        line.append(buf, static_cast<size_t>(n));
        // Bytes after the first newline are dropped, and the whole buffer is searched again after
        // each chunk.
        if (const size_t end = line.find('\n'); end != std::string::npos) {
            line.resize(end);
            break;
        }
    }
    Json::Value request;
    std::string errs;
    Json::Value answer;
    // A line that reached the cap without a newline is rejected, even if it happens to be complete
    // JSON.
    if (line.size() >= kMaxControlRequest) {
        answer = Error("request too long");
    } else if (timedOut) {
        answer = Error("the request did not arrive within " + std::to_string(kControlTimeoutMs) + " ms");
    } else {
        bool parsed = false;
        try {
            parsed = StrictReader()->parse(line.data(), line.data() + line.size(), &request, &errs);
        } catch (const std::exception& e) {
            errs = e.what();  // nested deeper than the reader goes
        }
        if (!parsed) {
            // Keeps the parser's message on one line so the answer stays one line.
            std::replace(errs.begin(), errs.end(), '\n', ' ');
            answer = Error("malformed request (one JSON object on one line expected): " + errs);
        } else {
            try {
                answer = Control(request);
            } catch (const std::exception& e) {
                answer = Error(std::string("the request failed: ") + e.what());
            }
        }
    }
    // The write gets its own 5-second timeouts, so a client that never reads cannot hold the
    // thread indefinitely.
    const std::string text = OneLine(answer) + "\n";
    DeviceSocket::SetTimeouts(fd, 5000);
    DeviceSocket::WriteAll(fd, text.data(), text.size());
    // Stop is requested only after the answer has been written, so the client gets its reply. An
    // answer with ok false stops nothing, and after a parse failure request is null, so cmd reads
    // as empty.
    if (answer["ok"].asBool() && request["cmd"].asString() == "stop") {
        RequestStop();
    }
}

// The mutex is waited on, held and released entirely on lockThread_, which blocks until
// ReleaseLock sets lockRelease_; HoldLock waits only until that thread reports success or failure.
// An abandoned wait is retried once, so up to about 10 s can pass.
bool FirmwareServer::HoldLock(std::string& error)
{
    std::unique_lock<std::mutex> lock(lockMutex_);
    if (lockHeld_) {
        return true;
    }
    // A previous lock thread is joined with lockMutex_ unlocked, because that thread needs the
    // mutex to finish.
    if (lockThread_.joinable()) {
        lock.unlock();
        lockThread_.join();
        lock.lock();
    }
    lockRelease_ = false;
    bool failed = false;
    // failed lives on this stack. The thread writes it only before notify_all, while HoldLock is
    // still waiting, and never touches it afterwards.
    lockThread_ = std::thread([this, &failed] {
        platform::MachineMutex mutex;
        bool held = false;
        if (mutex.Create(kLockName) == 0) {
            auto r = mutex.Wait(5000);
            if (r == platform::MachineMutex::WaitResult::Abandoned) {
                r = mutex.Wait(5000);
            }
            held = r == platform::MachineMutex::WaitResult::Acquired;
        }
        std::unique_lock<std::mutex> l(lockMutex_);
        lockHeld_ = held;
        failed = !held;
        lockCv_.notify_all();
        if (!held) {
            return;
        }
        lockCv_.wait(l, [this] { return lockRelease_; });
        mutex.Release();
        lockHeld_ = false;
    });
    lockCv_.wait(lock, [&] { return lockHeld_ || failed; });
    if (failed) {
        error = "could not take the firmware lock";
        return false;
    }
    return true;
}

// Works when nothing is held or no thread exists. HoldLock clears lockRelease_ again before it
// starts a new thread, and both Run and the destructor call this; the second call finds the thread
// already joined.
void FirmwareServer::ReleaseLock()
{
    {
        std::lock_guard<std::mutex> lock(lockMutex_);
        lockRelease_ = true;
        lockCv_.notify_all();
    }
    if (lockThread_.joinable()) {
        lockThread_.join();
    }
}

// Each sub-handler returns true when it claims the request and fills answer. The first claim wins,
// and only unclaimed requests are checked against the command table.
Json::Value FirmwareServer::Control(const Json::Value& request)
{
    // The panel and its colour libraries check their own commands.
    if (Json::Value answer; panel_ && request.isObject() && panel_->Control(request, answer)) {
        return answer;
    }
    if (Json::Value answer; network_ && request.isObject() && network_->Control(request, answer)) {
        return answer;
    }
    if (Json::Value answer; PenFeatures::Control(state_, profile_, request, answer)) {
        return answer;
    }
    if (Json::Value answer; gaming_ && gaming_->Control(request, answer)) {
        return answer;
    }
    if (const std::string wrong = CheckRequest(request); !wrong.empty()) {
        return Error(wrong);
    }
    const std::string cmd = request["cmd"].asString();
    Json::Value out;
    out["ok"] = true;
    if (cmd == "ping") {
        out["pid"] = static_cast<Json::Int>(getpid());
        out["profile"] = profile_.name;
        return out;
    }
    if (cmd == "show") {
        out["pid"] = static_cast<Json::Int>(getpid());
        // The absent and lock faults live in this server rather than in the engine, so show adds
        // them from the socket and lock state, each as an empty object.
        out["state"] = state_.Snapshot();
        Json::Value faults = engine_->Faults();
        {
            std::lock_guard<std::mutex> lock(listenMutex_);
            if (deviceFd_ < 0) {
                faults[FirmwareEngine::kFaultAbsent] = Json::Value(Json::objectValue);
            }
        }
        {
            std::lock_guard<std::mutex> lock(lockMutex_);
            if (lockHeld_) {
                faults[FirmwareEngine::kFaultLock] = Json::Value(Json::objectValue);
            }
        }
        out["faults"] = faults;
        out["latencyUs"] = engine_->LatencyUs();
        out["overlaps"] = static_cast<Json::UInt64>(engine_->Overlaps());
        out["device"] = DeviceSocketPath();
        out["powerScheme"] = SchemeStore::Show();
        out["backlight"] = BacklightDevice::Show();
        if (network_) {
            out["network"] = network_->Show();
        }
        return out;
    }
    if (cmd == "set") {
        const Json::Value& ac = request["ac"];
        const Json::Value& percent = request["batteryPercent"];
        const Json::Value& temp = request["batteryTemperature"];
        const Json::Value& latency = request["latencyUs"];
        const Json::Value& standby = request["modernStandby"];
        const Json::Value& acDays = request["acDays"];
        const Json::Value& external = request["externalBattery"];
        const Json::Value& performance = request["performanceAvailable"];
        // CheckRequest has already fixed the types, so these checks matter for the ranges.
        // Example: batteryPercent 101 or acDays 256 fails with the full usage text.
        if ((!ac.isNull() && !ac.isBool()) ||
            (!percent.isNull() && (!percent.isInt() || percent.asInt() < 0 || percent.asInt() > 100)) ||
            (!temp.isNull() && (!temp.isNumeric() || temp.asDouble() < -40 || temp.asDouble() > 120)) ||
            (!latency.isNull() && (!latency.isUInt() || latency.asUInt() > 1000000)) ||
            (!standby.isNull() && !standby.isBool()) ||
            (!acDays.isNull() && (!acDays.isUInt() || acDays.asUInt() > 255)) ||
            (!external.isNull() && (!external.isUInt() || external.asUInt() > 255))) {
            return Error("set takes ac (true/false), batteryPercent (0-100), batteryTemperature (-40-120 C, "
                         "tenths), latencyUs (0-1000000), modernStandby (true/false), acDays (0-255), "
                         "externalBattery (0-255), performanceAvailable (true/false)");
        }
        // The feature and value checks up to the scheme change all run before anything is
        // modified.
        if (!acDays.isNull() && !profile_.HasFeature("acDayCounter")) {
            return Error("this machine has no AC-day counter");
        }
        if (!external.isNull() && !profile_.HasFeature("externalBattery")) {
            return Error("this machine has no external battery connector");
        }
        if (!performance.isNull() && !profile_.HasFeature("performanceMode")) {
            return Error("this machine has no performance modes");
        }
        const Json::Value& lendDevice = request["chargeLendDevice"];
        const Json::Value& lendLowPower = request["chargeLendLowPower"];
        if ((!lendDevice.isNull() || !lendLowPower.isNull()) && !profile_.HasFeature("chargeLend")) {
            return Error("this machine has no wireless charging pad");
        }
        if (!lendDevice.isNull() && !InputFeatures::IsChargeLendDevice(lendDevice.asString())) {
            return Error("the charging pad's device is none, placed, charging, full or misaligned");
        }
        // The scheme and the brightness are the operating system's, outside the firmware state.
        const Json::Value& brightness = request["brightnessPercent"];
        // The type was checked by CheckRequest; only the range is tested here.
        if (!brightness.isNull() && (brightness.asInt() < 0 || brightness.asInt() > 100)) {
            return Error("set takes brightnessPercent 0 to 100");
        }
        if (const Json::Value& scheme = request["scheme"]; !scheme.isNull()) {
            if (const std::string error = SchemeStore::SetActive(scheme.asString()); !error.empty()) {
                return Error(error);
            }
        }
        if (!brightness.isNull()) {
            if (const std::string error = BacklightDevice::SetPercent(profile_, brightness.asInt()); !error.empty()) {
                return Error(error);
            }
        }
        // The backlight source switches only when ac actually changes, compared with the state as
        // it was before the update below.
        if (!ac.isNull() && ac.asBool() != state_.Snapshot()["power"]["ac"].asBool()) {
            if (const std::string error = BacklightDevice::SwitchSource(profile_, ac.asBool()); !error.empty()) {
                return Error(error);
            }
        }
        // All state members change inside this one Update call.
        state_.Update([&](Json::Value& s) {
            if (!ac.isNull()) {
                s["power"]["ac"] = ac.asBool();
                // The firmware counts days on AC in a row: running on battery starts the count over.
                if (!ac.asBool() && s["features"].isMember("acDayCounter")) {
                    s["features"]["acDayCounter"]["days"] = 0;
                }
            }
            if (!percent.isNull()) {
                s["power"]["batteryPercent"] = percent.asInt();
            }
            if (!temp.isNull()) {
                // Stored as a whole number when there are no tenths and as tenths otherwise: 36.04
                // rounds to 360 tenths and stores 36, while 36.26 rounds to 363 and stores 36.3.
                const long tenths = std::lround(temp.asDouble() * 10.0);
                s["power"]["batteryTemperature"] =
                    tenths % 10 == 0 ? Json::Value(static_cast<int>(tenths / 10)) : Json::Value(tenths / 10.0);
            }
            if (!standby.isNull()) {
                s["power"]["modernStandby"] = standby.asBool();
            }
            if (!acDays.isNull()) {
                s["features"]["acDayCounter"]["days"] = acDays.asUInt();
            }
            if (!external.isNull()) {
                s["features"]["externalBattery"]["bits"] = external.asUInt();
            }
            if (!performance.isNull()) {
                s["features"]["performanceMode"]["available"] = performance.asBool();
            }
            if (!lendDevice.isNull()) {
                InputFeatures::SetChargeLendDevice(s, lendDevice.asString());
            }
            if (!lendLowPower.isNull()) {
                InputFeatures::SetChargeLendLowPower(s, lendLowPower.asBool());
            }
        });
        // The latency belongs to the engine, not the state, so it is set outside Update.
        if (!latency.isNull()) {
            engine_->SetLatencyUs(latency.asUInt());
        }
        out["state"] = state_.Snapshot();
        return out;
    }
    if (cmd == "event") {
        const Json::Value& code = request["code"];
        const Json::Value& data = request["data"];
        if (!code.isUInt() || (!data.isNull() && !data.isUInt())) {
            return Error("event takes a code and optional data (unsigned numbers)");
        }
        // data defaults to 0 when absent, and RaiseEvent's result is returned as "event".
        out["event"] = state_.RaiseEvent(code.asUInt(), data.isNull() ? 0 : data.asUInt());
        return out;
    }
    if (cmd == "fault") {
        const std::string kind = request["kind"].asString();
        if (!FirmwareEngine::IsFaultKind(kind)) {
            return Error("fault kinds: absent, error, short, status, lock");
        }
        const Json::Value& value = request["value"];
        const Json::Value& count = request["count"];
        if ((!value.isNull() && !value.isInt64()) || (!count.isNull() && !count.isInt())) {
            return Error("fault value and count are numbers");
        }
        // The absent and lock faults are carried out by this server; every other kind goes to the
        // engine, with -1 for an omitted value or count.
        if (kind == FirmwareEngine::kFaultAbsent) {
            // Closes and unlinks the device socket so clients see the device disappear; Run drops
            // it from its poll set on its next pass.
            CloseDeviceSocket();
        } else if (kind == FirmwareEngine::kFaultLock) {
            std::string error;
            if (!HoldLock(error)) {
                return Error(error);
            }
        } else {
            engine_->SetFault(kind, value.isNull() ? -1 : value.asInt64(), count.isNull() ? -1 : count.asInt());
        }
        return out;
    }
    if (cmd == "clear-fault") {
        const std::string kind = request["kind"].asString();
        if (!kind.empty() && !FirmwareEngine::IsFaultKind(kind)) {
            return Error("fault kinds: absent, error, short, status, lock");
        }
        // An empty or missing kind clears everything: the device socket reopens, the lock is
        // released, and ClearFault gets the empty kind.
        if (kind.empty() || kind == FirmwareEngine::kFaultAbsent) {
            std::string error;
            if (!OpenDeviceSocket(error)) {
                return Error(error);
            }
            const char b = 'w';  // re-poll with the new device socket
            ssize_t n = write(wakeWrite_, &b, 1);
            (void)n;
        }
        if (kind.empty() || kind == FirmwareEngine::kFaultLock) {
            ReleaseLock();
        }
        engine_->ClearFault(kind);
        return out;
    }
    if (cmd == "log") {
        const Json::Value& since = request["since"];
        // since defaults to 0. With clear true, the log is cleared only after it has been read
        // into the answer, so those entries are returned.
        out["entries"] = engine_->Log(since.isNull() ? 0 : since.asUInt64(), request["libraries"].asBool());
        if (request["clear"].asBool()) {
            engine_->ClearLog();
        }
        return out;
    }
    if (cmd == "stop") {
        // The server stops once this answer is written (ServeControl).
        out["pid"] = static_cast<Json::Int>(getpid());
        return out;
    }
    // Reached only if the table lists a command that has no branch above.
    return Error("unknown command \"" + cmd + "\"");
}
