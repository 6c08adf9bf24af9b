/*
 * Serves org.freedesktop.Application calls on a virtual D-Bus object. handleMessage claims only
 * method calls of that interface named Activate, Open or ActivateAction. It checks that the caller
 * is the current owner of the notification service and otherwise answers AccessDenied. An accepted
 * ActivateAction with the toast action passes its first parameter, as text, to the activator's
 * OnActionKey, and Activate calls OnActive with no arguments. Each accepted call gets an empty
 * reply.
 */
#include "notify/ToastActivationService.h"

#include "foundation/Logger.h"
#include "notify/NotificationClient.h"
#include "notify/ToastNotificationActivator.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

namespace {

constexpr const char* kApplicationInterface = "org.freedesktop.Application";

// Unwraps one extra QDBusVariant layer before converting, so a nested variant still yields its
// text.
QString ParameterText(const QVariant& value)
{
    // A variant inside "av" may arrive wrapped once more.
    if (value.canConvert<QDBusVariant>()) {
        return value.value<QDBusVariant>().variant().toString();
    }
    return value.toString();
}

// The parameters of ActivateAction ("av") as texts.
QStringList ParameterTexts(const QVariant& argument)
{
    QStringList texts;
    // The "av" parameter may arrive still marshalled, and is then read item by item as variants,
    // or already as a list; any other form yields no texts.
    if (argument.canConvert<QDBusArgument>()) {
        const QDBusArgument list = argument.value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QDBusVariant item;
            list >> item;
            texts << ParameterText(item.variant());
        }
        list.endArray();
    } else if (argument.canConvert<QVariantList>()) {
        for (const QVariant& item : argument.toList()) {
            texts << ParameterText(item);
        }
    }
    return texts;
}

bool FromNotificationServer(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (connection.interface() == nullptr) {
        return false;
    }
    const QDBusReply<QString> owner =
        connection.interface()->serviceOwner(QString::fromLatin1(NotificationClient::kService));
    // An empty owner means no server is running; the call is then refused rather than matched
    // against an empty sender.
    return owner.isValid() && !owner.value().isEmpty() && owner.value() == message.service();
}

}  // namespace

ToastActivationService::ToastActivationService(QObject* parent) : QDBusVirtualObject(parent) {}

QString ToastActivationService::introspect(const QString& /*path*/) const
{
    // Describes only the three methods of the one interface this object handles.
    return QStringLiteral(
        "  <interface name=\"org.freedesktop.Application\">\n"
        "    <method name=\"Activate\"><arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/></method>\n"
        "    <method name=\"Open\"><arg type=\"as\" name=\"uris\" direction=\"in\"/>"
        "<arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/></method>\n"
        "    <method name=\"ActivateAction\"><arg type=\"s\" name=\"action_name\" direction=\"in\"/>"
        "<arg type=\"av\" name=\"parameter\" direction=\"in\"/>"
        "<arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/></method>\n"
        "  </interface>\n");
}

bool ToastActivationService::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage ||
        message.interface() != QLatin1String(kApplicationInterface)) {
        // Returning false leaves calls of other interfaces or message types to other handling.
        return false;
    }
    const QString member = message.member();
    if (member != QLatin1String("Activate") && member != QLatin1String("Open") &&
        member != QLatin1String("ActivateAction")) {
        return false;
    }
    if (!FromNotificationServer(message, connection)) {
        LogError(L"ToastNotificationActivator refused an activation from " + message.service().toStdWString());
        connection.send(message.createErrorReply(QDBusError::AccessDenied,
                                                 QStringLiteral("only the notification service activates toasts")));
        // The error reply answers the call, so the message is reported as handled.
        return true;
    }
    if (member == QLatin1String("ActivateAction")) {
        const QList<QVariant> args = message.arguments();
        const QString action = args.isEmpty() ? QString() : args[0].toString();
        const QStringList parameters = args.size() > 1 ? ParameterTexts(args[1]) : QStringList();
        // Other action names, or an empty parameter list, are answered without any effect.
        if (action == QLatin1String(ToastNotificationActivator::kToastAction) && !parameters.isEmpty()) {
            ToastNotificationActivator::Instance().OnActionKey(parameters.front().toStdWString());
        }
    } else if (member == QLatin1String("Activate")) {
        // A click on the toast body carries no arguments.
        ToastNotificationActivator::Instance().OnActive(std::wstring(), {});
    }
    // Open, which is accepted but does nothing, gets this reply too.
    connection.send(message.createReply());
    return true;
}
