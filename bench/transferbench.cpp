// The scenarios that move data through the engines to a fake Dropbox server running in another process,
// each timed, with the event loop's longest stall and the growth of resident memory during the work.
#include "benchscenarios.h"
#include "client/dropboxclient.h"
#include "client/dropboxtokensource.h"
#include "dropboxtransport.h"
#include "engines/chunkeduploader.h"
#include "engines/restoreengine.h"
#include "engines/syncengine.h"
#include "git/systemgitclient.h"
#include "model/backupjob.h"
#include "platform/appbundle.h"
#include "platform/error.h"
#include "platform/urlpath.h"
#include "probes.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QUuid>
#include <cstdio>
#include <memory>
#include <sys/resource.h>

using namespace Qt::StringLiterals;

namespace arklet::bench {

namespace {

// Hands out the same token on every request and never offers a renewed one, so a rejected token
// ends the call rather than being swapped for another.
class FixedTokenSource : public DropboxTokenSource
{
public:
    explicit FixedTokenSource(QString token)
        : m_token(std::move(token))
    { }
    // A copy: QCoro 0.8 moves from an lvalue given to co_return.
    QCoro::Task<QString> accessToken() override { co_return QString(m_token); }
    // The rejected token passed in is ignored; the answer is always std::nullopt.
    QCoro::Task<std::optional<QString>> renewedToken(QString) override { co_return std::nullopt; }

private:
    QString m_token;
};

// An already-completed task that every progress handler here returns, so an engine awaiting each
// report carries on without waiting.
QCoro::Task<> finishedAtOnce()
{
    co_return;
}

// An empty value counts as missing. For example, a name of "api" with no value throws "missing
// --api".
QString required(const Options &options, const QString &name)
{
    const QString value = options.value(name);
    if (value.isEmpty())
        throw std::runtime_error("missing --" + name.toStdString());
    return value;
}

// The server's token comes from the environment so that it never shows in a process listing.
std::shared_ptr<DropboxClient> clientFor(QNetworkAccessManager *network, const Options &options)
{
    // When the variable is unset, the literal "test-access-token" is used.
    const QString token = qEnvironmentVariable("ARKLET_BENCH_TOKEN", u"test-access-token"_s);
    // The client needs two base URLs, --api and --content, and throws through required() if either
    // is absent.
    return std::make_shared<DropboxClient>(network, std::make_shared<FixedTokenSource>(token),
                                           QUrl(required(options, u"api"_s)),
                                           QUrl(required(options, u"content"_s)));
}

// User and system time of the whole process (every thread), in nanoseconds.
qint64 processCpuNs()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    // For example, tv_sec = 2 and tv_usec = 500 give 2 000 000 000 + 500 000 = 2 000 500 000 ns.
    const auto ns
        = [](const timeval &time) { return qint64(time.tv_sec) * 1000000000 + qint64(time.tv_usec) * 1000; };
    return ns(usage.ru_utime) + ns(usage.ru_stime);
}

/// Wall time, CPU time, event-loop stalls and memory growth of one piece of work, with named marks along
/// the way.
class Measurement
{
public:
    // The clock starts last, so the probes' own start-up and the first CPU reading fall outside
    // the timed span.
    void start()
    {
        m_memory.start();
        m_stall.start();
        m_cpuStartNs = processCpuNs();
        m_clock.start();
    }
    // Stores the name pointer as given, so it must outlive the Measurement; every caller passes a
    // string literal. The time is in nanoseconds since start().
    void mark(const char *name) { m_marks.append({name, m_clock.nsecsElapsed()}); }
    // Wall time is read first, then CPU time, then peak memory growth, and only then does the
    // stall probe stop.
    void stop()
    {
        m_elapsedNs = m_clock.nsecsElapsed();
        m_cpuNs = processCpuNs() - m_cpuStartNs;
        m_peakGrowthKiB = m_memory.peakGrowthKiB();
        m_stall.stop();
    }
    void print() const
    {
        std::printf(
            "elapsed_ms=%.1f\nstall_ms=%.2f\nrss_base_kib=%lld\nrss_growth_kib=%lld\nrss_peak_reset=%d\n",
            double(m_elapsedNs) / 1e6, m_stall.longestStallMs(),
            static_cast<long long>(m_memory.baselineKiB()), static_cast<long long>(m_peakGrowthKiB),
            m_memory.peakWasReset() ? 1 : 0);
        // Each mark's time runs until the next mark or the end.
        const qint64 stallAt = m_stall.longestStallMiddleNs();
        // This stays "start" when there are no marks or when the longest stall fell before the
        // first mark.
        const char *stallStage = "start";
        // Assumes the marks were recorded in time order. For example, marks clone at 100 ms and
        // upload at 400 ms, with elapsed 1000 ms, print stage_clone_ms=300.0 and
        // stage_upload_ms=600.0. A stall centred at 450 ms then gives stall_stage=upload.
        for (qsizetype i = 0; i < m_marks.size(); ++i) {
            const qint64 end = i + 1 < m_marks.size() ? m_marks[i + 1].second : m_elapsedNs;
            std::printf("stage_%s_ms=%.1f\n", m_marks[i].first, double(end - m_marks[i].second) / 1e6);
            // Later marks overwrite earlier ones, so the last mark at or before the stall's middle
            // names the stage.
            if (stallAt >= m_marks[i].second)
                stallStage = m_marks[i].first;
        }
        std::printf("stall_at_ms=%.1f\nstall_stage=%s\n", double(stallAt) / 1e6, stallStage);
        std::printf("cpu_ms=%.1f\n", double(m_cpuNs) / 1e6);
    }

private:
    MemoryProbe m_memory;
    StallProbe m_stall;
    QElapsedTimer m_clock;
    qint64 m_elapsedNs = 0;
    qint64 m_cpuStartNs = 0;
    qint64 m_cpuNs = 0;
    // Captured in stop() so that print() reports growth over the measured work only.
    qint64 m_peakGrowthKiB = 0;
    // Pairs of mark name and nanoseconds since start(), appended in call order.
    QList<std::pair<const char *, qint64>> m_marks;
};

/// Marks the moment an upload returns, so that the engine's clean-up after it is timed on its own.
class MarkingUploader : public BackupUploader
{
public:
    MarkingUploader(std::shared_ptr<BackupUploader> inner, std::shared_ptr<Measurement> measurement)
        : m_inner(std::move(inner))
        , m_measurement(std::move(measurement))
    { }

