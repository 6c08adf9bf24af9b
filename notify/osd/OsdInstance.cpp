/*
 * Makes one process per user the display. HandOverOrServe takes the file lock, then tries to send
 * the key as one line to a listener on the user's socket and waits for its "ok". When no listener
 * answers, it becomes the listener itself, and each later key goes to the stored handler, which is
 * answered with "ok" once the handler has run. Stop closes the listener.
 */
#include "notify/osd/OsdInstance.h"

#include "platform/FileLock.h"
#include "platform/MachinePaths.h"

#include <QLocalSocket>

namespace {

constexpr qint64 kMaxKeyBytes = 1024;

}  // namespace

QString OsdInstance::SocketPath()
{
    return QString::fromStdString(platform::MachinePaths::UserRuntimeDir() + "/osd.sock");
}

QString OsdInstance::LockPath()
{
    return QString::fromStdString(platform::MachinePaths::UserRuntimeDir() + "/osd.lock");
}

bool OsdInstance::HandOverOrServe(const QString& key, KeyHandler handler)
{
    handler_ = std::move(handler);
    platform::MachinePaths::EnsureUserRuntimeDir();
    // Two starts at once must not both become the listener.
    platform::FileLock lock;
    lock.Acquire(LockPath().toStdString(), 0600);

    QLocalSocket socket;
    socket.connectToServer(SocketPath());
    // Connecting, writing and waiting for the answer each wait at most kAnswerMs.
    if (socket.waitForConnected(kAnswerMs)) {
        socket.write(key.toUtf8() + '\n');
        while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(kAnswerMs)) {
        }
        while (!socket.canReadLine() && socket.waitForReadyRead(kAnswerMs)) {
        }
        // Only the reply "ok" counts as a handover; no reply or any other reply falls through to
        // listening.
        if (socket.canReadLine() && socket.readLine().trimmed() == "ok") {
            return true;
        }
        // The display was just closing; this process takes over.
    }
    // The socket file of a display that has ended is removed first, because otherwise listen on
    // the same path would fail.
    QLocalServer::removeServer(SocketPath());
    // UserAccessOption limits the socket to the user who owns it.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (server_.listen(SocketPath())) {
        QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] { OnConnection(); });
    }
    return false;
}

void OsdInstance::OnConnection()
{
    while (QLocalSocket* client = server_.nextPendingConnection()) {
        QObject::connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        QObject::connect(client, &QLocalSocket::readyRead, client, [this, client] {
            if (!client->canReadLine()) {
                // The client waits for a full line; a sender that piles up more than kMaxKeyBytes
                // without a newline is cut off.
                if (client->bytesAvailable() > kMaxKeyBytes) {
                    client->abort();
                }
                return;
            }
            const QString key = QString::fromUtf8(client->readLine(kMaxKeyBytes).trimmed());
            if (handler_) {
                handler_(key);
            }
            // The answer goes out only after the handler has taken the key, so the sender ends
            // knowing the key was shown.
            client->write("ok\n");
            client->flush();
            client->disconnectFromServer();
        });
    }
}

void OsdInstance::Stop()
{
    server_.close();
}
