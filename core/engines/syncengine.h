#pragma once

#include "engines/syncprogress.h"
#include "git/gitcredentials.h"
#include "model/backuprun.h"
#include "platform/clock.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

namespace arklet {

class BackupJob;
class BackupUploader;
class GitClient;
struct BackupDestination;
struct RepositoryRef;

/// Runs one backup job: per repository a mirror clone into a fresh work folder, one bundle of all refs, and
/// its upload; every repository ends saved, skipped or failed.
class SyncEngine
{
public:
    /// Asked once per repository; may throw, which fails that repository.
    using CredentialsProvider = std::function<QCoro::Task<std::optional<GitCredentials>>()>;
    /// Awaited before the engine goes on; must not throw.
    using ProgressHandler = std::function<QCoro::Task<>(SyncProgress)>;

    /// `temporaryRoot` is the folder under which the work folders are made. `gitHubHost` is the GitHub web
    /// host ("https://github.com/"): a repository is cloned only from an address there, over its scheme.
    SyncEngine(std::shared_ptr<GitClient> git, std::shared_ptr<BackupUploader> uploader,
               QString temporaryRoot, Clock now, QUrl gitHubHost);

    const std::shared_ptr<GitClient> &git() const { return m_git; }
    const std::shared_ptr<BackupUploader> &uploader() const { return m_uploader; }
    QString temporaryRoot() const { return m_temporaryRoot; }
    QUrl gitHubHost() const { return m_gitHubHost; }

    /// Runs the job. Throws only when git is not usable, and then before any report.
    QCoro::Task<BackupRun> run(BackupJob job, CredentialsProvider credentials,
                               ProgressHandler progress) const;

    /// "Arklet-<UUID>-", made once per process; every work folder of this process starts with it.
    static QString processTag();

private:
    // Both run on a copy of the engine, so a run does not depend on this object staying alive.
    static QCoro::Task<BackupRun> runJob(SyncEngine engine, BackupJob job, CredentialsProvider credentials,
                                         ProgressHandler progress);
    static QCoro::Task<RepositoryBackupResult> backUp(SyncEngine engine, RepositoryRef repository,
                                                      BackupDestination destination,
                                                      CredentialsProvider credentials,
                                                      ProgressHandler progress);
    /// Removes what earlier processes left under the temporary root; errors are ignored. Runs on a
    /// pool thread.
    static void sweep(const QString &temporaryRoot);

    std::shared_ptr<GitClient> m_git;
    std::shared_ptr<BackupUploader> m_uploader;
    QString m_temporaryRoot;
    Clock m_now;
    QUrl m_gitHubHost;
};

} // namespace arklet
