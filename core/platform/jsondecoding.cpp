#include "jsondecoding.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>

using namespace Qt::StringLiterals;

namespace arklet {

QString JsonDecodingError::description() const
{
    return QCoreApplication::translate("arklet::JsonDecodingError",
                                       "The data couldn’t be read because it isn’t in the correct format.");
}

QJsonObject jsonObjectFromBytes(const QByteArray &bytes)
{
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonDecodingError(error.errorString());
    if (!document.isObject())
        throw JsonDecodingError(u"expected a JSON object"_s);
    return document.object();
}

std::optional<QString> optionalJsonString(const QJsonObject &object, const QString &key)
{
    const auto value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw JsonDecodingError(u"\"%1\" is not a string"_s.arg(key));
    return value.toString();
}

std::optional<qint64> optionalJsonInteger(const QJsonObject &object, const QString &key)
{
    const auto value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    constexpr double exactLimit = 9007199254740992.0; // 2^53
    const double number = value.toDouble();
    if (!value.isDouble() || std::trunc(number) != number || std::abs(number) > exactLimit)
        throw JsonDecodingError(u"\"%1\" is not an integer"_s.arg(key));
    return static_cast<qint64>(number);
}

bool isStorableDate(const QDateTime &date)
{
    if (!date.isValid())
        return false;
    const int year = date.toUTC().date().year();
    return year >= 1 && year <= 9999;
}

} // namespace arklet
