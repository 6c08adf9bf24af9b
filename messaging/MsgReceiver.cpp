#include "messaging/MsgReceiver.h"

#include "foundation/Logger.h"
#include "messaging/MsgFrame.h"
#include "messaging/PipeName.h"
#include "platform/LocalSocket.h"
#include "platform/MachinePaths.h"
#include "platform/PeerCredentials.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <poll.h>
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
      wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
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
    if (peer.IsInGroup(MachinePaths::kSystemGroup)) {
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
    work_.notify_all();
    changed_.wait(lock, [this] { return threads_ == 0; });
    running_ = false;
    changed_.notify_all();
}

void MsgReceiver::Listen()
{
    const std::string path = PipeName::ListenPath(pipeName_);
    const unsigned mode = access_ == Access::SessionUser ? 0600 : 0666;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) {
                return;
            }
        }
        LocalSocket listener;
        if (const int err = LocalSocket::Listen(path, mode, kBacklog, listener); err != 0) {
            LogErrorErr(L"MsgReceiver CreateNamedPipe Fail", SystemError::FromErrno(err));
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; });
            continue;
        }
        // The file's identity, to remove it at the end only while it is still ours.
        struct stat own {};
        lstat(path.c_str(), &own);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            listening_ = true;
        }
        changed_.notify_all();

        bool broken = false;
        while (!broken) {
            {
                // Past the worker bound new clients wait in the listen queue.
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] {
                    return stopping_ || busyWorkers_ + static_cast<int>(pending_.size()) < limits_.maxWorkers;
                });
                if (stopping_) {
                    break;
                }
            }
            pollfd fds[2] = {{listener.Fd(), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                broken = true;
                break;
            }
            if (fds[1].revents != 0) {
                continue;  // woken for Stop; the loop head sees it
            }
            LocalSocket connection;
            const int err = listener.Accept(connection);
            if (err == EAGAIN || err == ECONNABORTED) {
                continue;
            }
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                // Out of resources for now: give the workers time to finish.
                LogErrorErr(L"MsgReceiver ConnectNamedPipe Fail", SystemError::FromErrno(err));
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; });
                continue;
            }
            if (err != 0) {
                LogErrorErr(L"MsgReceiver ConnectNamedPipe Fail", SystemError::FromErrno(err));
                broken = true;
                break;
            }
            bool spawn = false;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                connections_.insert(connection.Fd());
                pending_.push_back(std::move(connection));
                if (idleWorkers_ < static_cast<int>(pending_.size()) && threads_ < limits_.maxWorkers) {
                    ++threads_;
                    spawn = true;
                }
            }
            work_.notify_one();
            if (spawn) {
                try {
                    std::thread([this] { WorkerLoop(); }).detach();
                } catch (const std::system_error&) {
                    LogError(L"MsgReceiver worker thread could not start");
                    std::lock_guard<std::mutex> lock(mutex_);
                    --threads_;
                }
            }
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            listening_ = false;
        }
        // Remove the socket file only while it is still ours.
        struct stat now {};
        if (lstat(path.c_str(), &now) == 0 && now.st_ino == own.st_ino && now.st_dev == own.st_dev) {
            unlink(path.c_str());
        }
    }
}

void MsgReceiver::WorkerLoop()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idleWorkers_;
        work_.wait_for(lock, kIdleWorkerKeep, [this] { return stopping_ || !pending_.empty(); });
        --idleWorkers_;
        if (pending_.empty()) {
            break;  // idle long enough, or stopping
        }
        LocalSocket connection = std::move(pending_.front());
        pending_.pop_front();
        ++busyWorkers_;
        lock.unlock();
        Serve(connection);
        lock.lock();
        // Closed only after it left the set, so Stop never shuts a reused descriptor.
        connections_.erase(connection.Fd());
        connection.Close();
        --busyWorkers_;
        changed_.notify_all();
    }
    // The last touch of this object by a worker: Run may return right after.
    --threads_;
    changed_.notify_all();
}

void MsgReceiver::Serve(const LocalSocket& connection)
{
    PeerCredentials peer;
    if (PeerCredentials::Of(connection.Fd(), peer) != 0 || !IsPeerAllowed(access_, peer)) {
        LogError(L"MsgReceiver peer refused: pid=" + std::to_wstring(peer.pid) + L", uid=" +
                 std::to_wstring(static_cast<long long>(peer.uid)) + L", pipe=" + pipeName_);
        MsgFrame::WriteRefusal(connection, SystemError::kAccessDenied, LocalSocket::Clock::now() + kRefusalWait);
        return;
    }

    std::wstring text;
    uint32_t code = MsgFrame::Read(connection, limits_.maxRequestBytes,
                                   LocalSocket::Clock::now() + limits_.requestTimeout, text);
    if (code != 0) {
        LogErrorErr(L"MsgReceiver ReadFile from pipe failed: " + pipeName_, code);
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
        LogErrorErr(L"MsgReceiver WriteFile to pipe failed.", code);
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
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof(one));
    }
    changed_.notify_all();
    work_.notify_all();
    changed_.wait(lock, [this] { return !running_; });
}

bool MsgReceiver::WaitListening(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return listening_ || stopping_; }) && listening_;
}
