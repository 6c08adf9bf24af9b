#include "notify/ToastActionListener.h"

#include "notify/NotificationClient.h"
#include "notify/ToastNotificationActivator.h"

#include <QDBusConnection>

bool ToastActionListener::Listen()
{
    // The service name (not a unique name) makes Qt accept the signal only
    // from whoever owns the notification service.
    return QDBusConnection::sessionBus().connect(QString::fromLatin1(NotificationClient::kService),
                                                 QString::fromLatin1(NotificationClient::kPath),
                                                 QString::fromLatin1(NotificationClient::kInterface),
                                                 QStringLiteral("ActionInvoked"), this,
                                                 SLOT(OnActionInvoked(uint, QString)));
}

void ToastActionListener::OnActionInvoked(uint id, const QString& key)
{
    ToastNotificationActivator::Instance().OnActionInvoked(id, key.toStdWString());
}
