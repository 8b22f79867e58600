#pragma once

#include "model/backupjob.h"
#include "model/backuprun.h"
#include "stores/storelocation.h"

#include <QList>
#include <QString>
#include <QUuid>

namespace arklet {

/// Keeps each backup's most recent runs, newest first, in "run-history/<ID>.json" (dates as seconds since
/// 2001). Every operation holds one process-wide lock shared by all instances, and a file lock
/// ("run-history.lock" beside the folder) against other processes.
class RunHistoryStore
{
public:
    static constexpr int maximumRuns = 20;

    explicit RunHistoryStore(QString directory);
    /// The "run-history" folder in the location's folder, beside "jobs.json".
    explicit RunHistoryStore(const StoreLocation &location);

    QString directory() const { return m_directory; }
    QString filePath(const QUuid &backupID) const;

    /// The stored runs; without a file, the job's last run alone (nothing is written). An undecodable file is
    /// moved aside to "<name>.<UUID>.corrupt" and treated as missing. Throws FileSystemError.
    QList<BackupRun> runs(const BackupJob &job) const;
    /// Puts the run in front of the history, keeps at most 20, writes and returns the new history.
    QList<BackupRun> append(const BackupRun &run, const BackupJob &job) const;
    /// Deletes the backup's history file; a missing file is fine.
    void removeRuns(const QUuid &backupID) const;
    /// When the job has a last run and no history file exists, writes one holding that run alone.
    void seedIfMissing(const BackupJob &job) const;

private:
    QList<BackupRun> readHistory(const BackupJob &job) const;
    void writeHistory(const QUuid &backupID, const QList<BackupRun> &runs) const;

    QString m_directory;
};

} // namespace arklet
