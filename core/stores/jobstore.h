#pragma once

#include "model/backupjob.h"
#include "stores/storelocation.h"

#include <QList>
#include <QString>
#include <exception>
#include <optional>

namespace arklet {

/// Keeps the list of backups in "jobs.json" (pretty printed, ISO 8601 dates).
class JobStore
{
public:
    explicit JobStore(QString filePath);
    /// "jobs.json" in the location's folder.
    explicit JobStore(const StoreLocation &location);

    QString filePath() const { return m_filePath; }
    /// The folder that holds "jobs.json" and the other stores' files.
    QString folder() const;
    /// The location of the folder, for the other stores.
    StoreLocation location() const { return {folder()}; }

    /// The stored backups in file order; none when there is no file. Throws FileSystemError or DecodingError.
    QList<BackupJob> load() const;
    /// Writes the backups atomically, creating the folder first. Throws FileSystemError.
    void save(const QList<BackupJob> &jobs) const;
    /// Makes sure an edited backup's history survives losing its last run: when `previous` has a last run,
    /// seeds its history file first. A seeding failure is returned, not thrown; a failed save throws.
    std::exception_ptr saveSeedingHistory(const QList<BackupJob> &jobs,
                                          const std::optional<BackupJob> &previous) const;

private:
    QString m_filePath;
};

} // namespace arklet
