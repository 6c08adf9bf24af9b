// A StatusNotifierWatcher with a host for tests: owns
// org.kde.StatusNotifierWatcher on the session bus, reports a registered host,
// records every item that registers (one line per item in the record file),
// and clicks an item on request.
//
//   FakeStatusNotifierWatcher --record FILE
//   FakeStatusNotifierWatcher --activate SERVICE PATH   (Activate(0, 0) on that item)
//   FakeStatusNotifierWatcher --tooltip SERVICE PATH    (prints the title of the item's ToolTip)
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QFile>
#include <QStringList>

#include <cstdio>

namespace {

// The bus name this program owns, and also the interface it names on the
// StatusNotifierItemRegistered signal it sends.
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";
constexpr const char* kPath = "/StatusNotifierWatcher";

// Answers every call to kPath itself, with no adaptor. items_ gains one entry per registration,
// repeats included, and nothing ever removes an entry.
class Watcher : public QDBusVirtualObject {
public:
    explicit Watcher(QString record) : record_(std::move(record)) {}

    // Returns the same XML whatever path is asked. handleMessage never reads it, so a change here
    // does not change how calls are answered.
    QString introspect(const QString&) const override
    {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg type=\"s\" direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg type=\"s\" direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
            "</interface>");
    }

    // Properties calls are handled first, whatever their member. Then come the two registration
    // methods. Returning false for anything else leaves the reply to Qt.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override
    {
        const QList<QVariant> args = message.arguments();
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
            // Get carries (interface, property), so the name is the second argument. GetAll has
            // only one argument, so the name stays empty and value is not used.
            const QString name = args.size() > 1 ? args[1].toString() : QString();
            QVariant value;
            if (name == QLatin1String("IsStatusNotifierHostRegistered")) {
                value = true;
            } else if (name == QLatin1String("ProtocolVersion")) {
                value = 0;
            } else if (name == QLatin1String("RegisteredStatusNotifierItems")) {
                value = items_;
            }
            // Every Properties member other than Get, including GetAll, is answered with the full
            // map of all three properties.
            if (message.member() == QLatin1String("Get")) {
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            } else {
                connection.send(message.createReply(QVariantMap{{QStringLiteral("IsStatusNotifierHostRegistered"), true},
                                                                {QStringLiteral("ProtocolVersion"), 0},
                                                                {QStringLiteral("RegisteredStatusNotifierItems"), items_}}));
            }
            return true;
        }
        if (message.member() == QLatin1String("RegisterStatusNotifierItem") && !args.isEmpty()) {
            // An item names its service, or only its path (then the sender is the service).
            QString item = args[0].toString();
            // The path recorded when the item gives a service name rather than a path.
            QString path = QStringLiteral("/StatusNotifierItem");
            // A path-only registration takes the sender's unique name as its service. For example,
            // sender ":1.7" registering "/Tray" is recorded as ":1.7 /Tray", while registering
            // ":1.9" gives ":1.9 /StatusNotifierItem".
            if (item.startsWith(QLatin1Char('/'))) {
                path = item;
                item = message.service();
            }
            // The item is added before the reply goes out, so a Get made after the reply already
            // lists it.
            items_ << item;
            // The file is opened in append mode for each registration, so the lines accumulate. If
            // it cannot be opened, the line is skipped but the caller still gets its reply.
            QFile file(record_);
            if (file.open(QIODevice::Append | QIODevice::WriteOnly)) {
                file.write((item + QLatin1Char(' ') + path + QLatin1Char('\n')).toUtf8());
            }
            // The reply is sent before the signal, so the registering caller is answered first.
            connection.send(message.createReply());
            QDBusMessage signal = QDBusMessage::createSignal(kPath, kWatcher, QStringLiteral("StatusNotifierItemRegistered"));
            signal << item;
            connection.send(signal);
            return true;
        }
        // Hosts are accepted and then forgotten. IsStatusNotifierHostRegistered is true whether or
        // not one registered.
        if (message.member() == QLatin1String("RegisterStatusNotifierHost")) {
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

private:
    QString record_;
    QStringList items_;
};

// The ToolTip property is (icon name, icon pixmaps a(iiay), title, text).
int PrintToolTip(const QDBusConnection& bus, const QString& service, const QString& path)
{
    // Calls Properties.Get for ToolTip on the given item, waiting up to 10 s. It exits with 1 on
    // an error reply, an empty reply or a value that is not a structure, and with 0 after printing
    // the title.
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("ToolTip");
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage || reply.arguments().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(reply.errorMessage()));
        return 1;
    }
    // The reply holds a variant. Its content comes out as a QDBusArgument that still has to be
    // read field by field.
    const QVariant value = reply.arguments().first().value<QDBusVariant>().variant();
    if (value.userType() != qMetaTypeId<QDBusArgument>()) {
        std::fprintf(stderr, "ToolTip is no structure\n");
        return 1;
    }
    const QDBusArgument tip = value.value<QDBusArgument>();
    QString icon;
    QString title;
    QString text;
    tip.beginStructure();
    tip >> icon;
    // The pixmaps are read and thrown away. Reading them is needed only to move the reader past
    // the array to the title.
    tip.beginArray();
    while (!tip.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        tip.beginStructure();
        tip >> width >> height >> bytes;
        tip.endStructure();
    }
    tip.endArray();
    // text is read to finish the structure, but only title is printed.
    tip >> title >> text;
    tip.endStructure();
    std::printf("%s\n", title.toUtf8().constData());
    return 0;
}

}  // namespace

// args[1] picks one of three modes. --activate and --tooltip make one call and exit, while
// --record serves as the watcher until the process is killed.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // args[0] is the program, so SERVICE and PATH need at least four entries.
    if (args.size() >= 4 && args[1] == QLatin1String("--activate")) {
        QDBusMessage call = QDBusMessage::createMethodCall(args[2], args[3], QStringLiteral("org.kde.StatusNotifierItem"),
                                                           QStringLiteral("Activate"));
        // Activate's two int arguments, both 0.
        call << 0 << 0;
        const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            std::fprintf(stderr, "%s\n", qPrintable(reply.errorMessage()));
            return 1;
        }
        return 0;
    }
    if (args.size() >= 4 && args[1] == QLatin1String("--tooltip")) {
        return PrintToolTip(bus, args[2], args[3]);
    }
    // Any other command line prints the usage and exits with 2.
    if (args.size() < 3 || args[1] != QLatin1String("--record")) {
        std::fprintf(stderr, "usage: %s --record FILE | --activate SERVICE PATH | --tooltip SERVICE PATH\n", argv[0]);
        return 2;
    }
    Watcher watcher(args[2]);
    // The object is registered before the name is taken, so a client that sees the name owned
    // already finds the object at kPath. A failure in either step exits with 1.
    if (!bus.registerVirtualObject(kPath, &watcher, QDBusConnection::SingleNode) || !bus.registerService(kWatcher)) {
        std::fprintf(stderr, "cannot own %s\n", kWatcher);
        return 1;
    }
    // The empty "<record>.ready" file is made only after the name is owned, so its existence tells
    // a waiting test that registrations will be recorded. The open result is not checked.
    QFile ready(args[2] + QStringLiteral(".ready"));
    ready.open(QIODevice::WriteOnly);
    // Serves calls until the process is ended.
    return app.exec();
}
