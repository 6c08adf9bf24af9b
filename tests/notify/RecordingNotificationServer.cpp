// A notification server for tests: owns org.freedesktop.Notifications on the
// session bus, appends every call (with its hints) as one JSON line to a
// record file, and clicks actions on request.
//
//   RecordingNotificationServer --record FILE [--no-markup] [--signals-only]
//   RecordingNotificationServer --invoke ID KEY      (asks the running server to click)
//   RecordingNotificationServer --dismiss ID         (asks it to close ID as the user would)
//   RecordingNotificationServer --emit ID KEY        (asks it to send ActionInvoked(ID, KEY) to
//                                                     everybody, whoever showed ID)
//   RecordingNotificationServer --quit               (asks the running server to end)
//   RecordingNotificationServer --activate KEY       (calls our application's ActivateAction
//                                                     as a peer that is not the server)
//   RecordingNotificationServer --forge ID KEY       (sends ActionInvoked(ID, KEY) to everybody
//                                                     as a peer that is not the server)
//
// By default a click on a notification whose sender is still on the bus emits
// ActionInvoked to everybody (as the reference daemon does); when the sender is
// gone it calls org.freedesktop.Application.ActivateAction("toast", [key]) on
// the D-Bus activatable application named by the "desktop-entry" hint.
//
// With --signals-only the server keeps to the standard signals and sends them
// to the connection that sent the Notify alone: a click is ActionInvoked and
// then NotificationClosed (reason 2) to that sender, a CloseNotification call
// gives NotificationClosed (reason 3) to the sender; when the sender has left
// the bus the click is lost. It never calls anything of its own.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <map>

namespace {

// The well-known name and object path the recorder claims. kControl is the test-only interface
// that handleMessage checks first, so control calls never reach the notification methods, which
// are matched by member name alone.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kControl = "com.norvane.test.NotificationRecorder";

// Turns one hint value into JSON for the record. Integers of every width become 64-bit numbers, so
// a byte hint of 2 is written as 2, not as a character. Structured values are not decoded: only
// their D-Bus signature is written, as "<structure SIG>". Any other type falls back to
// QVariant::toString.
QJsonValue ToJsonValue(const QVariant& value)
{
    // Both tests together make sure only a real QDBusVariant is unwrapped. A nested variant
    // recurses until a plain value remains.
    if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        return ToJsonValue(value.value<QDBusVariant>().variant());
    }
    switch (value.userType()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::UChar:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: return value.toLongLong();
    case QMetaType::Double: return value.toDouble();
    case QMetaType::QString: return value.toString();
    default: break;
    }
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        return QStringLiteral("<structure %1>").arg(value.value<QDBusArgument>().currentSignature());
    }
    return value.toString();
}

// What the server keeps per open id: the unique bus name of the Notify caller and its
// "desktop-entry" hint. Invoke uses both to pick a route, and the close paths use the sender.
struct Shown {
    QString sender;
    QString desktopEntry;
};

// Registered as a SingleNode virtual object at kPath, so every message to that path arrives at
// handleMessage whatever its interface. All state lives in shown_ and nextId_ on the single
// event-loop thread.
class Recorder : public QDBusVirtualObject {
public:
    Recorder(QString recordPath, bool markup, bool signalsOnly)
        : recordPath_(std::move(recordPath)), markup_(markup), signalsOnly_(signalsOnly)
    {
    }

    // The file is opened and closed for each line, so a line is on disk once the call returns and
    // a test polling the file sees whole lines. Append mode keeps earlier lines. If the open
    // fails, the line is silently dropped.
    void Record(QJsonObject line)
    {
        QFile file(recordPath_);
        if (file.open(QIODevice::Append | QIODevice::WriteOnly)) {
            file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n");
        }
    }

