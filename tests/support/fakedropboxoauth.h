#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>
#include <optional>

namespace arklet::test {

class FakeDropboxServer;

/// The OAuth side of the fake Dropbox server: the authorization page (answered in code, as the user's
/// browser would), the token endpoint (code exchange with PKCE, refresh) and token revocation. The access
/// tokens it issues are the ones the server's API routes accept.
class FakeDropboxOAuth
{
public:
    struct Answer
    {
        int status = 200;
        QByteArray contentType;
        QByteArray body;
        QByteArray location; ///< for a redirect
    };

    explicit FakeDropboxOAuth(FakeDropboxServer *server);

    /// Answers "/oauth2/token" and "auth/token/revoke" on the API host, and a GET of "/oauth2/authorize" with
    /// the redirect of approve() (for trials in a real browser); nothing for any other route.
    std::optional<Answer> answer(const QByteArray &target, const QString &route, bool onContentHost,
                                 const QByteArray &method, const QByteArray &contentType,
                                 const QByteArray &authorization, const QByteArray &body);

    /// The client_id that is accepted; default "test-app-key".
    void setAppKey(QString appKey) { m_appKey = std::move(appKey); }
    /// The lifetime of new access tokens, in seconds; default 14400.
    void setExpiresIn(int seconds) { m_expiresIn = seconds; }

    /// What the authorization page sends back when the user allows access: the redirect with a fresh code and
    /// the state. A page address Dropbox would refuse gives the redirect with error=invalid_request.
    QUrl approve(const QUrl &authorizationUrl);
    /// The redirect when the user declines.
    QUrl deny(const QUrl &authorizationUrl);

    /// Ends the current access token's life, as its expiry does.
    void expireAccessToken();
    /// Revokes every refresh token, as removing the app in Dropbox's settings does.
    void revokeRefreshTokens();
    /// Revokes the current access token too: from now on the API routes call it invalid_access_token.
    void revokeAllTokens();

    /// The access token the API routes accept now.
    QString accessToken() const { return m_accessToken; }
    QStringList refreshTokens() const { return m_refreshTokens.values(); }
    int exchangeCount() const { return m_exchanges; }
    int refreshCount() const { return m_refreshes; }
    int revocationCount() const { return m_revocations; }

private:
    struct Grant
    {
        QString challenge;
        QString redirectUri;
        QString scope;
    };

    Answer tokenEndpoint(const QByteArray &contentType, const QByteArray &body);
    Answer revoke(const QByteArray &authorization);
    Answer issue(const QString &refreshToken, const QString &scope, bool withRefreshToken);
    QString newToken(const char *kind);

    FakeDropboxServer *m_server;
    QString m_appKey = QStringLiteral("test-app-key");
    int m_expiresIn = 14400;
    QHash<QString, Grant> m_codes;
    QHash<QString, QString> m_refreshTokens; // access token -> the refresh token it came from
    QString m_accessToken;
    QStringList m_expired;
    int m_counter = 0;
    int m_exchanges = 0;
    int m_refreshes = 0;
    int m_revocations = 0;
};

} // namespace arklet::test
