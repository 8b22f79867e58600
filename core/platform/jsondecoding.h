#pragma once

#include "platform/error.h"

#include <QDateTime>
#include <QJsonObject>
#include <optional>

namespace arklet {

/// JSON text that does not have the expected shape: not JSON, not an object, or a member of the
/// wrong type.
class JsonDecodingError : public Error
{
public:
    explicit JsonDecodingError(QString detail)
        : m_detail(std::move(detail))
    { }

    /// What was wrong, for developers; never shown as the sentence.
    QString detail() const { return m_detail; }
    QString description() const override;

private:
    QString m_detail;
};

/// Parses bytes holding one JSON object; throws JsonDecodingError otherwise.
QJsonObject jsonObjectFromBytes(const QByteArray &bytes);

// Optional members: missing or null read as absent; a value of another type throws JsonDecodingError.
std::optional<QString> optionalJsonString(const QJsonObject &object, const QString &key);
/// Accepts only whole numbers that a double represents exactly.
std::optional<qint64> optionalJsonInteger(const QJsonObject &object, const QString &key);

/// Whether ISO 8601 text can hold the date: valid, and in the years 1 to 9999 once in UTC. Qt writes
/// other dates as empty text, which no reader takes back.
bool isStorableDate(const QDateTime &date);

} // namespace arklet
