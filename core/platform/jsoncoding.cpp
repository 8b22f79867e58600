/*
 * Decodes and encodes JSON with checks that report where decoding failed. parseJson turns bytes
 * into a top-level object or array. A JsonField wraps one value together with a path such as
 * "items[2].name" and the date coding in use, and each accessor checks the value's type, throwing
 * DecodingError with that path. member, optionalMember and elements pass the path and the coding
 * on to child fields, so a failure deep in a document names its full path. Dates travel either as
 * ISO 8601 text in UTC or as seconds since 2001, and both directions accept only the years 1 to
 * 9999.
 */
#include "jsoncoding.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <cmath>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

// 2001-01-01T00:00:00Z in milliseconds since the Unix epoch.
constexpr qint64 referenceDateMSecs = 978307200000LL;
// Far beyond any real date, and small enough that milliseconds stay exact in a double.
constexpr double maxReferenceSeconds = 1.0e11;

// Gives the words used in messages; Undefined, which QJsonObject::value returns for a missing key,
// reads as "missing".
QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return u"null"_s;
    case QJsonValue::Bool:
        return u"a Boolean"_s;
    case QJsonValue::Double:
        return u"a number"_s;
    case QJsonValue::String:
        return u"a string"_s;
    case QJsonValue::Array:
        return u"an array"_s;
    case QJsonValue::Object:
        return u"an object"_s;
    case QJsonValue::Undefined:
        break;
    }
    return u"missing"_s;
}

} // namespace

DecodingError::DecodingError(Kind kind, QString codingPath, QString message)
    : m_kind(kind)
    , m_codingPath(std::move(codingPath))
    , m_message(std::move(message))
{ }

QJsonValue parseJson(const QByteArray &data)
{
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(data, &error);
    // The message carries Qt's error text and the byte offset where parsing stopped.
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(
            DecodingError::Kind::dataCorrupted, {},
            u"The data isn’t valid JSON: %1 at offset %2."_s.arg(error.errorString()).arg(error.offset));
    // Only an object or an array is returned; anything else fails as dataCorrupted with an empty
    // path.
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    throw DecodingError(DecodingError::Kind::dataCorrupted, {}, u"The data isn’t a JSON object or array."_s);
}

bool isStorableDate(const QDateTime &date)
{
    if (!date.isValid())
        return false;
    // The year is judged in UTC, so a time of 00:30 on the first day of year 1 at offset +01:00
    // lies in year 0 and is refused.
    const int year = date.toUTC().date().year();
    return year >= 1 && year <= 9999;
}

QJsonValue encodeDate(const QDateTime &date, DateCoding coding)
{
    if (!isStorableDate(date))
        throw EncodingError(
            u"The date %1 can’t be saved."_s.arg(date.toUTC().toString(u"yyyy-MM-dd HH:mm:ss"_s)));
    switch (coding) {
    case DateCoding::iso8601:
        // Qt::ISODate writes whole seconds, so milliseconds are dropped, which matches the form
        // that date() accepts.
        return date.toUTC().toString(Qt::ISODate);
    case DateCoding::secondsSince2001:
        // Keeps milliseconds as a fraction: one and a half seconds after the reference gives 1.5,
        // and earlier dates give negative values.
        return double(date.toMSecsSinceEpoch() - referenceDateMSecs) / 1000.0;
    }
    Q_UNREACHABLE();
}

QString encodeUrl(const QUrl &url)
{
    return QString::fromUtf8(url.toEncoded());
}

JsonField::JsonField(QJsonValue value, DateCoding dates, QString path)
    : m_value(std::move(value))
    , m_dates(dates)
    , m_path(std::move(path))
{ }

void JsonField::fail(DecodingError::Kind kind, const QString &message) const
{
    throw DecodingError(kind, m_path, message);
}

// fail() throws, so the typeMismatch call runs only when the value is present. A null or missing
// value gives valueNotFound; a present value of the wrong type gives a message like "“count” is a
// string; expected an integer.".
void JsonField::expect(bool matches, const QString &expected) const
{
    if (matches)
        return;
    // A field at the top level has an empty path, so the message names "The top level" instead.
    const auto subject = m_path.isEmpty() ? u"The top level"_s : u"“%1”"_s.arg(m_path);
    if (isAbsent())
        fail(DecodingError::Kind::valueNotFound, u"%1 is null; expected %2."_s.arg(subject, expected));
    fail(DecodingError::Kind::typeMismatch,
         u"%1 is %2; expected %3."_s.arg(subject, typeName(m_value), expected));
}

QJsonObject JsonField::object() const
{
    expect(m_value.isObject(), u"an object"_s);
    return m_value.toObject();
}

QList<JsonField> JsonField::elements() const
{
    expect(m_value.isArray(), u"an array"_s);
    const auto array = m_value.toArray();
    QList<JsonField> result;
    result.reserve(array.size());
    for (qsizetype i = 0; i < array.size(); ++i)
        result.append(JsonField(array.at(i), m_dates, u"%1[%2]"_s.arg(m_path).arg(i)));
    return result;
}

QString JsonField::string() const
{
    expect(m_value.isString(), u"a string"_s);
    return m_value.toString();
}

