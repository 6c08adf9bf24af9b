#pragma once

#include "notify/ToastMsgHandler.h"

#include <QEventLoop>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>

class NotificationSignals;
class QDBusServiceWatcher;

// The toast run's hidden window: it never shows anything.
//
// "-Toast": 10 ms after the start the toast goes to the session's toast owner
// (ToastOwner, in the tray program) when one runs, and the run ends. Without
// an owner the run shows the toast from its own bus connection and waits for
// it, since the notification server signals a click only to the connection
// that sent the toast. It ends when the server reports the toast closed
// (NotificationClosed), after a click on one of its buttons (ActionInvoked,
// served first), when the notification server goes away, or after
// kToastLingerMs (ten minutes) at the latest; the toast then stays up and a
// later click is served only by a server that activates our application.
//
// "-ClearToast" and "-ToastActivated": the clear (or nothing) and one second of
// lingering, which gives an activation call time to arrive.
class DlgToast {
public:
    static constexpr int kFirstStepMs = 10;
    static constexpr int kLingerMs = 1000;
    static constexpr int kToastLingerMs = 10 * 60 * 1000;
    // With test hooks on, this variable shortens kToastLingerMs (ms).
    static constexpr const char* kToastLingerHook = "NORVANE_TOAST_LINGER_MS";

    DlgToast(std::wstring toastRequest, std::wstring clearRequest);
    ~DlgToast();

    // Runs until the window closes (needs the application object); returns 0.
    int DoModal();

    // How long a run that shows its own toast waits for it.
    static int ToastLingerMs();

private:
    void OnInitDialog();
    void OnTimer(int timer);
    void ShowToast();
    void OnAction(uint32_t id, const QString& key, const QString& server);
    void OnClosed(uint32_t id, const QString& server);

    const std::wstring toastRequest_;
    const std::wstring clearRequest_;
    QEventLoop loop_;
    ToastMsgHandler::Shown shown_;
    std::unique_ptr<NotificationSignals> signals_;
    std::unique_ptr<QDBusServiceWatcher> serverWatch_;
};
