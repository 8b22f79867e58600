#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace arklet {

/// One running Arklet per user. The first process listens on a local socket only its user can reach; a later
/// start hands its argument (the URL the desktop opened it with, or nothing) to it and exits.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    /// What a hand-over came to.
    enum class HandOver {
        /// The running instance took the message; this process should exit.
        delivered,
        /// Nobody listens: this process is the first.
        noInstance,
        /// Something listens but did not take the message, or belongs to another user.
        refused,
    };

    /// The socket of this user's Arklet: "<bundle identifier>.<user id>.socket" in the user's runtime folder,
    /// or in the temporary folder when there is none.
    static QString socketPath(const QString &bundleIdentifier);

    explicit SingleInstance(QString socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    /// Hands `message` to the running instance and waits for its receipt; empty asks it to come to the front.
    /// Blocks for at most `timeoutMs`: meant for a process that has not started its event loop.
    HandOver handOver(const QString &message, int timeoutMs = 5000) const;

    /// Becomes the running instance; a socket left behind by a process that ended is replaced. False when the
    /// socket cannot be made, or another instance listens.
    bool listen();
    bool isListening() const;
    QString path() const { return m_path; }

    /// Longest message taken, in bytes of UTF-8.
    static constexpr qint32 maximumMessageSize = 64 * 1024;

Q_SIGNALS:
    /// A later start handed over this text (normally a URL; it is not checked here).
    void messageReceived(const QString &text);
    /// A later start without an argument asks for the main window.
    void activationRequested();

private:
    void accept();
    void readFrom(QLocalSocket *socket);

    QString m_path;
    QLocalServer *m_server = nullptr;
};

} // namespace arklet
