#pragma once

#include <QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>
#include <chrono>

class QNetworkAccessManager;

namespace arklet {

/// Dropbox's OAuth token endpoint (code exchange and refresh, on the API host) and token revocation.
/// A refusal of the endpoint fails with DropboxOAuthError; every other failure with a DropboxCallError.
struct DropboxTokenEndpoint
{
    QPointer<QNetworkAccessManager> network;
    QUrl apiHost;
    QString appKey;
    std::chrono::milliseconds transferTimeout{60000};

    /// grant_type=authorization_code with the PKCE verifier; the answer's JSON object.
    QCoro::Task<QJsonObject> exchangeCode(QString code, QString verifier, QString redirectUri) const;
    /// grant_type=refresh_token; the answer's JSON object (it carries no new refresh token).
    QCoro::Task<QJsonObject> refresh(QString refreshToken) const;
    /// auth/token/revoke: disables the access token and the refresh token it came with.
    QCoro::Task<> revoke(QString accessToken) const;
};

} // namespace arklet