    // Delegates to a static coroutine that takes its own copies of both shared pointers. The
    // coroutine frame therefore holds the inner uploader and the measurement alive even if this
    // wrapper goes away while the upload is suspended.
    QCoro::Task<UploadReceipt> upload(QString localFile, QString remotePath) override
    {
        return send(m_inner, m_measurement, std::move(localFile), std::move(remotePath));
    }

private:
    static QCoro::Task<UploadReceipt> send(std::shared_ptr<BackupUploader> inner,
                                           std::shared_ptr<Measurement> measurement, QString localFile,
                                           QString remotePath)
    {
        // The "cleanup" mark is set only once the inner upload has returned. If the upload throws,
        // the exception passes through and no mark is made.
        UploadReceipt receipt = co_await inner->upload(localFile, remotePath);
        measurement->mark("cleanup");
        co_return receipt;
    }

    std::shared_ptr<BackupUploader> m_inner;
    std::shared_ptr<Measurement> m_measurement;
};

/// Marks the moment a restore's clone returns, so that the engine's clean-up after it is timed on its own.
class MarkingGitClient : public GitClient
{
public:
    // Wraps a SystemGitClient for the main bundle. Every call except cloneFromBundle is forwarded
    // unchanged.
    explicit MarkingGitClient(std::shared_ptr<Measurement> measurement)
        : m_inner(std::make_shared<SystemGitClient>(AppBundle::main()))
        , m_measurement(std::move(measurement))
    { }

