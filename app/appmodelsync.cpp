// Syncs and downloads: whether a sync may start, the sync and download tasks, their progress and records.
// NOT BUILT YET: every operation below is an empty placeholder that does nothing.

#include "appmodel.h"

namespace arklet {

std::optional<QString> AppModel::syncBlockReason(const QUuid &) const
{
    return std::nullopt; // not built yet
}

void AppModel::sync(const QUuid &)
{
    // not built yet
}

QCoro::Task<> AppModel::runSync(BackupJob, QDateTime, std::shared_ptr<BackupUploader>)
{
    co_return; // not built yet
}

QCoro::Task<std::optional<GitCredentials>> AppModel::gitCredentials(std::shared_ptr<GitHubTokenProvider>)
{
    co_return std::nullopt; // not built yet
}

void AppModel::applySyncProgress(const QUuid &, const SyncProgress &)
{
    // not built yet
}

void AppModel::recordFailedSync(const BackupJob &, const QDateTime &, const QString &)
{
    // not built yet
}

void AppModel::recordRun(const BackupRun &, const BackupJob &)
{
    // not built yet
}

void AppModel::requestDownload(const DownloadRequest &)
{
    // not built yet
}

void AppModel::startDownload(const QString &)
{
    // not built yet
}

QCoro::Task<> AppModel::runDownload(DownloadRequest, RestoreEngine, QString)
{
    co_return; // not built yet
}

void AppModel::applyDownloadProgress(const RestoreStage &, const std::optional<QString> &)
{
    // not built yet
}

} // namespace arklet
