/*
 * Runs the session's toast owner and the client call that reaches it. Start binds the socket,
 * subscribes to the server's ActionInvoked and NotificationClosed signals, and starts a worker
 * whose Run loop passes each accepted connection to Serve. Stop wakes that loop through an eventfd
 * and tears everything down. Serve checks the peer's user and one little-endian frame, shows the
 * toast and records its id and server name in shown_, which OnAction and OnClosed read under
 * mutex_. HandOver builds the same frame on the client side and reads the 8-byte answer.
 */
#include "notify/ToastOwner.h"

#include "foundation/AppUtil.h"
#include "foundation/Logger.h"
#include "notify/NotificationSignals.h"
#include "notify/ToastActionKey.h"
#include "notify/ToastMsgHandler.h"
#include "notify/ToastNotificationActivator.h"
#include "notify/ToastRecord.h"
#include "platform/MachinePaths.h"
#include "platform/PeerCredentials.h"
#include "platform/SharedAccess.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <QDBusConnection>

#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

using platform::LocalSocket;
using platform::PeerCredentials;
using platform::SystemError;

namespace {

using Clock = LocalSocket::Clock;

// Little-endian: the bytes 0x34, 0x12 give 0x1234.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t Get32(const uint8_t* p)
{
    // Each byte is widened before shifting, so a top byte of 0x80 or more cannot overflow an int;
    // 01 00 00 00 reads as 1.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    // Writes the low byte first: 0x01020304 becomes 04 03 02 01, the order Get32 reads back.
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(v >> shift));
    }
}

// Sends 8 bytes, status then id. The write's result is ignored; if it fails, HandOver's read fails
// and returns false.
void Answer(const LocalSocket& connection, uint32_t status, uint32_t id)
{
    std::vector<uint8_t> bytes;
    Put32(bytes, status);
    Put32(bytes, id);
    connection.WriteAll(bytes.data(), bytes.size(), Clock::now() + std::chrono::milliseconds(ToastOwner::kIoTimeoutMs));
}

}  // namespace

// With at most one thread, the clicks handed to OnActionKey run one after another, never side by
// side.
ToastOwner::ToastOwner() { clicks_.setMaxThreadCount(1); }

ToastOwner::~ToastOwner() { Stop(); }

std::string ToastOwner::SocketPath()
{
    const std::string dir = platform::MachinePaths::EnsureUserRuntimeDir();
    return dir.empty() ? std::string() : dir + "/toast-owner.sock";
}

int ToastOwner::Start()
{
    if (worker_.joinable()) {
        return EALREADY;
    }
    const std::string path = SocketPath();
    if (path.empty()) {
        LogErrorErr(L"ToastOwner: no user runtime directory", SystemError::GetLast());
        return ENOENT;
    }
    LocalSocket listener;
    const unsigned mode = platform::SharedAccess::Mode(platform::SharedItem::UserSocket);
    // Allows a backlog of 16 connections. EADDRINUSE means the name is already served, which is
    // expected when another owner runs, so it is only logged as information.
    if (const int err = LocalSocket::Listen(path, mode, 16, listener); err != 0) {
        if (err == EADDRINUSE) {
            LogInfo(L"ToastOwner: another owner serves this session's toasts");
        } else {
            LogErrorErr(L"ToastOwner: cannot listen", SystemError::FromErrno(err));
        }
        return err;
    }
    // The worker blocks on this descriptor and Stop writes to it. If the descriptor cannot be
    // made, the socket file that was just bound is removed again.
    const int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
        const int err = errno;
        unlink(path.c_str());
        return err;
    }
    // The signals first: a toast shown from now on has a listener.
    signals_ = std::make_unique<NotificationSignals>(QDBusConnection::sessionBus());
    // A failed subscription is logged, but Start still succeeds; toasts are then shown without
    // click or close handling.
    if (!signals_->Listen([this](uint32_t id, const QString& key, const QString& server) { OnAction(id, key, server); },
                          [this](uint32_t id, uint32_t, const QString& server) { OnClosed(id, server); })) {
        LogError(L"ToastOwner: no notification signals on the session bus");
    }
    // The members are set only after every step that can fail, so a failed Start leaves nothing
    // for Stop to close.
    listener_ = std::move(listener);
    path_ = path;
    stopFd_ = stopFd;
    worker_ = std::thread([this] { Run(); });
    LogInfo(L"ToastOwner: serving toasts at " + platform::StringConv::Utf8ToWide(path));
    return 0;
}

void ToastOwner::Stop()
{
    // Writing the 8-byte value 1 makes the eventfd readable and ends the serving loop; join then
    // waits for it.
    if (worker_.joinable()) {
        const uint64_t one = 1;
        const ssize_t n = write(stopFd_, &one, sizeof(one));
        (void)n;
        worker_.join();
        // Gone from the directory first, so no toast run reaches a closing owner.
        unlink(path_.c_str());
        listener_.Close();
        close(stopFd_);
        stopFd_ = -1;
        path_.clear();
    }
    // This also runs when Start never did, as from the destructor. Dropping the signals first
    // means no new click is queued, and waitForDone then lets the running ones finish.
    signals_.reset();
    clicks_.waitForDone();
}

void ToastOwner::Run()
{
    listener_.ServeUntilStopped(stopFd_, [this](LocalSocket& connection) { Serve(connection); });
}

