#pragma once

#include "appenvironment.h"
#include "backupupdateerror.h"
#include "downloadrequest.h"
#include "downloadstatus.h"
#include "dropboxstate.h"
#include "engines/restoreengine.h"
#include "engines/syncprogress.h"
#include "git/gitcredentials.h"
#include "github/githubdeviceflow.h"
#include "github/githubusertoken.h"
#include "githubsignin.h"
#include "jobsync.h"
#include "model/backupjob.h"
#include "model/backuprun.h"
#include "model/backupsettings.h"
#include "platform/appbundle.h"
#include "platform/serviceconfiguration.h"
#include "repositorylist.h"
#include "stores/firstlaunchstore.h"
#include "stores/jobstore.h"
#include "stores/runhistorystore.h"
#include "stores/settingsstore.h"
#include "taskhandle.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace arklet {

class BackupUploader;
class DropboxClient;
class DropboxConnection;
class GitHubAPI;
class GitHubTokenProvider;
class SecretStore;

/// The application's one controller: owns the services, holds every piece of state that more than one
/// window shows and offers the operations the windows call. Lives on the main thread; every property is
/// read and changed and every operation runs only there.
///
/// Observation: each property has a change signal. Assigning a whole value notifies only when it differs
/// from the stored one; downloadRequest and downloadStatus notify on every assignment; a change inside
/// jobs, syncs or histories always notifies, with jobsChanged()/syncsChanged()/historiesChanged() and, for
/// the one backup it touches, jobChanged(id)/syncChanged(id)/historyChanged(id), so a view that follows
/// one backup need not redraw for the others.
class AppModel final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(std::shared_ptr<arklet::TaskHandle> signInTask READ signInTask WRITE setSignInTask NOTIFY
                   signInTaskChanged)
    Q_PROPERTY(
        arklet::GitHubSignIn gitHubSignIn READ gitHubSignIn WRITE setGitHubSignIn NOTIFY gitHubSignInChanged)
    Q_PROPERTY(std::optional<QString> gitHubLogin READ gitHubLogin NOTIFY gitHubLoginChanged)
    Q_PROPERTY(bool hasGitHubToken READ hasGitHubToken NOTIFY hasGitHubTokenChanged)
    Q_PROPERTY(arklet::RepositoryList repositories READ repositories NOTIFY repositoriesChanged)
    Q_PROPERTY(
        arklet::DropboxState dropboxState READ dropboxState WRITE setDropboxState NOTIFY dropboxStateChanged)
    Q_PROPERTY(QList<arklet::BackupJob> jobs READ jobs NOTIFY jobsChanged)
    Q_PROPERTY(Syncs syncs READ syncs NOTIFY syncsChanged)
    Q_PROPERTY(Histories histories READ histories NOTIFY historiesChanged)
    Q_PROPERTY(std::optional<arklet::DownloadRequest> downloadRequest READ downloadRequest NOTIFY
                   downloadRequestChanged)
    Q_PROPERTY(arklet::DownloadStatus downloadStatus READ downloadStatus WRITE setDownloadStatus NOTIFY
                   downloadStatusChanged)
    Q_PROPERTY(arklet::BackupSettings settings READ settings NOTIFY settingsChanged)
    Q_PROPERTY(
        std::optional<QString> settingsLoadError READ settingsLoadError NOTIFY settingsLoadErrorChanged)
    Q_PROPERTY(std::optional<QString> storageError READ storageError WRITE setStorageError NOTIFY
                   storageErrorChanged)

