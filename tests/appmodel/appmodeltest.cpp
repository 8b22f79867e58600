/*
 * Exercises AppModel through TestEnvironment, which supplies fake secrets, settings and store
 * folders and builds a model with makeModel; each test slot builds its own environment and model.
 * The helpers in the anonymous namespace make jobs, runs and repositories with fixed contents and
 * UTC times. They also break the file system on purpose: blockFile turns a file into a non-empty
 * folder, and FileSizeLimit makes larger writes fail. Tests check what the model holds in memory,
 * what it writes under its store folder, and how many notifications QSignalSpy counts.
 * AppModelTestAccess sets state that the public calls reach only during a sync, such as a running
 * sync, an ended sync or a recorded history.
 */
#include "appmodel.h"

#include "appmodeltestaccess.h"
#include "client/dropboxcredential.h"
#include "dropboxconnection.h"
#include "git/systemgitclient.h"
#include "github/githubautherror.h"
#include "github/githubtokenprovider.h"
#include "memorysecretstore.h"
#include "platform/cancellation.h"
#include "platform/filesystemerror.h"
#include "platform/keychainerror.h"
#include "platform/keychainsecretstore.h"
#include "platform/networkaccess.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "waitforresult.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QUrlQuery>
#include <csignal>
#include <sys/resource.h>

using namespace Qt::StringLiterals;
using namespace arklet;
using namespace arklet::test;

// Registering DropboxState lets QTest::addColumn and QFETCH carry it as a data column in
// startUp_data.
Q_DECLARE_METATYPE(arklet::DropboxState)

