#pragma once

#include <QLocalServer>
#include <QString>

#include <functional>

// One on-screen display per user: the first one listens on a socket in the
// user's runtime directory ("osd.sock", handover under "osd.lock"). A later
// start hands its key to the running display, which shows it in place of its
// own text, and ends; when no display answers it becomes the listener itself.
class OsdInstance {
public:
    using KeyHandler = std::function<void(const QString& key)>;

    static constexpr int kAnswerMs = 1000;

    // True when a running display took key (this process then ends); false
    // when this process is the display now, with handler serving later starts.
    bool HandOverOrServe(const QString& key, KeyHandler handler);
    // Stops listening, so a start from now on shows its own window.
    void Stop();

    static QString SocketPath();
    static QString LockPath();

private:
    void OnConnection();

    QLocalServer server_;
    KeyHandler handler_;
};
