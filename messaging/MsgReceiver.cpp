#include "messaging/MsgReceiver.h"

#include "foundation/Logger.h"
#include "messaging/MsgFrame.h"
#include "messaging/PipeName.h"
#include "platform/LocalSocket.h"
#include "platform/MachinePaths.h"
#include "platform/PeerCredentials.h"
#include "platform/SharedAccess.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using platform::LocalSocket;
using platform::MachinePaths;
using platform::PeerCredentials;
using platform::SystemError;

namespace {

constexpr int kBacklog = 64;
constexpr std::chrono::seconds kIdleWorkerKeep{10};
constexpr std::chrono::milliseconds kRefusalWait{1000};

// Kinds of peer lines, each throttled on its own; a failed read's kind carries its code.
constexpr uint32_t kPeerRefused = 1;
constexpr uint32_t kPeerBusy = 2;
constexpr uint32_t kReplyFailed = 3;
constexpr uint32_t kRequestFailed = 0x10000000u;
constexpr uint32_t kCodeBits = 0x0FFFFFFFu;

std::wstring KindText(uint32_t kind)
{
    switch (kind) {
    case kPeerRefused: return L"peer refused";
    case kPeerBusy: return L"too many connections of one user";
    case kReplyFailed: return L"WriteFile to pipe failed";
    default: return L"ReadFile from pipe failed";
    }
}

}  // namespace

MsgReceiver::MsgReceiver(std::wstring receiverName, Handler handler)
    : MsgReceiver(std::move(receiverName), std::move(handler), Limits())
{
}

MsgReceiver::MsgReceiver(std::wstring receiverName, Handler handler, Limits limits)
    : pipeName_(PipeName::FromReceiver(receiverName)),
      handler_(std::move(handler)),
      limits_(limits),
      access_(PipeName::IsSessionReceiver(receiverName) ? Access::SessionUser : Access::MachineWide),
      peers_(limits.maxPerPeer),
      peerLog_(limits.peerLogInterval),
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    // Root and the receiver's own user could stop the receiver anyway.
    peers_.Exempt(0);
    peers_.Exempt(geteuid());
}

MsgReceiver::~MsgReceiver()
{
    Stop();
    if (wakeFd_ >= 0) {
        close(wakeFd_);
    }
}

bool MsgReceiver::IsPeerAllowed(Access access, const PeerCredentials& peer)
{
    if (peer.uid == 0 || peer.uid == geteuid()) {
        return true;
    }
    if (access == Access::SessionUser) {
        return false;
    }
    if (peer.IsInGroup(platform::SharedAccess::kSystemGroup)) {
        return true;
    }
    // A private machine root belongs to the user who runs the simulated machine.
    return !MachinePaths::IsSystemRoot() && peer.uid == PeerCredentials::OwnerOf(MachinePaths::Root().c_str());
}

void MsgReceiver::Run()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_ || stopping_) {
            return;
        }
        running_ = true;
    }
    Listen();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return threads_ == 0; });
    ReportHeldBack();
    running_ = false;
    changed_.notify_all();
}

void MsgReceiver::Listen()
{
    const unsigned mode =
        access_ == Access::SessionUser ? platform::SharedAccess::Mode(platform::SharedItem::UserSocket) : 0666;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                return;
            }
        }
        // Asked again each round: a runtime directory that could not be made
        // (and was reported) may be there a second later.
        const std::string path = PipeName::ListenPath(pipeName_);
        LocalSocket listener;
        const int err = path.empty() ? errno : LocalSocket::Listen(path, mode, kBacklog, listener);
        if (err != 0) {
            LogErrorErr(L"MsgReceiver CreateNamedPipe Fail", SystemError::FromErrno(err));
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; });
            continue;
        }
        // The file's identity, to remove it at the end only while it is still ours.
        struct stat own {};
        lstat(path.c_str(), &own);

        // The workers take the connections themselves: an idle worker waits in
        // accept, and the one that gets a connection makes sure another waits
        // while it serves (up to the worker bound; past it clients queue).
        std::unique_lock<std::mutex> lock(mutex_);
        listener_ = &listener;
        listening_ = true;
        ++threads_;
        changed_.notify_all();
        lock.unlock();
        StartWorker();
        lock.lock();
        // Workers leave only when stopping, or when another worker stays idle.
        changed_.wait(lock, [this] { return threads_ == 0; });
        listening_ = false;
        listener_ = nullptr;
        const bool stopping = stopping_;
        lock.unlock();
        struct stat now {};
        if (lstat(path.c_str(), &now) == 0 && now.st_ino == own.st_ino && now.st_dev == own.st_dev) {
            unlink(path.c_str());
        }
        if (!stopping) {
            // No worker could be started: try again in a second.
            lock.lock();
            changed_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; });
        }
    }
}

