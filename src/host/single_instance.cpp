/*
 * Decides by a lock file whether this start is the first, and lets a later start reach it over a
 * local socket in the same folder. In claim() the winner of the lock listens and answers, while
 * the loser sends one line, waits for the reply and returns false. The lock alone decides; the
 * socket only carries the request. The object has to live as long as the program should count as
 * running, since its end gives up both.
 */
#include "host/single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <unistd.h>

namespace kirondo::host {
namespace {

const QByteArray kRaise = QByteArrayLiteral("raise\n");
const QByteArray kDone = QByteArrayLiteral("ok\n");

} // namespace

SingleInstance::SingleInstance(QString folder, QObject *parent)
    : QObject(parent)
    , m_folder(std::move(folder)) {}

SingleInstance::~SingleInstance() {
    // The body runs before the members go, so the socket closes before the lock is released to the
    // next start.
    if (m_server) m_server->close();
}

QString SingleInstance::defaultFolder() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // Without a runtime folder the temporary one serves, named per user.
    if (dir.isEmpty()) dir = QDir::tempPath() + QStringLiteral("/kirondo-%1").arg(::getuid());
    return dir;
}

bool SingleInstance::claim(int timeoutMs) {
    QDir().mkpath(m_folder);
    QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString socketPath = m_folder + QStringLiteral("/kirondo.socket");
    m_lock = std::make_unique<QLockFile>(m_folder + QStringLiteral("/kirondo.lock"));
    // A lock left by a program that no longer runs is taken over.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        // Done only under the lock: a socket file left by a crash would make listen() fail, but
        // removing it without the lock could cut off a running first.
        QLocalServer::removeServer(socketPath);
        m_server = new QLocalServer(this);
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
        if (!m_server->listen(socketPath)) return true; // still the first; only not reachable
        connect(m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *s = m_server->nextPendingConnection()) {
                connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
                connect(s, &QLocalSocket::readyRead, s, [this, s] {
                    // A request may arrive in pieces; the next readyRead looks again for a full
                    // line.
                    if (!s->canReadLine()) return;
                    if (s->readLine() == kRaise) {
                        Q_EMIT raiseRequested();
                        s->write(kDone);
                        s->flush();
                    }
                    s->disconnectFromServer();
                });
            }
        });
        return true;
    }
    m_lock.reset();
    // The first may still be starting: try until its socket answers.
    QDeadlineTimer deadline(timeoutMs);
    do {
        QLocalSocket socket;
        socket.connectToServer(socketPath);
        if (socket.waitForConnected(int(qMin<qint64>(500, deadline.remainingTime())))) {
            socket.write(kRaise);
            socket.flush();
            if (socket.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime()))) &&
                socket.readLine() == kDone)
                m_reached = true;
            // Once connected there is no second try; without the expected reply m_reached stays
            // false.
            return false;
        }
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return false;
}

} // namespace kirondo::host