    // Static XML that must be kept in step with handleMessage by hand. The path argument is
    // ignored because only one node is served.
    QString introspect(const QString&) const override
    {
        return QStringLiteral(
            "<interface name=\"org.freedesktop.Notifications\">"
            "<method name=\"GetCapabilities\"><arg type=\"as\" direction=\"out\"/></method>"
            "<method name=\"Notify\"><arg type=\"s\"/><arg type=\"u\"/><arg type=\"s\"/><arg type=\"s\"/>"
            "<arg type=\"s\"/><arg type=\"as\"/><arg type=\"a{sv}\"/><arg type=\"i\"/>"
            "<arg type=\"u\" direction=\"out\"/></method>"
            "<method name=\"CloseNotification\"><arg type=\"u\"/></method>"
            "<method name=\"GetServerInformation\"><arg type=\"s\" direction=\"out\"/><arg type=\"s\" "
            "direction=\"out\"/><arg type=\"s\" direction=\"out\"/><arg type=\"s\" direction=\"out\"/></method>"
            "<signal name=\"NotificationClosed\"><arg type=\"u\"/><arg type=\"u\"/></signal>"
            "<signal name=\"ActionInvoked\"><arg type=\"u\"/><arg type=\"s\"/></signal>"
            "</interface>"
            "<interface name=\"com.norvane.test.NotificationRecorder\">"
            "<method name=\"Invoke\"><arg type=\"u\"/><arg type=\"s\"/><arg type=\"s\" direction=\"out\"/></method>"
            "<method name=\"Dismiss\"><arg type=\"u\"/><arg type=\"s\" direction=\"out\"/></method>"
            "<method name=\"Emit\"><arg type=\"u\"/><arg type=\"s\"/><arg type=\"s\" direction=\"out\"/></method>"
            "<method name=\"Quit\"/>"
            "</interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        // Control calls are told apart by interface. Each one checks its argument count, and a
        // mismatch falls through to return false.
        if (message.interface() == QLatin1String(kControl)) {
            if (member == QLatin1String("Invoke") && args.size() == 2) {
                connection.send(message.createReply(Invoke(args[0].toUInt(), args[1].toString(), connection)));
                return true;
            }
            if (member == QLatin1String("Dismiss") && args.size() == 1) {
                connection.send(message.createReply(Dismiss(args[0].toUInt(), connection)));
                return true;
            }
            // Broadcasts without looking at shown_. The id need not exist and nothing is erased,
            // so a later Invoke on the same id still finds it.
            if (member == QLatin1String("Emit") && args.size() == 2) {
                QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
                signal << args[0].toUInt() << args[1].toString();
                connection.send(signal);
                QJsonObject line;
                line["call"] = "Emit";
                line["id"] = static_cast<qint64>(args[0].toUInt());
                line["key"] = args[1].toString();
                Record(line);
                connection.send(message.createReply(QStringLiteral("broadcast")));
                return true;
            }
            // The reply is queued before quit() so the blocking --quit client gets its answer. The
            // loop only stops once control returns to it.
            if (member == QLatin1String("Quit")) {
                connection.send(message.createReply());
                QCoreApplication::quit();
                return true;
            }
            return false;
        }
        // Without "body-markup" (--no-markup), clients are told to send plain text in the body.
        if (member == QLatin1String("GetCapabilities")) {
            QStringList caps{QStringLiteral("actions"), QStringLiteral("body"), QStringLiteral("icon-static"),
                             QStringLiteral("persistence")};
            if (markup_) {
                caps << QStringLiteral("body-markup");
            }
            connection.send(message.createReply(QVariant(caps)));
            return true;
        }
        // A QVariantList reply becomes the four string out-arguments of the method.
        if (member == QLatin1String("GetServerInformation")) {
            connection.send(message.createReply(QVariantList{QStringLiteral("Recording"), QStringLiteral("Norvane"),
                                                             QStringLiteral("1.0"), QStringLiteral("1.2")}));
            return true;
        }
        // The replaces_id is honoured only while that id is still open; 0 or an unknown id takes a
        // fresh one. Example: with nextId_ at 1, Notify(replaces 0) gives 1, Notify(replaces 1)
        // gives 1 again, and after CloseNotification(1), Notify(replaces 1) gives 2.
        if (member == QLatin1String("Notify") && args.size() == 8) {
            uint32_t id = args[1].toUInt();
            if (id == 0 || shown_.count(id) == 0) {
                id = nextId_++;
            }
            QJsonObject line;
            line["call"] = "Notify";
            line["id"] = static_cast<qint64>(id);
            // message.service() is the caller's unique name, the name later checked with
            // isServiceRegistered.
            line["sender"] = message.service();
            line["app_name"] = args[0].toString();
            // The requested replaces_id is recorded next to the assigned id, so a test can see
            // when a replacement was refused.
            line["replaces_id"] = static_cast<qint64>(args[1].toUInt());
            line["app_icon"] = args[2].toString();
            line["summary"] = args[3].toString();
            line["body"] = args[4].toString();
            line["actions"] = QJsonArray::fromStringList(args[5].toStringList());
            QJsonObject hints;
            QVariantMap map;
            // The a{sv} hints usually arrive still marshalled as a QDBusArgument and are streamed
            // into a map; the else branch covers an already converted map.
            if (args[6].userType() == qMetaTypeId<QDBusArgument>()) {
                args[6].value<QDBusArgument>() >> map;
            } else {
                map = args[6].toMap();
            }
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                hints[it.key()] = ToJsonValue(it.value());
            }
            line["hints"] = hints;
            line["expire_timeout"] = args[7].toInt();
            // A replacement overwrites the entry, so the newest caller becomes the sender that
            // later signals and routes use.
            shown_[id] = Shown{message.service(), map.value(QStringLiteral("desktop-entry")).toString()};
            Record(line);
            connection.send(message.createReply(QVariant::fromValue(id)));
            return true;
        }
        // Every call is recorded, with known=false for ids not open. Only a known id sends
        // NotificationClosed with reason 3. SendClosed uses the sender stored at Notify, not the
        // caller of the close. The sender is copied before erase because erase invalidates the
        // iterator.
        if (member == QLatin1String("CloseNotification") && args.size() == 1) {
            const uint32_t id = args[0].toUInt();
            const auto it = shown_.find(id);
            const bool known = it != shown_.end();
            QJsonObject line;
            line["call"] = "CloseNotification";
            line["id"] = static_cast<qint64>(id);
            line["sender"] = message.service();
            line["known"] = known;
            Record(line);
            if (known) {
                const QString shownBy = it->second.sender;
                shown_.erase(it);
                SendClosed(connection, id, 3, shownBy);
            }
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

private:
    // The returned route is recorded and sent back to the --invoke client, which prints it. An
    // unknown id gives "unknown" and sends nothing.
    QString Invoke(uint32_t id, const QString& key, const QDBusConnection& connection)
    {
        QJsonObject line;
        line["call"] = "Invoke";
        line["id"] = static_cast<qint64>(id);
        line["key"] = key;
        const auto it = shown_.find(id);
        QString route = QStringLiteral("unknown");
        // In signals-only mode, ActionInvoked goes only to the original sender and only while it
        // is on the bus. The entry is erased and reason 2 is sent in both cases, also toward a
        // departed sender.
        if (it != shown_.end() && signalsOnly_) {
            const QString sender = it->second.sender;
            // This is a blocking query to the bus daemon. A failed query reads as false, so the
            // click counts as lost.
            if (connection.interface()->isServiceRegistered(sender).value()) {
                QDBusMessage signal =
                    QDBusMessage::createTargetedSignal(sender, kPath, kInterface, QStringLiteral("ActionInvoked"));
                signal << id << key;
                connection.send(signal);
                route = QStringLiteral("signal");
            } else {
                route = QStringLiteral("lost");
            }
            shown_.erase(it);
            SendClosed(connection, id, 2, sender);
        } else if (it != shown_.end()) {
            const bool senderAlive = connection.interface()->isServiceRegistered(it->second.sender).value();
            if (senderAlive) {
                QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
                signal << id << key;
                connection.send(signal);
                route = QStringLiteral("signal");
            } else if (!it->second.desktopEntry.isEmpty()) {
                const QString name = it->second.desktopEntry;
                QString path = QLatin1Char('/') + name;
                path.replace(QLatin1Char('.'), QLatin1Char('/'));
                QDBusMessage call = QDBusMessage::createMethodCall(name, path, QStringLiteral("org.freedesktop.Application"),
                                                                   QStringLiteral("ActivateAction"));
                call << QStringLiteral("toast") << QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(key))})
                     << QVariantMap();
                // Not awaited: the bus may first have to start the application, and the server
                // keeps serving meanwhile. The reply is ignored.
                connection.asyncCall(call, 30000);
                route = QStringLiteral("activation");
            } else {
                route = QStringLiteral("lost");
            }
            // Default mode always broadcasts NotificationClosed with reason 2, whatever route was
            // taken. The entry is erased only after its fields have been read.
            QDBusMessage closed = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("NotificationClosed"));
            closed << id << static_cast<uint32_t>(2);
            connection.send(closed);
            shown_.erase(it);
        }
        line["route"] = route;
        Record(line);
        return route;
    }

    // The user closes notification id.
    QString Dismiss(uint32_t id, const QDBusConnection& connection)
    {
        QJsonObject line;
        line["call"] = "Dismiss";
        line["id"] = static_cast<qint64>(id);
        // The call is recorded before the lookup, so unknown ids also leave a line. A known id
        // closes with reason 2, the same reason a click gives.
        const auto it = shown_.find(id);
        const bool known = it != shown_.end();
        line["known"] = known;
        Record(line);
        if (!known) {
            return QStringLiteral("unknown");
        }
        const QString sender = it->second.sender;
        shown_.erase(it);
        SendClosed(connection, id, 2, sender);
        return QStringLiteral("closed");
    }

    // NotificationClosed: to the sender of the Notify alone in the signals-only
    // mode, to everybody otherwise.
    void SendClosed(const QDBusConnection& connection, uint32_t id, uint32_t reason, const QString& sender)
    {
        // A targeted signal carries the sender as destination, so the bus delivers it to that
        // connection alone, and to nobody once that name has left.
        QDBusMessage closed =
            signalsOnly_ ? QDBusMessage::createTargetedSignal(sender, kPath, kInterface, QStringLiteral("NotificationClosed"))
                         : QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("NotificationClosed"));
        closed << id << reason;
        connection.send(closed);
    }

    QString recordPath_;
    bool markup_;
    bool signalsOnly_;
    // Starts at 1 and only grows, so 0, which Notify reads as "new", is never handed out.
    uint32_t nextId_ = 1;
    // Ids currently open. Click, dismiss and close remove them; Emit leaves them.
    std::map<uint32_t, Shown> shown_;
};

