/*
 * Converts a Dropbox credential between its stored JSON text and memory, and builds one from an
 * answer of the token endpoint. toJson and toStoredText write compact JSON that leaves absent
 * members out, and fromStoredText reads that form back, giving nothing when decoding fails or the
 * access token is empty. fromTokenAnswer starts from the previous credential, so a refresh keeps
 * its refresh token and account and replaces only the fields the answer carries. isExpired and
 * needsRefresh compare the expiry with a given time, and needsRefresh fires refreshMargin earlier.
 */
#include "client/dropboxcredential.h"

#include "platform/jsoncoding.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

// Treats a missing, non-string or empty member as absent, so an empty field in an answer never
// overwrites a kept value.
std::optional<QString> answerText(const QJsonObject &answer, const QString &key)
{
    const QJsonValue value = answer.value(key);
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

// Whole seconds, so the stored text and the value in memory always agree.
QDateTime wholeSeconds(const QDateTime &time)
{
    return QDateTime::fromSecsSinceEpoch(time.toSecsSinceEpoch(), Qt::UTC);
}

} // namespace

QString DropboxCredential::storeAccount()
{
    return u"dropbox-oauth-credential"_s;
}

QJsonObject DropboxCredential::toJson() const
{
    QJsonObject json{{u"accessToken"_s, accessToken}};
    if (expiresAt)
        json.insert(u"expiresAt"_s, encodeDate(*expiresAt, DateCoding::iso8601));
    const auto put = [&](const QString &key, const std::optional<QString> &value) {
        if (value)
            json.insert(key, *value);
    };
    put(u"refreshToken"_s, refreshToken);
    put(u"accountId"_s, accountId);
    put(u"uid"_s, uid);
    put(u"scope"_s, scope);
    return json;
}

QString DropboxCredential::toStoredText() const
{
    return QString::fromUtf8(QJsonDocument(toJson()).toJson(QJsonDocument::Compact));
}

std::optional<DropboxCredential> DropboxCredential::fromStoredText(const QString &text)
{
    try {
        // A parsing or member-reading failure that throws DecodingError is caught below and gives
        // no credential.
        const JsonField json(parseJson(text.toUtf8()), DateCoding::iso8601);
        DropboxCredential credential;
        credential.accessToken = json.member(u"accessToken"_s).string();
        if (credential.accessToken.isEmpty())
            return std::nullopt;
        if (const auto expiry = json.optionalMember(u"expiresAt"_s))
            credential.expiresAt = expiry->date();
        credential.refreshToken = json.optionalString(u"refreshToken"_s);
        credential.accountId = json.optionalString(u"accountId"_s);
        credential.uid = json.optionalString(u"uid"_s);
        credential.scope = json.optionalString(u"scope"_s);
        return credential;
    } catch (const DecodingError &) {
        return std::nullopt;
    }
}

std::optional<DropboxCredential>
DropboxCredential::fromTokenAnswer(const QJsonObject &answer, const QDateTime &now,
                                   const std::optional<DropboxCredential> &previous)
{
    const auto token = answerText(answer, u"access_token"_s);
    const QJsonValue type = answer.value(u"token_type"_s);
    // A missing token_type is accepted. A present one must equal "bearer" in any letter case, and
    // a non-string one converts to empty text and is rejected.
    if (!token || (!type.isUndefined() && type.toString().compare("bearer"_L1, Qt::CaseInsensitive) != 0))
        return std::nullopt;

    DropboxCredential credential;
    if (previous)
        credential = *previous;
    credential.accessToken = *token;
    // Cleared so that an answer without expires_in gives a token with no expiry instead of
    // inheriting the previous one.
    credential.expiresAt.reset();
    const QJsonValue expiresIn = answer.value(u"expires_in"_s);
    // A negative or non-numeric expires_in leaves the token without an expiry.
    if (expiresIn.isDouble() && expiresIn.toDouble() >= 0) {
        // A lifetime past the year 9999 could not be stored: such an answer is not usable.
        constexpr double longestLifetime = 1.0e12;
        if (expiresIn.toDouble() > longestLifetime)
            return std::nullopt;
        // For example, a now of 12:00:00.700 and an expires_in of 14400 give 16:00:00.
        credential.expiresAt = wholeSeconds(now).addSecs(qint64(expiresIn.toDouble()));
        if (!isStorableDate(*credential.expiresAt))
            return std::nullopt;
    }
    const auto update = [&](std::optional<QString> &field, const QString &key) {
        if (auto value = answerText(answer, key))
            field = std::move(value);
    };
    update(credential.refreshToken, u"refresh_token"_s);
    update(credential.accountId, u"account_id"_s);
    update(credential.uid, u"uid"_s);
    update(credential.scope, u"scope"_s);
    return credential;
}

bool DropboxCredential::isExpired(const QDateTime &now) const
{
    // A credential without an expiry is never expired.
    return expiresAt && now >= *expiresAt;
}

bool DropboxCredential::needsRefresh(const QDateTime &now) const
{
    // For example, with an expiry of 16:00:00 and the 300 second margin, this is true from
    // 15:55:00 on.
    return expiresAt && now.addSecs(refreshMargin.count()) >= *expiresAt;
}

} // namespace arklet
