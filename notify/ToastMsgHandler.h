#pragma once

#include "notify/NotificationClient.h"
#include "notify/ToastContent.h"

#include <cstdint>
#include <string>

// Shows and clears our toasts on the desktop's notification service.
class ToastMsgHandler {
public:
    // Shows the toast whose id follows the first "-Toast " in the command
    // line. Failures are logged in the "ToastMsgHandler::Show:" line; returns true.
    static bool Show(const std::wstring& commandLine);
    // Closes the toasts of the group that follows the first "-ClearToast "
    // (all of ours when nothing follows); returns 0 or a system error code.
    static uint32_t ClearToast(const std::wstring& commandLine);
    // Closes every toast of ours ("-ToastActivated"); returns 0 or a system error code.
    static uint32_t ClearToasts();

    // The text after the first occurrence of a switch, up to the end.
    static std::wstring TextAfter(const std::wstring& commandLine, const std::wstring& marker);

    // The notification a toast becomes. withMarkup escapes the body for a
    // server that reads markup in it.
    static NotificationClient::Notification ToNotification(const ToastContent& content, const std::wstring& xml,
                                                           bool withMarkup);

    // The name under which our toasts appear.
    static constexpr const wchar_t* kAppName = L"NorvaneSettings";

private:
    static uint32_t CloseGroup(const std::wstring& group);
};
