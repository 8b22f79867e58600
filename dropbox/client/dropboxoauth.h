#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace arklet {

/// Random text of [A-Za-z0-9] from the system's cryptographic random source, every character equally likely.
QString randomAlphanumeric(int length);

/// The redirect address of the browser sign-in, "db-<app key>://2/token"; the same text goes to the
/// authorization page and to the code exchange.
QString dropboxRedirectUri(const QString &appKey);

/// The proof key of one sign-in (PKCE, S256): the secret verifier that only the code exchange sends and
/// the challenge derived from it that the authorization page sees.
struct DropboxPkce
{
    QString verifier;
    QString challenge;

    /// A fresh 128-character verifier and its challenge.
    static DropboxPkce generate();
    /// base64url(SHA-256(verifier)) without padding.
    static QString challengeFor(const QString &verifier);
};

/// One browser sign-in as it was started: what the redirect must carry back and what the exchange sends.
struct DropboxAuthorizationRequest
{
    QString appKey;
    QStringList scopes;
    DropboxPkce pkce;
    QString state;

    /// A request with a fresh proof key and a fresh random state.
    static DropboxAuthorizationRequest start(QString appKey, QStringList scopes);

    QString redirectUri() const { return dropboxRedirectUri(appKey); }
    /// The authorization page on the web host: the code flow with PKCE and offline access.
    QUrl authorizationUrl(const QUrl &webHost) const;
};

/// What the browser sent back to the redirect address.
struct DropboxRedirect
{
    QString state; ///< empty when the redirect carries none
    std::optional<QString> code;
    std::optional<QString> error;
    std::optional<QString> errorDescription;

    /// The redirect's query when the URL is this app key's redirect address (scheme "db-<app key>",
    /// host "2", path "/token"); absent for any other URL.
    static std::optional<DropboxRedirect> parse(const QUrl &url, const QString &appKey);

    /// Whether the redirect carries exactly this state.
    bool hasState(const QString &expected) const;
};

} // namespace arklet
