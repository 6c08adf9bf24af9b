#pragma once

#include <QObject>
#include <QString>

// Receives the notification service's ActionInvoked signals (only from the
// current owner of org.freedesktop.Notifications) and hands them to the
// activator.
class ToastActionListener : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Subscribes on the session bus; false when the bus refused.
    bool Listen();

public slots:
    void OnActionInvoked(uint id, const QString& key);
};
