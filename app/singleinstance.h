#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace arklet {

/// One running Arklet per user. The first process takes a lock beside its socket, keeps it while it runs and
/// listens on a socket only its user can reach; a later start hands its argument (the URL the desktop opened
/// it with, or nothing) to it and exits.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    /// What a hand-over came to.
    enum class HandOver {
        /// The running instance took the message; this process should exit.
        delivered,
        /// Nobody listens.
        noInstance,
        /// Something listens but did not take the message, or belongs to another user.
        refused,
    };

    /// What a start came to.
    enum class Start {
        /// This process is the running instance and listens.
        listening,
        /// The running instance took the message; this process should exit.
        handedOver,
        /// An instance runs but did not take the message in time, or another user's process holds the socket.
        notAnswered,
        /// The lock or the socket cannot be made (no folder of this user's own, or the path is unusable).
        unavailable,
    };
    Q_ENUM(Start)

    /// The socket of this user's Arklet: "<bundle identifier>.<user id>.socket" in the user's runtime folder;
    /// where there is none, or it is too long for a socket, in a folder of this user's own in the temporary
    /// folder (or in /tmp, where that is too long too). Empty when no such folder can be had.
    static QString socketPath(const QString &bundleIdentifier);
    /// The same with the folders given: `shortFolders` are tried in order for the folder of this user's own.
    static QString socketPath(const QString &bundleIdentifier, const QString &runtimeFolder,
                              const QStringList &shortFolders);

    /// Longest socket path in bytes: the system takes 107, Qt's client one fewer.
    static constexpr qsizetype maximumPathSize = 106;

    explicit SingleInstance(QString socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    /// Becomes the running instance, or hands `message` to the one that runs (waiting for a start that holds
    /// the lock to listen). Blocks for at most about `timeoutMs`: meant for a process that has not started
    /// its event loop.
    Start start(const QString &message, int timeoutMs = 5000);

    /// Hands `message` to the running instance and waits for its receipt; empty asks it to come to the front.
    /// Blocks for at most `timeoutMs`.
    HandOver handOver(const QString &message, int timeoutMs = 5000) const;

    /// Takes the lock and listens; a socket left behind by a process that ended is replaced. False when
    /// another instance holds the lock or listens, or the lock or the socket cannot be made.
    bool listen();
    bool isListening() const;
    QString path() const { return m_path; }
    /// The lock file beside the socket.
    QString lockPath() const;

    /// Longest message taken, in bytes of UTF-8.
    static constexpr qint32 maximumMessageSize = 64 * 1024;

Q_SIGNALS:
    /// A later start handed over this text (normally a URL; it is not checked here).
    void messageReceived(const QString &text);
    /// A later start without an argument asks for the main window.
    void activationRequested();

private:
    enum class Claim { listening, heldElsewhere, failed };
    Claim claim();
    bool listenLocked();
    void accept();
    void readFrom(QLocalSocket *socket);

    QString m_path;
    QLocalServer *m_server = nullptr;
    // The open lock file while this process holds its lock, else -1.
    int m_lock = -1;
};

} // namespace arklet
