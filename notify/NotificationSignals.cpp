/*
 * Subscribes to the notification server's ActionInvoked and NotificationClosed signals and
 * forwards each well-formed one to its stored handler. Each signal passes two checks in order.
 * First, its arguments must be two values of the expected D-Bus types. Second, its sender must be
 * the unique name that owns the notification service at that moment, looked up on the bus for each
 * signal.
 */
#include "notify/NotificationSignals.h"

#include "foundation/Logger.h"
#include "notify/NotificationClient.h"

#include <QDBusMessage>
#include <QMetaType>

namespace {

// A D-Bus uint32 arrives as QMetaType::UInt; a signed or 64-bit value is rejected, not converted.
bool IsUInt(const QVariant& value) { return value.typeId() == QMetaType::UInt; }

}  // namespace

NotificationSignals::NotificationSignals(const QDBusConnection& connection, QObject* parent)
    : QObject(parent), connection_(connection)
{
}

bool NotificationSignals::Listen(ActionHandler onAction, ClosedHandler onClosed)
{
    // The handlers are stored before subscribing, so a matched signal that arrives after a
    // successful Listen always finds them set.
    onAction_ = std::move(onAction);
    onClosed_ = std::move(onClosed);
    // No sender in the match: a server may address its signals to us or to
    // everybody; the sender is checked for every signal instead.
    const QString path = QString::fromLatin1(NotificationClient::kPath);
    const QString interface = QString::fromLatin1(NotificationClient::kInterface);
    const bool actions = connection_.connect(QString(), path, interface, QStringLiteral("ActionInvoked"), this,
                                             SLOT(OnActionInvoked(QDBusMessage)));
    const bool closes = connection_.connect(QString(), path, interface, QStringLiteral("NotificationClosed"), this,
                                            SLOT(OnNotificationClosed(QDBusMessage)));
    // True only when both subscriptions succeeded; one may stay active when the other failed.
    return actions && closes;
}

bool NotificationSignals::FromServer(const QDBusMessage& message, const wchar_t* what)
{
    NotificationClient client(connection_);
    // The owner is looked up for every signal, so a server replaced since Listen is followed; with
    // no current owner, every signal is dropped.
    const QString owner = client.ServerOwner();
    if (owner.isEmpty() || owner != message.service()) {
        LogDebug(std::wstring(L"NotificationSignals ignored ") + what + L" from " + message.service().toStdWString() +
                 L": not the notification server");
        return false;
    }
    return true;
}

void NotificationSignals::OnActionInvoked(const QDBusMessage& message)
{
    const QList<QVariant> args = message.arguments();
    // The argument checks come first, so a malformed signal is dropped without the bus lookup.
    if (args.size() != 2 || !IsUInt(args[0]) || args[1].typeId() != QMetaType::QString) {
        return;
    }
    // Without a handler, the signal is dropped after the sender check.
    if (!FromServer(message, L"ActionInvoked") || !onAction_) {
        return;
    }
    onAction_(args[0].toUInt(), args[1].toString(), message.service());
}

void NotificationSignals::OnNotificationClosed(const QDBusMessage& message)
{
    const QList<QVariant> args = message.arguments();
    if (args.size() != 2 || !IsUInt(args[0]) || !IsUInt(args[1])) {
        return;
    }
    if (!FromServer(message, L"NotificationClosed") || !onClosed_) {
        return;
    }
    onClosed_(args[0].toUInt(), args[1].toUInt(), message.service());
}
