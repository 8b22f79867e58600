#pragma once

#include "platform/error.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>

namespace arklet {

/// How a file writes its dates: the stores use both forms.
enum class DateCoding {
    /// ISO 8601 text in UTC with whole seconds, e.g. "2026-01-02T03:04:05Z".
    iso8601,
    /// A JSON number of seconds since 2001-01-01T00:00:00Z, with fractions (milliseconds kept).
    secondsSince2001,
};

/// A JSON document that could not be read into records. Reading fails as a whole with it.
class DecodingError : public Error
{
public:
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

    DecodingError(Kind kind, QString codingPath, QString message);

    Kind kind() const { return m_kind; }
    /// Where the fault sits, e.g. "jobs[0].destination.provider"; empty for the top level.
    QString codingPath() const { return m_codingPath; }
    QString description() const override { return m_message; }

private:
    Kind m_kind;
    QString m_codingPath;
    QString m_message;
};

/// A record that cannot be written, such as a date that ISO 8601 text cannot hold. Writing fails as a
/// whole with it, so that a file is never saved with a value no reader takes back.
class EncodingError : public Error
{
public:
    explicit EncodingError(QString message)
        : m_message(std::move(message))
    { }

    QString description() const override { return m_message; }

private:
    QString m_message;
};

/// Parses a whole document; bad syntax or a top level that is no object or array is a DecodingError.
QJsonValue parseJson(const QByteArray &data);

/// Whether ISO 8601 text can hold the date: valid, and in the years 1 to 9999 once in UTC. Qt writes
/// other dates as empty text, which no reader takes back.
bool isStorableDate(const QDateTime &date);

/// Throws EncodingError for a date outside the years 1 to 9999.
QJsonValue encodeDate(const QDateTime &date, DateCoding coding);
/// The absolute text of the URL, percent-encoded.
QString encodeUrl(const QUrl &url);

/// One value of a document being read, with its place in the document for error messages.
/// Every typed accessor throws DecodingError instead of returning a default.
class JsonField
{
public:
    JsonField(QJsonValue value, DateCoding dates, QString path = {});

    const QJsonValue &value() const { return m_value; }
    DateCoding dates() const { return m_dates; }
    const QString &path() const { return m_path; }
    /// JSON null, or a member that is missing.
    bool isAbsent() const { return m_value.isNull() || m_value.isUndefined(); }

    QJsonObject object() const;
    QList<JsonField> elements() const;
    QString string() const;
    qint64 integer() const;
    bool boolean() const;
    /// Only dates in the years 1 to 9999 in UTC, the ones both date forms write back.
    QDateTime date() const;
    QUuid uuid() const;
    QUrl url() const;

    /// A required member: missing is keyNotFound; null fails when its value is read.
    JsonField member(const QString &key) const;
    /// An optional member: missing and null both give nothing.
    std::optional<JsonField> optionalMember(const QString &key) const;
    /// An optional member's value; missing and null give nothing, another type throws.
    std::optional<QString> optionalString(const QString &key) const;
    std::optional<qint64> optionalInteger(const QString &key) const;

    template <typename T> QList<T> list() const
    {
        QList<T> result;
        const auto items = elements();
        result.reserve(items.size());
        for (const auto &item : items)
            result.append(T::fromJson(item));
        return result;
    }

    [[noreturn]] void fail(DecodingError::Kind kind, const QString &message) const;

private:
    void expect(bool matches, const QString &expected) const;

    QJsonValue m_value;
    DateCoding m_dates;
    QString m_path;
};

/// Reads a record (any type with `static T fromJson(const JsonField &)`) from a parsed value.
template <typename T> T decodeJson(const QJsonValue &value, DateCoding dates)
{
    return T::fromJson(JsonField(value, dates));
}

/// Reads a JSON array of records.
template <typename T> QList<T> decodeJsonList(const QJsonValue &value, DateCoding dates)
{
    return JsonField(value, dates).list<T>();
}

/// Writes a list of records (any type with `QJsonObject toJson(DateCoding) const`).
template <typename T> QJsonArray encodeJsonList(const QList<T> &items, DateCoding dates)
{
    QJsonArray array;
    for (const auto &item : items)
        array.append(item.toJson(dates));
    return array;
}

} // namespace arklet
