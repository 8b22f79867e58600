#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

// File helpers shared by the stores; every failure is a FileSystemError.
namespace arklet::storefiles {

bool exists(const QString &path);
QByteArray read(const QString &path);
/// Creates the folder with any missing parents.
void createFolder(const QString &folder);
/// Creates the file's folder with any missing parents, then replaces the file atomically.
void writeAtomically(const QString &path, const QByteArray &data);
/// The compact form of the run-history and settings files, with "/" escaped as "\/".
QByteArray plainJson(const QJsonValue &value);
/// The sorted, indented form of "jobs.json", with "/" unescaped.
QByteArray prettyJson(const QJsonValue &value);

} // namespace arklet::storefiles