qint64 JsonField::integer() const
{
    expect(m_value.isDouble(), u"an integer"_s);
    // toInteger() falls back to its argument for fractions and out-of-range values.
    const auto value = m_value.toInteger(0);
    // The two fallbacks agree only when the number converts exactly. For example, 3.0 gives 3 both
    // times, while 2.5 gives 0 and then 1 and is refused.
    if (value != m_value.toInteger(1))
        fail(DecodingError::Kind::dataCorrupted, u"“%1” is not a 64-bit integer."_s.arg(m_path));
    return value;
}

bool JsonField::boolean() const
{
    expect(m_value.isBool(), u"a Boolean"_s);
    return m_value.toBool();
}

QDateTime JsonField::date() const
{
    switch (m_dates) {
    case DateCoding::iso8601: {
        const auto text = string();
        // Compiled once. Text needs whole seconds and an explicit Z or ±hh:mm offset, so text
        // without an offset, or with fractional seconds, is refused before Qt parses it.
        static const QRegularExpression form(
            uR"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(Z|[+-]\d{2}:\d{2})$)"_s);
        const auto date
            = form.match(text).hasMatch() ? QDateTime::fromString(text, Qt::ISODate) : QDateTime();
        if (!date.isValid())
            fail(DecodingError::Kind::dataCorrupted, u"“%1” is not a date in ISO 8601 form."_s.arg(m_path));
        // "9999-12-31T23:00:00-02:00" reads, but lies in the year 10000 once in UTC.
        if (!isStorableDate(date))
            fail(DecodingError::Kind::dataCorrupted,
                 u"“%1” is not a date between the years 1 and 9999."_s.arg(m_path));
        // Converted to UTC whatever offset the text had; for example, +02:00 moves the hour back
        // by two.
        return date.toUTC();
    }
    case DateCoding::secondsSince2001: {
        expect(m_value.isDouble(), u"a number of seconds"_s);
        const auto seconds = m_value.toDouble();
        // The limit keeps milliseconds exact in the double and keeps the scaled value well inside
        // qint64.
        if (!std::isfinite(seconds) || std::abs(seconds) > maxReferenceSeconds)
            fail(DecodingError::Kind::dataCorrupted, u"“%1” is not a valid date."_s.arg(m_path));
        // Rounds to the nearest millisecond: 0.0004 s gives 0 ms and 0.0006 s gives 1 ms.
        const auto msecs = referenceDateMSecs + std::llround(seconds * 1000.0);
        const auto date = QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
        // 1e11 seconds is about 3,169 years, so a large negative value still passes the limit
        // above but lands before year 1 and is refused here.
        if (!isStorableDate(date))
            fail(DecodingError::Kind::dataCorrupted,
                 u"“%1” is not a date between the years 1 and 9999."_s.arg(m_path));
        return date;
    }
    }
    Q_UNREACHABLE();
}

QUuid JsonField::uuid() const
{
    const auto text = string();
    // Requires exactly the 8-4-4-4-12 hexadecimal form, without braces, before QUuid::fromString
    // runs.
    static const QRegularExpression form(u"^[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}$"_s);
    if (!form.match(text).hasMatch())
        fail(DecodingError::Kind::dataCorrupted, u"“%1” is not a valid UUID."_s.arg(m_path));
    return QUuid::fromString(text);
}

QUrl JsonField::url() const
{
    const auto text = string();
    const QUrl url(text, QUrl::StrictMode);
    // Empty text, relative text such as "a/b", and text that StrictMode rejects all fail.
    if (text.isEmpty() || !url.isValid() || url.isRelative())
        fail(DecodingError::Kind::dataCorrupted, u"“%1” is not an absolute URL."_s.arg(m_path));
    return url;
}

JsonField JsonField::member(const QString &key) const
{
    const auto members = object();
    // A child's path joins with a dot, so "owner" under "repo" becomes "repo.owner".
    const auto path = m_path.isEmpty() ? key : m_path + u'.' + key;
    if (!members.contains(key)) {
        const auto message = m_path.isEmpty() ? u"The key “%1” is missing."_s.arg(key)
                                              : u"The key “%1” is missing in “%2”."_s.arg(key, m_path);
        // The error carries the missing key's own path, while the message names its parent.
        throw DecodingError(DecodingError::Kind::keyNotFound, path, message);
    }
    return JsonField(members.value(key), m_dates, path);
}

std::optional<JsonField> JsonField::optionalMember(const QString &key) const
{
    const auto members = object();
    const auto value = members.value(key);
    // Unlike member(), a null value also counts as absent, so {"x": null} and {} both give none.
    // object() still throws when this field is not an object.
    if (value.isNull() || value.isUndefined())
        return std::nullopt;
    return JsonField(value, m_dates, m_path.isEmpty() ? key : m_path + u'.' + key);
}

std::optional<QString> JsonField::optionalString(const QString &key) const
{
    const auto field = optionalMember(key);
    // Only a present value's type is checked; a present value of the wrong type throws from
    // string().
    return field ? std::optional<QString>(field->string()) : std::nullopt;
}

std::optional<qint64> JsonField::optionalInteger(const QString &key) const
{
    const auto field = optionalMember(key);
    return field ? std::optional<qint64>(field->integer()) : std::nullopt;
}

} // namespace arklet
