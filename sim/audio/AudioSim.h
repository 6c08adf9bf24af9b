#pragma once

#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// The simulated machine's sound: the driver's effect engine, the surround
// service and the audio endpoints (playback devices, the default one, volume
// and mute), each on a socket under <root>/run/norvane/audio/, and a control
// socket for the front end. The protocol is in docs/PROTOCOL.md.
//
// The machine profile's "audio" section (absent: nothing is served):
//   "audio": {
//     "effect":    { "enabled": false, "mode": 50, "subMode": 0 },
//     "surround":  { "on": false },
//     "endpoints": { "default": "speakers",
//                    "devices": [ { "id": "speakers", "name": "Speakers", "volume": 0.5, "mute": false } ] }
//   }
// A part that is not listed has no socket. The state lives while the process runs.
//
// Who may connect: as the firmware simulator's device (root, the simulator's
// own user, the owner of the machine root, members of the "norvane" group);
// anyone else is closed unanswered. At most kMaxConnections at once; a
// request line is at most kMaxLine bytes and must complete within
// kLineTimeoutMs once begun.
class AudioSim {
public:
    static constexpr int kMaxConnections = 64;
    static constexpr size_t kMaxLine = 16 * 1024;
    static constexpr int kLineTimeoutMs = 2000;
    static constexpr size_t kMaxLog = 2000;

    static constexpr const char* kEffectClsid = "{38361248-B055-4EA8-A373-940464FB318E}";
    static constexpr const char* kEffectIidA = "{03C81CEF-DA23-49AB-8BFA-E35CE08AE178}";
    static constexpr const char* kEffectIidB = "{6C431600-3688-46BA-962B-353342AB3530}";
    static constexpr const char* kSurroundIid = "{11C6212D-D5F3-4500-AB16-634DC63037BE}";

    static std::string Dir();
    static std::string EffectPath();
    static std::string SurroundPath();
    static std::string EndpointsPath();
    static std::string ControlPath();

    // audio: the profile's "audio" section (null: none).
    explicit AudioSim(const Json::Value& audio);
    ~AudioSim();
    AudioSim(const AudioSim&) = delete;
    AudioSim& operator=(const AudioSim&) = delete;

    // Checks a profile's "audio" section; false with error set.
    static bool CheckProfile(const Json::Value& audio, std::string& error);

    // Opens the sockets; false with error set (another simulator runs, ...).
    bool Start(std::string& error);
    // Serves until SIGTERM, SIGINT or a "stop" request; removes the sockets.
    int Run();

    // One control request (also used in-process).
    Json::Value Control(const Json::Value& request);

private:
    enum class Kind { Effect, Surround, Endpoints, Control };
    struct Connection {
        std::thread thread;
        std::atomic<bool> done {false};
        int fd = -1;
    };
    struct Event {
        uint64_t seq = 0;
        Json::Value body;
    };

    bool Listen(Kind kind, std::string& error);
    void Unlisten(Kind kind);
    void Accept(Kind kind, int polledFd);
    // Makes the serving loop poll the sockets as they are now.
    void Wake();
    void Serve(Kind kind, int fd, int pid);
    // Reads one line (false on end, time-out or an over-long line).
    bool ReadLine(int fd, std::string& line, bool wait);
    static bool WriteLine(int fd, const Json::Value& value);

    Json::Value Effect(const Json::Value& request, std::string& iid);
    Json::Value Surround(const Json::Value& request, bool& bound, std::list<uint64_t>& contexts);
    Json::Value Endpoints(const Json::Value& request);
    void Subscribe(int fd);
    Json::Value DevicesLocked() const;
    Json::Value* DeviceLocked(const std::string& id);
    void RaiseLocked(Json::Value body);
    void Record(Kind kind, int pid, const Json::Value& request, const Json::Value& answer);
    void Reap(bool all);
    void RequestStop();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Json::Value audio_;
    bool hasEffect_ = false;
    bool hasSurround_ = false;
    bool hasEndpoints_ = false;
    // The effect engine.
    bool enabled_ = false;
    int mode_ = 50;
    int subMode_ = 0;
    // The surround service and its open contexts.
    bool surroundOn_ = false;
    uint64_t nextContext_ = 1;
    std::list<uint64_t> openContexts_;
    // The endpoints.
    Json::Value devices_ = Json::Value(Json::arrayValue);
    std::string default_;
    std::deque<Event> events_;
    uint64_t eventSeq_ = 0;
    // Faults.
    bool effectAbsent_ = false;
    bool surroundAbsent_ = false;
    bool surroundNoContext_ = false;
    // The request log.
    std::deque<Json::Value> log_;
    uint64_t logSeq_ = 0;

    int listenFds_[4] = {-1, -1, -1, -1};
    std::mutex listenMutex_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::atomic<bool> stopping_ {false};
    uid_t rootOwner_ = 0;

    std::mutex connMutex_;
    std::list<std::unique_ptr<Connection>> connections_;
};
