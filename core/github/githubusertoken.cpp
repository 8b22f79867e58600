/*
 * Implements the user token's expiry checks, its JSON form and a printed description that shows
 * only the expiry and whether a refresh token exists, never the token texts. needsRefresh and
 * canRefresh compare the stored dates with a time the caller passes in. toJson and fromJson
 * round-trip the optional fields, with dates in ISO 8601.
 */
#include "githubusertoken.h"

#include "platform/jsoncoding.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {
QString isoText(const QDateTime &date)
{
    return date.toUTC().toString(Qt::ISODate);
}

std::optional<QDateTime> optionalDate(const JsonField &object, const QString &key)
{
    const auto field = object.optionalMember(key);
    return field ? std::optional<QDateTime>(field->date()) : std::nullopt;
}
} // namespace

bool GitHubUserToken::needsRefresh(const QDateTime &now, qint64 marginSeconds) const
{
    // A token without an expiry never needs a refresh. Example: with a margin of 300 and an expiry
    // 200 seconds after now, 200000 ≤ 300000 gives true; an expiry already past gives a negative
    // difference, which is also true.
    return accessTokenExpiresAt && now.msecsTo(*accessTokenExpiresAt) <= marginSeconds * 1000;
}

bool GitHubUserToken::canRefresh(const QDateTime &now) const
{
    if (!refreshToken || refreshToken->isEmpty())
        return false;
    // An empty refresh token counts as none, while a refresh token without an expiry date stays
    // usable at any time.
    return !refreshTokenExpiresAt || *refreshTokenExpiresAt > now;
}

QJsonObject GitHubUserToken::toJson() const
{
    QJsonObject object{{u"accessToken"_s, accessToken}};
    if (accessTokenExpiresAt)
        object.insert(u"accessTokenExpiresAt"_s, encodeDate(*accessTokenExpiresAt, DateCoding::iso8601));
    if (refreshToken)
        object.insert(u"refreshToken"_s, *refreshToken);
    if (refreshTokenExpiresAt)
        object.insert(u"refreshTokenExpiresAt"_s, encodeDate(*refreshTokenExpiresAt, DateCoding::iso8601));
    return object;
}

GitHubUserToken GitHubUserToken::fromJson(const JsonField &object)
{
    GitHubUserToken token;
    token.accessToken = object.member(u"accessToken"_s).string();
    token.accessTokenExpiresAt = optionalDate(object, u"accessTokenExpiresAt"_s);
    token.refreshToken = object.optionalString(u"refreshToken"_s);
    token.refreshTokenExpiresAt = optionalDate(object, u"refreshTokenExpiresAt"_s);
    return token;
}

GitHubUserToken GitHubUserToken::fromJson(const QJsonObject &object)
{
    return fromJson(JsonField(object, DateCoding::iso8601));
}

QString GitHubUserToken::description() const
{
    const QString expires = accessTokenExpiresAt ? isoText(*accessTokenExpiresAt) : u"never"_s;
    // Only the presence of the refresh token is reported, so an empty refresh token still prints
    // as refreshable.
    const QString refreshable = refreshToken ? u"true"_s : u"false"_s;
    return u"GitHubUserToken(expires: %1, refreshable: %2)"_s.arg(expires, refreshable);
}

QDebug operator<<(QDebug debug, const GitHubUserToken &token)
{
    // The saver restores the stream's settings when it goes out of scope, so noquote does not
    // affect later output on the same stream.
    const QDebugStateSaver saver(debug);
    debug.noquote() << token.description();
    return debug;
}

} // namespace arklet
