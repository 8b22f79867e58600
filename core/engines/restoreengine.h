#pragma once

#include "engines/backupdownload.h"
#include "engines/backupdownloader.h"
#include "engines/restoreplacement.h"
#include "engines/restoresource.h"
#include "engines/restorestage.h"
#include "git/gitclient.h"
#include "model/repositoryref.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <stop_token>

namespace arklet {

class BackupJob;

/// Turns backups back into working repositories: fetches or takes a bundle, verifies it with git, clones it
/// next to the destination and moves the clone into place without ever replacing anything.
/// Keeps no state between calls; each running operation holds its own copy of the engine.
class RestoreEngine
{
public:
    using StageProgress = std::function<QCoro::Task<>(RestoreStage stage)>;
    using RepositoryProgress = std::function<QCoro::Task<>(RepositoryRef repository, RestoreStage stage)>;

    /// `downloader` may be null when Dropbox is not linked; `temporaryRoot` holds the first work folder
    /// of every restore; `knownRepositories` give the origin address of a restore from a file.
    RestoreEngine(std::shared_ptr<GitClient> git, std::shared_ptr<BackupDownloader> downloader,
                  QString temporaryRoot, QList<RepositoryRef> knownRepositories);

    /// Restores one source into `parentFolder`/displayName and returns that folder's path. A parent folder
    /// that is missing or cannot be written is refused before git is checked or anything is fetched. Throws
    /// RestoreError, GitError, the downloader's errors, FileSystemError or CancellationError.
    QCoro::Task<QString> restore(RestoreSource source, QString parentFolder, StageProgress progress,
                                 std::stop_token stop = {}) const;

    /// Restores every repository of the backup into `parentFolder`, collecting per-repository failures.
    /// Throws only for an empty backup, a missing downloader, a parent folder that is missing or cannot be
    /// written (naming that folder), unusable git or cancellation.
    QCoro::Task<BackupDownload> download(BackupJob job, QString parentFolder, RepositoryProgress progress,
                                         std::stop_token stop = {}) const;

    /// Replaces the exclusive rename (renameat2 with RENAME_NOREPLACE); for tests.
    void setExclusiveRename(PathMove rename) { m_exclusiveRename = std::move(rename); }

private:
    static QCoro::Task<QString> runRestore(RestoreEngine self, RestoreSource source, QString parentFolder,
                                           StageProgress progress, std::stop_token stop);
    static QCoro::Task<BackupDownload> runDownload(RestoreEngine self, BackupJob job, QString parentFolder,
                                                   RepositoryProgress progress, std::stop_token stop);
    static QCoro::Task<> restoreInto(RestoreEngine self, RestoreSource source, QString destination,
                                     StageProgress progress, std::stop_token stop);
    std::optional<QUrl> originFor(const RestoreSource &source) const;

    std::shared_ptr<GitClient> m_git;
    std::shared_ptr<BackupDownloader> m_downloader;
    QString m_temporaryRoot;
    QList<RepositoryRef> m_knownRepositories;
    PathMove m_exclusiveRename;
};

} // namespace arklet