    QCoro::Task<> checkAvailability() override { return m_inner->checkAvailability(); }
    QCoro::Task<> mirrorClone(QUrl remote, std::optional<GitCredentials> credentials,
                              QString destination) override
    {
        return m_inner->mirrorClone(std::move(remote), std::move(credentials), std::move(destination));
    }
    QCoro::Task<> createBundle(QString mirror, QString bundleFile) override
    {
        return m_inner->createBundle(std::move(mirror), std::move(bundleFile));
    }
    QCoro::Task<> verifyBundle(QString bundleFile, QString scratchRepository,
                               std::optional<QString> packProblem) override
    {
        return m_inner->verifyBundle(std::move(bundleFile), std::move(scratchRepository),
                                     std::move(packProblem));
    }
    QCoro::Task<> cloneFromBundle(QString bundleFile, QString repository, std::optional<QUrl> origin) override
    {
        // Uses the same static-coroutine pattern as MarkingUploader::upload, so the frame owns
        // copies of the inner client and the measurement.
        return clone(m_inner, m_measurement, std::move(bundleFile), std::move(repository), std::move(origin));
    }

private:
    static QCoro::Task<> clone(std::shared_ptr<GitClient> inner, std::shared_ptr<Measurement> measurement,
                               QString bundleFile, QString repository, std::optional<QUrl> origin)
    {
        co_await inner->cloneFromBundle(bundleFile, repository, origin);
        // Reached only when the clone succeeds; a thrown error skips the mark.
        measurement->mark("cleanup");
    }

    std::shared_ptr<GitClient> m_inner;
    std::shared_ptr<Measurement> m_measurement;
};

// Without options this gives owner "bench", name "generated", fullName "bench/generated", and the
// default clone URL.
RepositoryRef benchRepository(const Options &options)
{
    RepositoryRef repository;
    repository.id = 1;
    repository.ownerLogin = options.value(u"owner"_s, u"bench"_s);
    repository.name = options.value(u"name"_s, u"generated"_s);
    repository.fullName = repository.ownerLogin + u'/' + repository.name;
    repository.cloneURL = QUrl(options.value(u"source"_s, u"https://github.com/bench/generated.git"_s));
    return repository;
}

BackupDestination benchDestination(const Options &options)
{
    BackupDestination destination;
    destination.folderPath = required(options, u"folder"_s);
    return destination;
}

// Writes to stderr, for example "sync failed: <message>", leaving stdout to the key=value lines of
// successful runs.
void printFailure(const char *what, const QString &message)
{
    std::fprintf(stderr, "%s failed: %s\n", what, qPrintable(message));
}

} // namespace

