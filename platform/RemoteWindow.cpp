/*
 * Finds another process's window through its mailbox socket and sends it one fixed-size frame per
 * verb. The Find functions choose whose windows to search (the active session user for a
 * privileged process, the caller otherwise) and accept a mailbox path only when a connection
 * succeeds and its peer runs as that user. Each verb connects anew through ConnectTo with the same
 * owner check, writes one frame and reads a 4-byte status, plus a 4-byte result for SendMessage,
 * within one deadline.
 */
#include "platform/RemoteWindow.h"

#include "platform/LocalSocket.h"
#include "platform/PeerCredentials.h"
#include "platform/ProcessLauncher.h"
#include "platform/SessionUser.h"
#include "platform/StringConv.h"
#include "platform/SystemError.h"
#include "platform/WindowMailbox.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <string_view>
#include <vector>
#include <unistd.h>

namespace platform {

namespace {

// Little-endian: Put16(p, 0x1234) stores 0x34 then 0x12; Put32 and Put64 follow the same order.
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void Put64(uint8_t* p, int64_t value)
{
    // A negative value goes out as its two's complement through the unsigned cast.
    const auto v = static_cast<uint64_t>(value);
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

uint32_t ConnectError(int err)
{
    // A missing socket file, a refused connection or a non-directory on the path all mean no
    // window listens there.
    if (err == ENOENT || err == ECONNREFUSED || err == ENOTDIR) {
        return SystemError::kNotFound;
    }
    if (err == EAGAIN) {
        return SystemError::kTimeout;
    }
    return SystemError::FromErrno(err);
}

// Connects to the mailbox at path and makes sure user owner serves it.
uint32_t ConnectTo(const std::string& path, uid_t owner, LocalSocket& out)
{
    if (path.empty()) {
        return SystemError::kInvalidParameter;
    }
    if (int err = LocalSocket::Connect(path, WindowMailbox::kIoTimeoutMs, out); err != 0) {
        return ConnectError(err);
    }
    PeerCredentials peer;
    // A peer whose credentials cannot be read, or whose uid differs from owner, is disconnected
    // and refused, so a socket planted by another account is never used.
    if (PeerCredentials::Of(out.Fd(), peer) != 0 || peer.uid != owner) {
        out.Close();
        return SystemError::kAccessDenied;
    }
    return SystemError::kSuccess;
}

}  // namespace

std::optional<RemoteWindow> RemoteWindow::Find(const std::wstring& windowClass, const std::wstring& title)
{
    if (!ProcessLauncher::IsPrivileged()) {
        return FindOfUser(getuid(), windowClass, title);
    }
    // A service has no desktop of its own: the window is the console user's.
    const auto user = SessionUser::FindActive();
    if (!user) {
        return std::nullopt;
    }
    return FindOfUser(user->uid, windowClass, title);
}

std::optional<RemoteWindow> RemoteWindow::FindOfUser(uid_t uid, const std::wstring& windowClass,
                                                     const std::wstring& title)
{
    const std::string path = WindowMailbox::PathFor(uid, windowClass, title);
    LocalSocket probe;
    // The probe only proves that the mailbox answers and is served by uid; it is not kept, since
    // each verb connects anew.
    if (ConnectTo(path, uid, probe) != SystemError::kSuccess) {
        return std::nullopt;
    }
    return RemoteWindow(path, uid);
}

std::optional<RemoteWindow> RemoteWindow::FindByClass(const std::wstring& windowClass)
{
    if (!ProcessLauncher::IsPrivileged()) {
        return FindByClassOfUser(getuid(), windowClass);
    }
    const auto user = SessionUser::FindActive();
    if (!user) {
        return std::nullopt;
    }
    return FindByClassOfUser(user->uid, windowClass);
}

std::optional<RemoteWindow> RemoteWindow::FindByClassOfUser(uid_t uid, const std::wstring& windowClass)
{
    // The class name is checked first because it becomes the file name prefix matched below.
    if (!WindowMailbox::IsValidClassName(windowClass)) {
        return std::nullopt;
    }
    const std::string dir = WindowMailbox::DirectoryOf(uid);
    const std::string prefix = StringConv::WideToUtf8(windowClass) + ".";
    std::vector<std::string> names;
    // An unreadable directory leaves names empty, giving nullopt.
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string_view name(e->d_name);
            // <class>.<16 hex digits>: nothing else in the directory is a mailbox.
            if (name.size() == prefix.size() + 16 && name.substr(0, prefix.size()) == prefix &&
                name.substr(prefix.size()).find_first_not_of("0123456789abcdef") == std::string_view::npos) {
                names.emplace_back(name);
            }
        }
        closedir(d);
    }
    // Sorting makes the choice among several windows of one class stable: the lowest name that
    // answers wins, and a hex suffix ending in 01 comes before one ending in 0a.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        LocalSocket probe;
        if (ConnectTo(path, uid, probe) == SystemError::kSuccess) {
            return RemoteWindow(path, uid);
        }
    }
    return std::nullopt;
}

