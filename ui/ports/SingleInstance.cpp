/*
 * Acquire decides by the lock file which copy is the first. The holder then serves a local socket
 * and emits activateRequested when a line arrives; another copy connects to that socket, sends its
 * line and gets false.
 */
#include "ui/ports/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>

namespace tidewell {

namespace {

constexpr char ActivateRequest[] = "show\n";

} // namespace

SingleInstance::SingleInstance(const QString& folder, QObject* parent) : QObject(parent), folder_(folder)
{
    QDir().mkpath(folder_);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::Acquire()
{
    const QString socketPath = QDir(folder_).filePath(QStringLiteral("instance.sock"));
    lock_ = std::make_unique<QLockFile>(QDir(folder_).filePath(QStringLiteral("instance.lock")));
    // A lock whose process is gone is stale and taken over.
    lock_->setStaleLockTime(0);
    // Must come before the socket is touched: only the lock's holder may remove the socket file,
    // or a later copy would cut off the running one.
    if (!lock_->tryLock(0)) {
        lock_.reset();
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(1000)) {
            socket.write(ActivateRequest);
            socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
        }
        return false;
    }
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(socketPath);  // left by a copy that crashed
    server_->listen(socketPath);
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->readAll().contains('\n')) emit activateRequested();
            });
        }
    });
    return true;
}

} // namespace tidewell
