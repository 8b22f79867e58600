#include "restoreengine.h"

#include "engines/restoreerror.h"
#include "engines/restoreworkfolders.h"
#include "git/bundleintegrity.h"
#include "git/giterror.h"
#include "model/backupjob.h"
#include "platform/backgroundwork.h"
#include "platform/cancellation.h"
#include "platform/exclusiverename.h"
#include "platform/filesystemerror.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <cstring>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

QCoro::Task<> removeInBackground(QString path)
{
    if (path.isEmpty())
        co_return;
    // Named first: GCC 12 mishandles temporaries inside a co_await expression.
    const std::function<void()> removal = [path] { removeRestoreWorkFolder(path); };
    co_await runInBackground(removal);
}

/// A work folder of one restore. `remove` takes it away off the event loop; should the restore be
/// abandoned before that, the folder goes when this leaves its scope.
class WorkFolder
{
public:
    WorkFolder() = default;
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;
    ~WorkFolder() { removeRestoreWorkFolder(m_path); }

    void create(const QString &parent) { m_path = makeRestoreWorkFolder(parent); }
    QString filePath(const QString &name) const { return QDir(m_path).filePath(name); }

    QCoro::Task<> remove() { return removeInBackground(std::exchange(m_path, QString())); }

private:
    QString m_path;
};

/// Removes stale work folders of ended processes, off the event loop.
QCoro::Task<> sweepInBackground(QString temporaryRoot, QString parentFolder)
{
    const std::function<void()> sweeping = [temporaryRoot, parentFolder] {
        sweepStaleRestoreWorkFolders(temporaryRoot);
        sweepStaleRestoreWorkFolders(parentFolder);
    };
    co_await runInBackground(sweeping);
}

/// The folder a restore creates, after refusing a bad name or an occupied place. Creates nothing.
QString checkedDestination(const QString &parentFolder, const QString &name)
{
    if (name.isEmpty() || name == u"."_s || name == u".."_s || name.contains(u'/') || name.contains(QChar(0)))
        throw RestoreError::invalidRepositoryName();
    const QString destination = QDir(parentFolder).filePath(name);
    if (QFileInfo::exists(destination)) // a dangling link counts as free; the placement still refuses it
        throw RestoreError::destinationOccupied(destination);
    return destination;
}

/// Refuses, before anything is fetched, a parent folder in which the restore could not make its folder:
/// one that is missing, not a folder, or not writable. A work folder made there and removed at once is
/// the test that holds on every file system, read-only mounts and root's rights included. The failure
/// names `shownPath`, as one at the end of the restore would.
void checkWritableParent(const QString &parentFolder, const QString &shownPath)
{
    std::optional<int> refused;
    if (parentFolder.isEmpty()) {
        refused = ENOENT;
    } else {
        try {
            removeRestoreWorkFolder(makeRestoreWorkFolder(parentFolder));
        } catch (const FileSystemError &error) {
            refused = error.code();
        }
    }
    if (refused)
        throw RestoreError::destinationWriteFailed(shownPath,
                                                   QString::fromLocal8Bit(std::strerror(*refused)));
}

/// Folder names for a whole backup: a name that several repositories share, ignoring case, becomes
/// owner-name, with "-2", "-3", … when that clashes too.
QStringList folderNames(const QList<RepositoryRef> &repositories)
{
    QHash<QString, int> counts;
    for (const RepositoryRef &repository : repositories)
        ++counts[repository.name.toLower()];
    QSet<QString> used(counts.keyBegin(), counts.keyEnd());

    QStringList names;
    for (const RepositoryRef &repository : repositories) {
        if (counts.value(repository.name.toLower()) <= 1) {
            names.append(repository.name);
            continue;
        }
        const QString candidate = repository.ownerLogin + u'-' + repository.name;
        QString taken = candidate;
        for (int suffix = 2; used.contains(taken.toLower()); ++suffix)
            taken = candidate + u'-' + QString::number(suffix);
        used.insert(taken.toLower());
        names.append(taken);
    }
    return names;
}

} // namespace

RestoreEngine::RestoreEngine(std::shared_ptr<GitClient> git, std::shared_ptr<BackupDownloader> downloader,
                             QString temporaryRoot, QList<RepositoryRef> knownRepositories)
    : m_git(std::move(git))
    , m_downloader(std::move(downloader))
    , m_temporaryRoot(std::move(temporaryRoot))
    , m_knownRepositories(std::move(knownRepositories))
    , m_exclusiveRename(exclusiveRename)
{ }

QCoro::Task<QString> RestoreEngine::restore(RestoreSource source, QString parentFolder,
                                            StageProgress progress, std::stop_token stop) const
{
    return runRestore(*this, std::move(source), std::move(parentFolder), std::move(progress),
                      std::move(stop));
}

QCoro::Task<BackupDownload> RestoreEngine::download(BackupJob job, QString parentFolder,
                                                    RepositoryProgress progress, std::stop_token stop) const
{
    return runDownload(*this, std::move(job), std::move(parentFolder), std::move(progress), std::move(stop));
}

