/*
 * Runs a per-user Unix-socket mailbox for one window. Open checks the class name, prepares the
 * private "windows" runtime directory, and listens on a path built from the class and a hash of
 * the title. It then starts a thread that serves connections until an eventfd is signalled. Each
 * connection is checked by peer credentials, sends one fixed-size little-endian frame, has its
 * Letter passed to the handler, and gets back a status, plus a result for Send. Withdraw can
 * remove the socket file early; Close stops and joins the thread, then releases the path, listener
 * and eventfd under mutex_.
 */
#include "platform/WindowMailbox.h"

#include "platform/MachinePaths.h"
#include "platform/PeerCredentials.h"
#include "platform/SharedAccess.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Reads little-endian, low byte first: bytes 0x34, 0x12 give 0x1234.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t Get32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Shifts in from p[7] down to p[0], so p[0] ends as the lowest byte; the 64 bits are then
// reinterpreted as signed.
int64_t Get64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) {
        v = v << 8 | p[i];
    }
    return static_cast<int64_t>(v);
}

// Sends status as four little-endian bytes within kIoTimeoutMs; the outcome of the write is not
// checked.
void Answer(const LocalSocket& connection, uint32_t status)
{
    const uint8_t bytes[4] = {static_cast<uint8_t>(status), static_cast<uint8_t>(status >> 8),
                              static_cast<uint8_t>(status >> 16), static_cast<uint8_t>(status >> 24)};
    connection.WriteAll(bytes, sizeof(bytes),
                        LocalSocket::Clock::now() + std::chrono::milliseconds(WindowMailbox::kIoTimeoutMs));
}

// FNV-1a over the title's UTF-8: any title gives a short, safe file name.
std::string TitleHash(const std::wstring& title)
{
    // Standard 64-bit offset basis and prime; the result is printed as exactly 16 zero-padded hex
    // digits, and buf has room for them plus the terminator.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : StringConv::WideToUtf8(title)) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    char buf[17];
    std::snprintf(buf, sizeof(buf), "%016llx", static_cast<unsigned long long>(hash));
    return buf;
}

}  // namespace

WindowMailbox::~WindowMailbox() { Close(); }

bool WindowMailbox::IsValidClassName(const std::wstring& windowClass)
{
    // Allows 1 to 64 characters from [A-Za-z0-9_.-] with no leading dot, so no '/' can leave the
    // directory and "." or ".." cannot be named.
    if (windowClass.empty() || windowClass.size() > 64 || windowClass[0] == L'.') {
        return false;
    }
    for (wchar_t c : windowClass) {
        const bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                        c == L'_' || c == L'-' || c == L'.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// Returns an empty string for a bad class; class "Main" gives DirectoryOf(uid) + "/Main." followed
// by 16 hex digits.
std::string WindowMailbox::PathFor(uid_t uid, const std::wstring& windowClass, const std::wstring& title)
{
    if (!IsValidClassName(windowClass)) {
        return std::string();
    }
    return DirectoryOf(uid) + "/" + StringConv::WideToUtf8(windowClass) + "." + TitleHash(title);
}

std::string WindowMailbox::DirectoryOf(uid_t uid)
{
    return MachinePaths::UserRuntimeDirOf(static_cast<unsigned long>(uid)) + "/windows";
}

int WindowMailbox::Open(const std::wstring& windowClass, const std::wstring& title, Handler handler)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A running worker marks the mailbox open, so a second Open must wait for Close.
    if (worker_.joinable()) {
        return EALREADY;
    }
    if (!IsValidClassName(windowClass) || !handler) {
        return EINVAL;
    }
    const std::string runtimeDir = MachinePaths::EnsureUserRuntimeDir();
    if (runtimeDir.empty()) {
        // Falls back to EACCES when the failure left errno at zero.
        return errno != 0 ? errno : EACCES;
    }
    const std::string dir = runtimeDir + "/windows";
    // EEXIST is tolerated so a directory from an earlier Open is reused; the lstat check below
    // still vets it.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return errno;
    }
    struct stat st {};
    // Only a directory of our own may hold our mailbox.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) {
        return EACCES;
    }
    const std::string path = PathFor(getuid(), windowClass, title);
    LocalSocket listener;
    // The listener queues up to 16 pending connections.
    if (int err = LocalSocket::Listen(path, SharedAccess::Mode(SharedItem::UserSocket), 16, listener); err != 0) {
        return err;
    }
    // This descriptor is what ServeUntilStopped watches to know when to stop.
    const int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (stopFd < 0) {
        const int err = errno;
        // The socket file already exists, so it is removed before failing.
        unlink(path.c_str());
        return err;
    }
    // All members are set before the thread starts, so Run and Serve see them.
    listener_ = std::move(listener);
    path_ = path;
    withdrawn_.store(false);
    handler_ = std::move(handler);
    stopFd_ = stopFd;
    worker_ = std::thread([this] { Run(); });
    return 0;
}