// Exits with 0 after printing the measurement and byte count when exactly one repository was
// saved, and with 1 otherwise.
QCoro::Task<int> runSync(Options options)
{
    // Lives in this coroutine's frame; the client holds only a pointer to it, so it must outlast
    // every request made below.
    QNetworkAccessManager network;
    const auto client = clientFor(&network, options);
    auto measurement = std::make_shared<Measurement>();
    // The chain runs MarkingUploader, then ChunkedUploader, then DropboxTransport, then the
    // client. The marking layer adds the "cleanup" stage after the upload stage.
    const auto uploader = std::make_shared<MarkingUploader>(
        std::make_shared<ChunkedUploader>(std::make_shared<DropboxTransport>(client)), measurement);
    const RepositoryRef repository = benchRepository(options);
    // The source's server stands in for the GitHub host.
    const QUrl gitHubHost = originOf(repository.cloneURL);
    const auto git = std::make_shared<SystemGitClient>(AppBundle::main());
    // Lets the git client treat the --source server as the GitHub host, matching the host handed
    // to the engine.
    git->setGitHubHost(gitHubHost);
    const SyncEngine engine(
        git, uploader, required(options, u"work"_s), [] { return QDateTime::currentDateTimeUtc(); },
        gitHubHost);
    const BackupJob job(QUuid::createUuid(), u"Benchmark"_s, {repository}, benchDestination(options),
                        QDateTime::currentDateTimeUtc());
    // One call first, so the connection and the network code are in place before the baseline is taken.
    co_await client->currentAccount();

    // Each report appends a mark, so a stage reported more than once gets more than one mark.
    // Waiting reports add none.
    const SyncEngine::ProgressHandler progress = [measurement](SyncProgress report) {
        switch (report.stage.kind()) {
        case SyncStage::Kind::cloning:
            measurement->mark("clone");
            break;
        case SyncStage::Kind::bundling:
            measurement->mark("bundle");
            break;
        case SyncStage::Kind::uploading:
            measurement->mark("upload");
            break;
        case SyncStage::Kind::finished:
            measurement->mark("report");
            break;
        case SyncStage::Kind::waiting:
            break;
        }
        return finishedAtOnce();
    };
    // Left default-constructed and passed as is, so the engine gets no credentials provider.
    const SyncEngine::CredentialsProvider noCredentials;
    measurement->start();
    const BackupRun run = co_await engine.run(job, noCredentials, progress);
    measurement->stop();

    // value(0) yields a default-constructed result when the list is empty. That lets the size
    // check below read outcome safely in the same condition.
    const BackupOutcome &outcome = run.results.value(0).outcome;
    if (run.results.size() != 1 || !outcome.isSaved()) {
        printFailure("sync", outcome.text());
        co_return 1;
    }
    measurement->print();
    // Dereferenced only after isSaved() was confirmed above.
    std::printf("bytes=%lld\n", static_cast<long long>(outcome.receipt()->byteCount));
    co_return 0;
}

