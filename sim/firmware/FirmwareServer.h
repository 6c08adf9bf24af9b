#pragma once

#include "sim/firmware/FirmwareEngine.h"
#include "sim/firmware/FirmwareState.h"
#include "sim/firmware/GamingFeatures.h"
#include "sim/firmware/MachineProfile.h"
#include "sim/firmware/PanelLibraries.h"
#include "sim/network/NetworkDevices.h"

#include "platform/DeviceSocket.h"
#include "platform/FileLock.h"
#include "platform/PeerConnectionLimit.h"
#include "platform/ReportThrottle.h"

#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

// The simulated firmware device process: serves the device interface socket
// (device control calls) and the control socket (state, faults, request log)
// under the machine root, one thread per connection.
//
// Who may connect: root, the simulator's own user, the owner of the machine
// root and, on an installed machine, members of the "norvane" group; anyone
// else is disconnected unanswered. Frames are size-bounded, a started frame
// must complete within kFrameTimeoutMs, a connection idle for kIdleTimeoutMs
// is closed, a control request must arrive within kControlTimeoutMs, at most
// kMaxConnections are served at once and one user (other than root, the
// simulator's user and the root's owner) holds at most
// kMaxConnectionsPerUser of them, so no client can hang or exhaust the device
// for the others. Refusals are logged at most once per user and minute, with
// a count.
//
// A control request is one JSON object on one line; every member is checked
// for its name and type, and anything else gets an error answer.
class FirmwareServer {
public:
    static constexpr const char* kInterfaceName = "bmi0";
    static constexpr int kMaxConnections = 128;
    static constexpr int kMaxConnectionsPerUser = 8;
    static constexpr int kFrameTimeoutMs = 1000;
    // Longer than the firmware lock wait: a client opens, may wait 30 s for the lock, then calls.
    static constexpr int kIdleTimeoutMs = 60000;
    static constexpr int kControlTimeoutMs = 2000;
    static constexpr size_t kMaxControlRequest = 64 * 1024;

    static std::string DeviceSocketPath();
    static std::string ControlSocketPath();
    static std::string PidPath();
    static std::string InstanceLockPath();

    explicit FirmwareServer(MachineProfile profile);
    ~FirmwareServer();

    // Takes the instance lock, loads the state, opens both sockets.
    // Returns false with error set (for example when another one runs).
    bool Start(std::string& error);
    // Serves until SIGTERM, SIGINT or a "stop" request; removes the sockets
    // and the pid file before returning the exit code.
    int Run();

    // Executes one control request (also used by tests in-process).
    Json::Value Control(const Json::Value& request);

private:
    struct Connection {
        std::thread thread;
        std::atomic<bool> done {false};
        int fd = -1;
    };

    bool PeerAllowed(const platform::DeviceSocket::Peer& peer) const;
    void Accept(int listenFd, bool device);
    void ServeDevice(int fd, const platform::DeviceSocket::Peer& peer);
    void ServeControl(int fd, const platform::DeviceSocket::Peer& peer);
    // Writes a line about a peer unless one of this kind about its user was
    // written within the last minute; the lines held back are counted.
    void ReportPeer(uint32_t kind, uid_t uid, const std::string& text);
    void ReportHeldBack();
    void Reap(bool all);
    bool OpenDeviceSocket(std::string& error);
    void CloseDeviceSocket();
    bool HoldLock(std::string& error);
    void ReleaseLock();
    void RequestStop();

    MachineProfile profile_;
    FirmwareState state_;
    std::unique_ptr<FirmwareEngine> engine_;
    std::unique_ptr<PanelLibraries> panel_;
    std::unique_ptr<NetworkDevices> network_;
    std::unique_ptr<GamingFeatures> gaming_;
    platform::FileLock instanceLock_;

    std::mutex listenMutex_;
    int deviceFd_ = -1;
    int controlFd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<bool> stopping_ {false};
    uid_t rootOwner_ = 0;

    std::mutex connMutex_;
    std::list<std::unique_ptr<Connection>> connections_;
    std::set<int> openFds_;
    platform::PeerConnectionLimit peers_ {kMaxConnectionsPerUser};
    platform::ReportThrottle peerLog_ {std::chrono::minutes(1)};

    // Lock-held fault: a thread of this process holds the machine-wide lock.
    std::mutex lockMutex_;
    std::condition_variable lockCv_;
    std::thread lockThread_;
    bool lockHeld_ = false;
    bool lockRelease_ = false;
};
