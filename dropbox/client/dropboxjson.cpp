/*
 * Serializes request arguments into ASCII header form, formats and strictly parses whole-second
 * UTC timestamps, parses any JSON text including bare scalars, and reads the tags of union values.
 * Each function stands alone and keeps no state.
 */
#include "client/dropboxjson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

using namespace Qt::StringLiterals;

namespace arklet {

QByteArray dropboxApiArg(const QJsonObject &argument)
{
    // Only string contents can hold non-ASCII characters, so escaping them keeps the JSON valid.
    const QString json = QString::fromUtf8(QJsonDocument(argument).toJson(QJsonDocument::Compact));
    QByteArray ascii;
    ascii.reserve(json.size());
    for (const QChar unit : json) {
        if (unit.unicode() < 0x7f) {
            ascii.append(char(unit.unicode()));
        } else {
            ascii.append("\\u");
            ascii.append(QByteArray::number(unit.unicode(), 16).rightJustified(4, '0'));
        }
    }
    return ascii;
}

QString formatDropboxTimestamp(const QDateTime &time)
{
    return time.toUTC().toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s);
}

std::optional<QDateTime> parseDropboxTimestamp(const QString &text)
{
    // Only the exact 20-character form passes: "2015-05-12T15:50:38Z" splits into "2015-05-12" and
    // "15:50:38", while offsets and fractional seconds are refused.
    if (text.size() != 20 || text.at(10) != u'T' || !text.endsWith(u'Z'))
        return std::nullopt;
    const QDate date = QDate::fromString(text.left(10), u"yyyy-MM-dd"_s);
    const QTime time = QTime::fromString(text.mid(11, 8), u"HH:mm:ss"_s);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, QTimeZone::utc());
}

std::optional<QJsonValue> parseJsonValue(const QByteArray &text)
{
    // QJsonDocument only takes objects and arrays at the top; an array around the text admits scalars.
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson("[" + text + "]", &error);
    // A size other than one rejects text such as "1,2", which the brackets would turn into two
    // values, and empty text, which becomes "[]".
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1)
        return std::nullopt;
    return document.array().first();
}

QString unionTag(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    // A value that is neither a string nor an object with a string ".tag" gives an empty tag.
    return value.toObject().value(".tag"_L1).toString();
}

QStringList unionTagPath(const QJsonValue &value)
{
    QStringList tags;
    QJsonValue current = value;
    while (true) {
        const QString tag = unionTag(current);
        if (tag.isEmpty())
            break;
        tags.append(tag);
        // A bare tag string ends the path, as does a member that is absent or carries no tag.
        if (!current.isObject())
            break;
        current = current.toObject().value(tag);
    }
    return tags;
}

} // namespace arklet
