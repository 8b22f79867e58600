#pragma once

#include "platform/jsoncoding.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

class QDebug;

namespace arklet {

/// A GitHub App user token with its optional expiry and refresh token. Its printed forms never
/// show the token texts.
struct GitHubUserToken
{
    QString accessToken;
    std::optional<QDateTime> accessTokenExpiresAt;
    std::optional<QString> refreshToken;
    std::optional<QDateTime> refreshTokenExpiresAt;

    /// True when the access token expires at most `marginSeconds` after `now` (or already has).
    bool needsRefresh(const QDateTime &now, qint64 marginSeconds) const;
    /// True when a non-empty refresh token is present and has not expired at `now`.
    bool canRefresh(const QDateTime &now) const;

    /// Keys named after the fields; absent fields left out; dates as ISO 8601 UTC whole seconds.
    QJsonObject toJson() const;
    /// Reads the form of toJson(); "accessToken" is required. Throws DecodingError.
    static GitHubUserToken fromJson(const JsonField &object);
    static GitHubUserToken fromJson(const QJsonObject &object);

    /// "GitHubUserToken(expires: …, refreshable: …)".
    QString description() const;

    bool operator==(const GitHubUserToken &) const = default;
};

QDebug operator<<(QDebug debug, const GitHubUserToken &token);

} // namespace arklet
