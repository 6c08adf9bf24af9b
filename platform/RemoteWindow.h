#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace platform {

// Another process's window, found through its mailbox (WindowMailbox). Each
// verb is one short connection; the window may be gone by then, which the
// verb reports. Functions return a system error code: 0 when the window took
// the letter, kNotFound when it is gone, kAccessDenied when its mailbox
// refused us, kInvalidParameter when it does not take that message, kTimeout
// when it did not answer in time.
class RemoteWindow {
public:
    // The window of windowClass and title of the desktop user: the console
    // user's for a privileged process (a service), the caller's own otherwise.
    // nullopt when no such window listens, or when the listener is not run by
    // that user.
    static std::optional<RemoteWindow> Find(const std::wstring& windowClass, const std::wstring& title);
    // The same for the windows of user uid.
    static std::optional<RemoteWindow> FindOfUser(uid_t uid, const std::wstring& windowClass, const std::wstring& title);
    // A window of windowClass whatever its title (the title is the window's own
    // localized text, which a service running in another language cannot
    // know): the console user's for a privileged process, the caller's own
    // otherwise. The first mailbox of that class, in name order, that answers
    // and is run by that user.
    static std::optional<RemoteWindow> FindByClass(const std::wstring& windowClass);
    static std::optional<RemoteWindow> FindByClassOfUser(uid_t uid, const std::wstring& windowClass);

    uint32_t Restore() const;
    uint32_t Raise() const;
    uint32_t Post(uint32_t message, int64_t wParam, int64_t lParam) const;
    // Sends a message and waits for the window's handler; result gets its 32-bit answer.
    uint32_t SendMessage(uint32_t message, int64_t wParam, int64_t lParam, int32_t& result) const;

    uid_t Owner() const { return owner_; }
    const std::string& Path() const { return path_; }

private:
    RemoteWindow(std::string path, uid_t owner) : path_(std::move(path)), owner_(owner) {}
    uint32_t Send(uint16_t verb, uint32_t message, int64_t wParam, int64_t lParam, int32_t* result = nullptr) const;

    std::string path_;
    uid_t owner_ = 0;
};

}  // namespace platform