namespace {

/// Sets an environment variable of this process for one scope and restores it afterwards.
class ScopedEnvironment
{
public:
    // The old value is kept as an optional so that the destructor can tell a variable that was
    // unset from one that was set to an empty value; putting back an empty value is not the same
    // as unsetting it.
    ScopedEnvironment(const char *name, const QByteArray &value)
        : m_name(name)
        , m_old(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt)
    {
        qputenv(name, value);
    }
    // Restores exactly what the constructor found: the earlier value if there was one, otherwise
    // no variable at all.
    ~ScopedEnvironment()
    {
        // A saved value, even an empty one, is put back; only a variable that was never set is
        // removed.
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }
    // Copying is refused because two copies would each restore the variable in their destructors,
    // and the later restore would undo whatever the test set in between.
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    // Only the pointer is kept, so the caller's string must outlive this object; the tests pass
    // string literals.
    const char *m_name;
    std::optional<QByteArray> m_old;
};

// The exact text the model reports when its store folder cannot be had; startUpWithoutStoreFolder
// compares against it after each call, so it must not change while the folder stays missing.
const QString storageUnavailable
    = u"The Application Support folder is unavailable; backups will not be saved."_s;

// Noon in UTC on the given day of one fixed month, so days compare simply: utc(3) is one day after
// utc(2), which makes savedRun(utc(3)) the newer run.
QDateTime utc(int day, int hour = 12)
{
    return QDateTime(QDate(2026, 3, day), QTime(hour, 0), Qt::UTC);
}

// The full name is "octo/" plus the name, and the clone address is built from the name, so
// repository(1, "hello") gives "octo/hello" with the matching address.
RepositoryRef repository(qint64 id, const QString &name)
{
    return RepositoryRef{
        id, u"octo/"_s + name, u"octo"_s, name, QUrl(u"https://github.com/octo/%1.git"_s.arg(name)), false};
}

// Only the folder path is set; every other field keeps its default, so two destinations differ
// here only by folder.
BackupDestination destination(const QString &folder)
{
    BackupDestination destination;
    destination.folderPath = folder;
    return destination;
}

/// A run in which the repository was saved at `savedAt` into `folder`.
BackupRun savedRun(const QDateTime &savedAt, const QString &folder = u"/Backups"_s)
{
    // Every saved run is for the same repository, id 1 named "hello", which makeJob also puts in
    // each job, so the receipt's remote path matches the job's.
    const RepositoryRef repo = repository(1, u"hello"_s);
    // The receipt's remote path comes from the destination, so a run saved into another folder
    // carries another path.
    const UploadReceipt receipt{destination(folder).remotePath(repo), 1000, savedAt};
    // The run starts 60 seconds before `savedAt` and ends at it, holding one saved result, so two
    // calls with the same time compare equal.
    return BackupRun{
        savedAt.addSecs(-60),
        savedAt,
        {RepositoryBackupResult{repo.id, repo.fullName, BackupOutcome::saved(receipt), std::nullopt}}};
}

// Each call draws a new id unless one is given, so two jobs built with equal names are still
// distinct backups; all of them are created on day 1, before any run the tests record.
BackupJob makeJob(const QString &name, const QString &folder = u"/Backups"_s,
                  std::optional<BackupRun> lastRun = std::nullopt, QUuid id = QUuid::createUuid())
{
    return BackupJob(id, name, {repository(1, u"hello"_s)}, destination(folder), utc(1), std::move(lastRun));
}

// Hidden entries are listed too and the result is sorted by name, so a comparison with an empty
// list proves nothing at all was written into the folder.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

/// Puts a non-empty folder where the file is, so that neither reading nor replacing it works.
void blockFile(const QString &path)
{
    // The file is removed first so that mkpath can make a folder in its place.
    QFile::remove(path);
    // A folder holding a child cannot be opened as a file, nor replaced by a rename;
    // removeRecursively undoes this, as addAndPersist does.
    QVERIFY(QDir().mkpath(path + u"/blocker"_s));
}

// Makes writes beyond `bytes` fail for the current process, even for root, while it lives.
class FileSizeLimit
{
public:
    // Only the soft limit is lowered; the hard limit keeps the value read from getrlimit, so the
    // destructor can raise the soft limit back.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        // SIGXFSZ is ignored while the limit holds; otherwise a write past the limit would end the
        // test process, whereas with the signal ignored the write fails and the model sees an
        // error.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        // From here on, writes that would make a file longer than `bytes` fail, whoever runs the
        // process.
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is restored before the old signal handler, so no write past the old limit can meet
    // the restored handler.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    // Copies are refused so that the limit and handler are restored exactly once.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    // Holds both soft and hard limits as read at construction.
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
};

// Returns the caught E so that a test can compare it; no exception and any exception of another
// type both give nullopt, so a wrong type reads the same as nothing thrown.
template <typename E> std::optional<E> thrownBy(const std::function<void()> &call)
{
    try {
        call();
    } catch (const E &error) {
        return error;
    } catch (...) {
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

// Each slot builds its own TestEnvironment, so no test sees files or secrets left by another.
class AppModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Nothing here may touch the user's own folders.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // QtTest runs a _data slot first and then its test slot once for each row it adds.
    void startUp_data();
    void startUp();
    void startUpWithoutStoreFolder();
    void laterUnreadableHistoryNamesItsError();
    void newerSavedCopyInHistoryRewritesJobsFile();
    void historiesReadInBackground();
    void backgroundHistoriesKeepWhatChangedMeanwhile();
    void unreadableJobsFileIsSetAsideBeforeTheFirstSave();
    void unreadableJobsFileThatCannotBeSetAsideIsNeverReplaced();

    // The backup tests check memory, the jobs file and the history files together after each call.
    void addAndPersist();
    void updateJobRefusals_data();
    void updateJobRefusals();
    void updateJobKeepsOrDropsTheLastRun_data();
    void updateJobKeepsOrDropsTheLastRun();
    void updateJobFailedWriteChangesNothing();
    void updateJobSeedingFailureIsReported();
    void deleteJob();
    void deleteJobWhileSyncingDoesNothing();
    void deleteJobWithUnwritableJobsFileKeepsHistory();

    // Settings tests cover the settings file and the download folder chosen from it.
    void saveSettings();
    void downloadDirectory_data();
    void downloadDirectory();

    // The observation tests count signals to pin down when a setter notifies and when it stays
    // silent.
    void observationRule();
    void collectionsNameTheBackupTheyChange();
    void deviceFlowSleepEndsAtOnceWhenCancelled();
    void tokenRefreshWithoutClientIDAsksForSignIn_data();
    void tokenRefreshWithoutClientIDAsksForSignIn();
    void tokenRefreshGoesThroughTheDeviceFlowOnTheWebHost();
    void systemEnvironment();
    void systemDownloadsFolderOfAFreshHome_data();
    void systemDownloadsFolderOfAFreshHome();
};

// ---- Start-up

void AppModelTest::startUp_data()
{
    // Without an identifier the model falls back to AppBundle's default one.
    QTest::addColumn<bool>("withIdentifier");
    QTest::addColumn<QByteArray>("settingsFile"); // empty: none
    QTest::addColumn<int>("keychain"); // 0 nothing stored, 1 any text stored, 2 unreachable
    QTest::addColumn<QString>("appKey"); // empty: none
    QTest::addColumn<bool>("storedDropboxLink");
    QTest::addColumn<QString>("expectedSettingsError"); // a prefix; empty: none
    QTest::addColumn<QString>("expectedCloudFolder");
    QTest::addColumn<bool>("expectedToken");
    QTest::addColumn<DropboxState>("expectedDropbox");

    // value() takes the message as present: with no service configuration the Dropbox side is
    // unavailable, and rows that expect that state compare against this message.
    const QString dropboxMissing = ServiceConfiguration(std::nullopt).dropboxUnavailableMessage().value();
    const auto unavailable = DropboxState::unavailable(dropboxMissing);

    // Nothing stored anywhere: the default cloud folder, no token, and Dropbox unavailable because
    // no app key is given.
    QTest::newRow("defaults") << true << QByteArray() << 0 << QString() << false << QString() << u"/Backups"_s
                              << false << unavailable;
    // Every store path and the secret service then use AppBundle::defaultIdentifier instead of the
    // test identifier.
    QTest::newRow("no identifier") << false << QByteArray() << 0 << QString() << false << QString()
                                   << u"/Backups"_s << false << unavailable;
    // The slash in the JSON is escaped, and the file's cloudFolder still comes through as "/Mine".
    QTest::newRow("settings read") << true << QByteArray(R"({"cloudFolder":"\/Mine"})") << 0 << QString()
                                   << false << QString() << u"/Mine"_s << false << unavailable;
    // Valid JSON whose downloadDirectory is null is still reported as unreadable, and the defaults
    // are used instead.
    QTest::newRow("settings unreadable")
        << true << QByteArray(R"({"downloadDirectory":null})") << 0 << QString() << false
        << u"Settings could not be read: "_s << u"/Backups"_s << false << unavailable;
    QTest::newRow("settings not JSON")
        << true << QByteArray("{{{") << 0 << QString() << false << u"Settings could not be read: "_s
        << u"/Backups"_s << false << unavailable;
    // Any text under the token account counts as a stored token, even text that is no token at
    // all.
    QTest::newRow("any token text") << true << QByteArray() << 1 << QString() << false << QString()
                                    << u"/Backups"_s << true << unavailable;
    // A keychain that fails every operation still lets start-up finish, with no token and no
    // storage error.
    QTest::newRow("keychain unreachable") << true << QByteArray() << 2 << QString() << false << QString()
                                          << u"/Backups"_s << false << unavailable;
    // An app key alone makes Dropbox configured but disconnected.
    QTest::newRow("app key, no link") << true << QByteArray() << 0 << u"test-key"_s << false << QString()
                                      << u"/Backups"_s << false << DropboxState::disconnected();
    // With an app key, a stored credential is taken as an earlier link, so the model starts
    // connected.
    QTest::newRow("app key, earlier link") << true << QByteArray() << 0 << u"test-key"_s << true << QString()
                                           << u"/Backups"_s << false << DropboxState::connected();
    // A key of spaces counts as no key, so even a stored link leaves Dropbox unavailable.
    QTest::newRow("blank app key") << true << QByteArray() << 0 << u"  "_s << true << QString()
                                   << u"/Backups"_s << false << unavailable;
}

// Builds one model per row of startUp_data and checks store paths, settings, secrets, Dropbox
// state and every other starting value.
void AppModelTest::startUp()
{
    QFETCH(bool, withIdentifier);
    QFETCH(QByteArray, settingsFile);
    QFETCH(int, keychain);
    QFETCH(QString, appKey);
    QFETCH(bool, storedDropboxLink);
    QFETCH(QString, expectedSettingsError);
    QFETCH(QString, expectedCloudFolder);
    QFETCH(bool, expectedToken);
    QFETCH(DropboxState, expectedDropbox);

    // A fresh environment holds no files, secrets or settings until the row adds them.
    TestEnvironment env;
    if (!withIdentifier)
        env.setBundleIdentifier(std::nullopt);
    if (!settingsFile.isEmpty())
        env.writeSettingsFile(settingsFile);
    if (keychain == 1)
        env.secrets()->items.insert(GitHubTokenProvider::tokenAccount(), u"not a token at all"_s);
    // The hook runs before each secret-store operation; throwing here makes every read and write
    // of the keychain fail.
    if (keychain == 2)
        env.secrets()->beforeOperation = [](const QString &) { throw KeychainError(-1, u"no keyring"_s); };
    if (!appKey.isEmpty())
        env.setDropboxAppKey(appKey);
    // The credential is stored as the text a sign-in would leave, under the account the model
    // reads at start-up.
    if (storedDropboxLink) {
        DropboxCredential credential;
        credential.accessToken = u"stored-access"_s;
        credential.refreshToken = u"stored-refresh"_s;
        env.secrets()->items.insert(DropboxCredential::storeAccount(), credential.toStoredText());
    }

    const auto model = env.makeModel();

    // Which identifier the model uses depends only on whether the environment supplies one.
    const QString identifier
        = withIdentifier ? TestEnvironment::defaultTestIdentifier() : AppBundle::defaultIdentifier();
    QCOMPARE(model->bundleIdentifier(), identifier);
    // The secret store is opened exactly once, for the service named by the identifier.
    QCOMPARE(env.secretServices(), QStringList{identifier});
    QVERIFY(model->jobStore());
    // All three stores live in a folder named by the identifier inside Application Support.
    QCOMPARE(model->jobStore()->filePath(),
             QDir(env.applicationSupportFolder()).filePath(identifier + u"/jobs.json"_s));
    QCOMPARE(model->historyStore()->directory(),
             QDir(env.applicationSupportFolder()).filePath(identifier + u"/run-history"_s));
    QCOMPARE(model->settingsStore()->filePath(),
             QDir(env.applicationSupportFolder()).filePath(identifier + u"/settings.json"_s));

    QCOMPARE(model->settings().cloudFolder, expectedCloudFolder);
    // No row supplies a download folder that survives, including the row whose value is null.
    QCOMPARE(model->settings().downloadDirectory, std::nullopt);
    if (expectedSettingsError.isEmpty()) {
        QCOMPARE(model->settingsLoadError(), std::nullopt);
    } else {
        QVERIFY(model->settingsLoadError());
        QVERIFY2(model->settingsLoadError()->startsWith(expectedSettingsError),
                 qPrintable(*model->settingsLoadError()));
        // Longer than the prefix: the message carries the cause after the fixed start.
        QVERIFY(model->settingsLoadError()->size() > expectedSettingsError.size());
        // The unreadable file is left for the user.
        QCOMPARE(readFile(env.settingsFile()), settingsFile);
    }
    QCOMPARE(model->storageError(), std::nullopt);
    QCOMPARE(model->hasGitHubToken(), expectedToken);
    QCOMPARE(model->dropboxState(), expectedDropbox);
    // Dropbox counts as configured exactly when its state is anything but unavailable.
    QCOMPARE(model->dropbox()->isConfigured(), expectedDropbox.kind() != DropboxState::Kind::unavailable);

    // Everything else starts at its initial value.
    QVERIFY(model->jobs().isEmpty());
    QVERIFY(model->syncs().isEmpty());
    QVERIFY(model->histories().isEmpty());
    QCOMPARE(model->signInTask(), nullptr);
    QCOMPARE(model->gitHubSignIn(), GitHubSignIn::idle());
    QCOMPARE(model->gitHubLogin(), std::nullopt);
    QCOMPARE(model->repositories(), RepositoryList::idle());
    QVERIFY(!model->downloadRequest());
    QCOMPARE(model->downloadStatus().kind(), DownloadStatus::Kind::ready);
    // A fresh model shows the welcome at launch.
    QVERIFY(model->firstLaunch().showsWelcomeAtLaunch());
}

// Without a store folder, jobs live only in memory, edits to stored jobs are refused, settings
// cannot be saved and nothing is written anywhere.
void AppModelTest::startUpWithoutStoreFolder()
{
    TestEnvironment env;
    // With the folder unavailable, makeModel builds no jobs, history or settings store.
    env.setStoreFolderUnavailable(true);
    const auto model = env.makeModel();

    QCOMPARE(model->storageError(), storageUnavailable);
    QVERIFY(!model->jobStore());
    QVERIFY(!model->historyStore());
    QVERIFY(!model->settingsStore());
    QVERIFY(model->jobs().isEmpty());
    QVERIFY(model->histories().isEmpty());
    QCOMPARE(model->settingsLoadError(), std::nullopt);
    QCOMPARE(model->settings(), BackupSettings());

    // Backups live in memory until the program ends.
    QSignalSpy storageSpy(model.get(), &AppModel::storageErrorChanged);
    const BackupJob job = makeJob(u"Work"_s);
    // addJob is accepted in memory even though it cannot be saved.
    model->addJob(job);
    QCOMPARE(model->jobs(), QList<BackupJob>{job});
    // persistJobs reports failure when there is nowhere to write.
    QCOMPARE(model->persistJobs(), false);
    QCOMPARE(model->storageError(), storageUnavailable);
    QCOMPARE(storageSpy.count(), 0);

    BackupJob edited = job;
    edited.setName(u"Renamed"_s);
    // updateJob refuses at once with the storage-unavailable kind and leaves the job as it was.
    const auto refused = thrownBy<BackupUpdateError>([&] { model->updateJob(edited); });
    QCOMPARE(refused, BackupUpdateError::storageUnavailable());
    QCOMPARE(refused->description(), u"The Application Support folder is unavailable."_s);
    QCOMPARE(model->jobs(), QList<BackupJob>{job});

    BackupSettings settings;
    settings.cloudFolder = u"/Elsewhere"_s;
    QSignalSpy settingsSpy(model.get(), &AppModel::settingsChanged);
    // saveSettings throws instead of keeping the new settings in memory, and sends no signal.
    QVERIFY(thrownBy<FileSystemError>([&] { model->saveSettings(settings); }));
    QCOMPARE(model->settings(), BackupSettings());
    QCOMPARE(settingsSpy.count(), 0);

    // Deleting works in memory and still leaves the same error message.
    model->deleteJob(job.id());
    QVERIFY(model->jobs().isEmpty());
    QCOMPARE(model->storageError(), storageUnavailable);
    // Nothing was written into Application Support, not even the identifier's folder.
    QCOMPARE(entries(env.applicationSupportFolder()), QStringList());
}

// With several unreadable histories, the storage error names the later one, and only readable
// histories get entries.
void AppModelTest::laterUnreadableHistoryNamesItsError()
{
    TestEnvironment env;
    const BackupJob first = makeJob(u"First"_s);
    const BackupJob readable = makeJob(u"Readable"_s, u"/Backups"_s, savedRun(utc(2)));
    const BackupJob second = makeJob(u"Second"_s);
    // Three jobs in this order; the first and the last get blocked histories.
    JobStore(env.jobsFile()).save({first, readable, second});
    // Blocking a history path makes it a non-empty folder, so reading it fails.
    blockFile(env.historyFile(first.id()));
    blockFile(env.historyFile(second.id()));

    const auto model = env.makeModel();
    QCOMPARE(model->jobs(), (QList<BackupJob>{first, readable, second}));
    QVERIFY(model->storageError());
    QVERIFY(model->storageError()->startsWith(u"Run history could not be read: "_s));
    // The error names the second job's history, the later of the two failures in job order.
    QVERIFY2(model->storageError()->contains(env.historyFile(second.id())),
             qPrintable(*model->storageError()));
    // The first failure's path no longer appears once the later one is reported.
    QVERIFY(!model->storageError()->contains(env.historyFile(first.id())));
    // Only the readable history has an entry: the fallback of its last run.
    QCOMPARE(model->histories().keys(), QList<QUuid>{readable.id()});
    // The readable job has no history file; its one-run history comes from its last run.
    QCOMPARE(model->history(readable.id()), QList<BackupRun>{savedRun(utc(2))});
}

// A history holding a newer saved copy than the jobs file makes the model merge that copy and
// rewrite the jobs file; without one, the file stays byte for byte.
void AppModelTest::newerSavedCopyInHistoryRewritesJobsFile()
{
    TestEnvironment env;
    const BackupJob job = makeJob(u"Work"_s, u"/Backups"_s, savedRun(utc(2)));
    const BackupJob other = makeJob(u"Other"_s);
    // A compact file: any rewrite shows in its bytes.
    JobStore(env.jobsFile()).save({job, other});
    // Compact JSON read back from the saved file, so that a rewrite by the model can be told apart
    // by its bytes.
    const QByteArray compact
        = QJsonDocument::fromJson(readFile(env.jobsFile())).toJson(QJsonDocument::Compact);
    env.writeJobsFile(compact);
    // The same run-history folder the model reads, under its store folder.
    const RunHistoryStore histories(QDir(env.storeFolder()).filePath(u"run-history"_s));

    // A history that holds only what the backup knows changes nothing.
    histories.seedIfMissing(job);
    {
        const auto model = env.makeModel();
        QCOMPARE(model->storageError(), std::nullopt);
        QCOMPARE(model->history(job.id()), QList<BackupRun>{savedRun(utc(2))});
        QCOMPARE(model->history(other.id()), QList<BackupRun>());
    }
    // The jobs file was not rewritten, since the history held nothing newer.
    QCOMPARE(readFile(env.jobsFile()), compact);

    // A newer saved copy in the history is merged and saved; when the save fails, it is merged in memory.
    histories.append(savedRun(utc(3)), job);
    {
        // Declared outside the inner scope so that the model outlives the size limit and can be
        // checked after it.
        std::unique_ptr<AppModel> unsaved;
        {
            // Writes longer than the current jobs file fail while the limit holds; the limit ends
            // with this scope, so the later model saves freely.
            const FileSizeLimit limit(rlim_t(compact.size()));
            // The rewritten jobs file with the newer receipt is longer than the file it replaces,
            // so its save fails.
            unsaved = env.makeModel();
        }
        QVERIFY(unsaved->storageError());
        QVERIFY2(unsaved->storageError()->startsWith(u"Backups could not be saved: "_s),
                 qPrintable(*unsaved->storageError()));
        // The newer copy is merged in memory although it could not be saved.
        QCOMPARE(unsaved->jobs().first().lastSavedCopies().first().savedAt, utc(3));
        // The failed save left the file exactly as it was.
        QCOMPARE(readFile(env.jobsFile()), compact);
    }
    const auto model = env.makeModel();
    QCOMPARE(model->storageError(), std::nullopt);
    // The history lists its newest run first.
    QCOMPARE(model->history(job.id()), (QList<BackupRun>{savedRun(utc(3)), savedRun(utc(2))}));
    const auto receipts = model->jobs().first().lastSavedCopies();
    // Only one saved-copy receipt is kept, the newer one.
    QCOMPARE(receipts.size(), 1);
    QCOMPARE(receipts.first().savedAt, utc(3));
    QCOMPARE(model->jobs().first().lastRun(), savedRun(utc(2))); // the last run itself stays
    // The second model saved the merge, so the bytes changed.
    QVERIFY(readFile(env.jobsFile()) != compact);
    // What was saved loads back equal to what the model holds.
    QCOMPARE(JobStore(env.jobsFile()).load(), model->jobs());
}

// With background reading, the constructor reads no history; results arrive later through the
// event loop, each readable history announced once and the unreadable one named once.
void AppModelTest::historiesReadInBackground()
{
    TestEnvironment env;
    // Histories are then read off the calling thread instead of in the constructor.
    env.setReadsHistoriesInBackground(true);
    const BackupJob newer = makeJob(u"Newer"_s, u"/Backups"_s, savedRun(utc(2)));
    const BackupJob unreadable = makeJob(u"Unreadable"_s);
    const BackupJob plain = makeJob(u"Plain"_s, u"/Backups"_s, savedRun(utc(4)));
    JobStore(env.jobsFile()).save({newer, unreadable, plain});
    const QByteArray jobsBefore = readFile(env.jobsFile());
    const RunHistoryStore histories(QDir(env.storeFolder()).filePath(u"run-history"_s));
    // The history of `newer` now holds a run newer than the job's last run.
    histories.append(savedRun(utc(3)), newer);
    // Turns this job's history path into a folder so that reading it fails.
    blockFile(env.historyFile(unreadable.id()));

    const auto model = env.makeModel();
    // Nothing is read before the event loop runs: the constructor does not wait for the histories.
    QCOMPARE(model->histories(), AppModel::Histories());
    QCOMPARE(model->storageError(), std::nullopt);
    QSignalSpy historiesSpy(model.get(), &AppModel::historiesChanged);
    QSignalSpy historySpy(model.get(), &AppModel::historyChanged);
    QSignalSpy jobSpy(model.get(), &AppModel::jobChanged);
    QSignalSpy errorSpy(model.get(), &AppModel::storageErrorChanged);
    // Waits up to ten seconds for the histories to arrive; the spies made before it count every
    // signal that comes with them.
    QVERIFY(historiesSpy.wait(10000));

    // Two entries: the blocked history gets none.
    QCOMPARE(model->histories().keys().size(), 2);
    QCOMPARE(model->history(newer.id()), (QList<BackupRun>{savedRun(utc(3)), savedRun(utc(2))}));
    QCOMPARE(model->history(plain.id()), QList<BackupRun>{savedRun(utc(4))});
    // One history notification for each readable backup.
    QCOMPARE(historySpy.count(), 2);
    // The newer saved copy is merged, announced for its backup and saved.
    QCOMPARE(jobSpy.count(), 1);
    // jobChanged carries the id of the backup that changed.
    QCOMPARE(jobSpy.first().first().toUuid(), newer.id());
    QCOMPARE(model->jobs().first().lastSavedCopies().first().savedAt, utc(3));
    QVERIFY(readFile(env.jobsFile()) != jobsBefore);
    // The merge was saved, and the file loads back equal to memory.
    QCOMPARE(JobStore(env.jobsFile()).load(), model->jobs());
    // The unreadable history is named once it has been tried.
    QCOMPARE(errorSpy.count(), 1);
    QVERIFY(model->storageError());
    QVERIFY2(model->storageError()->startsWith(u"Run history could not be read: "_s),
             qPrintable(*model->storageError()));
    // The error names the path of the history that could not be read.
    QVERIFY(model->storageError()->contains(env.historyFile(unreadable.id())));
}

// Histories read in the background do not undo what happened before they arrived: a deleted backup
// stays gone and a history recorded meanwhile is kept.
void AppModelTest::backgroundHistoriesKeepWhatChangedMeanwhile()
{
    TestEnvironment env;
    env.setReadsHistoriesInBackground(true);
    const BackupJob deleted = makeJob(u"Deleted"_s, u"/Backups"_s, savedRun(utc(2)));
    const BackupJob synced = makeJob(u"Synced"_s, u"/Backups"_s, savedRun(utc(2)));
    const BackupJob untouched = makeJob(u"Untouched"_s, u"/Backups"_s, savedRun(utc(2)));
    JobStore(env.jobsFile()).save({deleted, synced, untouched});
    const RunHistoryStore histories(QDir(env.storeFolder()).filePath(u"run-history"_s));
    // Each history file holds just the job's last run.
    for (const BackupJob &job : {deleted, synced, untouched})
        histories.seedIfMissing(job);

    // A model gone before its histories arrive leaves them alone.
    {
        auto gone = env.makeModel();
        // One turn of the event loop starts the read; the model is then destroyed while it runs.
        QCoreApplication::processEvents(); // the read begins
    }
    // Waits for the pool's read to finish, then for any queued delivery to run, before the next
    // model starts.
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(20);

    const auto model = env.makeModel();
    // Deleted before its history arrives: the read result for it must not bring it back.
    model->deleteJob(deleted.id());
    // A run recorded meanwhile, as the end of a sync sets it (the file is left as read, so that an
    // overwrite by the older read shows whenever the read happens).
    const QList<BackupRun> recorded{savedRun(utc(5)), savedRun(utc(2))};
    // Recorded in memory only; the file keeps its single run, so a result from the read would
    // replace this list if it were applied.
    AppModelTestAccess::setHistory(*model, synced.id(), recorded);
    QSignalSpy historiesSpy(model.get(), &AppModel::historiesChanged);
    QVERIFY(historiesSpy.wait(10000));

    // The deleted backup gets no history back from the read.
    QVERIFY(!model->histories().contains(deleted.id()));
    // The history recorded meanwhile wins over the older file read in the background.
    QCOMPARE(model->history(synced.id()), recorded);
    QCOMPARE(model->history(untouched.id()), QList<BackupRun>{savedRun(utc(2))});
    // The read does not restore the deleted job either.
    QCOMPARE(model->jobs(), (QList<BackupJob>{synced, untouched}));
    QCOMPARE(model->storageError(), std::nullopt);
}

// An unreadable jobs file is kept as it is at start-up and moved aside under a new name by the
// first save, once only.
void AppModelTest::unreadableJobsFileIsSetAsideBeforeTheFirstSave()
{
    TestEnvironment env;
    // Valid JSON whose job id is no UUID still makes the whole file unreadable.
    const QByteArray damaged = R"({"version":1,"jobs":[{"id":"not a uuid"}]})";
    env.writeJobsFile(damaged);
    const auto model = env.makeModel();
    QVERIFY(model->jobs().isEmpty());
    QVERIFY(model->storageError());
    QVERIFY(model->storageError()->startsWith(u"Saved backups could not be read: "_s));
    QCOMPARE(readFile(env.jobsFile()), damaged); // start-up itself leaves it alone

    const BackupJob job = makeJob(u"New"_s);
    // The first save moves the damaged file aside, writes the new jobs file and clears the error.
    model->addJob(job);
    QCOMPARE(model->storageError(), std::nullopt);
    QCOMPARE(JobStore(env.jobsFile()).load(), QList<BackupJob>{job});

    // The damaged file now has a name that starts with "jobs.json." and ends with ".corrupt".
    const QStringList aside = QDir(env.storeFolder()).entryList({u"jobs.json.*.corrupt"_s}, QDir::Files);
    QCOMPARE(aside.size(), 1);
    // Splitting the name on dots, the third piece must parse as a UUID.
    QVERIFY2(QUuid::fromString(aside.first().section(u'.', 2, 2)).isNull() == false,
             qPrintable(aside.first()));
    QCOMPARE(readFile(QDir(env.storeFolder()).filePath(aside.first())), damaged);

    // Later saves replace only the new file.
    model->addJob(makeJob(u"Second"_s));
    QCOMPARE(QDir(env.storeFolder()).entryList({u"jobs.json.*.corrupt"_s}, QDir::Files), aside);
    QCOMPARE(readFile(QDir(env.storeFolder()).filePath(aside.first())), damaged);
}

// When the damaged jobs file cannot be moved aside, the model keeps the new job in memory and
// leaves the file alone; a later save, once the folder works again, moves it aside first.
void AppModelTest::unreadableJobsFileThatCannotBeSetAsideIsNeverReplaced()
{
    TestEnvironment env;
    const QByteArray damaged = "{ not json";
    env.writeJobsFile(damaged);
    const auto model = env.makeModel();
    // The file can be neither looked at nor moved while its folder is a link to itself (read-only folders
    // would do, but root writes anywhere).
    const QString folder = env.storeFolder();
    // The real folder is moved away and kept here, so its content can be put back later.
    const QString moved = folder + u".real"_s;
    QVERIFY(QDir().rename(folder, moved));
    // A link that names itself cannot be resolved, so no path inside the store folder can be
    // opened.
    QVERIFY(QFile::link(folder, folder)); // the store folder is now a link to itself

    // The job stays in memory while its save is reported as failed.
    model->addJob(makeJob(u"New"_s));
    QCOMPARE(model->jobs().size(), 1);
    QVERIFY(model->storageError());
    QVERIFY2(model->storageError()->startsWith(u"Backups could not be saved: "_s),
             qPrintable(*model->storageError()));

    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().rename(moved, folder));
    // Back in place, the folder holds only the untouched damaged file: no copy set aside and no
    // new file.
    QCOMPARE(entries(folder), QStringList{u"jobs.json"_s});
    QCOMPARE(readFile(env.jobsFile()), damaged);

    // Once the folder is usable again, the next save sets the file aside first.
    QVERIFY(model->persistJobs());
    QCOMPARE(QDir(folder).entryList({u"jobs.json.*.corrupt"_s}, QDir::Files).size(), 1);
}

// ---- Backups

void AppModelTest::addAndPersist()
{
    TestEnvironment env;
    const auto model = env.makeModel();
    const BackupJob first = makeJob(u"First"_s);
    const BackupJob second = makeJob(u"Second"_s);
    model->addJob(first);
    model->addJob(second);
    QCOMPARE(model->jobs(), (QList<BackupJob>{first, second}));
    QCOMPARE(JobStore(env.jobsFile()).load(), (QList<BackupJob>{first, second}));

    // A failed save keeps the backup and names the failure; the next good save clears it.
    blockFile(env.jobsFile());
    const BackupJob third = makeJob(u"Third"_s);
    model->addJob(third);
    QCOMPARE(model->jobs().size(), 3);
    QVERIFY(model->storageError());
    QVERIFY(model->storageError()->startsWith(u"Backups could not be saved: "_s));
    // persistJobs keeps failing while the jobs file is blocked.
    QVERIFY(!model->persistJobs());
    // Removing the blocking folder makes the jobs file writable again.
    QVERIFY(QDir(env.jobsFile()).removeRecursively());
    // The retry writes all three jobs and clears the error.
    QVERIFY(model->persistJobs());
    QCOMPARE(model->storageError(), std::nullopt);
    QCOMPARE(JobStore(env.jobsFile()).load(), (QList<BackupJob>{first, second, third}));

    // A second launch finds them in order.
    const auto again = env.makeModel();
    // Jobs load back in the order they were added.
    QCOMPARE(again->jobs(), (QList<BackupJob>{first, second, third}));
}

void AppModelTest::updateJobRefusals_data()
{
    QTest::addColumn<bool>("syncing");
    QTest::addColumn<bool>("deleted");
    // The kind travels as an int because the QTest column needs a type it knows; it is cast back
    // when compared.
    QTest::addColumn<int>("expected"); // BackupUpdateError::Kind
    QTest::newRow("syncing") << true << false << int(BackupUpdateError::Kind::syncInProgress);
    QTest::newRow("deleted") << false << true << int(BackupUpdateError::Kind::missingJob);
}

// updateJob refuses to edit a job that is syncing or has been deleted, changing no job, sync, file
// or history.
void AppModelTest::updateJobRefusals()
{
    QFETCH(bool, syncing);
    QFETCH(bool, deleted);
    QFETCH(int, expected);

    TestEnvironment env;
    const auto model = env.makeModel();
    const BackupJob job = makeJob(u"Work"_s, u"/Backups"_s, savedRun(utc(2)));
    const BackupJob other = makeJob(u"Other"_s);
    model->addJob(job);
    model->addJob(other);
    // Marks the job's sync as running, as a started sync would.
    if (syncing)
        AppModelTestAccess::startSync(*model, job.id());
    if (deleted)
        model->deleteJob(job.id());
    // Snapshots taken after the set-up, so that any change made by the refused update shows.
    const auto jobsBefore = model->jobs();
    const auto syncsBefore = model->syncs();
    const QByteArray fileBefore = readFile(env.jobsFile());

    QSignalSpy jobsSpy(model.get(), &AppModel::jobsChanged);
    QSignalSpy syncsSpy(model.get(), &AppModel::syncsChanged);
    BackupJob edited = job;
    edited.setName(u"Renamed"_s);
    edited.setDestination(destination(u"/Elsewhere"_s));
    // The edit moves the job to another folder, which would otherwise seed a history file; no such
    // file may appear.
    const auto error = thrownBy<BackupUpdateError>([&] { model->updateJob(edited); });
    QVERIFY(error);
    QCOMPARE(int(error->kind()), expected);
    QCOMPARE(model->jobs(), jobsBefore);
    QCOMPARE(model->syncs(), syncsBefore);
    QCOMPARE(readFile(env.jobsFile()), fileBefore);
    QVERIFY(!QFileInfo::exists(env.historyFile(job.id())));
    QCOMPARE(jobsSpy.count(), 0);
    QCOMPARE(syncsSpy.count(), 0);
    // The refusal's message differs by kind.
    QCOMPARE(error->description(),
             syncing ? u"Wait for the backup to finish syncing before saving changes."_s
                     : u"This backup no longer exists."_s);
}

void AppModelTest::updateJobKeepsOrDropsTheLastRun_data()
{
    QTest::addColumn<QString>("newFolder");
    QTest::addColumn<bool>("historyExists");
    QTest::addColumn<bool>("keepsLastRun");
    QTest::newRow("same folder") << u"/Backups"_s << false << true;
    QTest::newRow("other folder, no history file") << u"/Elsewhere"_s << false << false;
    QTest::newRow("other folder, history file") << u"/Elsewhere"_s << true << false;
    // Folder paths are compared with case: "/backups" counts as another folder than "/Backups".
    QTest::newRow("folder differs in case") << u"/backups"_s << false << false;
}

// An edit keeps the job's last run when the folder stays the same and drops it otherwise; a
// dropped run is written to a history file only when none exists yet.
void AppModelTest::updateJobKeepsOrDropsTheLastRun()
{
    QFETCH(QString, newFolder);
    QFETCH(bool, historyExists);
    QFETCH(bool, keepsLastRun);

    TestEnvironment env;
    const BackupRun last = savedRun(utc(2));
    const BackupJob job = makeJob(u"Work"_s, u"/Backups"_s, last);
    const BackupJob other = makeJob(u"Other"_s);
    JobStore(env.jobsFile()).save({job, other});
    // A history file that holds an empty list, so that any rewrite would change it.
    const QByteArray existingHistory = R"([])";
    if (historyExists)
        env.writeHistoryFile(job.id(), existingHistory);
    const auto model = env.makeModel();
    // Leaves a failed sync entry for the job, which the edit must clear.
    AppModelTestAccess::endSync(*model, job.id(), u"Sign in to Dropbox to sync."_s);
    const auto historiesBefore = model->histories();

    QSignalSpy jobChanged(model.get(), &AppModel::jobChanged);
    QSignalSpy syncChanged(model.get(), &AppModel::syncChanged);
    BackupJob edited = job;
    edited.setName(u"Renamed"_s);
    edited.setDestination(destination(newFolder));
    edited.setLastRun(std::nullopt); // what the editor sends does not decide the last run
    // The edit keeps the job's place: it stays first, ahead of `other`.
    model->updateJob(edited);

    const BackupJob stored = model->jobs().first();
    QCOMPARE(model->jobs().size(), 2);
    QCOMPARE(model->jobs().last(), other);
    QCOMPARE(stored.name(), u"Renamed"_s);
    QCOMPARE(stored.destination().folderPath, newFolder);
    // The stored last run is the one the job had before, not the editor's empty one, but only when
    // the folder is unchanged.
    QCOMPARE(stored.lastRun(), keepsLastRun ? std::optional(last) : std::nullopt);
    QCOMPARE(stored.lastSavedCopies(), job.lastSavedCopies()); // saved-copy records stay either way
    QCOMPARE(JobStore(env.jobsFile()).load(), model->jobs());
    // The edit removes the job's sync entry; syncChanged fires once for that removal.
    QVERIFY(!model->syncs().contains(job.id()));
    // The in-memory histories are untouched either way.
    QCOMPARE(model->histories(), historiesBefore);
    QCOMPARE(model->storageError(), std::nullopt);
    QCOMPARE(jobChanged.count(), 1);
    QCOMPARE(jobChanged.first().first().value<QUuid>(), job.id());
    QCOMPARE(syncChanged.count(), 1);

    if (keepsLastRun) {
        // With the folder unchanged nothing is dropped, so no history file is written.
        QVERIFY(!QFileInfo::exists(env.historyFile(job.id())));
    } else if (historyExists) {
        // An existing history is left as it was, even though the dropped run is not in it.
        QCOMPARE(readFile(env.historyFile(job.id())), existingHistory);
    } else {
        // The dropped run stays in the backup's history: exactly that run.
        QCOMPARE(RunHistoryStore(QFileInfo(env.historyFile(job.id())).absolutePath()).runs(stored),
                 QList<BackupRun>{last});
    }
}

// When the edit's write fails, updateJob throws and the job, its sync entry and the storage error
// all stay as they were, with no signal.
void AppModelTest::updateJobFailedWriteChangesNothing()
{
    TestEnvironment env;
    const BackupJob job = makeJob(u"Work"_s, u"/Backups"_s, savedRun(utc(2)));
    JobStore(env.jobsFile()).save({job});
    const auto model = env.makeModel();
    // A sync error set before the edit, which must survive the failed write.
    AppModelTestAccess::endSync(*model, job.id(), u"failed before"_s);
    blockFile(env.jobsFile());

    QSignalSpy jobsSpy(model.get(), &AppModel::jobsChanged);
    QSignalSpy syncsSpy(model.get(), &AppModel::syncsChanged);
    QSignalSpy storageSpy(model.get(), &AppModel::storageErrorChanged);
    BackupJob edited = job;
    edited.setName(u"Renamed"_s);
    // The failure reaches the caller as a FileSystemError; unlike addJob, the storage error stays
    // unset.
    QVERIFY(thrownBy<FileSystemError>([&] { model->updateJob(edited); }));
    QCOMPARE(model->jobs(), QList<BackupJob>{job});
    QCOMPARE(model->jobSync(job.id()).error, u"failed before"_s);
    QCOMPARE(model->storageError(), std::nullopt);
    QCOMPARE(jobsSpy.count(), 0);
    QCOMPARE(syncsSpy.count(), 0);
    QCOMPARE(storageSpy.count(), 0);
}

// When the dropped run cannot be seeded into a history, the edit still goes through and the
// failure shows as a storage error until an edit that seeds nothing clears it.
void AppModelTest::updateJobSeedingFailureIsReported()
{
    TestEnvironment env;
    const BackupJob job = makeJob(u"Work"_s, u"/Backups"_s, savedRun(utc(2)));
    JobStore(env.jobsFile()).save({job});
    const auto model = env.makeModel();
    // A file where the run-history folder should be.
    writeFile(QDir(env.storeFolder()).filePath(u"run-history"_s), "in the way");

    BackupJob edited = job;
    edited.setDestination(destination(u"/Elsewhere"_s));
    // The new folder drops the last run, and seeding it fails because the history folder is a
    // file.
    model->updateJob(edited);
    QCOMPARE(model->jobs().first().destination().folderPath, u"/Elsewhere"_s);
    QCOMPARE(model->jobs().first().lastRun(), std::nullopt);
    QCOMPARE(JobStore(env.jobsFile()).load(), model->jobs());
    QVERIFY(model->storageError());
    QVERIFY2(model->storageError()->startsWith(u"Run history could not be saved: "_s),
             qPrintable(*model->storageError()));

    // The next edit that seeds nothing clears the message.
    edited.setName(u"Renamed"_s);
    // Same folder as before, so nothing is dropped or seeded and the message goes away.
    model->updateJob(edited);
    QCOMPARE(model->storageError(), std::nullopt);
}

// Deleting a job removes it from memory, the jobs file, its sync entry and its history file; a
// history file that cannot be removed is reported, but the job is gone all the same.
void AppModelTest::deleteJob()
{
    TestEnvironment env;
    const BackupJob job = makeJob(u"Work"_s, u"/Backups"_s, savedRun(utc(2)));
    const BackupJob other = makeJob(u"Other"_s, u"/Backups"_s, savedRun(utc(3)));
    JobStore(env.jobsFile()).save({job, other});
    const RunHistoryStore histories(QDir(env.storeFolder()).filePath(u"run-history"_s));
    histories.seedIfMissing(job);
    histories.seedIfMissing(other);
    const auto model = env.makeModel();
    // A sync entry for the job, which deleteJob must also remove.
    AppModelTestAccess::endSync(*model, job.id(), u"failed before"_s);

    model->deleteJob(job.id());
    QCOMPARE(model->jobs(), QList<BackupJob>{other});
    QVERIFY(!model->syncs().contains(job.id()));
    QVERIFY(!model->histories().contains(job.id()));
    QVERIFY(model->histories().contains(other.id()));
    QCOMPARE(JobStore(env.jobsFile()).load(), QList<BackupJob>{other});
    QVERIFY(!QFileInfo::exists(env.historyFile(job.id())));
    QVERIFY(QFileInfo::exists(env.historyFile(other.id())));
    QCOMPARE(model->storageError(), std::nullopt);

    // A history file that cannot be removed is named; the backup is gone all the same.
    blockFile(env.historyFile(other.id()));
    model->deleteJob(other.id());
    QVERIFY(model->jobs().isEmpty());
    QCOMPARE(JobStore(env.jobsFile()).load(), QList<BackupJob>{});
    // The removal failure is reported as the storage error.
    QVERIFY(model->storageError());
    QVERIFY2(model->storageError()->startsWith(u"Run history could not be removed: "_s),
             qPrintable(*model->storageError()));
}

// Deleting a job whose sync is running is ignored without an error: job, sync, history and file
// stay.
void AppModelTest::deleteJobWhileSyncingDoesNothing()
{
    TestEnvironment env;
    const auto model = env.makeModel();
    const BackupJob job = makeJob(u"Work"_s);
    model->addJob(job);
    AppModelTestAccess::startSync(*model, job.id());
    AppModelTestAccess::setHistory(*model, job.id(), {savedRun(utc(2))});
    const QByteArray fileBefore = readFile(env.jobsFile());

    QSignalSpy jobsSpy(model.get(), &AppModel::jobsChanged);
    // Returns without throwing; the spy shows that no change was announced.
    model->deleteJob(job.id());
    QCOMPARE(model->jobs(), QList<BackupJob>{job});
    QVERIFY(model->jobSync(job.id()).isRunning);
    QCOMPARE(model->history(job.id()), QList<BackupRun>{savedRun(utc(2))});
    QCOMPARE(readFile(env.jobsFile()), fileBefore);
    QCOMPARE(jobsSpy.count(), 0);
}

// When the jobs file cannot be saved, the job still goes from memory but its history file stays on
// disk byte for byte.
void AppModelTest::deleteJobWithUnwritableJobsFileKeepsHistory()
{
    TestEnvironment env;
    const BackupJob job = makeJob(u"Work"_s, u"/Backups"_s, savedRun(utc(2)));
    JobStore(env.jobsFile()).save({job});
    RunHistoryStore(QDir(env.storeFolder()).filePath(u"run-history"_s)).seedIfMissing(job);
    const QByteArray history = readFile(env.historyFile(job.id()));
    const auto model = env.makeModel();
    blockFile(env.jobsFile());

    // The job and its in-memory history are gone despite the failed save.
    model->deleteJob(job.id());
    QVERIFY(model->jobs().isEmpty());
    QVERIFY(model->histories().isEmpty());
    QVERIFY(model->storageError());
    QVERIFY(model->storageError()->startsWith(u"Backups could not be saved: "_s));
    QCOMPARE(readFile(env.historyFile(job.id())), history);
}

// ---- Settings

void AppModelTest::saveSettings()
{
    TestEnvironment env;
    // Makes the load fail, so that the first save has a load error to clear.
    env.writeSettingsFile("not json");
    const auto model = env.makeModel();
    QVERIFY(model->settingsLoadError());

    QSignalSpy settingsSpy(model.get(), &AppModel::settingsChanged);
    QSignalSpy errorSpy(model.get(), &AppModel::settingsLoadErrorChanged);

    // Equal settings notify nobody about them, but still clear the load error.
    model->saveSettings(BackupSettings());
    QCOMPARE(settingsSpy.count(), 0);
    // The load error is cleared, and announced once.
    QCOMPARE(errorSpy.count(), 1);
    QCOMPARE(model->settingsLoadError(), std::nullopt);
    QCOMPARE(SettingsStore(env.settingsFile()).load(), BackupSettings());

    BackupSettings changed;
    changed.cloudFolder = u"/Mine"_s;
    // The download folder is stored as a local file URL.
    changed.downloadDirectory = QUrl::fromLocalFile(env.root());
    model->saveSettings(changed);
    QCOMPARE(settingsSpy.count(), 1);
    // No second error notification: the load error was already clear.
    QCOMPARE(errorSpy.count(), 1);
    QCOMPARE(model->settings(), changed);
    QCOMPARE(SettingsStore(env.settingsFile()).load(), changed);

    // A failed write is thrown and changes nothing.
    blockFile(env.settingsFile());
    BackupSettings again = changed;
    again.cloudFolder = u"/Other"_s;
    // The write fails because the settings path is a folder.
    QVERIFY(thrownBy<FileSystemError>([&] { model->saveSettings(again); }));
    QCOMPARE(model->settings(), changed);
    QCOMPARE(settingsSpy.count(), 1);
}

void AppModelTest::downloadDirectory_data()
{
    QTest::addColumn<QString>("saved"); // relative to the environment's root; "-" none
    QTest::addColumn<QString>("downloads"); // the Downloads folder, relative to the root (the home folder)
    QTest::addColumn<QString>("expected"); // relative to the root; "" is the root itself
    QTest::newRow("none") << u"-"_s << u"Downloads"_s << u"Downloads"_s;
    QTest::newRow("a folder") << u"chosen"_s << u"Downloads"_s << u"chosen"_s;
    QTest::newRow("deleted") << u"gone"_s << u"Downloads"_s << u"Downloads"_s;
    QTest::newRow("a file") << u"file.txt"_s << u"Downloads"_s << u"Downloads"_s;
    // A fresh home: the Downloads folder is made on first use.
    QTest::newRow("none, no Downloads folder yet") << u"-"_s << u"fresh/Downloads"_s << u"fresh/Downloads"_s;
    QTest::newRow("deleted, no Downloads folder yet")
        << u"gone"_s << u"fresh/Downloads"_s << u"fresh/Downloads"_s;
    // Where it cannot be made, the home folder serves.
    QTest::newRow("Downloads below a file") << u"-"_s << u"file.txt/Downloads"_s << QString();
    QTest::newRow("Downloads is a file") << u"-"_s << u"file.txt"_s << QString();
}

// The download folder is the saved one when it exists as a folder, else the Downloads folder, else
// the home folder when Downloads cannot be made; reading it creates nothing, and preparing it
// creates the folder.
void AppModelTest::downloadDirectory()
{
    QFETCH(QString, saved);
    QFETCH(QString, downloads);
    QFETCH(QString, expected);
    TestEnvironment env;
    // A folder that exists, for the row that saves "chosen".
    QVERIFY(QDir(env.root()).mkpath(u"chosen"_s));
    // A plain file, used for rows where the saved path or Downloads is not a folder.
    writeFile(QDir(env.root()).filePath(u"file.txt"_s), "x");
    // In the "fresh" rows this Downloads folder does not exist yet.
    env.setDownloadsFolder(QDir(env.root()).filePath(downloads));
    const QString path = QDir(env.root()).filePath(saved);
    // The settings file is written only when the row saves a folder; for "-", the model has no
    // saved folder.
    if (saved != u"-"_s)
        env.writeSettingsFile(
            QJsonDocument(QJsonObject{{u"cloudFolder"_s, u"/Backups"_s},
                                      {u"downloadDirectory"_s, QUrl::fromLocalFile(path).toString()}})
                .toJson());
    const auto model = env.makeModel();
    QCOMPARE(model->settingsLoadError(), std::nullopt);
    // For the "deleted" row the saved folder "gone" was never made, so the expected folder is
    // root/Downloads.
    const QString folder = expected.isEmpty() ? env.homeFolder() : QDir(env.root()).filePath(expected);
    QCOMPARE(model->downloadDirectory(), folder);
    // Reading it makes nothing; a folder panel gets a folder that exists.
    QCOMPARE(QFileInfo::exists(QDir(env.root()).filePath(u"fresh"_s)), false);
    // Preparing creates the folder where needed and returns the same path the plain read gives.
    QCOMPARE(model->preparedDownloadDirectory(), folder);
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(model->downloadDirectory(), folder);
}

// ---- Observation

void AppModelTest::observationRule()
{
    TestEnvironment env;
    env.setDropboxAppKey(u"test-key"_s);
    const auto model = env.makeModel();

    QSignalSpy dropboxSpy(model.get(), &AppModel::dropboxStateChanged);
    model->setDropboxState(DropboxState::connected());
    // An equal state sends nothing the second time.
    model->setDropboxState(DropboxState::connected());
    QCOMPARE(dropboxSpy.count(), 1);
    // Connected with a name differs from connected without one, so it notifies once.
    model->setDropboxState(DropboxState::connected(u"Ada"_s));
    model->setDropboxState(DropboxState::connected(u"Ada"_s));
    QCOMPARE(dropboxSpy.count(), 2);
    // Two failures with different messages differ, so each notifies: two plus two makes four.
    model->setDropboxState(DropboxState::failed(u"no"_s));
    model->setDropboxState(DropboxState::failed(u"no again"_s));
    QCOMPARE(dropboxSpy.count(), 4);

    // No comparison for the download status: every assignment notifies.
    QSignalSpy statusSpy(model.get(), &AppModel::downloadStatusChanged);
    model->setDownloadStatus(DownloadStatus::ready());
    model->setDownloadStatus(DownloadStatus::ready());
    QCOMPARE(statusSpy.count(), 2);

    QSignalSpy signInSpy(model.get(), &AppModel::gitHubSignInChanged);
    // Setting idle when already idle sends nothing.
    model->setGitHubSignIn(GitHubSignIn::idle());
    QCOMPARE(signInSpy.count(), 0);
    const DeviceCode code{u"device"_s, u"ABCD-1234"_s, QUrl(u"https://github.com/login/device"_s), 900, 5};
    model->setGitHubSignIn(GitHubSignIn::waiting(code));
    // The same device code compares equal, so the repeat is silent.
    model->setGitHubSignIn(GitHubSignIn::waiting(code));
    QCOMPARE(signInSpy.count(), 1);
    DeviceCode otherCode = code;
    otherCode.userCode = u"WXYZ-9876"_s;
    // A different user code makes the state differ.
    model->setGitHubSignIn(GitHubSignIn::waiting(otherCode));
    QCOMPARE(signInSpy.count(), 2);

    // The sign-in task compares by identity.
    QSignalSpy taskSpy(model.get(), &AppModel::signInTaskChanged);
    const auto task = std::make_shared<TaskHandle>();
    // The same handle a second time is silent.
    model->setSignInTask(task);
    model->setSignInTask(task);
    QCOMPARE(taskSpy.count(), 1);
    // A new handle differs even with equal contents, because handles compare by pointer.
    model->setSignInTask(std::make_shared<TaskHandle>());
    QCOMPARE(taskSpy.count(), 2);
    // The first null differs from the handle before it; the second null is silent, making three.
    model->setSignInTask(nullptr);
    model->setSignInTask(nullptr);
    QCOMPARE(taskSpy.count(), 3);

    QSignalSpy storageSpy(model.get(), &AppModel::storageErrorChanged);
    // Clearing an error that is already clear sends nothing.
    model->setStorageError(std::nullopt);
    QCOMPARE(storageSpy.count(), 0);
    model->setStorageError(u"x"_s);
    model->setStorageError(u"x"_s);
    QCOMPARE(storageSpy.count(), 1);
    model->setStorageError(std::nullopt);
    QCOMPARE(storageSpy.count(), 2);

    // A change inside a collection always notifies, also when the entry is equal.
    const QUuid id = QUuid::createUuid();
    QSignalSpy syncsSpy(model.get(), &AppModel::syncsChanged);
    // This id belongs to no job, yet each end of a sync still notifies.
    AppModelTestAccess::endSync(*model, id, std::nullopt);
    AppModelTestAccess::endSync(*model, id, std::nullopt);
    QCOMPARE(syncsSpy.count(), 2);
}

void AppModelTest::collectionsNameTheBackupTheyChange()
{
    TestEnvironment env;
    const auto model = env.makeModel();
    const BackupJob first = makeJob(u"First"_s);
    const BackupJob second = makeJob(u"Second"_s);
    model->addJob(first);
    model->addJob(second);

    QSignalSpy jobsSpy(model.get(), &AppModel::jobsChanged);
    QSignalSpy jobSpy(model.get(), &AppModel::jobChanged);
    QSignalSpy syncSpy(model.get(), &AppModel::syncChanged);
    QSignalSpy historySpy(model.get(), &AppModel::historyChanged);
    BackupJob edited = second;
    edited.setName(u"Renamed"_s);
    model->updateJob(edited);
    AppModelTestAccess::startSync(*model, first.id());
    AppModelTestAccess::setHistory(*model, first.id(), {savedRun(utc(2))});

    QCOMPARE(jobsSpy.count(), 1);
    QCOMPARE(jobSpy.count(), 1);
    QCOMPARE(jobSpy.at(0).at(0).value<QUuid>(), second.id());
    // The edit removes the second job's sync entry even though it had none, which still notifies.
    QCOMPARE(syncSpy.count(), 2); // the edit's removal, then the sync's start
    QCOMPARE(syncSpy.at(0).at(0).value<QUuid>(), second.id());
    QCOMPARE(syncSpy.at(1).at(0).value<QUuid>(), first.id());
    QCOMPARE(historySpy.count(), 1);
    QCOMPARE(historySpy.at(0).at(0).value<QUuid>(), first.id());
    QCOMPARE(model->jobSync(first.id()).isRunning, true);
    // An id without a sync entry gives a default JobSync.
    QCOMPARE(model->jobSync(second.id()), JobSync());
    QCOMPARE(model->job(second.id())->name(), u"Renamed"_s);
    // An unknown id gives no job.
    QCOMPARE(model->job(QUuid::createUuid()), std::nullopt);
}

// ---- Functions handed to the GitHub side

void AppModelTest::deviceFlowSleepEndsAtOnceWhenCancelled()
{
    TestEnvironment env;
    // Uses the real sleep, so that a missed cancellation would wait the full ten minutes.
    env.setRealSleep(true);
    const auto model = env.makeModel();
    std::stop_source stop;
    // Requests the stop after 50 ms, while the sleep is running.
    QTimer::singleShot(50, [&stop] { stop.request_stop(); });
    QElapsedTimer timer;
    timer.start();
    const auto result = waitForResult(model->deviceFlowSleep(std::chrono::seconds(600), stop.get_token()));
    QVERIFY(result.errorAs<CancellationError>());
    // Far below the ten minutes asked for, with room for a slow machine.
    QVERIFY(timer.elapsed() < 60'000);

    // Already cancelled: ends before waiting at all.
    QVERIFY(waitForResult(model->deviceFlowSleep(std::chrono::seconds(600), stop.get_token()))
                .errorAs<CancellationError>());
    // Not cancelled: waits, then returns.
    QVERIFY(!waitForResult(model->deviceFlowSleep(std::chrono::seconds(0), {})).error);
}

void AppModelTest::tokenRefreshWithoutClientIDAsksForSignIn_data()
{
    QTest::addColumn<QString>("clientID");
    QTest::addColumn<QString>("webHost");
    // With no client ID, or a web host that is no HTTP address, a refresh cannot be tried.
    QTest::newRow("no client ID") << QString() << u"http://127.0.0.1:9/"_s;
    QTest::newRow("web host not http") << u"Iv1.test"_s << u"ftp://127.0.0.1/"_s;
    QTest::newRow("web host not an address") << u"Iv1.test"_s << u"github"_s;
}

// A refresh that cannot be tried makes the token provider ask for a new sign-in instead of failing
// any other way.
void AppModelTest::tokenRefreshWithoutClientIDAsksForSignIn()
{
    QFETCH(QString, clientID);
    QFETCH(QString, webHost);
    TestEnvironment env;
    env.setGitHubClientID(clientID.isEmpty() ? std::nullopt : std::optional(clientID));
    env.setInfoValue(u"GitHubWebHost"_s, webHost);
    const auto model = env.makeModel();
    GitHubUserToken token;
    token.accessToken = u"old"_s;
    // The access token expired ten seconds ago while the refresh token still has thirty days, so
    // accessToken must try a refresh.
    token.accessTokenExpiresAt = QDateTime::currentDateTimeUtc().addSecs(-10);
    token.refreshToken = u"refresh"_s;
    token.refreshTokenExpiresAt = QDateTime::currentDateTimeUtc().addDays(30);
    model->tokens()->save(token);
    const auto result = waitForResult(model->tokens()->accessToken());
    const auto error = result.errorAs<GitHubAuthError>();
    QVERIFY(error);
    QCOMPARE(*error, GitHubAuthError::signInRequired());
}

// A refresh posts a form to the web host's token endpoint and stores the renewed token with its
// expiry counted from the model's clock.
void AppModelTest::tokenRefreshGoesThroughTheDeviceFlowOnTheWebHost()
{
    QHttpServer server;
    QList<QByteArray> bodies;
    // Records each request body and answers with a renewed token and its lifetimes.
    server.route(u"/login/oauth/access_token"_s, [&bodies](const QHttpServerRequest &request) {
        bodies.append(request.body());
        const QJsonObject answer{{u"access_token"_s, u"renewed"_s},
                                 {u"expires_in"_s, 28800},
                                 {u"refresh_token"_s, u"refresh-2"_s},
                                 {u"refresh_token_expires_in"_s, 15552000}};
        return QHttpServerResponse(answer);
    });
    // Port 0 lets the system pick a free port; listen returns 0 when it fails.
    const quint16 port = server.listen(QHostAddress::LocalHost, 0);
    QVERIFY(port != 0);

    TestEnvironment env;
    env.setGitHubClientID(u"Iv1.test-client"_s);
    // Points every host the model uses at the local server.
    env.setAllHosts(QUrl(u"http://127.0.0.1:%1/"_s.arg(port)));
    // The model's clock, not the system's, dates the renewed token.
    const QDateTime now(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::UTC);
    env.setNow(now);
    const auto model = env.makeModel();
    QCOMPARE(model->currentDate(), now);

    GitHubUserToken token;
    token.accessToken = u"old"_s;
    // The token still has a minute to live, yet accessToken renews it.
    token.accessTokenExpiresAt = now.addSecs(60);
    token.refreshToken = u"refresh-1"_s;
    token.refreshTokenExpiresAt = now.addDays(30);
    model->tokens()->save(token);

    QCOMPARE(waitForResult(model->tokens()->accessToken()).value, std::optional<QString>(u"renewed"_s));
    QCOMPARE(bodies.size(), 1);
    // The request body is form-encoded, so it reads as a URL query.
    const QUrlQuery form(QString::fromUtf8(bodies.first()));
    QCOMPARE(form.queryItemValue(u"client_id"_s), u"Iv1.test-client"_s);
    QCOMPARE(form.queryItemValue(u"grant_type"_s), u"refresh_token"_s);
    QCOMPARE(form.queryItemValue(u"refresh_token"_s), u"refresh-1"_s);
    const auto stored = model->tokens()->load();
    QVERIFY(stored);
    // Expiry is the model's clock plus expires_in: now plus 28800 seconds.
    QCOMPARE(stored->accessTokenExpiresAt, now.addSecs(28800));
}

// AppEnvironment::system builds its parts from the bundle folder, the identifier and the standard
// locations.
void AppModelTest::systemEnvironment()
{
    const QTemporaryDir folder;
    // A git file in the bundle's Helpers folder, which the system git client must use.
    writeFile(QDir(folder.path()).filePath(u"Helpers/git"_s), "#!/bin/sh\n");
    const AppEnvironment environment = AppEnvironment::system(AppBundle(folder.path()));

    const auto store
        = std::dynamic_pointer_cast<KeychainSecretStore>(environment.secretStore(u"org.example.A"_s));
    QVERIFY(store);
    QCOMPARE(store->service(), u"org.example.A"_s);
    // Test mode is on, so this standard location points into test folders, not the user's own.
    QCOMPARE(environment.storeLocation(u"org.example.A"_s).folder,
             QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                 .filePath(u"org.example.A"_s));
    QCOMPARE(environment.userDefaults(u"org.example.A"_s)->organizationName(), u"org.example.A"_s);
    const auto git = std::dynamic_pointer_cast<SystemGitClient>(environment.gitClient());
    QVERIFY(git);
    QCOMPARE(git->gitPath(), QDir(folder.path()).filePath(u"Helpers/git"_s));
    // The network access is the process's shared manager.
    QCOMPARE(environment.network.data(), sharedNetworkAccessManager());
    QCOMPARE(environment.temporaryFolder, QDir::tempPath());
    QVERIFY(!environment.downloadsFolder.isEmpty());
    QCOMPARE(environment.homeFolder, QDir::homePath());
    const QDateTime now = environment.clock();
    // The clock reads the current time in UTC.
    QCOMPARE(now.timeSpec(), Qt::UTC);
    QVERIFY(qAbs(now.secsTo(QDateTime::currentDateTimeUtc())) < 60);
    std::stop_source stop;
    // Stopped before the call, so the hour-long sleep ends at once with a cancellation.
    stop.request_stop();
    QVERIFY(waitForResult(environment.sleep(std::chrono::hours(1), stop.get_token()))
                .errorAs<CancellationError>());
    QVERIFY(environment.openUrl);
}

void AppModelTest::systemDownloadsFolderOfAFreshHome_data()
{
    QTest::addColumn<QByteArray>("userDirs"); // the user-dirs.dirs file; empty: none
    QTest::addColumn<QString>("downloads"); // below the home folder
    QTest::newRow("no user folders configured") << QByteArray() << u"Downloads"_s;
    QTest::newRow("XDG_DOWNLOAD_DIR names a missing folder")
        << QByteArray("XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n") << u"Fetched"_s;
}

// On a home with no Downloads folder yet, the system environment still names one, from
// user-dirs.dirs when that names it, without creating it.
void AppModelTest::systemDownloadsFolderOfAFreshHome()
{
    QFETCH(QByteArray, userDirs);
    QFETCH(QString, downloads);
    const QTemporaryDir folder;
    const QString home = QDir(folder.path()).filePath(u"home"_s);
    const QString config = QDir(folder.path()).filePath(u"config"_s);
    QVERIFY(QDir().mkpath(home) && QDir().mkpath(config));
    if (!userDirs.isEmpty())
        writeFile(QDir(config).filePath(u"user-dirs.dirs"_s), userDirs);
    // HOME and XDG_CONFIG_HOME point into the temporary folder; both are restored when the test
    // ends.
    const ScopedEnvironment homeVariable("HOME", QFile::encodeName(home));
    const ScopedEnvironment configVariable("XDG_CONFIG_HOME", QFile::encodeName(config));
    // The test mode would read the user folders from its own configuration; both variables point into
    // the temporary folder instead, so the user's own folders stay untouched.
    QStandardPaths::setTestModeEnabled(false);
    // Test mode is turned on again even when a failed comparison leaves the test early.
    const auto testModeAgain = qScopeGuard([] { QStandardPaths::setTestModeEnabled(true); });

    const AppEnvironment environment = AppEnvironment::system(AppBundle(folder.path()));
    // Named even though it does not exist: the model makes it when a download first needs it.
    QCOMPARE(environment.downloadsFolder, QDir(home).filePath(downloads));
    // Naming the folder did not create it.
    QVERIFY(!QFileInfo::exists(environment.downloadsFolder));
    QCOMPARE(environment.homeFolder, home);
}

// A main without a GUI, whose event loop serves the signal waits and the local HTTP server.
QTEST_GUILESS_MAIN(AppModelTest)
#include "appmodeltest.moc"
