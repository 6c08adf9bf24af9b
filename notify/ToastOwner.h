#pragma once

#include "platform/LocalSocket.h"

#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class NotificationSignals;

// The owner of our notifications in a user's session: a long-lived process
// (the tray program) whose bus connection sends the toasts, so that the
// notification server's ActionInvoked and NotificationClosed signals, which
// go to the connection that sent the Notify, still find a listener minutes
// later.
//
// It listens on "toast-owner.sock" in the user's runtime directory. A toast
// run hands its toast over (HandOver) instead of showing it itself; the owner
// shows it, records it in ToastRecord and answers with the result. Only
// processes of the owner's own user are served. A request is one frame
// (little-endian):
//   "NVTO", version 1 (u16), verb 1 = show (u16), length (u32), then that many
//   bytes of UTF-8: the requested toast id (the text after "-Toast "), at most
//   kMaxRequestBytes
// and the answer is 8 bytes: a system error code (0 shown) and the server's
// notification id.
//
// An ActionInvoked from the notification server for an id the owner showed is
// matched against the toast record (the key must be one of that toast's
// buttons) and the key goes to ToastNotificationActivator::OnActionKey, on a
// worker thread of its own so the tray stays responsive; a NotificationClosed
// drops the id and its record entry.
class ToastOwner {
public:
    static constexpr uint32_t kMagic = 0x4F54564Eu;  // "NVTO"
    static constexpr uint16_t kVersion = 1;
    static constexpr uint16_t kVerbShow = 1;
    static constexpr size_t kHeaderSize = 12;
    static constexpr size_t kAnswerSize = 8;
    static constexpr size_t kMaxRequestBytes = 8192;
    // A request must arrive within this time once connected.
    static constexpr int kIoTimeoutMs = 1000;
    // A toast run waits this long for the answer: the owner's bus calls (5 s
    // each at most) come first.
    static constexpr int kAnswerTimeoutMs = 20000;
    // The ids of shown toasts kept for their signals (the newest).
    static constexpr size_t kMaxShown = 256;

    ToastOwner();
    ~ToastOwner();
    ToastOwner(const ToastOwner&) = delete;
    ToastOwner& operator=(const ToastOwner&) = delete;

    // Listens for the server's signals on the session bus and serves the
    // socket on a thread of its own. Returns 0 or an errno value: EADDRINUSE
    // when another owner runs, ENOENT when the user runtime directory cannot
    // be used. Call on the thread that runs the event loop.
    int Start();
    // Stops serving and removes the socket; waits for clicks in progress.
    void Stop();

    // The owner's socket; empty when the user runtime directory cannot be used.
    static std::string SocketPath();

    // A toast run's side: hands requested to the owner of this session. True
    // when an owner answered: status is then its result (0 shown) and id the
    // notification id. False when no owner runs or it did not answer in time;
    // the caller shows the toast itself then.
    static bool HandOver(const std::wstring& requested, uint32_t& status, uint32_t& id);

private:
    void Run();
    void Serve(const platform::LocalSocket& connection);
    void OnAction(uint32_t id, const QString& key, const QString& server);
    void OnClosed(uint32_t id, const QString& server);

    std::mutex mutex_;
    std::map<uint32_t, std::wstring> shown_;  // notification id -> server's unique name
    platform::LocalSocket listener_;
    std::string path_;
    int stopFd_ = -1;
    std::thread worker_;
    std::unique_ptr<NotificationSignals> signals_;
    QThreadPool clicks_;
};
