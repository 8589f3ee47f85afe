#include "ui/single_instance.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QWidget>
#include <QStandardPaths>

#include "ui/app_info.h"

namespace ui {

SingleInstanceLock::SingleInstanceLock(const QString& folder)
{
    QString where = folder;
    if (where.isEmpty())
        where = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (where.isEmpty())
        where = QDir::tempPath();
    QDir().mkpath(where);
    path_ = QDir(where).filePath(kInstanceLockName + QStringLiteral(".lock"));
    lock_ = std::make_unique<QLockFile>(path_);
    // Never stale by age: only a holder that no longer runs gives the lock up.
    lock_->setStaleLockTime(0);
}

SingleInstanceLock::~SingleInstanceLock() = default;

bool SingleInstanceLock::tryAcquire()
{
    return lock_->tryLock(0);
}

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");
constexpr int kAnswerWait = 1000;

} // namespace

InstanceActivation::InstanceActivation(const QString& socketPath, QObject* parent)
    : QObject(parent), server_(new QLocalServer(this))
{
    // A socket left by a copy that died; the lock says no copy listens there now.
    QLocalServer::removeServer(socketPath);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->listen(socketPath);
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (peer->readAll().startsWith(kShowRequest.trimmed())) {
                    peer->write("ok\n");
                    peer->flush();
                    emit showRequested();
                }
            });
        }
    });
}

InstanceActivation::~InstanceActivation() = default;

bool InstanceActivation::listening() const
{
    return server_->isListening();
}

bool InstanceActivation::askToShow(const QString& socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kAnswerWait))
        return false;
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(kAnswerWait))
        return false;
    const bool answered = socket.waitForReadyRead(kAnswerWait) && socket.readAll().startsWith("ok");
    socket.disconnectFromServer();
    return answered;
}

void bringToFront(QWidget& window)
{
    window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace ui
