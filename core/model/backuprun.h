#pragma once

#include "model/repositorybackupresult.h"
#include "platform/jsoncoding.h"

#include <QDateTime>
#include <QList>
#include <optional>

namespace arklet {

class BackupJob;

/// One sync of a backup.
struct BackupRun
{
    QDateTime startedAt;
    QDateTime finishedAt;
    /// In the order the repositories were handled.
    QList<RepositoryBackupResult> results;

    /// The first result for the repository, if any.
    std::optional<RepositoryBackupResult> result(qint64 repositoryID) const;

    /// A run in which every repository of the job, in the job's order, failed with `message`.
    static BackupRun failedRun(const BackupJob &job, const QDateTime &startedAt, const QDateTime &finishedAt,
                               const QString &message);

    QJsonObject toJson(DateCoding dates) const;
    static BackupRun fromJson(const JsonField &field);

    bool operator==(const BackupRun &) const = default;
};

size_t qHash(const BackupRun &run, size_t seed = 0) noexcept;

} // namespace arklet
