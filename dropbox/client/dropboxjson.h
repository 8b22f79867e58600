#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <optional>

namespace arklet {

/// The Dropbox-API-Arg header value for an argument: compact JSON that is pure ASCII, with DEL and
/// every non-ASCII character written as \uXXXX per UTF-16 unit (surrogate pairs beyond U+FFFF).
QByteArray dropboxApiArg(const QJsonObject &argument);

/// Dropbox's timestamp form, "2015-05-12T15:50:38Z" (UTC, whole seconds).
QString formatDropboxTimestamp(const QDateTime &time);
std::optional<QDateTime> parseDropboxTimestamp(const QString &text);

/// Parses any JSON text, scalars such as `null` included; absent when it is not JSON.
std::optional<QJsonValue> parseJsonValue(const QByteArray &text);

/// The tag of a union value, written either as {".tag": …} or as the bare tag string.
QString unionTag(const QJsonValue &value);

/// The tags of a nested union, following members named like their tag:
/// {".tag":"path","path":{".tag":"not_found"}} gives ["path", "not_found"].
QStringList unionTagPath(const QJsonValue &value);

} // namespace arklet
