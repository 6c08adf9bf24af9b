#pragma once

#include "platform/LocalSocket.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace platform {

// The mailbox of a window that other processes must be able to find and
// steer (what a window class, a title, FindWindow and PostMessage give on the
// original platform). The window listens on a Unix socket in its user's
// runtime directory, named from its window class and title:
//   <user runtime>/windows/<class>.<16 hex digits of the title>
// "Find" is a successful connect (RemoteWindow). A letter is one fixed-size
// frame: a verb (post, restore, raise), a message number and two plain
// integer parameters; nothing else crosses, so no pointer ever does. Only the
// window's own user and root may write; the window's handler decides which
// message numbers it takes from outside.
class WindowMailbox {
public:
    // Send (frames of version 2) waits for the handler and answers its 32-bit result too.
    enum class Verb : uint16_t { Post = 1, Restore = 2, Raise = 3, Send = 4 };

    struct Letter {
        Verb verb = Verb::Post;
        uint32_t message = 0;
        int64_t wParam = 0;
        int64_t lParam = 0;
        pid_t senderPid = 0;
        uid_t senderUid = 0;
        // Send only: where the handler puts the message's result (0 unless it does).
        int32_t* result = nullptr;
    };
    // Runs on the mailbox's thread; true when the window takes the letter.
    using Handler = std::function<bool(const Letter&)>;

    // Wire format (little-endian): "NVWM", version, verb, message, reserved,
    // wParam, lParam; the answer is a 4-byte system error code (0 taken),
    // followed for Send by the 4-byte result. Send needs version 2; the
    // other verbs come in either version.
    static constexpr uint32_t kMagic = 0x4D57564Eu;  // "NVWM"
    static constexpr uint16_t kVersion = 1;
    static constexpr uint16_t kVersionSend = 2;
    static constexpr size_t kFrameSize = 32;
    static constexpr int kIoTimeoutMs = 1000;

    WindowMailbox() = default;
    ~WindowMailbox();
    WindowMailbox(const WindowMailbox&) = delete;
    WindowMailbox& operator=(const WindowMailbox&) = delete;

    // Opens the mailbox of (windowClass, title) for the calling user and serves
    // it on a thread of its own. Returns 0 or an errno value: EADDRINUSE when a
    // live window of the same class and title has it, EINVAL for a class name
    // that is not letters, digits, '_', '-' or '.' (at most 64).
    int Open(const std::wstring& windowClass, const std::wstring& title, Handler handler);
    // Stops serving and removes the socket; waits for the thread.
    void Close();
    // Takes the mailbox out of the directory at once, so no finder reaches it any
    // more, while the letter being served is still answered (a window that
    // destroys itself on WM_CLOSE). Safe from the handler; Close still follows.
    void Withdraw();
    bool IsOpen() const;

    // The mailbox path of (windowClass, title) of user uid; empty for a bad class name.
    static std::string PathFor(uid_t uid, const std::wstring& windowClass, const std::wstring& title);
    // The directory of user uid's mailboxes.
    static std::string DirectoryOf(uid_t uid);
    static bool IsValidClassName(const std::wstring& windowClass);

private:
    void Run();
    void Serve(LocalSocket& connection) const;

    mutable std::mutex mutex_;
    LocalSocket listener_;
    std::string path_;
    Handler handler_;
    int stopFd_ = -1;
    std::thread worker_;
    // The socket is out of the directory (Withdraw or Close): never unlinked twice,
    // since a new window of the same name may have taken the path by then.
    std::atomic<bool> withdrawn_ {false};
};

}  // namespace platform
