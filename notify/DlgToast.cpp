/*
 * Drives the toast run on a private QEventLoop. OnInitDialog arms one single-shot timer, and
 * OnTimer then shows the toast, clears one and lingers, or quits. Every later path ends in
 * loop_.quit(), which makes DoModal return. When no owner takes the toast, ShowToast keeps the bus
 * listeners in signals_ and serverWatch_ and records what it showed in shown_. The action, close
 * and owner-change handlers compare against shown_, so they act only on the toast this run put up.
 */
#include "notify/DlgToast.h"

#include "foundation/Logger.h"
#include "notify/NotificationClient.h"
#include "notify/NotificationSignals.h"
#include "notify/ToastActionKey.h"
#include "notify/ToastNotificationActivator.h"
#include "notify/ToastOwner.h"
#include "notify/ToastRecord.h"
#include "platform/Environment.h"
#include "platform/SystemError.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QTimer>

#include <cstdlib>

using platform::SystemError;

DlgToast::DlgToast(std::wstring toastRequest, std::wstring clearRequest)
    : toastRequest_(std::move(toastRequest)), clearRequest_(std::move(clearRequest))
{
}

DlgToast::~DlgToast() = default;

int DlgToast::ToastLingerMs()
{
    // The hook counts only with test hooks on and only as a whole decimal number strictly between
    // 0 and kToastLingerMs. "5000" gives 5000, while "5000ms" (strtol stops at 'm'), "0" or
    // "600000" fall back to the full ten minutes.
    if (platform::Environment::TestHooksEnabled()) {
        if (const auto text = platform::Environment::Get(kToastLingerHook)) {
            char* end = nullptr;
            const long ms = std::strtol(text->c_str(), &end, 10);
            if (end != text->c_str() && *end == '\0' && ms > 0 && ms < kToastLingerMs) {
                return static_cast<int>(ms);
            }
        }
    }
    return kToastLingerMs;
}

int DlgToast::DoModal()
{
    // The timer is armed before exec so the loop has a first event; the timers use loop_ as their
    // context, so none fires after loop_ is destroyed.
    OnInitDialog();
    loop_.exec();
    return 0;
}

void DlgToast::OnInitDialog()
{
    // A toast request wins over a clear request; with neither, the run only lingers kLingerMs and
    // quits.
    if (!toastRequest_.empty()) {
        QTimer::singleShot(kFirstStepMs, &loop_, [this] { OnTimer(0); });
    } else if (!clearRequest_.empty()) {
        QTimer::singleShot(kFirstStepMs, &loop_, [this] { OnTimer(1); });
    } else {
        QTimer::singleShot(kLingerMs, &loop_, [this] { OnTimer(2); });
    }
}

void DlgToast::OnTimer(int timer)
{
    switch (timer) {
    case 0:
        ShowToast();
        break;
    case 1:
        ToastMsgHandler::ClearToast(clearRequest_);
        // After the clear, the run stays up kLingerMs more before quitting.
        QTimer::singleShot(kLingerMs, &loop_, [this] { OnTimer(2); });
        break;
    default:
        loop_.quit();
        break;
    }
}

void DlgToast::ShowToast()
{
    // Only the text after "-Toast " is the toast request.
    const std::wstring requested = ToastMsgHandler::TextAfter(toastRequest_, L"-Toast ");
    ToastNotificationActivator& activator = ToastNotificationActivator::Instance();
    // A server that activates applications needs the service file, whoever shows the toast.
    if (const uint32_t written = activator.EnsureServiceFile(); written != SystemError::kSuccess) {
        LogDebugErr(L"ToastNotificationActivator service file", written);
    }
    uint32_t status = SystemError::kSuccess;
    uint32_t id = 0;
    // When the tray's owner takes the toast, this run is done; the status it reports is only
    // logged.
    if (ToastOwner::HandOver(requested, status, id)) {
        LogDebugHr(L"ToastOwner::HandOver:" + requested, status);
        loop_.quit();
        return;
    }

    // No owner: this run shows the toast and serves its signals itself.
    activator.Register();
    const QDBusConnection bus = QDBusConnection::sessionBus();
    // Kept as members so the subscriptions and the watcher last until the run ends.
    signals_ = std::make_unique<NotificationSignals>(bus);
    if (!signals_->Listen([this](uint32_t id, const QString& key, const QString& server) { OnAction(id, key, server); },
                          [this](uint32_t id, uint32_t, const QString& server) { OnClosed(id, server); })) {
        LogDebug(L"DlgToast: no notification signals on the session bus");
    }
    // Watched before the toast goes up: a server that ends right after showing it is still seen.
    serverWatch_ = std::make_unique<QDBusServiceWatcher>(QString::fromLatin1(NotificationClient::kService), bus,
                                                         QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(serverWatch_.get(), &QDBusServiceWatcher::serviceOwnerChanged, &loop_,
                     [this](const QString&, const QString& oldOwner, const QString&) {
                         // shown_.server is still empty until the toast is up, so an owner change
                         // before that is ignored.
                         if (!shown_.server.empty() && oldOwner.toStdWString() == shown_.server) {
                             LogDebug(L"DlgToast: the notification server that shows the toast is gone");
                             loop_.quit();
                         }
                     });
    // shown_ is what OnAction and OnClosed compare each signal against.
    shown_ = ToastMsgHandler::ShowToast(requested);
    // If the toast could not be shown, there is nothing to wait for.
    if (shown_.status != SystemError::kSuccess) {
        loop_.quit();
        return;
    }
    QTimer::singleShot(ToastLingerMs(), &loop_, [this] {
        LogDebug(L"DlgToast: toast " + std::to_wstring(shown_.id) + L" still up, the run ends");
        loop_.quit();
    });
}

void DlgToast::OnAction(uint32_t id, const QString& key, const QString& server)
{
    // Both id and server must match, since a notification id means something only to the server
    // that issued it.
    if (id != shown_.id || server.toStdWString() != shown_.server) {
        LogDebug(L"DlgToast: ActionInvoked for " + std::to_wstring(id) + L" is not ours");
        return;
    }
    const std::wstring action = key.toStdWString();
    // Only the buttons of this toast are passed on; a matching id with a foreign key is logged and
    // ignored.
    if (!ToastActionKey::IsButtonOf(action, shown_.toastId)) {
        LogError(L"DlgToast: action " + action + L" is no button of " + shown_.toastId);
        return;
    }
    // The record is removed before the activator handles the key, and one served click ends the
    // run.
    ToastRecord::Remove(shown_.server, id);
    ToastNotificationActivator::Instance().OnActionKey(action);
    loop_.quit();
}

void DlgToast::OnClosed(uint32_t id, const QString& server)
{
    // Closes of other notifications, or from another server, are ignored without a log line.
    if (id != shown_.id || server.toStdWString() != shown_.server) {
        return;
    }
    LogDebug(L"DlgToast: toast " + std::to_wstring(id) + L" closed");
    ToastRecord::Remove(shown_.server, id);
    loop_.quit();
}