void WindowMailbox::Close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!worker_.joinable()) {
        return;
    }
    // Writing 1 to the eventfd wakes the serving loop; once join returns, handler_ is no longer in
    // use and can be cleared.
    const uint64_t one = 1;
    ssize_t n = write(stopFd_, &one, sizeof(one));
    (void)n;
    worker_.join();
    // Gone from the directory first, so no finder reaches a closing window.
    if (!withdrawn_.exchange(true)) {
        unlink(path_.c_str());
    }
    listener_.Close();
    close(stopFd_);
    stopFd_ = -1;
    path_.clear();
    handler_ = nullptr;
}

void WindowMailbox::Withdraw()
{
    // path_ is fixed from Open until Close has joined the serving thread, the only caller here besides Close.
    if (!withdrawn_.exchange(true)) {
        unlink(path_.c_str());
    }
}

bool WindowMailbox::IsOpen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return worker_.joinable();
}

void WindowMailbox::Run()
{
    // Each accepted connection is served on this one thread, one at a time.
    listener_.ServeUntilStopped(stopFd_, [this](LocalSocket& connection) { Serve(connection); });
}

void WindowMailbox::Serve(LocalSocket& connection) const
{
    PeerCredentials peer;
    // Without credentials the connection is dropped unanswered.
    if (PeerCredentials::Of(connection.Fd(), peer) != 0) {
        return;
    }
    // Only the same user or root may deliver letters.
    if (peer.uid != getuid() && peer.uid != 0) {
        Answer(connection, SystemError::kAccessDenied);
        return;
    }
    uint8_t frame[kFrameSize] = {};
    size_t got = 0;
    const auto deadline = LocalSocket::Clock::now() + std::chrono::milliseconds(kIoTimeoutMs);
    if (connection.ReadExact(frame, sizeof(frame), deadline, &got) != 0) {
        // A finder connects and leaves without a word; anything else cut short is dropped.
        return;
    }
    // Frame layout: magic at 0, version at 4, verb at 6, message at 8, wParam at 16, lParam at 24.
    const uint16_t verb = Get16(frame + 6);
    const uint16_t version = Get16(frame + 4);
    // Send is accepted only under kVersionSend; under kVersion the verbs run from Post to Raise.
    const uint16_t lastVerb = static_cast<uint16_t>(version == kVersionSend ? Verb::Send : Verb::Raise);
    if (Get32(frame) != kMagic || (version != kVersion && version != kVersionSend) ||
        verb < static_cast<uint16_t>(Verb::Post) || verb > lastVerb) {
        Answer(connection, SystemError::kInvalidParameter);
        return;
    }
    Letter letter;
    letter.verb = static_cast<Verb>(verb);
    letter.message = Get32(frame + 8);
    letter.wParam = Get64(frame + 16);
    letter.lParam = Get64(frame + 24);
    letter.senderPid = peer.pid;
    letter.senderUid = peer.uid;
    int32_t result = 0;
    // Only Send gets a result slot for the handler to fill.
    if (letter.verb == Verb::Send) {
        letter.result = &result;
    }
    // A handler returning false is reported as kInvalidParameter.
    const uint32_t status = handler_(letter) ? SystemError::kSuccess : SystemError::kInvalidParameter;
    if (letter.verb != Verb::Send) {
        Answer(connection, status);
        return;
    }
    // A Send reply is 8 bytes: status, then result, each little-endian; a result of -1 fills bytes
    // 4 to 7 with 0xFF.
    uint8_t answer[8] = {};
    for (int i = 0; i < 4; ++i) {
        answer[i] = static_cast<uint8_t>(status >> (8 * i));
        answer[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(result) >> (8 * i));
    }
    const auto answerDeadline = LocalSocket::Clock::now() + std::chrono::milliseconds(kIoTimeoutMs);
    connection.WriteAll(answer, sizeof(answer), answerDeadline);
}

}  // namespace platform
