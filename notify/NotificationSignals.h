#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

class QDBusMessage;

// The notification server's signals about notifications: ActionInvoked(id,
// action_key) when the user clicks a button, NotificationClosed(id, reason)
// when a notification goes away (1 expired, 2 dismissed by the user, 3 closed
// by a CloseNotification call). Servers send them to the connection that sent
// the Notify; some send them to everybody. Only a signal whose sender is the
// current owner of org.freedesktop.Notifications is handed on, together with
// that unique name (ids mean something only to the server that gave them);
// anything else is logged and dropped. Whether the id is one of ours is the
// caller's question.
class NotificationSignals : public QObject {
    Q_OBJECT
public:
    using ActionHandler = std::function<void(uint32_t id, const QString& key, const QString& server)>;
    using ClosedHandler = std::function<void(uint32_t id, uint32_t reason, const QString& server)>;

    explicit NotificationSignals(const QDBusConnection& connection, QObject* parent = nullptr);

    // Subscribes to both signals on the connection (the handlers run on the
    // thread of this object); false when the bus refused.
    bool Listen(ActionHandler onAction, ClosedHandler onClosed);

private slots:
    void OnActionInvoked(const QDBusMessage& message);
    void OnNotificationClosed(const QDBusMessage& message);

private:
    // True when message comes from the current owner of the notification service.
    bool FromServer(const QDBusMessage& message, const wchar_t* what);

    QDBusConnection connection_;
    ActionHandler onAction_;
    ClosedHandler onClosed_;
};
