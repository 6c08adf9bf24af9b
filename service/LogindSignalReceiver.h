#pragma once

#include <QObject>

#include <functional>

// Takes logind's signals on the thread that runs the Qt event loop of
// LogindSleepWatcher (slots run in the thread their object lives in).
class LogindSignalReceiver : public QObject {
    Q_OBJECT

public:
    LogindSignalReceiver(std::function<void()> onResume, std::function<void()> onUnlock);

public slots:
    void OnPrepareForSleep(bool start);
    void OnUnlock();

private:
    std::function<void()> onResume_;
    std::function<void()> onUnlock_;
};
