#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "platform/LocalSocket.h"
#include "platform/PeerConnectionLimit.h"
#include "platform/ReportThrottle.h"

namespace platform {
class PeerCredentials;
}  // namespace platform

// The server side of a pipe. Run listens on the receiver's socket and hands
// every connection to a worker thread of its own, which reads the one
// request, calls the handler and writes the handler's text back as the reply.
// The workers accept the connections themselves, and a worker that finished
// waits a while for the next one before it ends, so a request costs neither
// a thread start nor a hand-over between threads.
//
// Every connection is checked before its request is read: the receivers of a
// user's windows accept that user and root; machine-wide receivers accept
// root, their own user, the members of the "norvane" group and, under a
// private machine root, its owner. A request is bounded in size and in the
// time it may take to arrive, the workers are bounded in number and one user
// holds only a few of them at a time, so a stuck or hostile client cannot
// starve the others. Refused connections get a refusal with the reason's
// system error code; what a peer can cause at will (refusals, requests that
// fail to arrive) is logged at most once per peer and interval, with a count.
//
// The handler gets the request whole, U+0000 included: a request the reader
// had cut at a zero unit would be served as the part before the cut.
class MsgReceiver {
public:
    // Takes the request text and may replace it with the reply.
    using Handler = std::function<void(std::wstring& text)>;

    struct Limits {
        size_t maxRequestBytes = 1024 * 1024;
        std::chrono::milliseconds requestTimeout{5000};
        std::chrono::milliseconds replyTimeout{10000};
        int maxWorkers = 32;
        // Connections one user other than root and the receiver's own user
        // may hold at once; past it a connection is refused as busy (231).
        int maxPerPeer = 8;
        // Refusals and failed requests of one peer are logged at most this often.
        std::chrono::milliseconds peerLogInterval{60000};
    };

    enum class Access { SessionUser, MachineWide };

    MsgReceiver(std::wstring receiverName, Handler handler);
    MsgReceiver(std::wstring receiverName, Handler handler, Limits limits);
    ~MsgReceiver();
    MsgReceiver(const MsgReceiver&) = delete;
    MsgReceiver& operator=(const MsgReceiver&) = delete;

    // The listening loop. It retries a socket it cannot create every second and
    // returns only after Stop, once every worker has finished.
    void Run();
    // Ends Run and waits for it; connections in progress finish first.
    void Stop();
    // True once Run listens; waits at most timeout for it.
    bool WaitListening(std::chrono::milliseconds timeout);

    const std::wstring& PipeName() const { return pipeName_; }
    Access AccessRule() const { return access_; }

    static bool IsPeerAllowed(Access access, const platform::PeerCredentials& peer);

private:
    void Listen();
    void StartWorker();
    void WorkerLoop();
    void Serve(const platform::LocalSocket& connection);
    // Logs text (with the message of code when not 0) unless a line of this
    // kind about this peer was written within the interval; held-back
    // occurrences are counted into the next line.
    void ReportPeer(uint32_t kind, uint32_t uid, const std::wstring& text, uint32_t code);
    void ReportHeldBack();

    const std::wstring pipeName_;
    const Handler handler_;
    const Limits limits_;
    const Access access_;
    platform::PeerConnectionLimit peers_;
    platform::ReportThrottle peerLog_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool running_ = false;
    bool listening_ = false;
    const platform::LocalSocket* listener_ = nullptr;
    int busyWorkers_ = 0;
    int idleWorkers_ = 0;
    int threads_ = 0;
    std::set<int> connections_;
    int wakeFd_ = -1;
};