// Client side of the control interface: a blocking call with a 10 s timeout to whoever owns
// kService. An error reply, including when no server is running, is printed to stderr and gives
// exit code 1. Otherwise the first reply argument, if any, is printed, for example "signal",
// "closed" or "broadcast".
int Control(const QString& member, const QVariantList& args)
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kControl, member);
    call.setArguments(args);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "%s\n", qPrintable(reply.errorMessage()));
        return 1;
    }
    if (!reply.arguments().isEmpty()) {
        std::printf("%s\n", qPrintable(reply.arguments().first().toString()));
    }
    return 0;
}

// A peer that is not the notification server sends ActionInvoked to everybody.
int Forge(uint32_t id, const QString& key)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
    signal << id << key;
    // send() only queues the message; the call below makes sure it has left.
    if (!bus.send(signal)) {
        std::fprintf(stderr, "cannot send\n");
        return 1;
    }
    // A call answered after the signal: the bus has the signal before we end.
    bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
             QDBus::Block, 10000);
    return 0;
}

// Calls the application's ActivateAction directly, with the same arguments as the server's
// activation route but from a different connection. It blocks for up to 10 s and prints the error
// name and message on failure.
int Activate(const QString& key)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("com.norvane.NorvaneSettings"),
                                                       QStringLiteral("/com/norvane/NorvaneSettings"),
                                                       QStringLiteral("org.freedesktop.Application"),
                                                       QStringLiteral("ActivateAction"));
    call << QStringLiteral("toast") << QVariant::fromValue(QVariantList{QVariant::fromValue(QDBusVariant(key))})
         << QVariantMap();
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(reply.errorName()), qPrintable(reply.errorMessage()));
        return 1;
    }
    return 0;
}

}  // namespace