QCoro::Task<QString> RestoreEngine::runRestore(RestoreEngine self, RestoreSource source, QString parentFolder,
                                               StageProgress progress, std::stop_token stop)
{
    const QString destination = checkedDestination(parentFolder, source.displayName());
    checkWritableParent(parentFolder, destination);
    co_await progress(RestoreStage::checkingGit());
    throwIfCancelled(stop);
    co_await self.m_git->checkAvailability();
    co_await sweepInBackground(self.m_temporaryRoot, parentFolder);
    co_await restoreInto(self, source, destination, progress, stop);
    co_return destination;
}

QCoro::Task<BackupDownload> RestoreEngine::runDownload(RestoreEngine self, BackupJob job,
                                                       QString parentFolder, RepositoryProgress progress,
                                                       std::stop_token stop)
{
    const QList<RepositoryRef> repositories = job.repositories();
    if (repositories.isEmpty())
        throw RestoreError::emptyBackup();
    if (!self.m_downloader)
        throw RestoreError::cloudUnavailable();
    checkWritableParent(parentFolder, parentFolder);
    co_await progress(repositories.first(), RestoreStage::checkingGit());
    throwIfCancelled(stop);
    co_await self.m_git->checkAvailability();
    co_await sweepInBackground(self.m_temporaryRoot, parentFolder);

    const QStringList names = folderNames(repositories);
    BackupDownload result;
    for (qsizetype i = 0; i < repositories.size(); ++i) {
        throwIfCancelled(stop);
        const RepositoryRef repository = repositories.at(i);
        const StageProgress stageProgress
            = [progress, repository](RestoreStage stage) { return progress(repository, stage); };
        std::exception_ptr failure;
        try {
            const QString destination = checkedDestination(parentFolder, names.at(i));
            co_await restoreInto(self, RestoreSource::cloud(repository, job.destination()), destination,
                                 stageProgress, stop);
            result.repositories.append(destination);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure)
            continue;
        throwIfCancelled(stop);
        bool reconnect = false;
        try {
            std::rethrow_exception(failure);
        } catch (const RestoreError &error) {
            reconnect = error.needsDropboxReconnect();
        } catch (...) { }
        result.failures.append(
            {repository.id, repository.fullName, describeCurrentException(failure), reconnect});
    }
    co_return result;
}

QCoro::Task<> RestoreEngine::restoreInto(RestoreEngine self, RestoreSource source, QString destination,
                                         StageProgress progress, std::stop_token stop)
{
    // Both folders are removed before this returns, whichever way the restore ends.
    WorkFolder work;
    WorkFolder nextToDestination;
    std::exception_ptr failure;
    try {
        work.create(self.m_temporaryRoot);
        QString bundle = source.bundlePath();
        std::optional<QString> packProblem; // known once a download has gone through the checker
        if (source.kind() == RestoreSource::Kind::Cloud) {
            if (!self.m_downloader)
                throw RestoreError::cloudUnavailable();
            co_await progress(RestoreStage::downloading(0, std::nullopt));
            bundle = work.filePath(u"backup.bundle"_s);
            const BackupDownloader::Progress downloadProgress
                = [progress](qint64 received, std::optional<qint64> total) {
                      return progress(RestoreStage::downloading(received, total));
                  };
            const QString remotePath = source.destination().remotePath(source.repository());
            // The pack's checksum is worked out as the bytes arrive, which spares a second pass over the
            // file; on a thread of its own, so that hashing never holds back the transfer that hands the
            // pieces over (from its own thread, for a download through Dropbox).
            auto checker = std::make_shared<BackgroundPackChecker>();
            const BackupDownloader::Written written
                = [checker](QByteArrayView piece) { checker->addData(piece); };
            co_await self.m_downloader->download(remotePath, bundle, downloadProgress, written);
            packProblem = checker->problem();
        }

        co_await progress(RestoreStage::verifying());
        std::optional<QString> verifyFailure;
        try {
            co_await self.m_git->verifyBundle(bundle, work.filePath(u"verify.git"_s), packProblem);
        } catch (const GitError &error) {
            verifyFailure = error.description();
        }
        if (verifyFailure)
            throw RestoreError::invalidBundle(*verifyFailure);

        // The work folder's own name means nothing to the user; the failure names the chosen folder.
        std::optional<int> refused;
        try {
            nextToDestination.create(QFileInfo(destination).absolutePath());
        } catch (const FileSystemError &error) {
            refused = error.code();
        }
        if (refused)
            throw RestoreError::destinationWriteFailed(destination,
                                                       QString::fromLocal8Bit(std::strerror(*refused)));
        const QString clone = nextToDestination.filePath(u"repository"_s);
        co_await progress(RestoreStage::cloning());
        co_await self.m_git->cloneFromBundle(bundle, clone, self.originFor(source));
        throwIfCancelled(stop);
        placeRestoredFolder(clone, destination, self.m_exclusiveRename);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await nextToDestination.remove();
    co_await work.remove();
    if (failure)
        std::rethrow_exception(failure);
}

std::optional<QUrl> RestoreEngine::originFor(const RestoreSource &source) const
{
    if (source.kind() == RestoreSource::Kind::Cloud)
        return source.repository().cloneURL;
    const QFileInfo bundle(source.bundlePath());
    const QString key = QFileInfo(bundle.absolutePath()).fileName() + u'/' + bundle.completeBaseName();
    for (const RepositoryRef &repository : m_knownRepositories) {
        if (repository.fullName.compare(key, Qt::CaseInsensitive) == 0)
            return repository.cloneURL;
    }
    return std::nullopt;
}

} // namespace arklet