QCoro::Task<int> runRestore(Options options)
{
    QNetworkAccessManager network;
    const auto client = clientFor(&network, options);
    auto measurement = std::make_shared<Measurement>();
    const RestoreEngine engine(std::make_shared<MarkingGitClient>(measurement),
                               std::make_shared<DropboxTransport>(client), required(options, u"work"_s), {});
    const RestoreSource source = RestoreSource::cloud(benchRepository(options), benchDestination(options));
    const QString parent = required(options, u"parent"_s);
    // A warm-up call, as in runSync, so the connection setup stays out of the measurement.
    co_await client->currentAccount();

    const RestoreEngine::StageProgress progress
        = [measurement, downloading = false](RestoreStage stage) mutable {
              switch (stage.kind) {
              case RestoreStage::Kind::CheckingGit:
                  measurement->mark("checkgit");
                  break;
              case RestoreStage::Kind::Downloading:
                  if (!downloading)
                      measurement->mark("download");
                  downloading = true;
                  break;
              case RestoreStage::Kind::Verifying:
                  measurement->mark("verify");
                  break;
              case RestoreStage::Kind::Cloning:
                  measurement->mark("clone");
                  break;
              }
              return finishedAtOnce();
          };
    // The error is held rather than returned from the catch block, so stop() runs whether or not
    // the restore throws.
    std::optional<QString> failure;
    QString folder;
    measurement->start();
    try {
        folder = co_await engine.restore(source, parent, progress);
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    measurement->stop();
    if (failure) {
        printFailure("restore", *failure);
        co_return 1;
    }
    measurement->print();
    std::printf("folder=%s\n", qPrintable(folder));
    co_return 0;
}

/// A restore from a bundle file on disk, as a user picks one: no download, and the origin found among the
/// known repositories by the bundle's folder and name.
QCoro::Task<int> runFileRestore(Options options)
{
    const QFileInfo bundle(required(options, u"bundle"_s));
    RepositoryRef known;
    known.id = 1;
    known.ownerLogin = bundle.dir().dirName();
    known.name = bundle.completeBaseName();
    known.fullName = known.ownerLogin + u'/' + known.name;
    known.cloneURL = QUrl(u"https://github.com/"_s + known.fullName + u".git"_s);
    auto measurement = std::make_shared<Measurement>();
    // No downloader is given, since a file restore fetches nothing. The derived repository is the
    // only known one.
    const RestoreEngine engine(std::make_shared<MarkingGitClient>(measurement), nullptr,
                               required(options, u"work"_s), {known});
    const QString parent = required(options, u"parent"_s);

    // Has no Downloading branch because this restore has no download step; any other stage adds no
    // mark.
    const RestoreEngine::StageProgress progress = [measurement](RestoreStage stage) {
        if (stage.kind == RestoreStage::Kind::CheckingGit)
            measurement->mark("checkgit");
        else if (stage.kind == RestoreStage::Kind::Verifying)
            measurement->mark("verify");
        else if (stage.kind == RestoreStage::Kind::Cloning)
            measurement->mark("clone");
        return finishedAtOnce();
    };
    std::optional<QString> failure;
    QString folder;
    measurement->start();
    try {
        folder = co_await engine.restore(RestoreSource::file(bundle.absoluteFilePath()), parent, progress);
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    measurement->stop();
    if (failure) {
        printFailure("restore", *failure);
        co_return 1;
    }
    measurement->print();
    std::printf("folder=%s\n", qPrintable(folder));
    co_return 0;
}

QCoro::Task<int> runUpload(Options options)
{
    QNetworkAccessManager network;
    const auto client = clientFor(&network, options);
    // toLongLong() gives 0 for text that is not a number. The constructor asserts a positive chunk
    // no larger than the single-request limit.
    const qint64 singleLimit
        = options.value(u"single-limit"_s, QString::number(ChunkedUploader::defaultSingleRequestLimit))
              .toLongLong();
    const qint64 chunkSize
        = options.value(u"chunk"_s, QString::number(ChunkedUploader::defaultChunkSize)).toLongLong();
    // The uploader is used directly without a marking wrapper, so print() shows no stage lines.
    ChunkedUploader uploader(std::make_shared<DropboxTransport>(client), singleLimit, chunkSize);
    const QString file = QFileInfo(required(options, u"file"_s)).absoluteFilePath();
    const QString remote = required(options, u"remote"_s);
    co_await client->currentAccount();

    Measurement measurement;
    measurement.start();
    const UploadReceipt receipt = co_await uploader.upload(file, remote);
    measurement.stop();
    // Success is judged only by the stored byte count matching the local file's size at this
    // moment.
    if (receipt.byteCount != QFileInfo(file).size()) {
        printFailure("upload", u"the server stored %1 bytes"_s.arg(receipt.byteCount));
        co_return 1;
    }
    measurement.print();
    std::printf("bytes=%lld\n", static_cast<long long>(receipt.byteCount));
    co_return 0;
}

QCoro::Task<int> runDownload(Options options)
{
    QNetworkAccessManager network;
    const auto client = clientFor(&network, options);
    const auto transport = std::make_shared<DropboxTransport>(client);
    const QString destination = required(options, u"dest"_s);
    co_await client->currentAccount();

    // A shared counter, so every copy of the std::function below increments the same value that is
    // printed at the end.
    auto reports = std::make_shared<qint64>(0);
    const BackupDownloader::Progress progress = [reports](qint64, std::optional<qint64>) {
        ++*reports;
        return finishedAtOnce();
    };
    Measurement measurement;
    measurement.start();
    // An empty Written callback, so no per-piece hook runs during the download.
    co_await transport->download(required(options, u"remote"_s), destination, progress, {});
    measurement.stop();
    measurement.print();
    // The byte count is the size of the destination file after the download, not a figure reported
    // by the server.
    std::printf("bytes=%lld\nprogress_reports=%lld\n", static_cast<long long>(QFileInfo(destination).size()),
                static_cast<long long>(*reports));
    co_return 0;
}

} // namespace arklet::bench
