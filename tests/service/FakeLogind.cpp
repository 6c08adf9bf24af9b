// Stands in for logind on a private system bus: owns org.freedesktop.login1,
// prints "ready", and on SIGUSR1 reports a sleep and a resume
// (PrepareForSleep true, then false), on SIGUSR2 a session unlock. Ends on SIGTERM.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <sys/signalfd.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    const int fd = signalfd(-1, &set, SFD_CLOEXEC);

    QCoreApplication app(argc, argv);
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || !bus.registerService("org.freedesktop.login1")) {
        std::fprintf(stderr, "no bus\n");
        return 1;
    }
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        signalfd_siginfo info {};
        if (read(fd, &info, sizeof(info)) != sizeof(info)) {
            return;
        }
        if (info.ssi_signo == SIGUSR1) {
            for (bool start : {true, false}) {
                QDBusMessage m = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                            "PrepareForSleep");
                m << start;
                bus.send(m);
            }
        } else if (info.ssi_signo == SIGUSR2) {
            bus.send(QDBusMessage::createSignal("/org/freedesktop/login1/session/c1",
                                                "org.freedesktop.login1.Session", "Unlock"));
        } else {
            app.quit();
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