void ToastOwner::Serve(const LocalSocket& connection)
{
    PeerCredentials peer;
    if (PeerCredentials::Of(connection.Fd(), peer) != 0) {
        return;
    }
    if (peer.uid != geteuid()) {
        LogError(L"ToastOwner refused a request of user " + std::to_wstring(peer.uid));
        Answer(connection, SystemError::kAccessDenied, 0);
        return;
    }
    // The header holds the magic at offset 0, the version at 4, the verb at 6 and the length at 8.
    // One deadline covers both header and payload, so a client has kIoTimeoutMs in all.
    uint8_t header[kHeaderSize] = {};
    const auto deadline = Clock::now() + std::chrono::milliseconds(kIoTimeoutMs);
    if (connection.ReadExact(header, sizeof(header), deadline) != 0) {
        return;  // cut short or too slow: nothing to answer
    }
    const uint32_t length = Get32(header + 8);
    // The length is checked before the payload buffer is allocated, so no request makes this side
    // reserve more than kMaxRequestBytes.
    if (Get32(header) != kMagic || Get16(header + 4) != kVersion || Get16(header + 6) != kVerbShow ||
        length > kMaxRequestBytes) {
        LogError(L"ToastOwner refused a malformed request");
        Answer(connection, SystemError::kInvalidParameter, 0);
        return;
    }
    std::string payload(length, '\0');
    if (length > 0 && connection.ReadExact(payload.data(), payload.size(), deadline) != 0) {
        return;
    }
    const ToastMsgHandler::Shown shown = ToastMsgHandler::ShowToast(platform::StringConv::Utf8ToWide(payload));
    // Only shown toasts are tracked. When the map grows past kMaxShown, the entry with the
    // smallest id is dropped.
    if (shown.status == SystemError::kSuccess) {
        std::lock_guard<std::mutex> lock(mutex_);
        shown_[shown.id] = shown.server;
        if (shown_.size() > kMaxShown) {
            shown_.erase(shown_.begin());
        }
    }
    Answer(connection, shown.status, shown.id);
}

void ToastOwner::OnAction(uint32_t id, const QString& key, const QString& server)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = shown_.find(id);
        // Both the id and the server's unique name must match, so the same id from a different
        // server is ignored. The lock covers only this lookup.
        if (it == shown_.end() || it->second != server.toStdWString()) {
            LogDebug(L"ToastOwner: ActionInvoked for " + std::to_wstring(id) + L" is not ours");
            return;
        }
    }
    ToastRecord::Entry entry;
    // The record must also hold the entry under our own app id, and the key must name one of that
    // toast's buttons, before anything runs.
    if (!ToastRecord::Find(server.toStdWString(), id, AppUtil::kOwnAppId, entry)) {
        LogDebug(L"ToastOwner: no record of toast " + std::to_wstring(id));
        return;
    }
    const std::wstring action = key.toStdWString();
    if (!ToastActionKey::IsButtonOf(action, entry.toastId)) {
        LogError(L"ToastOwner: action " + action + L" is no button of " + entry.toastId);
        return;
    }
    // A click may start programs or wait for the service: off the event loop.
    clicks_.start([action] { ToastNotificationActivator::Instance().OnActionKey(action); });
}

void ToastOwner::OnClosed(uint32_t id, const QString& server)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = shown_.find(id);
        if (it == shown_.end() || it->second != server.toStdWString()) {
            return;
        }
        shown_.erase(it);
    }
    // The file entry is removed after mutex_ is released, so file I/O never holds the map lock.
    ToastRecord::Remove(server.toStdWString(), id);
}

bool ToastOwner::HandOver(const std::wstring& requested, uint32_t& status, uint32_t& id)
{
    // The outputs are preset, so on false status is kGenFailure and id is 0.
    status = SystemError::kGenFailure;
    id = 0;
    const std::string path = SocketPath();
    if (path.empty()) {
        return false;
    }
    LocalSocket socket;
    if (LocalSocket::Connect(path, kIoTimeoutMs, socket) != 0) {
        return false;  // no owner in this session
    }
    PeerCredentials peer;
    // Refuses to send the request to a listener run by another user.
    if (PeerCredentials::Of(socket.Fd(), peer) != 0 || peer.uid != geteuid()) {
        LogError(L"ToastOwner::HandOver: the listener is not our user");
        return false;
    }
    const std::string payload = platform::StringConv::WideToUtf8(requested);
    if (payload.size() > kMaxRequestBytes) {
        return false;
    }
    std::vector<uint8_t> frame;
    Put32(frame, kMagic);
    Put16(frame, kVersion);
    Put16(frame, kVerbShow);
    // The frame is 12 header bytes followed by the UTF-8 payload; a 3-byte payload gives a 15-byte
    // frame with length bytes 03 00 00 00.
    Put32(frame, static_cast<uint32_t>(payload.size()));
    frame.insert(frame.end(), payload.begin(), payload.end());
    if (socket.WriteAll(frame.data(), frame.size(), Clock::now() + std::chrono::milliseconds(kIoTimeoutMs)) != 0) {
        return false;
    }
    uint8_t answer[kAnswerSize] = {};
    // The wait is kAnswerTimeoutMs rather than kIoTimeoutMs, since the owner shows the toast
    // before it replies.
    const int err =
        socket.ReadExact(answer, sizeof(answer), Clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs));
    if (err != 0) {
        LogErrorErr(L"ToastOwner::HandOver: no answer", SystemError::FromErrno(err));
        return false;
    }
    status = Get32(answer);
    id = Get32(answer + 4);
    return true;
}
