#pragma once

#include "engines/chunkeduploader.h"
#include "platform/clock.h"
#include "platform/servicehosts.h"
#include "platform/sharedresult.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace arklet {

class BackupDownloader;
class BackupUploader;
class DropboxClient;
class DropboxLink;
class SecretStore;

/// The application's one link to the user's Dropbox account: sets our Dropbox client up with the app key,
/// runs the browser sign-in and takes its redirect, unlinks, and reads the account's name.
class DropboxConnection : public QObject
{
    Q_OBJECT
public:
    /// The outcome of one sign-in.
    class AuthorizationResult
    {
    public:
        enum class Kind { failed, connected, cancelled };

        static AuthorizationResult failed(QString message) { return {Kind::failed, std::move(message)}; }
        static AuthorizationResult connected() { return {Kind::connected, {}}; }
        static AuthorizationResult cancelled() { return {Kind::cancelled, {}}; }

        Kind kind() const { return m_kind; }
        /// The text to show for a failed sign-in; empty otherwise.
        QString message() const { return m_message; }

        friend bool operator==(const AuthorizationResult &, const AuthorizationResult &) = default;

    private:
        AuthorizationResult(Kind kind, QString message)
            : m_kind(kind)
            , m_message(std::move(message))
        { }

        Kind m_kind;
        QString m_message;
    };

    /// What the Dropbox client is set up with, all given by the caller: the application wires the real
    /// services (the keyring, the default browser), tests their fakes.
    struct Environment
    {
        std::shared_ptr<SecretStore> store;
        /// Required; outlives the connection.
        QPointer<QNetworkAccessManager> network;
        ServiceHosts hosts = ServiceHosts::defaults();
        /// The system clock when empty.
        Clock clock;
        /// Opens the authorization page.
        std::function<void(const QUrl &)> openUrl;
        /// Upload limits of the uploaders made here: whole files up to this size, larger ones in chunks.
        qint64 singleRequestLimit = ChunkedUploader::defaultSingleRequestLimit;
        qint64 chunkSize = ChunkedUploader::defaultChunkSize;
    };

    /// The OAuth scopes every sign-in asks for.
    static QStringList scopes();

    explicit DropboxConnection(Environment environment, QObject *parent = nullptr);
    ~DropboxConnection() override;

    /// Whether the Dropbox client has been set up; once true it stays so.
    bool isConfigured() const { return m_link != nullptr; }
    /// Sets the Dropbox client up with this app key, restoring a stored link. Only the first call counts.
    void configure(QString appKey);
    /// Set up and holding an authorized client.
    bool isConnected() const;

    /// Runs a browser sign-in and waits for its redirect, a newer sign-in or a cancel. Never fails.
    QCoro::Task<AuthorizationResult> connect();
    /// Hands a URL the application received to the Dropbox client; whether it took it as its redirect.
    bool handleRedirectURL(const QUrl &url);
    /// Ends a waiting sign-in with cancelled; does nothing when none waits.
    void cancelPendingAuthorization();
    /// Drops the link and deletes its stored tokens; nothing before set-up. A waiting sign-in stays.
    void unlink();
    /// The linked account's display name; nothing without a link or when Dropbox cannot be asked.
    QCoro::Task<std::optional<QString>> accountDisplayName();

    /// A new chunked uploader over the linked account; null when unlinked.
    std::shared_ptr<BackupUploader> makeUploader() const;
    /// A new downloader over the linked account; null when unlinked.
    std::shared_ptr<BackupDownloader> makeDownloader() const;

    /// The client of the linked account, which the uploaders and downloaders keep; null when unlinked.
    std::shared_ptr<DropboxClient> authorizedClient() const;

private:
    using Pending = SharedResult<AuthorizationResult>;

    static void resume(const std::shared_ptr<Pending> &pending, AuthorizationResult result);
    void finishPendingAuthorization(AuthorizationResult result);

    Environment m_environment;
    DropboxLink *m_link = nullptr;
    std::shared_ptr<Pending> m_pending;
};

} // namespace arklet