uint32_t RemoteWindow::Restore() const { return Send(static_cast<uint16_t>(WindowMailbox::Verb::Restore), 0, 0, 0); }

uint32_t RemoteWindow::Raise() const { return Send(static_cast<uint16_t>(WindowMailbox::Verb::Raise), 0, 0, 0); }

uint32_t RemoteWindow::Post(uint32_t message, int64_t wParam, int64_t lParam) const
{
    return Send(static_cast<uint16_t>(WindowMailbox::Verb::Post), message, wParam, lParam);
}

uint32_t RemoteWindow::SendMessage(uint32_t message, int64_t wParam, int64_t lParam, int32_t& result) const
{
    return Send(static_cast<uint16_t>(WindowMailbox::Verb::Send), message, wParam, lParam, &result);
}

uint32_t RemoteWindow::Send(uint16_t verb, uint32_t message, int64_t wParam, int64_t lParam, int32_t* result) const
{
    LocalSocket connection;
    if (uint32_t err = ConnectTo(path_, owner_, connection); err != SystemError::kSuccess) {
        return err;
    }
    // Frame, little-endian: magic at 0, version at 4, verb at 6, message at 8, wParam at 16,
    // lParam at 24; bytes 12 to 15 and any further bytes stay zero. The version tells the mailbox
    // whether a result is expected.
    uint8_t frame[WindowMailbox::kFrameSize] = {};
    Put32(frame, WindowMailbox::kMagic);
    Put16(frame + 4, result != nullptr ? WindowMailbox::kVersionSend : WindowMailbox::kVersion);
    Put16(frame + 6, verb);
    Put32(frame + 8, message);
    Put64(frame + 16, wParam);
    Put64(frame + 24, lParam);
    // One deadline covers both the write and the read of the answer.
    const auto deadline = LocalSocket::Clock::now() + std::chrono::milliseconds(WindowMailbox::kIoTimeoutMs);
    if (int err = connection.WriteAll(frame, sizeof(frame), deadline); err != 0) {
        // A broken or reset connection means the window closed its mailbox.
        return err == EPIPE || err == ECONNRESET ? SystemError::kNotFound : SystemError::FromErrno(err);
    }
    uint8_t answer[8] = {};
    // Four bytes of status, plus four of the handler's result when the verb is Send.
    const size_t answerSize = result != nullptr ? 8 : 4;
    if (int err = connection.ReadExact(answer, answerSize, deadline); err != 0) {
        // Any failed read other than a time-out is taken as the window having gone.
        return err == ETIMEDOUT ? SystemError::kTimeout : SystemError::kNotFound;
    }
    auto word = [&](size_t at) {
        return static_cast<uint32_t>(answer[at]) | static_cast<uint32_t>(answer[at + 1]) << 8 |
               static_cast<uint32_t>(answer[at + 2]) << 16 | static_cast<uint32_t>(answer[at + 3]) << 24;
    };
    if (result != nullptr) {
        *result = static_cast<int32_t>(word(4));
    }
    // The window's status word is returned as it came, as the system error code the verbs report.
    return word(0);
}

}  // namespace platform
