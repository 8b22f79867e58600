#pragma once

#include "client/dropboxoauth.h"
#include "platform/clock.h"
#include "platform/servicehosts.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace arklet {

class DropboxClient;
class DropboxLinkTokenSource;
struct DropboxCredential;
class SecretStore;

/// The sign-in side of our Dropbox client, set up once with the app key: it keeps the link's tokens in the
/// secret store (under DropboxCredential::storeAccount()), restores a stored link when it is made, holds the
/// one authorized client while linked, runs the browser sign-in and takes its redirect, and unlinks.
class DropboxLink : public QObject
{
    Q_OBJECT
public:
    /// What the link works with; tests point it at a fake server, a memory store and their own clock.
    struct Environment
    {
        std::shared_ptr<SecretStore> store;
        QPointer<QNetworkAccessManager> network;
        ServiceHosts hosts = ServiceHosts::defaults();
        Clock clock;
    };

    /// How a browser sign-in ended.
    struct OAuthResult
    {
        enum class Kind { success, cancel, error };
        Kind kind = Kind::error;
        /// The OAuth error code, for an error.
        QString error;
        /// Dropbox's description of an error, or the reason our side failed.
        std::optional<QString> errorDescription;
    };

    using UrlOpener = std::function<void(const QUrl &)>;
    using RedirectCompletion = std::function<void(const OAuthResult &)>;

    /// Restores the stored link, if any; a store that cannot be read or a credential that cannot be read
    /// leaves the link unlinked (and the stored text as it was).
    DropboxLink(QString appKey, Environment environment, QObject *parent = nullptr);
    ~DropboxLink() override;

    QString appKey() const { return m_appKey; }
    /// The client of the linked account; null while unlinked. Each holder keeps it as long as it likes.
    std::shared_ptr<DropboxClient> authorizedClient() const { return m_client; }

    /// Starts a browser sign-in for these scopes: a fresh proof key and state (replacing those of any
    /// earlier sign-in) and the authorization page handed to `open`.
    void authorizeInBrowser(QStringList scopes, const UrlOpener &open);
    /// Takes the redirect of the sign-in that was started last: false, with nothing changed, for a URL that
    /// is not our redirect address, when no sign-in was started, or when the state is not the one sent.
    /// Otherwise true; the code is exchanged and the credential stored, then `completion` runs.
    bool handleRedirect(const QUrl &url, RedirectCompletion completion);
    /// Drops the authorized client, deletes the stored credential and revokes the tokens at Dropbox
    /// (best effort, in the background).
    void unlinkAll();

private:
    QCoro::Task<> finishSignIn(DropboxAuthorizationRequest request, QString code,
                               RedirectCompletion completion);
    OAuthResult adopt(const DropboxCredential &credential);
    void link(const DropboxCredential &credential);

    QString m_appKey;
    Environment m_environment;
    std::optional<DropboxAuthorizationRequest> m_started;
    std::shared_ptr<DropboxLinkTokenSource> m_tokens;
    std::shared_ptr<DropboxClient> m_client;
};

} // namespace arklet
