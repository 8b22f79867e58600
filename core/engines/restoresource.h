#pragma once

#include "model/backupdestination.h"
#include "model/repositoryref.h"

#include <QString>

namespace arklet {

/// What one restore starts from: a bundle file on disk, or a repository's bundle in a backup's cloud folder.
class RestoreSource
{
public:
    enum class Kind { File, Cloud };

    static RestoreSource file(QString bundlePath);
    static RestoreSource cloud(RepositoryRef repository, BackupDestination destination);

    Kind kind() const { return m_kind; }
    /// The bundle file of a File source.
    QString bundlePath() const { return m_bundlePath; }
    /// The repository and the backup's destination of a Cloud source.
    const RepositoryRef &repository() const { return m_repository; }
    const BackupDestination &destination() const { return m_destination; }

    /// The name of the folder a restore creates: the repository's name, or the bundle file's name
    /// without its extension (hello.bundle gives hello).
    QString displayName() const;

    bool operator==(const RestoreSource &) const = default;

private:
    RestoreSource(Kind kind, QString bundlePath, RepositoryRef repository, BackupDestination destination);

    Kind m_kind;
    QString m_bundlePath;
    RepositoryRef m_repository;
    BackupDestination m_destination;
};

size_t qHash(const RestoreSource &source, size_t seed = 0) noexcept;

} // namespace arklet
