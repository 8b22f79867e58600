#include "storefiles.h"

#include "platform/filesystemerror.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <filesystem>

namespace arklet::storefiles {

namespace {
QJsonDocument documentOf(const QJsonValue &value)
{
    return value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
}
} // namespace

bool exists(const QString &path)
{
    return QFileInfo::exists(path);
}

QByteArray read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(FileSystemError::Operation::read, path, file.errorString());
    auto data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(FileSystemError::Operation::read, path, file.errorString());
    return data;
}

void createFolder(const QString &folder)
{
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), error);
    if (error)
        throw FileSystemError(FileSystemError::Operation::createFolder, folder,
                              QString::fromStdString(error.message()));
}

void writeAtomically(const QString &path, const QByteArray &data)
{
    createFolder(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // Unbuffered, so that a short write shows here: QSaveFile would otherwise commit a file cut short
    // when its final flush writes only part of the data (a full disk, a file size limit).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw FileSystemError(FileSystemError::Operation::write, path, file.errorString());
    qint64 written = 0;
    while (written < data.size()) {
        // After a short write, the next attempt reports the system's reason.
        const auto count = file.write(data.constData() + written, data.size() - written);
        if (count <= 0) {
            const auto reason = file.errorString();
            file.cancelWriting();
            throw FileSystemError(FileSystemError::Operation::write, path, reason);
        }
        written += count;
    }
    if (!file.commit())
        throw FileSystemError(FileSystemError::Operation::write, path, file.errorString());
}

QByteArray plainJson(const QJsonValue &value)
{
    // "/" appears only inside strings in JSON text, so escaping it everywhere is exact.
    return documentOf(value).toJson(QJsonDocument::Compact).replace('/', "\\/");
}

QByteArray prettyJson(const QJsonValue &value)
{
    return documentOf(value).toJson(QJsonDocument::Indented);
}

} // namespace arklet::storefiles