void MsgReceiver::StartWorker()
{
    try {
        std::thread([this] { WorkerLoop(); }).detach();
    } catch (const std::system_error&) {
        LogError(L"MsgReceiver worker thread could not start");
        std::lock_guard<std::mutex> lock(mutex_);
        --threads_;
        changed_.notify_all();
    }
}

namespace {

// What an idle worker waits on: the listener and the stop signal. Each worker
// has an epoll set of its own in which the listener is an exclusive entry, so
// a connection wakes one idle worker rather than every one of them (which
// would all run to accept, and all but one find nothing). Without epoll, poll.
class WorkerWait {
public:
    WorkerWait(int listenFd, int wakeFd) : listenFd_(listenFd), wakeFd_(wakeFd), epollFd_(epoll_create1(EPOLL_CLOEXEC))
    {
        epoll_event listen {};
        listen.events = EPOLLIN | EPOLLEXCLUSIVE;
        listen.data.fd = listenFd;
        epoll_event wake {};
        wake.events = EPOLLIN;
        wake.data.fd = wakeFd;
        if (epollFd_ >= 0 && (epoll_ctl(epollFd_, EPOLL_CTL_ADD, listenFd, &listen) != 0 ||
                              epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd, &wake) != 0)) {
            close(epollFd_);
            epollFd_ = -1;
        }
    }
    ~WorkerWait()
    {
        if (epollFd_ >= 0) {
            close(epollFd_);
        }
    }
    WorkerWait(const WorkerWait&) = delete;
    WorkerWait& operator=(const WorkerWait&) = delete;

    // 0 nothing within the time, 1 a connection may wait, -1 woken to stop (or failed).
    int Wait(int timeoutMs)
    {
        if (epollFd_ >= 0) {
            epoll_event events[2];
            const int n = epoll_wait(epollFd_, events, 2, timeoutMs);
            if (n <= 0) {
                return n == 0 ? 0 : (errno == EINTR ? 1 : -1);
            }
            for (int k = 0; k < n; ++k) {
                if (events[k].data.fd == wakeFd_) {
                    return -1;
                }
            }
            return 1;
        }
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int rc = poll(fds, 2, timeoutMs);
        if (rc <= 0) {
            return rc == 0 ? 0 : (errno == EINTR ? 1 : -1);
        }
        return fds[1].revents != 0 ? -1 : 1;
    }

private:
    const int listenFd_;
    const int wakeFd_;
    int epollFd_;
};

}  // namespace

void MsgReceiver::WorkerLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    ++idleWorkers_;
    // The listener stays the same while any worker of it lives.
    const LocalSocket* listener = listener_;
    WorkerWait wait(listener->Fd(), wakeFd_);
    while (!stopping_) {
        lock.unlock();
        const int rc = wait.Wait(static_cast<int>(std::chrono::milliseconds(kIdleWorkerKeep).count()));
        LocalSocket connection;
        int err = EAGAIN;
        if (rc > 0) {
            err = listener->Accept(connection);
        }
        lock.lock();
        if (stopping_) {
            break;
        }
        if (rc == 0 && idleWorkers_ > 1) {
            break;  // idle long enough, and another worker stays to accept
        }
        if (err == EAGAIN || err == ECONNABORTED || err == EINTR) {
            continue;  // another worker took it, or nothing came
        }
        if (err != 0) {
            // Out of descriptors or memory for now: give the busy workers time to finish.
            LogErrorErr(L"MsgReceiver ConnectNamedPipe Fail", SystemError::FromErrno(err));
            changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; });
            continue;
        }
        --idleWorkers_;
        ++busyWorkers_;
        connections_.insert(connection.Fd());
        const bool another = idleWorkers_ == 0 && threads_ < limits_.maxWorkers;
        if (another) {
            ++threads_;
        }
        lock.unlock();
        if (another) {
            StartWorker();
        }
        Serve(connection);
        lock.lock();
        // Closed only after it left the set, so Stop never shuts a reused descriptor.
        connections_.erase(connection.Fd());
        connection.Close();
        --busyWorkers_;
        ++idleWorkers_;
    }
    // Connections queued before the stop are closed, not left waiting for a reply.
    for (LocalSocket queued; stopping_ && listener->Accept(queued) == 0;) {
        queued.Close();
    }
    --idleWorkers_;
    // The last touch of this object by a worker: Listen may go on right after.
    --threads_;
    changed_.notify_all();
}

