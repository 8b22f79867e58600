/*
 * Backs up each repository of a job in turn: it checks the repository's names and clone address,
 * makes a private work folder under the temporary root, and asks for credentials just before a
 * mirror clone. It then bundles the clone, uploads the bundle, and deletes the folder on a pool
 * thread. runJob first sweeps folders that other processes left behind, which it tells apart by
 * processTag. It then checks that git is available, reports every repository as waiting, and
 * awaits backUp for each one in order. backUp turns every failure into a skipped or failed
 * outcome, so one repository's failure never stops the others.
 */
#include "syncengine.h"

#include "engines/backupuploader.h"
#include "engines/syncerror.h"
#include "git/gitclient.h"
#include "git/giterror.h"
#include "model/backupjob.h"
#include "platform/backgroundwork.h"
#include "platform/filesystemerror.h"
#include "platform/privatefolder.h"
#include "platform/urlpath.h"
#include "platform/uuidtext.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <cerrno>
#include <filesystem>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(QFile::encodeName(path).toStdString());
}

// The bundle is named after the repository, and the remote path after its owner and name, all read from
// GitHub or a stored file: each must stay one plain path component so that nothing is written outside
// the work folder or the backup's own place in the cloud.
bool isPlainFileName(const QString &name)
{
    // For example, "a/b", ".", ".." and "" are all refused, while "a.b" and "..x" pass.
    return !name.isEmpty() && name != u"."_s && name != u".."_s && !name.contains(u'/')
        && !name.contains(QChar(u'\0'));
}

QString makeWorkFolder(const QString &temporaryRoot)
{
    std::error_code error;
    // The error_code form does not throw, and an existing root counts as success.
    std::filesystem::create_directories(fsPath(temporaryRoot), error);
    if (error)
        throw FileSystemError::folderNotCreated(temporaryRoot, error.value());
    const QString folder
        = QDir(temporaryRoot).filePath(SyncEngine::processTag() + uuidText(QUuid::createUuid()));
    makePrivateFolder(folder);
    return folder;
}

std::optional<qint64> fileSize(const QString &path)
{
    struct stat attributes
    {
    };
    // stat follows links. When the bundle cannot be examined, the result is nothing, and
    // bundleByteCount stays empty.
    if (::stat(QFile::encodeName(path).constData(), &attributes) != 0)
        return std::nullopt;
    return static_cast<qint64>(attributes.st_size);
}

SyncProgress progressOf(const RepositoryRef &repository, SyncStage stage)
{
    return SyncProgress{repository.id, repository.fullName, std::move(stage)};
}

bool isEmptyRepository(const std::exception_ptr &failure)
{
    try {
        // The stored exception is rethrown only to test its type; any error that is not a GitError
        // counts as not empty.
        std::rethrow_exception(failure);
    } catch (const GitError &error) {
        return error.kind() == GitError::Kind::EmptyRepository;
    } catch (...) { }
    return false;
}

} // namespace

SyncEngine::SyncEngine(std::shared_ptr<GitClient> git, std::shared_ptr<BackupUploader> uploader,
                       QString temporaryRoot, Clock now, QUrl gitHubHost)
    : m_git(std::move(git))
    , m_uploader(std::move(uploader))
    , m_temporaryRoot(std::move(temporaryRoot))
    , m_now(std::move(now))
    , m_gitHubHost(std::move(gitHubHost))
{ }

QString SyncEngine::processTag()
{
    // The static local is initialised once, so every call in one process returns the same tag, and
    // each new process gets a new one.
    static const QString tag = u"Arklet-"_s + uuidText(QUuid::createUuid()) + u"-"_s;
    return tag;
}

QCoro::Task<BackupRun> SyncEngine::run(BackupJob job, CredentialsProvider credentials,
                                       ProgressHandler progress) const
{
    // No-op defaults let backUp call both handlers without checks. With no provider, each clone
    // runs without credentials.
    if (!credentials)
        credentials = []() -> QCoro::Task<std::optional<GitCredentials>> { co_return std::nullopt; };
    if (!progress)
        progress = [](SyncProgress) -> QCoro::Task<> { co_return; };
    // runJob takes the engine by value, so the coroutine keeps its own shared pointers and
    // settings.
    return runJob(*this, std::move(job), std::move(credentials), std::move(progress));
}

void SyncEngine::sweep(const QString &temporaryRoot)
{
    const QDir root(temporaryRoot);
    const QString tag = processTag();
    const auto names = root.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const auto &name : names) {
        // Names with the "Arklet-" prefix but another process's tag are removed; folders of runs
        // in this same process are kept.
        if (name.startsWith(u"Arklet-"_s) && !name.startsWith(tag))
            removeTree(root.filePath(name));
    }
}

