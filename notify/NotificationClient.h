#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>

class QDBusError;

// The desktop's notification service (org.freedesktop.Notifications on the
// session bus). Calls block for at most kCallTimeoutMs; results are system
// error codes (0 success).
class NotificationClient {
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kInterface = "org.freedesktop.Notifications";
    static constexpr int kCallTimeoutMs = 5000;

    struct Notification {
        QString appName;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;  // key, label, key, label, ...
        QVariantMap hints;
        int32_t expireTimeout = -1;
    };

    explicit NotificationClient(const QDBusConnection& connection);

    uint32_t Notify(const Notification& notification, uint32_t& id);
    uint32_t Close(uint32_t id);
    uint32_t Capabilities(QStringList& capabilities);
    // The unique bus name that owns the service now; empty when none does.
    QString ServerOwner();

    // The system error code of a D-Bus error.
    static uint32_t ErrorCode(const QDBusError& error);

private:
    QDBusConnection connection_;
};
