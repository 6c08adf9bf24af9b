#pragma once

#include <QDBusVirtualObject>

// Our object on the session bus under the activatable name: the
// org.freedesktop.Application interface through which the notification
// service delivers a click on a toast whose process has ended. Only the
// current owner of org.freedesktop.Notifications may call it.
class ToastActivationService : public QDBusVirtualObject {
public:
    explicit ToastActivationService(QObject* parent = nullptr);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;
};
