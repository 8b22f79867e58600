/*
 * Holds one sync's start, finish and per-repository results, finds a repository's result, builds
 * an all-failed run for a job, and converts to and from JSON with dates written in the caller's
 * DateCoding.
 */
#include "backuprun.h"

#include "model/backupjob.h"

using namespace Qt::StringLiterals;

namespace arklet {

std::optional<RepositoryBackupResult> BackupRun::result(qint64 repositoryID) const
{
    // A linear scan in handling order, so when an ID appears twice the earlier result is returned.
    for (const auto &result : results) {
        if (result.repositoryID == repositoryID)
            return result;
    }
    return std::nullopt;
}

BackupRun BackupRun::failedRun(const BackupJob &job, const QDateTime &startedAt, const QDateTime &finishedAt,
                               const QString &message)
{
    // The results start empty and get one failed entry per job repository, each without a bundle
    // size; for a job of three repositories and the message "Offline", the run holds three failed
    // results carrying "Offline".
    BackupRun run{startedAt, finishedAt, {}};
    run.results.reserve(job.repositories().size());
    for (const auto &repository : job.repositories())
        run.results.append(
            {repository.id, repository.fullName, BackupOutcome::failed(message), std::nullopt});
    return run;
}

QJsonObject BackupRun::toJson(DateCoding dates) const
{
    return QJsonObject{
        {u"startedAt"_s, encodeDate(startedAt, dates)},
        {u"finishedAt"_s, encodeDate(finishedAt, dates)},
        {u"results"_s, encodeJsonList(results, dates)},
    };
}

BackupRun BackupRun::fromJson(const JsonField &field)
{
    return BackupRun{
        field.member(u"startedAt"_s).date(),
        field.member(u"finishedAt"_s).date(),
        field.member(u"results"_s).list<RepositoryBackupResult>(),
    };
}

size_t qHash(const BackupRun &run, size_t seed) noexcept
{
    seed = qHashMulti(seed, run.startedAt, run.finishedAt);
    // Results are hashed in order, matching the order-sensitive equality of the list.
    return qHashRange(run.results.cbegin(), run.results.cend(), seed);
}

} // namespace arklet
