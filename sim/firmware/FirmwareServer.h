#pragma once

#include "sim/firmware/FirmwareEngine.h"
#include "sim/firmware/FirmwareState.h"
#include "sim/firmware/MachineProfile.h"

#include "platform/FileLock.h"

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
// is closed, and at most kMaxConnections are served at once, so no client can
// hang or exhaust the device.
class FirmwareServer {
public:
    static constexpr const char* kInterfaceName = "bmi0";
    static constexpr int kMaxConnections = 128;
    static constexpr int kFrameTimeoutMs = 1000;
    // Longer than the firmware lock wait: a client opens, may wait 30 s for the lock, then calls.
    static constexpr int kIdleTimeoutMs = 60000;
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

    bool PeerAllowed(int fd, FirmwareEngine::Caller& caller) const;
    void Accept(int listenFd, bool device);
    void ServeDevice(int fd);
    void ServeControl(int fd);
    void Reap(bool all);
    bool OpenDeviceSocket(std::string& error);
    void CloseDeviceSocket();
    bool HoldLock(std::string& error);
    void ReleaseLock();
    void RequestStop();

    MachineProfile profile_;
    FirmwareState state_;
    std::unique_ptr<FirmwareEngine> engine_;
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

    // Lock-held fault: a thread of this process holds the machine-wide lock.
    std::mutex lockMutex_;
    std::condition_variable lockCv_;
    std::thread lockThread_;
    bool lockHeld_ = false;
    bool lockRelease_ = false;
};
