#pragma once

#include "model/cloudprovider.h"
#include "platform/error.h"
#include "platform/jsoncoding.h"

#include <QString>

namespace arklet {

struct RepositoryRef;

/// The typed folder is no valid destination folder; carries the input exactly as typed.
class BackupDestinationError : public Error
{
public:
    static BackupDestinationError invalidFolder(QString input);

    QString input() const { return m_input; }
    QString description() const override;

    bool operator==(const BackupDestinationError &other) const { return m_input == other.m_input; }

private:
    explicit BackupDestinationError(QString input);

    QString m_input;
};

/// Where a backup's copies go: a folder in the application's Dropbox app folder.
struct BackupDestination
{
    CloudProvider provider = CloudProvider::dropbox;
    /// "/" or "/name/…/name" without a trailing "/" when made by the program; taken as stored when read.
    QString folderPath = QStringLiteral("/");

    /// The folder-path rule: turns what a user typed into a folder path, or throws BackupDestinationError.
    static QString normalizedFolderPath(const QString &input);

    /// The cloud path of the repository's bundle: <folder>/<owner>/<name>.bundle, nothing escaped.
    QString remotePath(const RepositoryRef &repository) const;

    QJsonObject toJson(DateCoding dates) const;
    static BackupDestination fromJson(const JsonField &field);

    bool operator==(const BackupDestination &) const = default;
};

size_t qHash(const BackupDestination &destination, size_t seed = 0) noexcept;

} // namespace arklet
