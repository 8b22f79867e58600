#include "singleinstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QtEndian>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

// Each message is a 4-byte big-endian length and that many bytes of UTF-8; the receipt is one byte.
constexpr char receipt = '\x01';

// Whether the process at the other end of the socket runs as this user: a URL with a sign-in code goes to
// nobody else, and nobody else may hand us one.
bool peerIsThisUser(const QLocalSocket &socket)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == geteuid();
}

} // namespace

QString SingleInstance::socketPath(const QString &bundleIdentifier)
{
    // The runtime folder belongs to the user alone (Qt checks its owner and mode); the temporary folder is
    // shared, so the socket's own mode and the peer check guard it there.
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(u"%1.%2.socket"_s.arg(bundleIdentifier).arg(geteuid()));
}

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent)
    , m_path(std::move(socketPath))
{ }

SingleInstance::~SingleInstance() = default;

SingleInstance::HandOver SingleInstance::handOver(const QString &message, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(timeoutMs))
        return HandOver::noInstance;
    if (!peerIsThisUser(socket))
        return HandOver::refused;

    const QByteArray payload = message.toUtf8();
    if (payload.size() > maximumMessageSize)
        return HandOver::refused;
    QByteArray frame(4, Qt::Uninitialized);
    qToBigEndian<qint32>(qint32(payload.size()), frame.data());
    frame += payload;
    socket.write(frame);
    if (!socket.waitForBytesWritten(timeoutMs))
        return HandOver::refused;
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(timeoutMs))
            return HandOver::refused;
    }
    return socket.read(1) == QByteArray(1, receipt) ? HandOver::delivered : HandOver::refused;
}

bool SingleInstance::listen()
{
    if (m_server)
        return m_server->isListening();
    // With socket options Qt binds beside the path and renames over it, which would silently take the
    // socket from a running instance; a socket left by an ended process answers nobody and is replaced.
    QLocalSocket probe;
    probe.connectToServer(m_path);
    if (probe.waitForConnected(1000))
        return false;
    if (QFileInfo(m_path).isSymLink())
        return false;
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_path)) {
        delete server;
        return false;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    return true;
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

void SingleInstance::accept()
{
    while (auto *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        readFrom(socket);
    }
}

void SingleInstance::readFrom(QLocalSocket *socket)
{
    if (socket->property("arkletDone").toBool() || socket->bytesAvailable() < 4)
        return;
    const auto header = socket->peek(4);
    const auto size = qFromBigEndian<qint32>(header.constData());
    if (size < 0 || size > maximumMessageSize) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < 4 + size)
        return;
    socket->read(4);
    const QString text = QString::fromUtf8(socket->read(size));
    socket->setProperty("arkletDone", true);
    socket->write(QByteArray(1, receipt));
    socket->disconnectFromServer();
    if (text.isEmpty())
        Q_EMIT activationRequested();
    else
        Q_EMIT messageReceived(text);
}

} // namespace arklet