public:
    using Syncs = QMap<QUuid, JobSync>;
    using Histories = QMap<QUuid, QList<BackupRun>>;

    /// Builds the model and loads everything once (the stores, the keyring item, the Dropbox link). Never
    /// fails: each problem becomes a message in storageError, settingsLoadError or dropboxState. With
    /// AppEnvironment::readsHistoriesInBackground the run histories arrive later, from a pool thread, with
    /// historiesChanged() (and a backup that was deleted or synced meanwhile keeps what it has).
    AppModel(const AppBundle &bundle, AppEnvironment environment, QObject *parent = nullptr);
    ~AppModel() override;

    // ---- Owned services, made once by the constructor.

    /// The service settings read from the bundle at start-up (client ID, slug, app key, hosts).
    const ServiceConfiguration &configuration() const { return m_configuration; }
    /// The identifier the model uses as keyring service and store folder name.
    QString bundleIdentifier() const { return m_bundleIdentifier; }
    /// Keeps the GitHub user token in the secret store.
    const std::shared_ptr<GitHubTokenProvider> &tokens() const { return m_tokens; }
    /// Whether the welcome window opens at launch.
    FirstLaunchStore &firstLaunch() { return m_firstLaunch; }
    /// "jobs.json"; absent when the store folder could not be found or made.
    const std::optional<JobStore> &jobStore() const { return m_jobStore; }
    /// The run-history folder; present exactly when jobStore() is.
    const std::optional<RunHistoryStore> &historyStore() const { return m_historyStore; }
    /// "settings.json"; present exactly when jobStore() is.
    const std::optional<SettingsStore> &settingsStore() const { return m_settingsStore; }
    /// The link to the user's Dropbox; the windows call it directly (cancel a pending sign-in, unlink,
    /// account name, redirect URLs).
    DropboxConnection *dropbox() const { return m_dropbox; }
    /// The services the model was made with.
    const AppEnvironment &environment() const { return m_environment; }

    // ---- Observed properties.

    /// The running GitHub sign-in task; null when none.
    std::shared_ptr<TaskHandle> signInTask() const { return m_signInTask; }
    /// Compared by identity. The sign-in window clears it when it is cancelled or closed.
    void setSignInTask(std::shared_ptr<TaskHandle> task);
    /// The sign-in window's state.
    const GitHubSignIn &gitHubSignIn() const { return m_gitHubSignIn; }
    /// The sign-in window sets idle when it is cancelled or closed.
    void setGitHubSignIn(const GitHubSignIn &state);
    /// The signed-in GitHub user's login, once known.
    const std::optional<QString> &gitHubLogin() const { return m_gitHubLogin; }
    /// A GitHub user token is stored.
    bool hasGitHubToken() const { return m_hasGitHubToken; }
    /// The repositories the GitHub App lets the application read.
    const RepositoryList &repositories() const { return m_repositories; }
    /// The state of the Dropbox link.
    const DropboxState &dropboxState() const { return m_dropboxState; }
    /// The windows set disconnected after a Dropbox sign-out, and connected with the account name when it
    /// arrives at start-up.
    void setDropboxState(const DropboxState &state);
    /// The backups, in the order of "jobs.json", new ones appended.
    const QList<BackupJob> &jobs() const { return m_jobs; }
    /// The sync state of each backup that has one.
    const Syncs &syncs() const { return m_syncs; }
    /// Each backup's run history, newest first.
    const Histories &histories() const { return m_histories; }
    /// What the download window is to download.
    const std::optional<DownloadRequest> &downloadRequest() const { return m_downloadRequest; }
    /// The download window's state.
    const DownloadStatus &downloadStatus() const { return m_downloadStatus; }
    /// Notifies on every assignment. The download window sets ready before a new Dropbox sign-in.
    void setDownloadStatus(const DownloadStatus &status);
    /// The user's settings.
    const BackupSettings &settings() const { return m_settings; }
    /// Why "settings.json" could not be read at start-up.
    const std::optional<QString> &settingsLoadError() const { return m_settingsLoadError; }
    /// The message of the last storage failure.
    const std::optional<QString> &storageError() const { return m_storageError; }
    /// The main window clears it when the storage alert is dismissed.
    void setStorageError(const std::optional<QString> &message);

    // ---- Conveniences for views that follow one backup.

    /// The first backup with this id.
    std::optional<BackupJob> job(const QUuid &id) const;
    /// The backup's sync state; the default (not running, no stages, no error) when it has no entry.
    JobSync jobSync(const QUuid &id) const;
    /// The backup's run history, newest first; empty when it has none.
    QList<BackupRun> history(const QUuid &id) const;

    // ---- Backups and settings.

    /// The folder downloads go to by default: the settings' folder when it is a directory now, else the
    /// user's Downloads folder (also while it does not exist yet but can be made), else the home folder. A
    /// local path.
    QString downloadDirectory() const;
    /// downloadDirectory(), made first when it is the Downloads folder and missing; the home folder when
    /// that cannot be made. For a folder panel, which must open on a folder that exists.
    QString preparedDownloadDirectory();
    /// Stores and adopts the settings, clearing settingsLoadError. Throws FileSystemError (also when there is
    /// no settings store) and changes nothing then.
    void saveSettings(const BackupSettings &settings);
    /// Appends the backup and saves the list; the backup stays even when saving fails.
    void addJob(const BackupJob &job);
    /// Saves the list to "jobs.json"; whether it was written. A failure sets storageError.
    bool persistJobs();
    /// Replaces the backup with the same id. Throws BackupUpdateError or the job store's FileSystemError and
    /// changes nothing then.
    void updateJob(const BackupJob &job);
    /// Removes the backup, its sync state and its history; does nothing while it syncs.
    void deleteJob(const QUuid &id);

    // ---- GitHub and Dropbox (appmodelaccounts.cpp).

    /// Fetches the signed-in login; signs out when GitHub rejects the sign-in. Never fails.
    QCoro::Task<> refreshGitHubLogin();
    /// Signs out of GitHub at once; the stored token is removed by a task of its own.
    void signOutOfGitHub();
    /// Starts a device-flow sign-in in signInTask, cancelling an earlier one; returns at once.
    void startGitHubSignIn();
    /// Loads the repository list unless one is loading (or loaded, unless `force`). Never fails.
    QCoro::Task<> loadRepositories(bool force);
    /// Links the user's Dropbox through the browser sign-in. Never fails.
    QCoro::Task<> connectDropbox();

    // ---- Sync and download (appmodelsync.cpp).

    /// Why the backup cannot be synced now; absent when it can.
    std::optional<QString> syncBlockReason(const QUuid &id) const;
    /// Starts a sync of the backup, or does nothing; returns at once.
    void sync(const QUuid &id);
    /// Records what the download window is to download; does nothing while a download runs.
    void requestDownload(const DownloadRequest &request);
    /// Starts the recorded download into `folder` (a local path), or does nothing; returns at once. The
    /// Downloads folder is made when `folder` is it and missing (the home folder is used when it cannot
    /// be); a folder that is missing or cannot be written fails the download before anything is fetched.
    void startDownload(const QString &folder);

    // ---- Functions handed to the GitHub side.

    /// The current date and time: the clock of the token provider, device flows and sync engines.
    QDateTime currentDate() const;
    /// The device flow's sleep: waits on a monotonic clock; throws CancellationError at once when `stop`
    /// is stopped.
    QCoro::Task<> deviceFlowSleep(std::chrono::seconds duration, std::stop_token stop) const;
    /// A device-flow client with the configured client ID over the shared network manager, the model's
    /// sleep and clock and the GitHub web host.
    GitHubDeviceFlow makeDeviceFlow(const QString &clientID) const;
    /// A REST client over `tokens` and the shared network manager, on the GitHub REST host.
    GitHubAPI makeGitHubAPI() const;