QCoro::Task<BackupRun> SyncEngine::runJob(SyncEngine engine, BackupJob job, CredentialsProvider credentials,
                                          ProgressHandler progress)
{
    const QString temporaryRoot = engine.m_temporaryRoot;
    const std::function<void()> sweeping = [temporaryRoot] { sweep(temporaryRoot); };
    // The sweep is awaited before git is checked, so stale folders are cleared even when the run
    // then throws.
    co_await runInBackground(sweeping);
    co_await engine.m_git->checkAvailability();

    BackupRun run;
    run.startedAt = engine.m_now();
    const QList<RepositoryRef> repositories = job.repositories();
    const BackupDestination destination = job.destination();
    // Every repository is reported as waiting before work starts on the first one.
    for (const auto &repository : repositories)
        co_await progress(progressOf(repository, SyncStage::waiting()));
    for (const auto &repository : repositories) {
        RepositoryBackupResult result
            = co_await backUp(engine, repository, destination, credentials, progress);
        co_await progress(progressOf(repository, SyncStage::finished(result.outcome)));
        run.results.append(std::move(result));
    }
    run.finishedAt = engine.m_now();
    co_return run;
}

QCoro::Task<RepositoryBackupResult> SyncEngine::backUp(SyncEngine engine, RepositoryRef repository,
                                                       BackupDestination destination,
                                                       CredentialsProvider credentials,
                                                       ProgressHandler progress)
{
    // Which step is running decides how a failure is recorded.
    enum class Step { prepare, askCredentials, clone, bundle, upload };
    Step step = Step::prepare;
    std::optional<GitCredentials> given;
    std::optional<qint64> bundleSize;
    QString bundle;
    std::optional<BackupOutcome> outcome;
    std::exception_ptr failure;
    QString workFolder;

    try {
        // These checks run before any work folder exists, so a refused repository leaves
        // workFolder empty and nothing to remove.
        if (!isPlainFileName(repository.name))
            throw SyncError::invalidRepositoryName(repository.name);
        if (!isPlainFileName(repository.ownerLogin))
            throw SyncError::invalidOwnerLogin(repository.ownerLogin);
        // Git gets the user's token, so it is pointed at the GitHub host alone, over its own scheme.
        if (!isSameOrigin(repository.cloneURL, engine.m_gitHubHost))
            throw SyncError::foreignCloneAddress(repository.cloneURL, engine.m_gitHubHost);
        workFolder = makeWorkFolder(engine.m_temporaryRoot);
        const QDir folder(workFolder);
        const QString mirror = folder.filePath(u"mirror.git"_s);
        bundle = folder.filePath(repository.name + u".bundle"_s);

        co_await progress(progressOf(repository, SyncStage::cloning()));
        // The step is updated before each await, so the catch block knows which step threw.
        step = Step::askCredentials;
        given = co_await credentials();
        step = Step::clone;
        co_await engine.m_git->mirrorClone(repository.cloneURL, given, mirror);

        co_await progress(progressOf(repository, SyncStage::bundling()));
        step = Step::bundle;
        co_await engine.m_git->createBundle(mirror, bundle);

        co_await progress(progressOf(repository, SyncStage::uploading()));
        step = Step::upload;
        const UploadReceipt receipt
            = co_await engine.m_uploader->upload(bundle, destination.remotePath(repository));
        outcome = BackupOutcome::saved(receipt);
    } catch (...) {
        failure = std::current_exception();
        // The uploader measures the bundle for itself; its size is recorded only for a failed upload.
        if (step == Step::upload)
            bundleSize = fileSize(bundle);
    }

    // Off the event loop: the mirror and bundle can be hundreds of MB. Awaited, so no work folder
    // outlives the run.
    if (!workFolder.isEmpty()) {
        // The path is captured by value, so the lambda does not depend on this coroutine frame.
        const std::function<void()> removal = [workFolder] { removeTree(workFolder); };
        co_await runInBackground(removal);
    }

    RepositoryBackupResult result;
    result.repositoryID = repository.id;
    result.fullName = repository.fullName;
    if (!failure) {
        // outcome is set only at the end of the try block, so it holds a value whenever there was
        // no failure.
        result.outcome = *outcome;
        co_return result;
    }

    QString message = describeCurrentException(failure);
    // An empty repository is skipped rather than failed, whatever step raised it, and its message
    // is kept as it is.
    if (isEmptyRepository(failure)) {
        result.outcome = BackupOutcome::skipped(message);
        co_return result;
    }
    // Failures while preparing or asking for credentials happen before any token reaches git, so
    // only messages from the clone, bundle or upload steps are redacted, and only when credentials
    // were given.
    const bool ranWithCredentials = step == Step::clone || step == Step::bundle || step == Step::upload;
    if (ranWithCredentials && given)
        message = given->redacted(message);
    result.outcome = BackupOutcome::failed(message);
    if (step == Step::upload)
        result.bundleByteCount = bundleSize;
    co_return result;
}

} // namespace arklet