// Options are checked in this order and the first match wins; extra arguments are ignored. A
// non-numeric ID converts to 0.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == QLatin1String("--invoke")) {
        return Control(QStringLiteral("Invoke"), {args[2].toUInt(), args[3]});
    }
    if (args.size() >= 3 && args[1] == QLatin1String("--dismiss")) {
        return Control(QStringLiteral("Dismiss"), {args[2].toUInt()});
    }
    if (args.size() >= 4 && args[1] == QLatin1String("--emit")) {
        return Control(QStringLiteral("Emit"), {args[2].toUInt(), args[3]});
    }
    if (args.size() >= 4 && args[1] == QLatin1String("--forge")) {
        return Forge(args[2].toUInt(), args[3]);
    }
    if (args.size() >= 3 && args[1] == QLatin1String("--activate")) {
        return Activate(args[2]);
    }
    if (args.size() >= 2 && args[1] == QLatin1String("--quit")) {
        return Control(QStringLiteral("Quit"), {});
    }
    if (args.size() < 3 || args[1] != QLatin1String("--record")) {
        std::fprintf(stderr,
                     "usage: %s --record FILE [--no-markup] [--signals-only] | --invoke ID KEY | --dismiss ID | "
                     "--emit ID KEY | --quit | --activate KEY | --forge ID KEY\n",
                     argv[0]);
        return 2;
    }
    // Both flags are looked up anywhere in the argument list, so their order after FILE does not
    // matter.
    const bool markup = !args.contains(QStringLiteral("--no-markup"));
    const bool signalsOnly = args.contains(QStringLiteral("--signals-only"));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "no session bus\n");
        return 1;
    }
    Recorder recorder(args[2], markup, signalsOnly);
    // The object is registered before the name is taken, so once clients can see the name, calls
    // to kPath are already dispatched. Failing either step gives exit code 1.
    if (!bus.registerVirtualObject(kPath, &recorder, QDBusConnection::SingleNode) ||
        !bus.registerService(kService)) {
        std::fprintf(stderr, "cannot own %s\n", kService);
        return 1;
    }
    // The "Ready" line is written only after the name is owned, with the server's unique name, so
    // a test can wait for it before sending notifications.
    QJsonObject ready;
    ready["call"] = "Ready";
    ready["server"] = bus.baseService();
    recorder.Record(ready);
    return app.exec();
}
