// Syncs and downloads: whether a sync may start, the sync and download tasks, their progress and records.

#include "appmodel.h"
#include "dropboxconnection.h"
#include "dropboxerror.h"
#include "engines/backupdownloader.h"
#include "engines/backupuploader.h"
#include "engines/restoreerror.h"
#include "engines/syncengine.h"
#include "git/gitclient.h"
#include "git/systemgitclient.h"
#include "github/githubtokenprovider.h"

#include <QPointer>

namespace arklet {

namespace {

// What a progress function gives back: the report has been applied by the time it returns.
QCoro::Task<> applied()
{
    co_return;
}

// git gets the user's token during a sync: it may reach the configured GitHub host alone.
std::shared_ptr<GitClient> scopedTo(std::shared_ptr<GitClient> git, const QUrl &gitHubHost)
{
    if (auto *system = dynamic_cast<SystemGitClient *>(git.get()))
        system->setGitHubHost(gitHubHost);
    return git;
}

// Whether only a new Dropbox sign-in cures `error`, as a restore or an upload reports it.
bool needsDropboxReconnect(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const RestoreError &restoreError) {
        return restoreError.needsDropboxReconnect();
    } catch (const DropboxError &dropboxError) {
        return dropboxError.needsNewSignIn();
    } catch (...) { }
    return false;
}

// Passes every upload on, and tells when Dropbox refused the link itself during one.
class RefusalWatchingUploader final : public BackupUploader
{
public:
    RefusalWatchingUploader(std::shared_ptr<BackupUploader> uploader, std::function<void()> refused)
        : m_uploader(std::move(uploader))
        , m_refused(std::move(refused))
    { }

    QCoro::Task<UploadReceipt> upload(QString localFile, QString remotePath) override
    {
        return watch(m_uploader, std::move(localFile), std::move(remotePath), m_refused);
    }

private:
    static QCoro::Task<UploadReceipt> watch(std::shared_ptr<BackupUploader> uploader, QString localFile,
                                            QString remotePath, std::function<void()> refused)
    {
        std::exception_ptr failure;
        try {
            co_return co_await uploader->upload(std::move(localFile), std::move(remotePath));
        } catch (...) {
            failure = std::current_exception();
        }
        if (needsDropboxReconnect(failure))
            refused();
        std::rethrow_exception(failure);
    }

    std::shared_ptr<BackupUploader> m_uploader;
    std::function<void()> m_refused;
};

} // namespace

std::optional<QString> AppModel::syncBlockReason(const QUuid &id) const
{
    if (m_syncs.value(id).isRunning)
        return tr("Sync is in progress.");
    switch (m_dropboxState.kind()) {
    case DropboxState::Kind::connected:
        if (m_hasGitHubToken)
            return std::nullopt;
        return tr("Sign in to GitHub to sync.");
    case DropboxState::Kind::unavailable:
        return m_dropboxState.message();
    case DropboxState::Kind::failed:
    case DropboxState::Kind::disconnected:
    case DropboxState::Kind::connecting:
        break;
    }
    return tr("Sign in to Dropbox to sync.");
}

void AppModel::sync(const QUuid &id)
{
    if (syncBlockReason(id))
        return;
    const std::optional<BackupJob> found = job(id);
    if (!found)
        return;
    const QDateTime startedAt = currentDate();
    std::shared_ptr<BackupUploader> uploader = m_dropbox->makeUploader();
    if (!uploader) {
        recordFailedSync(*found, startedAt, tr("Sign in to Dropbox to sync."));
        return;
    }
    // The link this sync uploads over: a refusal of it says nothing about a link made after it.
    const std::weak_ptr<DropboxClient> link = m_dropbox->authorizedClient();
    QPointer self(this);
    uploader = std::make_shared<RefusalWatchingUploader>(std::move(uploader), [self, link] {
        if (self)
            self->dropboxRefusedLink(link);
    });
    // Replaces any earlier entry, so the error of an earlier failed sync goes away.
    setJobSync(id, JobSync{true, {}, std::nullopt});
    // Not kept: nothing cancels a sync; the coroutine frees itself when it ends.
    runSync(*found, startedAt, std::move(uploader));
}

