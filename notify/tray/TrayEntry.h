#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>
#include <string>

// The system-support service's entry in the notification area of the user's
// session: a tray icon (StatusNotifierItem where the desktop has a host for
// it, the older X11 tray otherwise) that opens the quick menu on a click. It
// shows while the quick menu is enabled (QuickSettings on, asked of the
// service), with the tray text of that state. Without a tray host it waits
// quietly for one.
class TrayEntry : public QObject {
public:
    static constexpr int kPollMs = 2000;

    TrayEntry();

    void Start();

    // The tray text key of the state: "TRAY_QUICK_ON" or "TRAY_QUICK_OFF".
    static std::wstring StateKey(bool quickMenuOn);

private:
    void Poll();
    void Update(bool quickMenuOn);
    void OnActivated(QSystemTrayIcon::ActivationReason reason);

    std::unique_ptr<QSystemTrayIcon> icon_;
    QMenu menu_;
    QAction* quickAction_ = nullptr;
    QTimer poll_;
    bool hostLogged_ = false;
    int state_ = -1;
};
