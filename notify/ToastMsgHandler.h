#pragma once

#include "notify/NotificationClient.h"
#include "notify/ToastContent.h"

#include <cstdint>
#include <string>

// Shows and clears our toasts on the desktop's notification service.
class ToastMsgHandler {
public:
    // What a show came to: status 0 and the server's id and unique bus name
    // when the notification is up.
    struct Shown {
        uint32_t status = 0;
        uint32_t id = 0;
        std::wstring server;
        std::wstring toastId;
    };

    // Shows the toast of a requested id (the text after "-Toast ") from this
    // process's session bus connection and records it. The result is logged
    // in the "ToastMsgHandler::Show:" line. Needs no registration: whoever
    // calls it serves the toast's signals itself.
    static Shown ShowToast(const std::wstring& requested);
    // Closes the toasts of the group that follows the first "-ClearToast "
    // (all of ours when nothing follows); returns 0 or a system error code.
    static uint32_t ClearToast(const std::wstring& commandLine);
    // Closes every toast of ours ("-ToastActivated"); returns 0 or a system error code.
    static uint32_t ClearToasts();

    // The text after the first occurrence of a switch, up to the end.
    static std::wstring TextAfter(const std::wstring& commandLine, const std::wstring& marker);

    // The notification a toast becomes. The first text is the summary (the
    // title, or the body when there is no title) and the rest the body, so the
    // summary is empty only for a toast without any text. withMarkup escapes
    // the body for a server that reads markup in it (the summary is plain text).
    static NotificationClient::Notification ToNotification(const ToastContent& content, const std::wstring& xml,
                                                           bool withMarkup);

    // The name under which our toasts appear.
    static constexpr const wchar_t* kAppName = L"NorvaneSettings";

private:
    static uint32_t CloseGroup(const std::wstring& group);
};