void MsgReceiver::Serve(const LocalSocket& connection)
{
    PeerCredentials peer;
    const bool known = PeerCredentials::Of(connection.Fd(), peer) == 0;
    // Built only for a line about the peer: an allowed request writes none.
    auto who = [&] {
        return known ? L"pid=" + std::to_wstring(peer.pid) + L", uid=" + std::to_wstring(peer.uid)
                     : std::wstring(L"unknown peer");
    };
    if (!known || !IsPeerAllowed(access_, peer)) {
        ReportPeer(kPeerRefused, peer.uid, L"MsgReceiver peer refused: " + who() + L", pipe=" + pipeName_, 0);
        MsgFrame::WriteRefusal(connection, SystemError::kAccessDenied, LocalSocket::Clock::now() + kRefusalWait);
        return;
    }
    // A user who holds connections open without sending keeps only a few workers.
    const platform::PeerConnectionLimit::Slot slot(peers_, peer.uid);
    if (!slot.Held()) {
        ReportPeer(kPeerBusy, peer.uid, L"MsgReceiver too many connections of one user: " + who() + L", pipe=" + pipeName_,
                   0);
        MsgFrame::WriteRefusal(connection, SystemError::kPipeBusy, LocalSocket::Clock::now() + kRefusalWait);
        return;
    }

    std::wstring text;
    uint32_t code = MsgFrame::Read(connection, limits_.maxRequestBytes,
                                   LocalSocket::Clock::now() + limits_.requestTimeout, text, nullptr,
                                   MsgFrame::ZeroUnits::Keep);
    if (code != 0) {
        ReportPeer(kRequestFailed | (code & kCodeBits), peer.uid, L"MsgReceiver ReadFile from pipe failed: " + pipeName_,
                   code);
        if (code != SystemError::kBrokenPipe) {
            MsgFrame::WriteRefusal(connection, code, LocalSocket::Clock::now() + kRefusalWait);
        }
        return;
    }

    try {
        handler_(text);
    } catch (const std::exception& e) {
        LogErrorUtf8(std::string("MsgReceiver handler failed: ") + e.what());
    } catch (...) {
        LogError(L"MsgReceiver handler failed");
    }

    code = MsgFrame::Write(connection, text, LocalSocket::Clock::now() + limits_.replyTimeout);
    if (code != 0) {
        ReportPeer(kReplyFailed, peer.uid, L"MsgReceiver WriteFile to pipe failed.", code);
    }
}

void MsgReceiver::ReportPeer(uint32_t kind, uint32_t uid, const std::wstring& text, uint32_t code)
{
    const uint64_t count = peerLog_.Count(platform::ReportThrottle::Key(uid, kind));
    if (count == 0) {
        return;
    }
    std::wstring line = text;
    if (count > 1) {
        line += L" (" + std::to_wstring(count) + L" times from uid " + std::to_wstring(uid) +
                L" since the last such line)";
    }
    if (code != 0) {
        LogErrorErr(line, code);
    } else {
        LogError(line);
    }
}

void MsgReceiver::ReportHeldBack()
{
    for (const auto& [key, count] : peerLog_.TakeHeldBack()) {
        const auto kind = static_cast<uint32_t>(key);
        std::wstring line = L"MsgReceiver " + KindText(kind) + L": pipe=" + pipeName_ + L" (" + std::to_wstring(count) +
                            L" times from uid " + std::to_wstring(key >> 32) +
                            L" since the last such line, not logged before the end)";
        if ((kind & kRequestFailed) != 0) {
            LogErrorErr(line, kind & kCodeBits);
        } else {
            LogError(line);
        }
    }
}

void MsgReceiver::Stop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    // Requests still arriving end at once; handlers already running finish.
    for (int fd : connections_) {
        shutdown(fd, SHUT_RD);
    }
    // New connections are refused at once: a handler that sends to its own
    // receiver while it stops (a module's tray update) fails instead of waiting.
    if (listener_ != nullptr) {
        shutdown(listener_->Fd(), SHUT_RD);
    }
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof(one));
    }
    changed_.notify_all();
    changed_.wait(lock, [this] { return !running_; });
}

bool MsgReceiver::WaitListening(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return listening_ || stopping_; }) && listening_;
}