Q_SIGNALS:
    void signInTaskChanged();
    void gitHubSignInChanged();
    void gitHubLoginChanged();
    void hasGitHubTokenChanged();
    void repositoriesChanged();
    void dropboxStateChanged();
    /// Any change of the list of backups.
    void jobsChanged();
    /// The backup with this id was added, changed or removed (besides jobsChanged).
    void jobChanged(const QUuid &id);
    /// Any change of the sync states.
    void syncsChanged();
    /// The sync state of this backup was set or removed (besides syncsChanged).
    void syncChanged(const QUuid &id);
    /// Any change of the run histories.
    void historiesChanged();
    /// The run history of this backup was set or removed (besides historiesChanged).
    void historyChanged(const QUuid &id);
    void downloadRequestChanged();
    void downloadStatusChanged();
    void settingsChanged();
    void settingsLoadErrorChanged();
    void storageErrorChanged();

private:
    // Tests put the model into states that only a running sync or sign-in reaches.
    friend struct AppModelTestAccess;

    // Whole-value setters that compare before notifying.
    void setGitHubLogin(const std::optional<QString> &login);
    void setHasGitHubToken(bool has);
    void setRepositories(const RepositoryList &list);
    void setSettings(const BackupSettings &settings);
    void setSettingsLoadError(const std::optional<QString> &message);
    /// Notifies on every assignment.
    void setDownloadRequest(const std::optional<DownloadRequest> &request);

    // Changes inside the collections; each always notifies.
    /// Applies `change` to the first backup with this id; false when there is none.
    bool changeJob(const QUuid &id, const std::function<void(BackupJob &)> &change);
    void setJobSync(const QUuid &id, const JobSync &sync);
    void removeJobSync(const QUuid &id);
    void setHistory(const QUuid &id, const QList<BackupRun> &runs);
    void removeHistory(const QUuid &id);

    // Start-up.
    /// One backup's run history as read from its store, or why it could not be read.
    struct HistoryRead
    {
        QUuid id;
        QList<BackupRun> runs;
        /// The runs hold saved copies newer than the backup's records had.
        bool addsSavedCopies = false;
        std::optional<QString> error;
    };
    static QList<HistoryRead> readHistories(const RunHistoryStore &store, QList<BackupJob> jobs);
    void loadStores();
    void loadHistories();
    QCoro::Task<> loadHistoriesInBackground(RunHistoryStore store, QList<BackupJob> jobs);
    /// Takes the histories into the model: each backup that still exists and has no history yet gets its
    /// runs, newer saved copies are merged and "jobs.json" saved then, and a read error is shown.
    void applyHistories(const QList<HistoryRead> &reads);
    void setUpDropbox();
    /// `folder`, unless it is the Downloads folder and missing: then that folder, made now, or the home
    /// folder when it cannot be made.
    QString withDownloadsFolderMade(const QString &folder) const;
    /// The token refresh function handed to the token provider; holds copies of the configuration and the
    /// environment as they are now.
    static std::function<QCoro::Task<GitHubUserToken>(GitHubUserToken, std::stop_token)>
    makeTokenRefresh(ServiceConfiguration configuration, AppEnvironment environment);
    /// Before the first save after "jobs.json" could not be read, moves that file aside so a save never
    /// replaces backups that might still be recovered from it. Throws FileSystemError when it cannot.
    void setAsideUnreadableJobsFile();

    // GitHub (appmodelaccounts.cpp).
    /// The body of the sign-in task.
    QCoro::Task<> performGitHubSignIn(QString clientID, std::shared_ptr<TaskHandle> task);

    // Sync and download (appmodelsync.cpp).
    /// The body of a sync task.
    QCoro::Task<> runSync(BackupJob job, QDateTime startedAt, std::shared_ptr<BackupUploader> uploader);
    /// The credentials of one clone: "x-access-token" and a current access token from `tokens`.
    static QCoro::Task<std::optional<GitCredentials>>
    gitCredentials(std::shared_ptr<GitHubTokenProvider> tokens);
    /// Puts one progress report of a sync into the backup's syncs entry.
    void applySyncProgress(const QUuid &id, const SyncProgress &progress);
    /// Records a run in which every repository failed with `message`, and shows the message as the
    /// backup's sync error.
    void recordFailedSync(const BackupJob &job, const QDateTime &startedAt, const QString &message);
    /// Dropbox refused the link during a sync: unless a newer sign-in or a sign-out came since, the link is
    /// dropped and the state becomes disconnected, so that every window offers a new sign-in.
    void dropboxRefusedLink(const std::weak_ptr<DropboxClient> &link);
    /// Appends the run to the backup's run history and shows the stored history.
    void recordRun(const BackupRun &run, const BackupJob &job);
    /// The body of a download task.
    QCoro::Task<> runDownload(DownloadRequest request, RestoreEngine engine, QString folder);
    /// Shows a download's progress: the stage and, for a whole backup, the repository's full name.
    void applyDownloadProgress(const RestoreStage &stage, const std::optional<QString> &repository);

    AppEnvironment m_environment;
    QString m_bundleIdentifier;
    ServiceConfiguration m_configuration;
    std::shared_ptr<SecretStore> m_secrets;
    std::shared_ptr<GitHubTokenProvider> m_tokens;
    FirstLaunchStore m_firstLaunch;
    std::optional<JobStore> m_jobStore;
    std::optional<RunHistoryStore> m_historyStore;
    std::optional<SettingsStore> m_settingsStore;
    DropboxConnection *m_dropbox = nullptr; // a child of the model
    /// "jobs.json" could not be read at start-up and has not been set aside yet.
    bool m_jobsFileUnreadable = false;
    /// Counts GitHub sign-outs and saved sign-ins, so that an answer fetched for an earlier sign-in is
    /// dropped (appmodelaccounts.cpp).
    quint64 m_gitHubSession = 0;

    std::shared_ptr<TaskHandle> m_signInTask;
    GitHubSignIn m_gitHubSignIn;
    std::optional<QString> m_gitHubLogin;
    bool m_hasGitHubToken = false;
    RepositoryList m_repositories;
    DropboxState m_dropboxState;
    QList<BackupJob> m_jobs;
    Syncs m_syncs;
    Histories m_histories;
    std::optional<DownloadRequest> m_downloadRequest;
    DownloadStatus m_downloadStatus;
    BackupSettings m_settings;
    std::optional<QString> m_settingsLoadError;
    std::optional<QString> m_storageError;
};

} // namespace arklet
