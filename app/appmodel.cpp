/*
 * Implements the application controller. The constructor derives the secret store, token provider
 * and first-launch store from the bundle identifier and makes the Dropbox connection as a child.
 * It then loads the stores, the run histories and the Dropbox state in that order, turning each
 * failure into a message instead of an exception. Histories are read into HistoryRead values, at
 * once or from copies on a pool thread, and applyHistories merges them on the model's thread.
 * persistJobs and updateJob move an unreadable jobs.json aside before writing.
 */
#include "appmodel.h"

#include "dropboxconnection.h"
#include "github/githubapi.h"
#include "github/githubautherror.h"
#include "github/githubtokenprovider.h"
#include "platform/backgroundwork.h"
#include "platform/exclusiverename.h"
#include "platform/filesystemerror.h"
#include "platform/networkhttpclient.h"
#include "platform/secretstore.h"
#include "platform/uuidtext.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

// Joins a fixed prefix with the caught exception's description, e.g. "Backups could not be saved:
// " followed by the store's error text.
QString withDescription(const QString &prefix, const std::exception_ptr &error)
{
    return prefix + describeCurrentException(error);
}

// Whether the missing folder at `path` could be made: its nearest existing ancestor is a folder this
// process may write into.
bool folderCanBeMade(const QString &path)
{
    // Walks up from the cleaned absolute path to the first existing ancestor; for a missing
    // /home/u/Downloads under an existing /home/u it checks /home/u. It gives false if the walk
    // cannot go higher.
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    while (!QFileInfo::exists(current)) {
        const QString parent = QFileInfo(current).path();
        if (parent == current)
            return false;
        current = parent;
    }
    // The ancestor must be a directory that the effective user may write into and search;
    // AT_EACCESS checks the effective IDs, not the real ones.
    return QFileInfo(current).isDir()
        && ::faccessat(AT_FDCWD, QFile::encodeName(current).constData(), W_OK | X_OK, AT_EACCESS) == 0;
}

GitHubDeviceFlow deviceFlowFor(const AppEnvironment &environment, const ServiceConfiguration &configuration,
                               const QString &clientID)
{
    // The sleep function is copied into the closure, so the flow does not depend on `environment`
    // outliving it. The flow's seconds become milliseconds, e.g. 5 s as 5000 ms.
    auto sleep = environment.sleep;
    GitHubDeviceFlow::Sleep flowSleep = [sleep](std::chrono::seconds duration, std::stop_token stop) {
        return sleep(std::chrono::duration_cast<std::chrono::milliseconds>(duration), std::move(stop));
    };
    return GitHubDeviceFlow(clientID, std::make_shared<NetworkHTTPClient>(environment.network.data()),
                            std::move(flowSleep), environment.clock, configuration.hosts().gitHubWeb);
}

// Takes its arguments by value, so the coroutine frame owns its copies across the suspension in
// refresh().
QCoro::Task<GitHubUserToken> refreshWith(ServiceConfiguration configuration, AppEnvironment environment,
                                         GitHubUserToken token)
{
    // Without a client ID or a usable GitHub host there is nobody to ask.
    const std::optional<QString> clientID = configuration.gitHubSignInClientID();
    if (!clientID)
        throw GitHubAuthError::signInRequired();
    const GitHubDeviceFlow flow = deviceFlowFor(environment, configuration, *clientID);
    co_return co_await flow.refresh(std::move(token));
}

} // namespace

