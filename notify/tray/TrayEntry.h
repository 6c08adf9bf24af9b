#pragma once

#include <QMenu>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

#include <memory>
#include <string>
#include <thread>

class MsgReceiver;

// The system-support service's entry in the notification area of the user's
// session: a tray icon (StatusNotifierItem where the desktop has a host for
// it, the older X11 tray otherwise) that opens the quick menu on a click. It
// shows while the quick menu is enabled (QuickSettings supported and on,
// asked of the service every two seconds). Its tool tip is the localized text
// of the service's tray state: the key the service forwards to the receiver
// "NorSysSupTray" (a MsgApp "TrayUpdate") as modules report it, and that the
// entry asks for once at its start ("TrayQuery"), so an entry started late
// shows the latest state too. Before the service named any state the text
// follows the quick menu ("TRAY_QUICK_ON" / "TRAY_QUICK_OFF"). Without a tray
// host it waits quietly for one.
class TrayEntry : public QObject {
public:
    static constexpr int kPollMs = 2000;
    // The entry's receiver (a per-user receiver, see PipeName) and the service's query.
    static constexpr const wchar_t* kReceiver = L"NorSysSupTray";
    static constexpr const wchar_t* kQueryAction = L"TrayQuery";
    // A tray key is letters, digits and '_', at most this long.
    static constexpr size_t kMaxKeyLength = 64;

    TrayEntry();
    ~TrayEntry() override;

    void Start();
    // Stops the receiver (before the application object goes).
    void Stop();

    // The tray text key of the quick-menu state: "TRAY_QUICK_ON" or "TRAY_QUICK_OFF".
    static std::wstring StateKey(bool quickMenuOn);
    // The text of a tray key: its localized text, the key itself when no string file has it.
    static QString TextOf(const std::wstring& key);
    static bool IsValidKey(const std::wstring& key);

protected:
    // Applies a key the receiver's thread posted.
    bool event(QEvent* event) override;

private:
    void Poll();
    void AskServiceState();
    void SetServiceKey(const std::wstring& key);
    void Update(bool quickMenuOn);
    void ApplyText();
    void OnActivated(QSystemTrayIcon::ActivationReason reason);

    std::unique_ptr<QSystemTrayIcon> icon_;
    QMenu menu_;
    QAction* quickAction_ = nullptr;
    QTimer poll_;
    bool hostLogged_ = false;
    int state_ = -1;
    bool serviceAnswered_ = false;
    std::wstring serviceKey_;  // the service's latest tray key; empty before it named one
    std::wstring shownKey_;
    std::unique_ptr<MsgReceiver> receiver_;
    std::thread receiverThread_;
};
