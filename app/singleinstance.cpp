#include "singleinstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QtEndian>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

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

bool fitsSocket(const QString &path)
{
    return QFile::encodeName(path).size() <= SingleInstance::maximumPathSize;
}

// A folder only this user can enter: made here with mode 0700, or found so. One that another user made first,
// or a link in its place, is never used: whoever made it could read or replace what goes in it.
bool isPrivateFolder(const QString &folder)
{
    const QByteArray native = QFile::encodeName(folder);
    if (mkdir(native.constData(), 0700) == 0) {
        // The umask may have taken bits of the owner's own.
        if (chmod(native.constData(), 0700) != 0)
            return false;
    } else if (errno != EEXIST) {
        return false;
    }
    struct stat info
    {
    };
    return lstat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid()
        && (info.st_mode & 07777) == 0700;
}

} // namespace

QString SingleInstance::socketPath(const QString &bundleIdentifier)
{
    return socketPath(bundleIdentifier, QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
                      {QDir::tempPath(), u"/tmp"_s});
}

QString SingleInstance::socketPath(const QString &bundleIdentifier, const QString &runtimeFolder,
                                   const QStringList &shortFolders)
{
    const QString name = u"%1.%2.socket"_s.arg(bundleIdentifier).arg(geteuid());
    // The runtime folder belongs to the user alone (Qt checks its owner and mode).
    if (!runtimeFolder.isEmpty()) {
        const QString path = QDir(runtimeFolder).filePath(name);
        if (fitsSocket(path))
            return path;
    }
    // A socket cannot take a longer path: listening there would reach nobody.
    const QString shortName = QString::fromLatin1(
        QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(32) + ".socket");
    for (const QString &parent : shortFolders) {
        if (parent.isEmpty())
            continue;
        const QString folder = QDir(parent).filePath(u"arklet-%1"_s.arg(geteuid()));
        QString path = QDir(folder).filePath(name);
        if (!fitsSocket(path))
            path = QDir(folder).filePath(shortName);
        if (fitsSocket(path) && isPrivateFolder(folder))
            return path;
    }
    return {};
}

SingleInstance::SingleInstance(QString socketPath, QObject *parent)
    : QObject(parent)
    , m_path(std::move(socketPath))
{ }

SingleInstance::~SingleInstance()
{
    // The socket goes before the lock: the start that takes the lock next makes its own socket at this name.
    if (m_server) {
        delete m_server;
        m_server = nullptr;
        unlink(QFile::encodeName(m_path).constData());
    }
    if (m_lock >= 0)
        ::close(m_lock);
}

QString SingleInstance::lockPath() const
{
    return m_path + u".lock"_s;
}

SingleInstance::Start SingleInstance::start(const QString &message, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        switch (claim()) {
        case Claim::listening:
            return Start::listening;
        case Claim::failed:
            return Start::unavailable;
        case Claim::heldElsewhere:
            break;
        }
        // The holder of the lock may not listen yet; one that ends before it does frees the lock for us.
        switch (handOver(message, int(qMax<qint64>(deadline.remainingTime(), 1)))) {
        case HandOver::delivered:
            return Start::handedOver;
        case HandOver::refused:
            return Start::notAnswered;
        case HandOver::noInstance:
            break;
        }
        if (deadline.hasExpired())
            return Start::notAnswered;
        QThread::msleep(10);
    }
}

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
    return claim() == Claim::listening;
}

SingleInstance::Claim SingleInstance::claim()
{
    if (m_server)
        return m_server->isListening() ? Claim::listening : Claim::failed;
    if (m_path.isEmpty() || !fitsSocket(m_path))
        return Claim::failed;

    // Whoever holds the lock listens, or is about to: probing the socket and then listening is no longer a
    // race between two starts. The kernel drops the lock when its process ends, however it ends, and no
    // child process inherits it.
    const QByteArray lockName = QFile::encodeName(lockPath());
    const int lock = open(lockName.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0)
        return Claim::failed;
    struct stat info
    {
    };
    if (fstat(lock, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        ::close(lock);
        return Claim::failed;
    }
    int locked = 0;
    do {
        locked = flock(lock, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(lock);
        return held ? Claim::heldElsewhere : Claim::failed;
    }
    m_lock = lock;

    // An Arklet that predates the lock may still listen there; it keeps its socket.
    QLocalSocket probe;
    probe.connectToServer(m_path);
    const bool answered = probe.waitForConnected(1000);
    probe.abort();
    if (answered || !listenLocked()) {
        ::close(std::exchange(m_lock, -1));
        return answered ? Claim::heldElsewhere : Claim::failed;
    }
    return Claim::listening;
}

bool SingleInstance::listenLocked()
{
    const QByteArray native = QFile::encodeName(m_path);
    // With the lock held, a socket at the name is one that an ended process left behind; anything else there
    // (a link, a file, another user's socket) is not ours to remove.
    struct stat existing
    {
    };
    if (lstat(native.constData(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode) || existing.st_uid != geteuid() || unlink(native.constData()) != 0)
            return false;
    }

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    // An unbound socket's mode becomes its file's: only this user may connect, from the first moment on.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, native.constData(), size_t(native.size()));
    if (fchmod(fd, 0600) != 0 || ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
        || ::listen(fd, SOMAXCONN) != 0) {
        ::close(fd);
        return false;
    }
    auto *server = new QLocalServer(this);
    if (!server->listen(qintptr(fd))) {
        delete server;
        ::close(fd);
        unlink(native.constData());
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
