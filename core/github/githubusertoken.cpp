#include "githubusertoken.h"

#include "platform/jsondecoding.h"

#include <QDebug>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {
QString isoText(const QDateTime &date)
{
    return date.toUTC().toString(Qt::ISODate);
}

QString storedText(const QDateTime &date)
{
    // An empty text would make the stored token unreadable, which signs the user out.
    if (!isStorableDate(date))
        throw JsonDecodingError(u"an expiry date outside the years 1 to 9999"_s);
    return isoText(date);
}

std::optional<QDateTime> optionalJsonDate(const QJsonObject &object, const QString &key)
{
    const auto text = optionalJsonString(object, key);
    if (!text)
        return std::nullopt;
    const auto date = QDateTime::fromString(*text, Qt::ISODate);
    // A date without a zone would be read as local time; the stored form always carries one.
    if (!date.isValid() || date.timeSpec() == Qt::LocalTime || !isStorableDate(date))
        throw JsonDecodingError(u"\"%1\" is not an ISO 8601 date"_s.arg(key));
    return date.toUTC();
}
} // namespace

bool GitHubUserToken::needsRefresh(const QDateTime &now, qint64 marginSeconds) const
{
    return accessTokenExpiresAt && now.msecsTo(*accessTokenExpiresAt) <= marginSeconds * 1000;
}

bool GitHubUserToken::canRefresh(const QDateTime &now) const
{
    if (!refreshToken || refreshToken->isEmpty())
        return false;
    return !refreshTokenExpiresAt || *refreshTokenExpiresAt > now;
}

QJsonObject GitHubUserToken::toJson() const
{
    QJsonObject object{{u"accessToken"_s, accessToken}};
    if (accessTokenExpiresAt)
        object.insert(u"accessTokenExpiresAt"_s, storedText(*accessTokenExpiresAt));
    if (refreshToken)
        object.insert(u"refreshToken"_s, *refreshToken);
    if (refreshTokenExpiresAt)
        object.insert(u"refreshTokenExpiresAt"_s, storedText(*refreshTokenExpiresAt));
    return object;
}

GitHubUserToken GitHubUserToken::fromJson(const QJsonObject &object)
{
    auto access = optionalJsonString(object, u"accessToken"_s);
    if (!access)
        throw JsonDecodingError(u"\"accessToken\" is missing"_s);
    GitHubUserToken token;
    token.accessToken = std::move(*access);
    token.accessTokenExpiresAt = optionalJsonDate(object, u"accessTokenExpiresAt"_s);
    token.refreshToken = optionalJsonString(object, u"refreshToken"_s);
    token.refreshTokenExpiresAt = optionalJsonDate(object, u"refreshTokenExpiresAt"_s);
    return token;
}

QString GitHubUserToken::description() const
{
    const QString expires = accessTokenExpiresAt ? isoText(*accessTokenExpiresAt) : u"never"_s;
    const QString refreshable = refreshToken ? u"true"_s : u"false"_s;
    return u"GitHubUserToken(expires: %1, refreshable: %2)"_s.arg(expires, refreshable);
}

QDebug operator<<(QDebug debug, const GitHubUserToken &token)
{
    const QDebugStateSaver saver(debug);
    debug.noquote() << token.description();
    return debug;
}

} // namespace arklet
