#include "service/LogindSleepWatcher.h"

#include "service/LogindSignalReceiver.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>

namespace {

const char* const kLogind = "org.freedesktop.login1";

}  // namespace

LogindSleepWatcher::LogindSleepWatcher(std::function<void()> onResume, std::function<void()> onUnlock)
    : onResume_(std::move(onResume)), onUnlock_(std::move(onUnlock))
{
}

LogindSleepWatcher::~LogindSleepWatcher() { Stop(); }

bool LogindSleepWatcher::Start()
{
    thread_ = std::thread([this] { Run(); });
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
    return connected_;
}

void LogindSleepWatcher::Run()
{
    static int argc = 1;
    static char name[] = "NorvaneSystemSupportService";
    static char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    LogindSignalReceiver receiver(onResume_, onUnlock_);
    QDBusConnection bus = QDBusConnection::systemBus();
    bool connected = false;
    if (bus.isConnected()) {
        connected = bus.connect(kLogind, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                "PrepareForSleep", &receiver, SLOT(OnPrepareForSleep(bool)));
        // Every session's Unlock; the path differs per session.
        bus.connect(kLogind, QString(), "org.freedesktop.login1.Session", "Unlock", &receiver, SLOT(OnUnlock()));
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        app_ = &app;
        connected_ = connected;
        started_ = true;
    }
    changed_.notify_all();
    if (connected) {
        app.exec();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    app_ = nullptr;
}

void LogindSleepWatcher::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (app_ != nullptr) {
            QMetaObject::invokeMethod(app_, "quit", Qt::QueuedConnection);
        }
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