QCoro::Task<> AppModel::runSync(BackupJob job, QDateTime startedAt, std::shared_ptr<BackupUploader> uploader)
{
    QPointer self(this);
    const QUuid id = job.id();
    const std::shared_ptr<GitHubTokenProvider> tokens = m_tokens;
    const QUrl gitHubHost = m_configuration.hosts().gitHubWeb;
    const SyncEngine engine(scopedTo(m_environment.gitClient(), gitHubHost), std::move(uploader),
                            m_environment.temporaryFolder, m_environment.clock, gitHubHost);
    const SyncEngine::CredentialsProvider credentials = [tokens] { return gitCredentials(tokens); };
    const SyncEngine::ProgressHandler progress = [self, id](SyncProgress report) {
        if (self)
            self->applySyncProgress(id, report);
        return applied();
    };

    std::optional<BackupRun> run;
    std::exception_ptr failure;
    try {
        run = co_await engine.run(job, credentials, progress);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (run) {
        // Editing and deleting are refused while the backup syncs, so it is normally still there.
        if (changeJob(id, [&run](BackupJob &stored) { stored.setLastRun(*run); }))
            persistJobs();
        // The copy from the start: a backup without a history file keeps its earlier last run in it.
        recordRun(*run, job);
        setJobSync(id, JobSync{});
    } else {
        recordFailedSync(job, startedAt, describeCurrentException(failure));
    }

    // A renewal during the sync may have found the sign-in expired and removed the token.
    if (!tokens->hasToken())
        signOutOfGitHub();
}

QCoro::Task<std::optional<GitCredentials>>
AppModel::gitCredentials(std::shared_ptr<GitHubTokenProvider> tokens)
{
    // A failure (no token, a rejected renewal) fails this repository in the engine, before any clone.
    const QString accessToken = co_await tokens->accessToken();
    co_return GitCredentials::fromAccessToken(accessToken);
}

void AppModel::applySyncProgress(const QUuid &id, const SyncProgress &progress)
{
    JobSync sync = m_syncs.value(id, JobSync{true, {}, std::nullopt});
    sync.stages.insert(progress.repositoryID, progress.stage);
    setJobSync(id, sync);
}

void AppModel::recordFailedSync(const BackupJob &job, const QDateTime &startedAt, const QString &message)
{
    recordRun(BackupRun::failedRun(job, startedAt, currentDate(), message), job);
    setJobSync(job.id(), JobSync{false, {}, message});
}

void AppModel::dropboxRefusedLink(const std::weak_ptr<DropboxClient> &link)
{
    // A sign-in under way or a sign-out since has its own state; a newer link was not refused.
    const std::shared_ptr<DropboxClient> current = m_dropbox->authorizedClient();
    if (!m_dropboxState.isConnected() || !current || current != link.lock())
        return;
    // Its tokens are no good any more. Dropped as a sign-out drops them, so that the next launch does not
    // show the dead link as signed in either.
    m_dropbox->unlink();
    setDropboxState(DropboxState::disconnected());
}

void AppModel::recordRun(const BackupRun &run, const BackupJob &job)
{
    if (!m_historyStore) {
        setStorageError(tr("The Application Support folder is unavailable; run history will not be saved."));
        return;
    }
    try {
        setHistory(job.id(), m_historyStore->append(run, job));
    } catch (...) {
        setStorageError(tr("Run history could not be saved: ")
                        + describeCurrentException(std::current_exception()));
    }
}

void AppModel::requestDownload(const DownloadRequest &request)
{
    if (m_downloadStatus.kind() == DownloadStatus::Kind::running)
        return;
    setDownloadRequest(request);
    setDownloadStatus(DownloadStatus::ready());
}

void AppModel::startDownload(const QString &folder)
{
    if (!m_downloadRequest || m_downloadStatus.kind() == DownloadStatus::Kind::running)
        return;
    const DownloadRequest request = *m_downloadRequest;
    const bool needsDropbox = request.kind() == DownloadRequest::Kind::backup
        || request.source()->kind() == RestoreSource::Kind::Cloud;
    std::shared_ptr<BackupDownloader> downloader;
    if (needsDropbox) {
        downloader = m_dropbox->makeDownloader();
        if (!downloader) {
            setDownloadStatus(DownloadStatus::failed(RestoreError::cloudUnavailable().description(), false));
            return;
        }
    }
    // The engine refuses a destination that is missing or cannot be written, before it fetches anything.
    const QString destination = withDownloadsFolderMade(folder);
    setDownloadStatus(DownloadStatus::running(RestoreStage::checkingGit()));

    // They give the origin address of a repository restored from a bundle file.
    QList<RepositoryRef> knownRepositories;
    for (const BackupJob &job : std::as_const(m_jobs))
        knownRepositories.append(job.repositories());
    RestoreEngine engine(m_environment.gitClient(), std::move(downloader), m_environment.temporaryFolder,
                         std::move(knownRepositories));
    // Not kept: nothing cancels a download; the coroutine frees itself when it ends.
    runDownload(request, std::move(engine), destination);
}

QCoro::Task<> AppModel::runDownload(DownloadRequest request, RestoreEngine engine, QString folder)
{
    QPointer self(this);
    DownloadStatus outcome;
    std::exception_ptr failure;
    try {
        if (request.kind() == DownloadRequest::Kind::backup) {
            const BackupJob job = *request.job();
            const RestoreEngine::RepositoryProgress progress
                = [self](RepositoryRef repository, RestoreStage stage) {
                      if (self)
                          self->applyDownloadProgress(stage, repository.fullName);
                      return applied();
                  };
            const BackupDownload result = co_await engine.download(job, folder, progress);
            outcome = DownloadStatus::finished(result.repositories, result.failures);
        } else {
            const RestoreSource source = *request.source();
            const RestoreEngine::StageProgress progress = [self](RestoreStage stage) {
                if (self)
                    self->applyDownloadProgress(stage, std::nullopt);
                return applied();
            };
            const QString restored = co_await engine.restore(source, folder, progress);
            outcome = DownloadStatus::finished({restored});
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure)
        outcome = DownloadStatus::failed(describeCurrentException(failure), needsDropboxReconnect(failure));
    setDownloadStatus(outcome);
}

void AppModel::applyDownloadProgress(const RestoreStage &stage, const std::optional<QString> &repository)
{
    setDownloadStatus(DownloadStatus::running(stage, repository));
}

} // namespace arklet