// Members initialize in declaration order, and this list depends on it. m_secrets needs
// m_environment and m_bundleIdentifier, and m_tokens needs m_secrets, m_configuration and the
// environment's clock. Reordering the fields in the header would make them read members that are
// not yet initialized.
AppModel::AppModel(const AppBundle &bundle, AppEnvironment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
    , m_bundleIdentifier(bundle.identifier())
    , m_configuration(bundle.infoDictionary())
    , m_secrets(m_environment.secretStore(m_bundleIdentifier))
    , m_tokens(std::make_shared<GitHubTokenProvider>(
          m_secrets, makeTokenRefresh(m_configuration, m_environment), m_environment.clock))
    , m_firstLaunch(m_environment.userDefaults(m_bundleIdentifier))
{
    DropboxConnection::Environment dropboxEnvironment;
    dropboxEnvironment.store = m_secrets;
    dropboxEnvironment.network = m_environment.network;
    dropboxEnvironment.hosts = m_configuration.hosts();
    dropboxEnvironment.clock = m_environment.clock;
    dropboxEnvironment.openUrl = m_environment.openUrl;
    dropboxEnvironment.singleRequestLimit = m_environment.uploadSingleRequestLimit;
    dropboxEnvironment.chunkSize = m_environment.uploadChunkSize;
    // Parented to the model, so Qt deletes the connection with it; m_dropbox does not own it.
    m_dropbox = new DropboxConnection(std::move(dropboxEnvironment), this);

    // The item's text is not judged here: any stored text counts as signed in until GitHub says otherwise.
    try {
        // A secret store that throws on read counts as holding no token.
        m_hasGitHubToken = m_secrets->read(GitHubTokenProvider::tokenAccount()).has_value();
    } catch (...) {
        m_hasGitHubToken = false;
    }

    // loadStores must run first, because loadHistories reads the m_historyStore and m_jobs that it
    // fills.
    loadStores();
    loadHistories();
    setUpDropbox();
}

AppModel::~AppModel() = default;

std::function<QCoro::Task<GitHubUserToken>(GitHubUserToken, std::stop_token)>
AppModel::makeTokenRefresh(ServiceConfiguration configuration, AppEnvironment environment)
{
    return [configuration = std::move(configuration),
            environment = std::move(environment)](GitHubUserToken token, std::stop_token) {
        return refreshWith(configuration, environment, std::move(token));
    };
}

void AppModel::loadStores()
{
    try {
        // A throw from storeLocation or from a store constructor leaves every store not yet
        // assigned empty, and the later steps test each optional.
        const StoreLocation location = m_environment.storeLocation(m_bundleIdentifier);
        m_jobStore = JobStore(location);
        m_historyStore = RunHistoryStore(location);
        m_settingsStore = SettingsStore(location);
    } catch (...) {
        // Runs without saving; the message below names the problem.
    }

    if (m_settingsStore) {
        try {
            // On a read failure m_settings keeps its default value and only the message is
            // recorded.
            m_settings = m_settingsStore->load();
        } catch (...) {
            m_settingsLoadError
                = withDescription(u"Settings could not be read: "_s, std::current_exception());
        }
    }

    // Without a job store the backup list stays empty and m_jobsFileUnreadable stays false, so
    // nothing will ever be moved aside.
    if (!m_jobStore) {
        m_storageError = u"The Application Support folder is unavailable; backups will not be saved."_s;
        return;
    }
    try {
        m_jobs = m_jobStore->load();
    } catch (...) {
        m_storageError = withDescription(u"Saved backups could not be read: "_s, std::current_exception());
        // Marks the file so that the first save moves it aside instead of writing over it.
        m_jobsFileUnreadable = true;
    }
}

// Static, and working on its own copies of the store and jobs, so it can run off the model's
// thread. recordSavedCopies here changes only the local copy and reports whether it added
// anything; applyHistories repeats it on the live backup. A failure for one backup becomes its
// error, and the loop goes on.
QList<AppModel::HistoryRead> AppModel::readHistories(const RunHistoryStore &store, QList<BackupJob> jobs)
{
    QList<HistoryRead> reads;
    reads.reserve(jobs.size());
    for (BackupJob &job : jobs) {
        HistoryRead read{job.id(), {}, false, std::nullopt};
        try {
            read.runs = store.runs(job);
            read.addsSavedCopies = job.recordSavedCopies(read.runs);
        } catch (...) {
            read.error = withDescription(u"Run history could not be read: "_s, std::current_exception());
        }
        reads.append(std::move(read));
    }
    return reads;
}

void AppModel::loadHistories()
{
    // With no store or no backups there is nothing to read, and no history signal is emitted.
    if (!m_historyStore || m_jobs.isEmpty())
        return;
    if (m_environment.readsHistoriesInBackground) {
        // From the event loop's first turn on, so nothing arrives while the model is still being made. The
        // task is not kept: it ends by itself, and does nothing once the model is gone.
        QTimer::singleShot(0, this, [this] { loadHistoriesInBackground(*m_historyStore, m_jobs); });
        return;
    }
    // Without the background option the histories are read and applied inside the constructor,
    // before anything can be connected to the signals.
    applyHistories(readHistories(*m_historyStore, m_jobs));
}

QCoro::Task<> AppModel::loadHistoriesInBackground(RunHistoryStore store, QList<BackupJob> jobs)
{
    // The coroutine may outlive the model. The QPointer turns null if the model is deleted while
    // the read runs, and the result is then dropped.
    QPointer self(this);
    // The pool thread reads copies only; the model is touched again on its own thread.
    const auto reads = std::make_shared<QList<HistoryRead>>();
    // Named first: GCC 12 mishandles temporaries inside a co_await expression.
    const std::function<void()> reading = [store, jobs, reads] { *reads = readHistories(store, jobs); };
    co_await runInBackground(reading);
    if (self)
        self->applyHistories(*reads);
}

// Example: reads for A (runs), B (error) and C (deleted meanwhile) give A its runs, show B's error
// in storageError and skip C. With several errors only the last one stays shown, since each
// replaces the message before it.
void AppModel::applyHistories(const QList<HistoryRead> &reads)
{
    QList<QUuid> added;
    QList<QUuid> changed;
    for (const HistoryRead &read : reads) {
        if (read.error) {
            setStorageError(read.error);
            continue;
        }
        // The inner loop does not stop at the first match, so every backup with this id gets the
        // merge.
        bool exists = false;
        for (BackupJob &job : m_jobs) {
            if (job.id() != read.id)
                continue;
            exists = true;
            // The merge never drops a record, so it holds also for a backup synced or edited meanwhile.
            if (read.addsSavedCopies && job.recordSavedCopies(read.runs) && !changed.contains(read.id))
                changed.append(read.id);
        }
        // A history recorded since the read is the newer one.
        if (exists && !m_histories.contains(read.id)) {
            m_histories.insert(read.id, read.runs);
            added.append(read.id);
        }
    }
    // historiesChanged goes out once, followed by one historyChanged for each backup that received
    // runs.
    if (!added.isEmpty()) {
        Q_EMIT historiesChanged();
        for (const QUuid &id : std::as_const(added))
            Q_EMIT historyChanged(id);
    }
    // jobs.json is written only when some merge added saved copies. A failed write becomes
    // storageError, and the merged jobs stay in memory.
    if (changed.isEmpty())
        return;
    Q_EMIT jobsChanged();
    for (const QUuid &id : std::as_const(changed))
        Q_EMIT jobChanged(id);
    if (m_jobStore) {
        try {
            m_jobStore->save(m_jobs);
        } catch (...) {
            setStorageError(withDescription(u"Backups could not be saved: "_s, std::current_exception()));
        }
    }
}

void AppModel::setUpDropbox()
{
    // No app key, or a Dropbox host that is no usable address: nothing may sign in or talk to Dropbox.
    if (const std::optional<QString> message = m_configuration.dropboxUnavailableMessage()) {
        m_dropboxState = DropboxState::unavailable(*message);
        return;
    }
    // The app key is dereferenced only after the check above found no reason to refuse Dropbox.
    m_dropbox->configure(*m_configuration.dropboxAppKey());
    // Assigned directly, not through setDropboxState, so no dropboxStateChanged is emitted.
    m_dropboxState = m_dropbox->isConnected() ? DropboxState::connected() : DropboxState::disconnected();
}

// ---- Observed properties

void AppModel::setSignInTask(std::shared_ptr<TaskHandle> task)
{
    // shared_ptr equality compares the handles' addresses, so a different handle always notifies.
    if (m_signInTask == task)
        return;
    m_signInTask = std::move(task);
    Q_EMIT signInTaskChanged();
}

void AppModel::setGitHubSignIn(const GitHubSignIn &state)
{
    if (m_gitHubSignIn == state)
        return;
    m_gitHubSignIn = state;
    Q_EMIT gitHubSignInChanged();
}

void AppModel::setGitHubLogin(const std::optional<QString> &login)
{
    if (m_gitHubLogin == login)
        return;
    m_gitHubLogin = login;
    Q_EMIT gitHubLoginChanged();
}

void AppModel::setHasGitHubToken(bool has)
{
    if (m_hasGitHubToken == has)
        return;
    m_hasGitHubToken = has;
    Q_EMIT hasGitHubTokenChanged();
}

void AppModel::setRepositories(const RepositoryList &list)
{
    if (m_repositories == list)
        return;
    m_repositories = list;
    Q_EMIT repositoriesChanged();
}

void AppModel::setDropboxState(const DropboxState &state)
{
    if (m_dropboxState == state)
        return;
    m_dropboxState = state;
    Q_EMIT dropboxStateChanged();
}

void AppModel::setDownloadRequest(const std::optional<DownloadRequest> &request)
{
    m_downloadRequest = request;
    Q_EMIT downloadRequestChanged();
}

void AppModel::setDownloadStatus(const DownloadStatus &status)
{
    m_downloadStatus = status;
    Q_EMIT downloadStatusChanged();
}

void AppModel::setSettings(const BackupSettings &settings)
{
    if (m_settings == settings)
        return;
    m_settings = settings;
    Q_EMIT settingsChanged();
}

void AppModel::setSettingsLoadError(const std::optional<QString> &message)
{
    if (m_settingsLoadError == message)
        return;
    m_settingsLoadError = message;
    Q_EMIT settingsLoadErrorChanged();
}

void AppModel::setStorageError(const std::optional<QString> &message)
{
    if (m_storageError == message)
        return;
    m_storageError = message;
    Q_EMIT storageErrorChanged();
}

// ---- Collections

bool AppModel::changeJob(const QUuid &id, const std::function<void(BackupJob &)> &change)
{
    // Only the first backup with the id is changed. The signals follow the change, and nothing is
    // saved to disk here.
    for (BackupJob &job : m_jobs) {
        if (job.id() != id)
            continue;
        change(job);
        Q_EMIT jobsChanged();
        Q_EMIT jobChanged(id);
        return true;
    }
    return false;
}

void AppModel::setJobSync(const QUuid &id, const JobSync &sync)
{
    // insert replaces an existing entry, so this both adds and updates.
    m_syncs.insert(id, sync);
    Q_EMIT syncsChanged();
    Q_EMIT syncChanged(id);
}

void AppModel::removeJobSync(const QUuid &id)
{
    // Notifies even when the backup had no entry.
    m_syncs.remove(id);
    Q_EMIT syncsChanged();
    Q_EMIT syncChanged(id);
}

void AppModel::setHistory(const QUuid &id, const QList<BackupRun> &runs)
{
    m_histories.insert(id, runs);
    Q_EMIT historiesChanged();
    Q_EMIT historyChanged(id);
}

void AppModel::removeHistory(const QUuid &id)
{
    m_histories.remove(id);
    Q_EMIT historiesChanged();
    Q_EMIT historyChanged(id);
}

std::optional<BackupJob> AppModel::job(const QUuid &id) const
{
    for (const BackupJob &job : m_jobs)
        if (job.id() == id)
            return job;
    return std::nullopt;
}

JobSync AppModel::jobSync(const QUuid &id) const
{
    // QMap::value gives a default-constructed JobSync for an unknown id.
    return m_syncs.value(id);
}

QList<BackupRun> AppModel::history(const QUuid &id) const
{
    return m_histories.value(id);
}

// ---- Backups and settings

QString AppModel::downloadDirectory() const
{
    // Example: a settings folder that was deleted falls through to the next choice. A missing
    // ~/Downloads under a writable home is still returned, and otherwise the home folder is used.
    if (m_settings.downloadDirectory) {
        const QString path = m_settings.downloadDirectory->toLocalFile();
        if (!path.isEmpty() && QFileInfo(path).isDir())
            return path;
    }
    const QString downloads = m_environment.downloadsFolder;
    // A fresh home may have no Downloads folder yet: it is made when a download first goes there.
    if (!downloads.isEmpty() && (QFileInfo(downloads).isDir() || folderCanBeMade(downloads)))
        return downloads;
    return m_environment.homeFolder;
}

QString AppModel::preparedDownloadDirectory()
{
    return withDownloadsFolderMade(downloadDirectory());
}

QString AppModel::withDownloadsFolderMade(const QString &folder) const
{
    const QString downloads = m_environment.downloadsFolder;
    // Paths are compared after cleanPath, so "/home/u/Downloads/" matches "/home/u/Downloads". Any
    // other folder, or a Downloads folder that exists, is returned as given.
    if (downloads.isEmpty() || QDir::cleanPath(folder) != QDir::cleanPath(downloads)
        || QFileInfo(downloads).isDir())
        return folder;
    // mkpath also makes any missing parent folders.
    if (QDir().mkpath(downloads))
        return downloads;
    return m_environment.homeFolder;
}

void AppModel::saveSettings(const BackupSettings &settings)
{
    if (!m_settingsStore)
        throw FileSystemError(FileSystemError::Operation::write, u"settings.json"_s, u"unknown error"_s);
    // Saved before adopting, so a throw from save leaves m_settings and settingsLoadError
    // untouched.
    m_settingsStore->save(settings);
    setSettings(settings);
    setSettingsLoadError(std::nullopt);
}

void AppModel::addJob(const BackupJob &job)
{
    // The backup is kept and announced before saving; a failed save only sets storageError.
    m_jobs.append(job);
    Q_EMIT jobsChanged();
    Q_EMIT jobChanged(job.id());
    persistJobs();
}

bool AppModel::persistJobs()
{
    if (!m_jobStore)
        return false;
    try {
        // A failure to move the unreadable file aside is caught like a write failure, so nothing
        // is written over that file.
        setAsideUnreadableJobsFile();
        m_jobStore->save(m_jobs);
    } catch (...) {
        setStorageError(withDescription(u"Backups could not be saved: "_s, std::current_exception()));
        return false;
    }
    // A successful save clears any earlier storage message, whatever caused it.
    setStorageError(std::nullopt);
    return true;
}

void AppModel::setAsideUnreadableJobsFile()
{
    // m_jobsFileUnreadable is set only when m_jobStore exists, so the store is not tested again
    // here.
    if (!m_jobsFileUnreadable)
        return;
    const QString path = m_jobStore->filePath();
    std::error_code status;
    // symlink_status does not follow links, so a jobs.json that is a symbolic link is itself moved
    // aside. not_found means there is nothing to move.
    const auto type = std::filesystem::symlink_status(QFile::encodeName(path).toStdString(), status).type();
    if (type != std::filesystem::file_type::not_found) {
        if (status)
            throw FileSystemError(FileSystemError::Operation::move, path,
                                  QString::fromStdString(status.message()));
        // Example: jobs.json is moved beside itself as jobs.json.<text of a new UUID>.corrupt.
        const QString aside = path + u'.' + uuidText(QUuid::createUuid()) + u".corrupt"_s;
        // Never onto an existing file: the name is fresh, and the move refuses to replace anything.
        int error = exclusiveRename(path, aside);
        // When exclusiveRename returns EINVAL or EOPNOTSUPP, QFile::rename is tried instead; it
        // refuses an existing target, and its failure is reported as EIO.
        if (error == EINVAL || error == EOPNOTSUPP)
            error = QFile::rename(path, aside) ? 0 : EIO;
        if (error != 0)
            throw FileSystemError(FileSystemError::Operation::move, path,
                                  QString::fromLocal8Bit(std::strerror(error)));
    }
    // Cleared only after a move, or when no file exists; a throw leaves it set, so the next save
    // tries again.
    m_jobsFileUnreadable = false;
}

void AppModel::updateJob(const BackupJob &edited)
{
    qsizetype index = -1;
    for (qsizetype i = 0; i < m_jobs.size(); ++i) {
        if (m_jobs.at(i).id() == edited.id()) {
            index = i;
            break;
        }
    }
    // All checks come before any change, so a throw leaves the model as it was.
    if (index < 0)
        throw BackupUpdateError::missingJob();
    if (m_syncs.value(edited.id()).isRunning)
        throw BackupUpdateError::syncInProgress();
    if (!m_jobStore)
        throw BackupUpdateError::storageUnavailable();

    // The edit is built on a copy of the list, which is adopted only after the save call returns.
    const BackupJob old = m_jobs.at(index);
    QList<BackupJob> updated = m_jobs;
    BackupJob job = edited;
    job.setLastRun(old.lastRunIfFolder(edited.destination().folderPath));
    updated[index] = job;
    // When the edit drops the last run, keep it in the backup's history instead of losing it.
    const std::optional<BackupJob> seed = job.lastRun() ? std::nullopt : std::optional<BackupJob>(old);

    setAsideUnreadableJobsFile();
    // A throw here propagates before m_jobs is assigned. A returned failure still adopts the edit
    // and only becomes the storage message.
    const std::exception_ptr seedingFailure = m_jobStore->saveSeedingHistory(updated, seed);

    m_jobs = updated;
    Q_EMIT jobsChanged();
    Q_EMIT jobChanged(edited.id());
    // Drops any sync state of the old version, with syncChanged.
    removeJobSync(edited.id());
    setStorageError(
        seedingFailure ? std::optional(withDescription(u"Run history could not be saved: "_s, seedingFailure))
                       : std::nullopt);
}

void AppModel::deleteJob(const QUuid &id)
{
    // A running sync makes deletion do nothing, without a message.
    if (m_syncs.value(id).isRunning)
        return;
    // removeIf drops every backup with the id.
    m_jobs.removeIf([&id](const BackupJob &job) { return job.id() == id; });
    Q_EMIT jobsChanged();
    Q_EMIT jobChanged(id);
    removeJobSync(id);
    removeHistory(id);
    // When the list could not be saved the backup is still in jobs.json, so its run history on
    // disk is kept. The in-memory history is removed either way.
    if (!persistJobs() || !m_historyStore)
        return;
    try {
        m_historyStore->removeRuns(id);
    } catch (...) {
        setStorageError(withDescription(u"Run history could not be removed: "_s, std::current_exception()));
    }
}

// ---- Functions handed to the GitHub side

QDateTime AppModel::currentDate() const
{
    return m_environment.clock();
}

QCoro::Task<> AppModel::deviceFlowSleep(std::chrono::seconds duration, std::stop_token stop) const
{
    // The same seconds-to-milliseconds conversion as deviceFlowFor, over the environment's sleep.
    return m_environment.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(duration),
                               std::move(stop));
}

GitHubDeviceFlow AppModel::makeDeviceFlow(const QString &clientID) const
{
    return deviceFlowFor(m_environment, m_configuration, clientID);
}

GitHubAPI AppModel::makeGitHubAPI() const
{
    // Each call makes a new HTTP client, but every API made here shares the one token provider in
    // m_tokens.
    return GitHubAPI(m_tokens, std::make_shared<NetworkHTTPClient>(m_environment.network.data()),
                     m_configuration.hosts().gitHubAPI);
}

} // namespace arklet
