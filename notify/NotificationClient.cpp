/*
 * Wraps blocking calls to the freedesktop notification service on one D-Bus connection. Each call
 * first checks the connection and then builds a method call to kService at kPath. It waits at most
 * kCallTimeoutMs and turns any D-Bus failure into a system error code through ErrorCode, so
 * callers see one kind of result. Output parameters are reset first and filled only on success.
 */
#include "notify/NotificationClient.h"

#include "platform/SystemError.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>

using platform::SystemError;

NotificationClient::NotificationClient(const QDBusConnection& connection) : connection_(connection) {}

uint32_t NotificationClient::ErrorCode(const QDBusError& error)
{
    // Groups D-Bus errors by cause: a missing service or connection reads as not found, no reply
    // as timeout, and an unknown method or interface as not supported. Error types not listed
    // become kGenFailure.
    switch (error.type()) {
    case QDBusError::NoError: return SystemError::kSuccess;
    case QDBusError::ServiceUnknown:
    case QDBusError::NoServer:
    case QDBusError::Disconnected: return SystemError::kFileNotFound;
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut: return SystemError::kTimeout;
    case QDBusError::AccessDenied: return SystemError::kAccessDenied;
    case QDBusError::NoMemory: return SystemError::kNotEnoughMemory;
    case QDBusError::UnknownMethod:
    case QDBusError::UnknownObject:
    case QDBusError::UnknownInterface:
    case QDBusError::NotSupported: return SystemError::kNotSupported;
    case QDBusError::InvalidArgs:
    case QDBusError::InvalidSignature: return SystemError::kInvalidParameter;
    default: return SystemError::kGenFailure;
    }
}

uint32_t NotificationClient::Notify(const Notification& notification, uint32_t& id)
{
    id = 0;
    if (!connection_.isConnected()) {
        // Without a connection, the code comes from the connection's last error.
        return ErrorCode(connection_.lastError());
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // Arguments follow the Notify signature: application name, then replaces id 0 so a new
    // notification is created, then icon, summary, body, actions, hints and expire timeout (-1
    // leaves the lifetime to the server).
    call << notification.appName << static_cast<uint32_t>(0) << notification.appIcon << notification.summary
         << notification.body << notification.actions << notification.hints << notification.expireTimeout;
    const QDBusReply<uint32_t> reply = connection_.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid()) {
        return ErrorCode(reply.error());
    }
    // The server's id is what later CloseNotification calls and the ActionInvoked and
    // NotificationClosed signals carry.
    id = reply.value();
    return SystemError::kSuccess;
}

uint32_t NotificationClient::Close(uint32_t id)
{
    if (!connection_.isConnected()) {
        return ErrorCode(connection_.lastError());
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
    call << id;
    // CloseNotification returns no value, so only an error reply counts as failure.
    const QDBusMessage reply = connection_.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return ErrorCode(QDBusError(reply));
    }
    return SystemError::kSuccess;
}

uint32_t NotificationClient::Capabilities(QStringList& capabilities)
{
    // Cleared first, so a failed call leaves an empty list.
    capabilities.clear();
    if (!connection_.isConnected()) {
        return ErrorCode(connection_.lastError());
    }
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    const QDBusReply<QStringList> reply = connection_.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid()) {
        return ErrorCode(reply.error());
    }
    capabilities = reply.value();
    return SystemError::kSuccess;
}

QString NotificationClient::ServerOwner()
{
    if (!connection_.isConnected() || connection_.interface() == nullptr) {
        return QString();
    }
    // Asks the bus daemon which unique name owns the service; an invalid reply, like a missing
    // connection, yields an empty string.
    const QDBusReply<QString> owner = connection_.interface()->serviceOwner(QString::fromLatin1(kService));
    return owner.isValid() ? owner.value() : QString();
}
