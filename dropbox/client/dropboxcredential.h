#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <chrono>
#include <optional>

namespace arklet {

/// The tokens of a linked Dropbox account, as the secret store keeps them (JSON text under its own account).
/// Never printed or logged: it holds the tokens themselves.
struct DropboxCredential
{
    /// The secret store account of the stored credential.
    static QString storeAccount();
    /// How long before its expiry an access token is renewed.
    static constexpr std::chrono::seconds refreshMargin{300};

    QString accessToken;
    /// When the access token stops working; absent for a token without an expiry.
    std::optional<QDateTime> expiresAt;
    /// Renews the access token; absent when Dropbox issued none.
    std::optional<QString> refreshToken;
    std::optional<QString> accountId;
    std::optional<QString> uid;
    std::optional<QString> scope;

    /// The stored form: {"accessToken", "expiresAt" (ISO 8601 UTC), "refreshToken", "accountId", "uid",
    /// "scope"}; absent members are left out.
    QJsonObject toJson() const;
    QString toStoredText() const;
    /// Absent when the text is not a stored credential (not JSON, no access token, a bad date).
    static std::optional<DropboxCredential> fromStoredText(const QString &text);

    /// A credential from an answer of the token endpoint, whose expires_in counts from `now`. A refresh
    /// answer carries no refresh token, so `previous` gives the one to keep, and its account. Absent when
    /// the answer has no bearer access token.
    static std::optional<DropboxCredential> fromTokenAnswer(const QJsonObject &answer, const QDateTime &now,
                                                            const std::optional<DropboxCredential> &previous
                                                            = {});

    bool canRefresh() const { return refreshToken.has_value() && !refreshToken->isEmpty(); }
    /// Whether the access token has expired at `now`.
    bool isExpired(const QDateTime &now) const;
    /// Whether the access token should be renewed before it is used: within the margin of its expiry.
    bool needsRefresh(const QDateTime &now) const;

    friend bool operator==(const DropboxCredential &, const DropboxCredential &) = default;
};

} // namespace arklet
