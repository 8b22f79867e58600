/*
 * Tests the stores that keep the application's data on disk. JobStore keeps the list of backup
 * jobs in one JSON file with whole-second dates. RunHistoryStore keeps one file of runs per job
 * with fractional dates, falls back to a job's last run when a file is missing, and moves corrupt
 * files aside. SettingsStore keeps one small JSON object. FirstLaunchStore keeps a flag in
 * QSettings. init gives each test a fresh temporary folder. The helpers build fixed jobs and runs,
 * and FileSizeLimit makes writes fail part way. main doubles as the child process that appends
 * runs concurrently with a sibling.
 */
#include "model/backupjob.h"
#include "platform/filesystemerror.h"
#include "stores/firstlaunchstore.h"
#include "stores/jobstore.h"
#include "stores/runhistorystore.h"
#include "stores/settingsstore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace arklet;

// Registers BackupRun with the meta-type system so QList<BackupRun> can be a test data column.
Q_DECLARE_METATYPE(arklet::BackupRun)

namespace {

// Parses an ISO date with optional milliseconds and converts it to UTC; a malformed string gives
// an invalid QDateTime.
QDateTime utc(const QString &iso)
{
    return QDateTime::fromString(iso, Qt::ISODateWithMs).toUTC();
}

// Creates the parent folders first, so the file can be placed anywhere under the test folder.
void writeBytes(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(data), data.size());
}

// A marker text instead of an error, so a comparison against expected bytes fails visibly when the
// file cannot be opened.
QByteArray readBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// Includes hidden files and sorts by name, so a temporary file left by a save, or a moved-aside
// file, shows up in the comparison.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// The last field is true for even ids: repository(2, ...) sets it, repository(1, ...) does not.
RepositoryRef repository(qint64 id, const QString &name)
{
    return RepositoryRef{
        id,         u"octo/"_s + name, u"octo"_s, name, QUrl(u"https://github.com/octo/%1.git"_s.arg(name)),
        id % 2 == 0};
}

// A run numbered n; its saved receipt carries fractional seconds.
BackupRun run(int n)
{
    // The base time plus n hours, keeping the base's 250 ms fraction.
    const auto started = utc(u"2026-03-01T10:00:00.250Z"_s).addSecs(n * 3600);
    // The receipt is 30.5 s after the start, and its middle field is 1000 + n, so run(3) gives
    // 1003.
    const UploadReceipt copy{u"/Backups/octo/tools.bundle"_s, 1000 + n, started.addMSecs(30500)};
    // Finishes 42.125 s after the start. Repository 1 is saved; repository 2 failed with a message
    // naming n and carries 77.
    return BackupRun{started,
                     started.addMSecs(42125),
                     {{1, u"octo/tools"_s, BackupOutcome::saved(copy), std::nullopt},
                      {2, u"octo/web"_s, BackupOutcome::failed(u"Dropbox: Run %1 failed."_s.arg(n)), 77}}};
}

// runs(5, 2) gives run(5), run(6), in that order.
QList<BackupRun> runs(int first, int count)
{
    QList<BackupRun> result;
    for (int n = first; n < first + count; ++n)
        result.append(run(n));
    return result;
}

// The default id is fixed, so history file names are predictable across calls. Two jobs differ
// only in their last run unless an id is passed.
BackupJob job(const std::optional<BackupRun> &lastRun = std::nullopt,
              const QUuid &id = QUuid::fromString(u"6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B"_s))
{
    return BackupJob(id, u"Work"_s, {repository(1, u"tools"_s), repository(2, u"web"_s)},
                     BackupDestination{CloudProvider::dropbox, u"/Backups"_s}, utc(u"2026-01-02T03:04:05Z"_s),
                     lastRun);
}

// The same encoding RunHistoryStore writes, so tests can lay down history files directly.
QByteArray historyFile(const QList<BackupRun> &history)
{
    return QJsonDocument(encodeJsonList(history, DateCoding::secondsSince2001)).toJson();
}

// Makes writes beyond a few bytes fail for the current process, even for root, while it lives.
class FileSizeLimit
{
public:
    // Keeps the old limit and SIGXFSZ handler. Ignoring the signal makes a write past the limit
    // fail with EFBIG instead of killing the process. Only the soft limit changes.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Restores both, so later tests write normally.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    // Not copyable, so the restore runs exactly once.
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
};

// Runs the save while writes beyond `bytes` fail, and returns its FileSystemError, if any.
std::optional<FileSystemError> failureUnderSizeLimit(qsizetype bytes, const std::function<void()> &save)
{
    // The limit lasts only for this call.
    const FileSizeLimit limit{rlim_t(bytes)};
    try {
        save();
    } catch (const FileSystemError &error) {
        // Other exception types propagate to the test.
        return error;
    }
    return std::nullopt;
}

// The flag main looks for to run as an appending child instead of the tests.
constexpr auto appendRunsArgument = "--append-runs";

// The child process of twoProcessesAppendingKeepEveryRun: waits for the start file, then appends
// runs first, first + 1, ... to the history of job() in the folder.
int appendRunsInChild(const QString &folder, int first, int count)
{
    // The parent creates this file once both children are running, so their appends overlap; each
    // child polls every millisecond until then.
    const auto start = QDir(folder).filePath(u"start"_s);
    while (!QFileInfo::exists(start))
        QThread::msleep(1);
    // Both children open the history folder of the same test directory.
    const RunHistoryStore store(QDir(folder).filePath(u"run-history"_s));
    // Each append is its own read, merge and write of the whole file, which is where the children
    // race.
    for (int n = first; n < first + count; ++n)
        store.append(run(n), job());
    return 0;
}

} // namespace

// Each slot is one test; a slot named with _data feeds rows to the slot of the same name without
// it.
class StoresTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Redirects QStandardPaths to test locations before any test looks a folder up.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // Runs before every test; emplace destroys the previous QTemporaryDir, removing its folder,
    // and makes a new one.
    void init()
    {
        m_dir.emplace();
        QVERIFY(m_dir->isValid());
    }

    // GenericDataLocation is removed first, to show that building the location creates it again.
    void locationsDeriveFromApplicationSupport()
    {
        const auto base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
        QDir(base).removeRecursively();
        const auto location = StoreLocation::inApplicationSupport(u"com.example.Arklet"_s);
        const JobStore store(location);
        // Building the location creates the base folder, but not the store's own folder inside it.
        QVERIFY(QFileInfo(base).isDir());
        QCOMPARE(store.filePath(), base + u"/com.example.Arklet/jobs.json"_s);
        QVERIFY(!QFileInfo::exists(store.folder()));
        QCOMPARE(RunHistoryStore(location).directory(), base + u"/com.example.Arklet/run-history"_s);
        QCOMPARE(SettingsStore(location).filePath(), base + u"/com.example.Arklet/settings.json"_s);
    }

    // Compares byte for byte with a reference file; a single repository keeps that file small.
    void jobsFileIsWrittenAsAUserWouldReadIt()
    {
        const JobStore store(m_dir->filePath(u"app/jobs.json"_s));
        auto first = job(run(0));
        first.setRepositories({repository(1, u"tools"_s)});
        store.save({first});
        QCOMPARE(readBytes(store.filePath()), readBytes(QStringLiteral(ARKLET_TEST_DATA_DIR "/jobs.json")));
    }

    // The jobs come back in saved order, not sorted by id.
    void jobsRoundTripInOrder()
    {
        const JobStore store(m_dir->filePath(u"jobs.json"_s));
        const auto second = job(std::nullopt, QUuid::fromString(u"00000000-0000-0000-0000-0000000000B2"_s));
        const auto first = job(run(1));
        store.save({second, first});
        const auto loaded = store.load();
        QCOMPARE(loaded.size(), 2);
        QCOMPARE(loaded.at(0).id(), second.id());
        QCOMPARE(loaded.at(1).id(), first.id());
        // Dates come back in whole seconds; everything else unchanged.
        QCOMPARE(loaded.at(0), second);
        // The jobs file keeps whole seconds, so the 250 ms of run(1) is lost.
        QCOMPARE(loaded.at(1).lastRun()->startedAt, run(1).startedAt.addMSecs(-250));
        QCOMPARE(loaded.at(1).repositories(), first.repositories());
        // Only repository 1 of the run was saved, so one copy is recorded.
        QCOMPARE(loaded.at(1).lastSavedCopies().size(), 1);
        // After the first loss of precision, a second save and load changes nothing.
        store.save(loaded);
        QCOMPARE(store.load(), loaded);
    }

    // A "jobs" value of -1 marks a row whose load must throw DecodingError.
    void jobsLoad_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<int>("jobs"); // -1: the load fails
        const auto jobJson = QJsonDocument(job().toJson(DateCoding::iso8601)).toJson();
        QTest::newRow("no file") << QByteArray() << 0;
        QTest::newRow("version 1") << R"({"version":1,"jobs":[)" + jobJson + "]}" << 1;
        // Version 2 with an unknown extra key still loads, and key order does not matter.
        QTest::newRow("version 2") << R"({"jobs":[)" + jobJson + R"(],"version":2,"more":true})" << 1;
        QTest::newRow("no jobs") << QByteArray(R"({"version":1,"jobs":[]})") << 0;
        // Each row from here breaks one rule: version missing or not a number, jobs missing, a
        // bare list, a job with only an id, cut-off JSON, or a blank file.
        QTest::newRow("missing version") << R"({"jobs":[)" + jobJson + "]}" << -1;
        QTest::newRow("text version") << QByteArray(R"({"version":"1","jobs":[]})") << -1;
        QTest::newRow("missing jobs") << QByteArray(R"({"version":1})") << -1;
        QTest::newRow("bare list") << "[" + jobJson + "]" << -1;
        QTest::newRow("bad job") << QByteArray(R"({"version":1,"jobs":[{"id":"x"}]})") << -1;
        QTest::newRow("not JSON") << QByteArray("{\"version\":1,") << -1;
        QTest::newRow("empty file") << QByteArray(" ") << -1;
    }

    // A failure that is not a DecodingError escapes the try and fails the test.
    void jobsLoad()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, jobs);
        const JobStore store(m_dir->filePath(u"jobs.json"_s));
        if (!content.isEmpty())
            writeBytes(store.filePath(), content);
        // Listing the folder before and after catches any backup or renamed copy made by the load.
        const auto before = entries(m_dir->path());
        try {
            // QCOMPARE inside the try returns from the test on a mismatch; only a thrown
            // DecodingError reaches the catch.
            QCOMPARE(store.load().size(), jobs);
        } catch (const DecodingError &error) {
            QVERIFY2(jobs < 0, qPrintable(error.description()));
        }
        // A load never rewrites or moves the file, however bad it is.
        QCOMPARE(entries(m_dir->path()), before);
        if (!content.isEmpty())
            QCOMPARE(readBytes(store.filePath()), content);
    }

    // An empty "expected" marks a createdAt that must fail the load because its UTC form leaves
    // the supported years.
    void datesAtTheEndsOfTheRange_data()
    {
        QTest::addColumn<QString>("createdAt");
        QTest::addColumn<QString>("expected"); // empty: the load fails
        QTest::newRow("first second") << u"0001-01-01T00:00:00Z"_s << u"0001-01-01T00:00:00Z"_s;
        QTest::newRow("last second") << u"9999-12-31T23:59:59Z"_s << u"9999-12-31T23:59:59Z"_s;
        // A +02:00 offset is subtracted, so the hour lands two hours earlier in UTC but still in
        // range.
        QTest::newRow("last hour with an offset")
            << u"9999-12-31T23:00:00+02:00"_s << u"9999-12-31T21:00:00Z"_s;
        // A -02:00 offset adds two hours in UTC, which passes the last year, so the load must
        // fail.
        QTest::newRow("year 10000 once in UTC") << u"9999-12-31T23:00:00-02:00"_s << QString();
        QTest::newRow("year 0 once in UTC") << u"0001-01-01T00:30:00+01:00"_s << QString();
    }

    // The job's JSON is edited directly, since a BackupJob cannot be built with an offset date.
    void datesAtTheEndsOfTheRange()
    {
        QFETCH(QString, createdAt);
        QFETCH(QString, expected);
        auto stored = job(run(0)).toJson(DateCoding::iso8601);
        // Replaces only createdAt; the rest stays a valid job.
        stored.insert(u"createdAt"_s, createdAt);
        const auto content
            = QJsonDocument(QJsonObject{{u"version"_s, 1}, {u"jobs"_s, QJsonArray{stored}}}).toJson();
        const JobStore store(m_dir->filePath(u"jobs.json"_s));
        writeBytes(store.filePath(), content);
        if (expected.isEmpty()) {
            // The load throws and leaves the file exactly as written.
            QVERIFY_THROWS_EXCEPTION(DecodingError, store.load());
            QCOMPARE(readBytes(store.filePath()), content);
            return;
        }
        // Through a save and a second load, the date stays whole.
        store.save(store.load());
        QVERIFY(readBytes(store.filePath()).contains((u"\"createdAt\": \""_s + expected + u'"').toUtf8()));
        QCOMPARE(store.load().at(0).createdAt(), QDateTime::fromString(expected, Qt::ISODate));
    }

    // A job created two hours past the last writable hour.
    void dateThatCannotBeWrittenFailsTheSave()
    {
        const JobStore store(m_dir->filePath(u"jobs.json"_s));
        store.save({job()});
        const auto previous = readBytes(store.filePath());
        const BackupJob farOff(QUuid::createUuid(), u"Later"_s, {},
                               BackupDestination{CloudProvider::dropbox, u"/"_s},
                               utc(u"9999-12-31T23:00:00Z"_s).addSecs(7200));
        // The whole save fails with EncodingError, even though the first job could be written.
        QVERIFY_THROWS_EXCEPTION(EncodingError, store.save({job(), farOff}));
        // No partial write: the previous file is untouched.
        QCOMPARE(readBytes(store.filePath()), previous);

        // A history may hold a year before 1 as a number; such a run must not reach the jobs file.
        const RunHistoryStore history(store.location());
        // -6.4e10 seconds since 2001 lies before year 1, so this run cannot be represented.
        writeBytes(history.filePath(job().id()),
                   "[{\"startedAt\":-6.4e10,\"finishedAt\":-6.4e10,\"results\":[]}]");
        // The run is not returned, and job() has no last run to fall back on, so the list is
        // empty.
        QCOMPARE(history.runs(job()), QList<BackupRun>{});
    }

    // A folder where each file should be makes reading fail with a file-system error rather than a
    // decoding one.
    void unreadableFilesFailToLoadAndStay()
    {
        const JobStore jobs(m_dir->filePath(u"jobs.json"_s));
        const SettingsStore settings(jobs.location());
        QVERIFY(QDir().mkpath(jobs.filePath()));
        QVERIFY(QDir().mkpath(settings.filePath()));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, jobs.load());
        QVERIFY_THROWS_EXCEPTION(FileSystemError, settings.load());
        QVERIFY(QFileInfo(jobs.filePath()).isDir());
        QVERIFY(QFileInfo(settings.filePath()).isDir());
        // Nothing was created or moved beside the two folders.
        QCOMPARE(entries(m_dir->path()), (QStringList{u"jobs.json"_s, u"settings.json"_s}));
    }

    // Twenty jobs with runs need far more than half the size of the one-job file.
    void failedSavesKeepThePreviousFile()
    {
        const JobStore store(m_dir->filePath(u"jobs.json"_s));
        store.save({job()});
        const auto previous = readBytes(store.filePath());
        QList<BackupJob> many;
        for (int i = 0; i < 20; ++i)
            many.append(job(run(i), QUuid::createUuid()));
        // The limit is half the old file's size, so the new content cannot fit.
        const auto failure = failureUnderSizeLimit(previous.size() / 2, [&] { store.save(many); });
        QVERIFY(failure);
        QCOMPARE(failure->operation(), FileSystemError::Operation::write);
        // The reason is the system's text for EFBIG, which comes from the size limit.
        QCOMPARE(failure->reason(), QString::fromLocal8Bit(strerror(EFBIG)));
        QCOMPARE(readBytes(store.filePath()), previous);
        // Only jobs.json remains: whatever the save wrote before failing is gone.
        QCOMPARE(entries(m_dir->path()), QStringList{u"jobs.json"_s});

        const SettingsStore settings(m_dir->filePath(u"settings.json"_s));
        settings.save({});
        const auto previousSettings = readBytes(settings.filePath());
        BackupSettings changed;
        changed.cloudFolder = QString(200, u'x');
        // A 200-character folder makes the settings longer than the old file, which is also the
        // limit.
        QVERIFY(failureUnderSizeLimit(previousSettings.size(), [&] { settings.save(changed); }));
        QCOMPARE(readBytes(settings.filePath()), previousSettings);

        const RunHistoryStore history(m_dir->filePath(u"run-history"_s));
        history.append(run(0), job());
        const auto previousHistory = readBytes(history.filePath(job().id()));
        // Adding a second run makes the history file longer than the one-run file, which is the
        // limit.
        QVERIFY(failureUnderSizeLimit(previousHistory.size(), [&] { history.append(run(1), job()); }));
        QCOMPARE(readBytes(history.filePath(job().id())), previousHistory);
    }

    // A folder without write permission must fail the save and keep the old file.
    void readOnlyFolderKeepsThePreviousFile()
    {
        // Root ignores the folder's permissions, so the save would succeed.
        if (geteuid() == 0)
            QSKIP("root writes into read-only folders");
        const JobStore store(m_dir->filePath(u"jobs.json"_s));
        store.save({job()});
        const auto previous = readBytes(store.filePath());
        // Read and execute only: the file can be read but nothing can be created beside it.
        QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::ExeOwner);
        QVERIFY_THROWS_EXCEPTION(FileSystemError, store.save({job(run(1))}));
        // Write permission is restored so QTemporaryDir can remove the folder.
        QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(readBytes(store.filePath()), previous);
    }

    // A file named "blocker" where the store's folder must go.
    void fileInTheWayOfTheFolder()
    {
        writeBytes(m_dir->filePath(u"blocker"_s), "keep me");
        const JobStore store(m_dir->filePath(u"blocker/jobs.json"_s));
        try {
            store.save({job()});
            QFAIL("the save should fail");
        } catch (const FileSystemError &error) {
            QCOMPARE(error.operation(), FileSystemError::Operation::createFolder);
            // The error names the path that blocked the folder.
            QVERIFY(error.description().contains(m_dir->filePath(u"blocker"_s)));
        }
        QVERIFY_THROWS_EXCEPTION(FileSystemError, SettingsStore(store.location()).save({}));
        // The file in the way is never replaced.
        QCOMPARE(readBytes(m_dir->filePath(u"blocker"_s)), QByteArray("keep me"));
        // With nothing at the path, loading gives no backups and default settings.
        QCOMPARE(store.load(), QList<BackupJob>{});
        QCOMPARE(SettingsStore(store.location()).load(), BackupSettings{});
    }

    // With no history file, runs() returns the job's last run, or nothing when there is none.
    void historyFallsBackToLastRun()
    {
        const RunHistoryStore store(m_dir->filePath(u"run-history"_s));
        const auto last = run(0);
        QCOMPARE(store.runs(job(last)), QList<BackupRun>{last});
        QCOMPARE(store.runs(job()), QList<BackupRun>{});
        // Reading alone creates no folder.
        QVERIFY(!QFileInfo::exists(store.directory()));

        const auto next = run(1);
        // The append starts from the fallback, newest first: next, then last.
        QCOMPARE(store.append(next, job(last)), (QList<BackupRun>{next, last}));
        // Now read from the file, so a job without a last run still gets both runs.
        QCOMPARE(store.runs(job()), (QList<BackupRun>{next, last}));
        // One file per job, named by its id in upper case with ".json".
        QCOMPARE(entries(store.directory()), QStringList{u"6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B.json"_s});
    }

    // History files keep milliseconds, unlike the jobs file.
    void historyKeepsFractionalSeconds()
    {
        const RunHistoryStore store(m_dir->filePath(u"run-history"_s));
        const auto saved = store.append(run(0), job());
        const auto bytes = readBytes(store.filePath(job().id()));
        // Written plain, with escaped slashes and dates as seconds since 2001 with their fractions.
        QVERIFY(!bytes.contains('\n'));
        QVERIFY(bytes.contains(R"("remotePath":"\/Backups\/octo\/tools.bundle")"));
        const auto startedAt = run(0).startedAt;
        // 978307200000 is the number of milliseconds from the Unix epoch to the 2001 reference of
        // secondsSince2001, so this is the start as fractional seconds since then.
        const auto seconds = double(startedAt.toMSecsSinceEpoch() - 978307200000LL) / 1000.0;
        QCOMPARE(QJsonDocument::fromJson(bytes).array().at(0).toObject().value(u"startedAt"_s).toDouble(),
                 seconds);
        QCOMPARE(store.runs(job()), saved);
        // The 250 ms fraction survives a round trip.
        QCOMPARE(store.runs(job()).at(0).startedAt.time().msec(), 250);
    }

    // The jobs file and the history both hold the run, with different precision.
    void mergeOfTheTwoDateForms()
    {
        // The same run in "jobs.json" (whole seconds) and in its history (fractions).
        const JobStore jobs(m_dir->filePath(u"jobs.json"_s));
        const RunHistoryStore history(jobs.location());
        const auto last = run(0);
        auto stored = job(last);
        history.append(last, stored);
        jobs.save({stored});
        auto loaded = jobs.load().at(0);
        // Copies are looked up by the lower-case form of the receipt's path.
        const auto key = u"/backups/octo/tools.bundle"_s;
        // From the jobs file, so its fraction is gone.
        QCOMPARE(loaded.lastSavedCopies().value(key).savedAt.time().msec(), 0);
        // The history's receipt is later by its fraction, so it replaces the stored one once.
        QVERIFY(loaded.recordSavedCopies(history.runs(loaded)));
        QCOMPARE(loaded.lastSavedCopies().value(key), *last.results.at(0).outcome.receipt());
        QVERIFY(!loaded.recordSavedCopies(history.runs(loaded)));

        // A run with whole-second dates reads the same both ways and changes nothing.
        auto whole = last;
        // A receipt whose time has no fraction, so both files store the same instant.
        whole.results[0]
            = {1, u"octo/tools"_s,
               BackupOutcome::saved({u"/Backups/octo/tools.bundle"_s, 5, utc(u"2026-04-01T00:00:00Z"_s)}),
               std::nullopt};
        history.append(whole, stored);
        stored.setLastRun(whole);
        jobs.save({stored});
        auto reloaded = jobs.load().at(0);
        // Equal receipts from both sources leave the job unchanged.
        QVERIFY(!reloaded.recordSavedCopies({history.runs(reloaded).at(0)}));
    }

    // The history keeps at most 20 runs: the stored count plus one new run, capped at 20.
    void historyLength_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("empty file") << 0 << 1;
        QTest::newRow("1 -> 2") << 1 << 2;
        QTest::newRow("19 -> 20") << 19 << 20;
        QTest::newRow("20 -> 20") << 20 << 20;
        QTest::newRow("25 -> 20") << 25 << 20;
    }

    void historyLength()
    {
        QFETCH(int, stored);
        QFETCH(int, expected);
        const RunHistoryStore store(m_dir->filePath(u"run-history"_s));
        // Runs numbered from 100 differ from run(0) and run(50), so each can be traced.
        const auto old = runs(100, stored);
        writeBytes(store.filePath(job().id()), historyFile(old));
        const auto newest = run(0);
        // The job's last run, run(50), is ignored because a history file exists; the fallback is
        // used only without one.
        const auto written = store.append(newest, job(run(50)));
        QCOMPARE(written.size(), expected);
        QCOMPARE(written.first(), newest);
        // The newest run goes first and the stored order follows; with 25 stored, only runs 100 to
        // 118 remain after it.
        QCOMPARE(written.mid(1), old.mid(0, expected - 1));
        QCOMPARE(store.runs(job()), written);
    }

    // Each row is a history file that cannot be read as a list of runs.
    void corruptHistoryIsMovedAside_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("[{\"startedAt\":");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("object") << QByteArray(R"({"runs":[]})");
        QTest::newRow("bad run") << QByteArray(
            R"([{"startedAt":"2026-01-01T00:00:00Z","finishedAt":1,"results":[]}])");
        QTest::newRow("bad outcome") << QByteArray(
            R"([{"startedAt":0,"finishedAt":1,"results":[{"repositoryID":1,"fullName":"a","outcome":{}}]}])");
    }

    // A corrupt file is renamed aside and the fallback is used.
    void corruptHistoryIsMovedAside()
    {
        QFETCH(QByteArray, content);
        const RunHistoryStore store(m_dir->filePath(u"run-history"_s));
        const auto last = run(0);
        const auto path = store.filePath(job().id());
        writeBytes(path, content);
        // Another job's file, which must not be touched.
        writeBytes(store.filePath(QUuid::createUuid()), "not mine");

        // The fallback is the job's last run.
        QCOMPARE(store.runs(job(last)), QList<BackupRun>{last});
        // The aside name is the job's file name, a dot, an upper-case UUID and ".corrupt", so
        // repeated moves do not collide.
        const QRegularExpression aside(
            u"^6F1C2A9E-3B4D-4E5F-8A7B-9C0D1E2F3A4B\\.json\\.[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.corrupt$"_s);
        auto moved = entries(store.directory()).filter(aside);
        QCOMPARE(moved.size(), 1);
        QCOMPARE(readBytes(QDir(store.directory()).filePath(moved.first())), content);
        QVERIFY(!QFileInfo::exists(path));
        // Two entries: the moved file and the other job's.
        QCOMPARE(entries(store.directory()).size(), 2);

        // The second read finds no file; an append then starts from the fallback.
        QCOMPARE(store.runs(job(last)), QList<BackupRun>{last});
        QCOMPARE(entries(store.directory()).size(), 2);
        // The append builds on the fallback and writes a new file.
        QCOMPARE(store.append(run(1), job(last)), (QList<BackupRun>{run(1), last}));
    }

    // A folder where the history file belongs: every operation fails, nothing is moved aside.
    void unreadableHistoryFailsAndStays()
    {
        const RunHistoryStore store(m_dir->filePath(u"run-history"_s));
        const auto path = store.filePath(job().id());
        QVERIFY(QDir().mkpath(path));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, store.runs(job(run(0))));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, store.append(run(1), job()));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, store.seedIfMissing(job(run(0))));
        QVERIFY(QFileInfo(path).isDir());
        // Still only the folder itself, not renamed.
        QCOMPARE(entries(store.directory()).size(), 1);
        // Every failure released the lock: the next operation runs.
        QCOMPARE(store.runs(job(run(0), QUuid::createUuid())), QList<BackupRun>{run(0)});
    }

    // A file where the history folder belongs makes every append fail.
    void historyWriteFailureReleasesTheLock()
    {
        writeBytes(m_dir->filePath(u"run-history"_s), "a file in the way");
        const RunHistoryStore store(m_dir->filePath(u"run-history"_s));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, store.append(run(1), job()));
        // The second append fails with the same error rather than hanging, so the first failure
        // left no lock held.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, store.append(run(1), job()));
        // readBytes on the directory path reads the blocking file, which is unchanged.
        QCOMPARE(readBytes(store.directory()), QByteArray("a file in the way"));
    }

    // Starts this test binary twice in child mode; see main.
    void twoProcessesAppendingKeepEveryRun()
    {
        // Two copies of the application appending at once must not write back each other's stale reads.
        QList<QProcess *> children;
        // Child ranges 100 to 107 and 200 to 207: 16 runs, under the cap of 20, so none is dropped
        // for length.
        for (int first : {100, 200}) {
            auto *child = new QProcess(this);
            // The children's output goes straight to the test's own console.
            child->setProcessChannelMode(QProcess::ForwardedChannels);
            child->start(QCoreApplication::applicationFilePath(),
                         {QString::fromLatin1(appendRunsArgument), m_dir->path(), QString::number(first)});
            QVERIFY(child->waitForStarted());
            children.append(child);
        }
        // Both children are running by now, so this releases them together.
        writeBytes(m_dir->filePath(u"start"_s), "go");
        for (auto *child : children) {
            QVERIFY(child->waitForFinished(60000));
            QCOMPARE(child->exitStatus(), QProcess::NormalExit);
            QCOMPARE(child->exitCode(), 0);
        }
        const auto history = RunHistoryStore(m_dir->filePath(u"run-history"_s)).runs(job());
        // All 16 runs are present, so neither append overwrote the other's.
        QCOMPARE(history.size(), 16);
        for (int first : {100, 200})
            for (int n = first; n < first + 8; ++n)
                QVERIFY2(history.contains(run(n)), qPrintable(u"run %1 is lost"_s.arg(n)));
    }

    // Removing a job's history deletes only that job's file.
    void removeRuns()
    {
        const RunHistoryStore store(m_dir->filePath(u"run-history"_s));
        const auto other = QUuid::createUuid();
        // Without a file, removal does nothing and does not throw.
        store.removeRuns(job().id()); // no file: fine
        store.append(run(0), job());
        store.append(run(0), job(std::nullopt, other));
        store.removeRuns(job().id());
        QVERIFY(!QFileInfo::exists(store.filePath(job().id())));
        QVERIFY(QFileInfo::exists(store.filePath(other)));
        // A second removal of a file already gone is also fine.
        store.removeRuns(job().id());
    }

    // givesBackup passes the previous job to saveSeedingHistory; backupHasRun gives that job a
    // last run.
    void saveSeedingHistory_data()
    {
        QTest::addColumn<bool>("givesBackup");
        QTest::addColumn<bool>("backupHasRun");
        QTest::addColumn<QByteArray>("existing"); // empty: no history file
        QTest::addColumn<QList<BackupRun>>("expected"); // the history file afterwards; empty: none
        const auto last = run(0);
        const auto existing = historyFile(runs(5, 2));
        QTest::newRow("backup with a run, no file") << true << true << QByteArray() << QList{last};
        QTest::newRow("existing file untouched") << true << true << existing << runs(5, 2);
        // A corrupt file is replaced by the seeded run, not kept.
        QTest::newRow("corrupt file replaced") << true << true << QByteArray("garbage") << QList{last};
        QTest::newRow("no backup") << false << false << QByteArray() << QList<BackupRun>{};
        QTest::newRow("backup without a run") << true << false << QByteArray() << QList<BackupRun>{};
    }

    // Saving the jobs seeds the previous job's history from its last run when no valid file
    // exists.
    void saveSeedingHistory()
    {
        QFETCH(bool, givesBackup);
        QFETCH(bool, backupHasRun);
        QFETCH(QByteArray, existing);
        QFETCH(QList<BackupRun>, expected);
        const JobStore jobs(m_dir->filePath(u"app/jobs.json"_s));
        const RunHistoryStore history(jobs.location());
        // The previous job shares the fixed id with the edited one, so both map to the same
        // history file.
        const auto previous = job(backupHasRun ? std::optional(run(0)) : std::nullopt);
        const auto path = history.filePath(previous.id());
        if (!existing.isEmpty())
            writeBytes(path, existing);

        const auto edited = job();
        // saveSeedingHistory returns an exception_ptr for a failed seed and throws only when the
        // jobs themselves cannot be saved; null means both worked.
        const auto failure
            = jobs.saveSeedingHistory({edited}, givesBackup ? std::optional(previous) : std::nullopt);
        QVERIFY(!failure);
        // The edited job, without a last run, is what the jobs file holds.
        QCOMPARE(jobs.load(), QList<BackupJob>{edited});
        QCOMPARE(QFileInfo::exists(path), !expected.isEmpty());
        // A valid existing list is left byte for byte; only absent or corrupt files are written.
        if (existing.startsWith('['))
            QCOMPARE(readBytes(path), existing);
        if (!expected.isEmpty())
            QCOMPARE(history.runs(job()), expected);
    }

    // Seeding fails while the jobs still save.
    void seedingFailureIsReportedWhileJobsAreSaved()
    {
        const JobStore jobs(m_dir->filePath(u"jobs.json"_s));
        // A file where the history folder belongs.
        writeBytes(RunHistoryStore(jobs.location()).directory(), "a file in the way");
        const auto failure = jobs.saveSeedingHistory({job()}, job(run(0)));
        QVERIFY(failure);
        // The returned exception is a FileSystemError.
        QVERIFY_THROWS_EXCEPTION(FileSystemError, std::rethrow_exception(failure));
        QCOMPARE(jobs.load(), QList<BackupJob>{job()});

        // A failed save of the jobs is thrown.
        const JobStore blocked(m_dir->filePath(u"jobs.json/jobs.json"_s));
        QVERIFY_THROWS_EXCEPTION(FileSystemError, blocked.saveSeedingHistory({job()}, std::nullopt));
    }

    // "loads" false marks content that must throw DecodingError; an empty downloadDirectory means
    // none.
    void settingsLoad_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: no file
        QTest::addColumn<bool>("loads");
        QTest::addColumn<QString>("cloudFolder");
        QTest::addColumn<QString>("downloadDirectory"); // empty: none
        QTest::newRow("no file") << QByteArray() << true << u"/Backups"_s << QString();
        QTest::newRow("both") << QByteArray(
            R"({"cloudFolder":"\/Mine","downloadDirectory":"file:\/\/\/home\/u\/My%20Files\/"})")
                              << true << u"/Mine"_s << u"file:///home/u/My Files/"_s;
        QTest::newRow("no download folder")
            << QByteArray(R"({"cloudFolder":"/Mine"})") << true << u"/Mine"_s << QString();
        QTest::newRow("null download folder")
            << QByteArray(R"({"cloudFolder":"/Mine","downloadDirectory":null})") << true << u"/Mine"_s
            << QString();
        // Loading keeps the folder exactly as stored, spaces and double slash included, and
        // ignores unknown keys.
        QTest::newRow("not normalised")
            << QByteArray("{\"cloudFolder\":\" a//b/ \",\"x\":1}") << true << u" a//b/ "_s << QString();
        QTest::newRow("no cloud folder")
            << QByteArray("{\"downloadDirectory\":\"file:///tmp/\"}") << false << QString() << QString();
        // A relative value is not accepted as a download folder.
        QTest::newRow("bad download folder")
            << QByteArray(R"({"cloudFolder":"/a","downloadDirectory":"tmp"})") << false << QString()
            << QString();
        QTest::newRow("not JSON") << QByteArray("{") << false << QString() << QString();
    }

    // Whether a load succeeds or fails, the file's content stays as written.
    void settingsLoad()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, loads);
        QFETCH(QString, cloudFolder);
        QFETCH(QString, downloadDirectory);
        const SettingsStore store(m_dir->filePath(u"settings.json"_s));
        if (!content.isEmpty())
            writeBytes(store.filePath(), content);
        try {
            const auto settings = store.load();
            QVERIFY(loads);
            QCOMPARE(settings.cloudFolder, cloudFolder);
            QCOMPARE(settings.downloadDirectory.has_value(), !downloadDirectory.isEmpty());
            if (settings.downloadDirectory)
                QCOMPARE(settings.downloadDirectory->toLocalFile(), QUrl(downloadDirectory).toLocalFile());
        } catch (const DecodingError &error) {
            QVERIFY2(!loads, qPrintable(error.description()));
        }
        if (!content.isEmpty())
            QCOMPARE(readBytes(store.filePath()), content);
    }

    // setCloudFolder normalises, and it throws on ".." while keeping the previous value.
    void settingsSaveAndFolderRule()
    {
        const SettingsStore store(m_dir->filePath(u"app/settings.json"_s));
        BackupSettings settings;
        // Spaces around each part and the trailing slash go, and a leading slash is added: " Team/
        // Archive /" becomes "/Team/Archive".
        settings.setCloudFolder(u" Team/ Archive /"_s);
        QCOMPARE(settings.cloudFolder, u"/Team/Archive"_s);
        QVERIFY_THROWS_EXCEPTION(BackupDestinationError, settings.setCloudFolder(u"a/../b"_s));
        QCOMPARE(settings.cloudFolder, u"/Team/Archive"_s);
        settings.downloadDirectory = QUrl::fromLocalFile(u"/home/u/My Files/"_s);
        store.save(settings);
        QCOMPARE(store.load(), settings);
        // Saved compactly, with escaped slashes and the URL percent-encoded.
        QCOMPARE(
            readBytes(store.filePath()),
            QByteArray(
                R"({"cloudFolder":"\/Team\/Archive","downloadDirectory":"file:\/\/\/home\/u\/My%20Files\/"})"));
        // Default settings write "/Backups" and leave out the download folder.
        store.save({});
        QCOMPARE(readBytes(store.filePath()), QByteArray(R"({"cloudFolder":"\/Backups"})"));
        QVERIFY(!(BackupSettings{} == settings));
    }

    // The file stores the inverse flag, hidesWelcomeAtLaunch; with no file the welcome shows.
    void firstLaunchFlag()
    {
        const auto path = m_dir->filePath(u"defaults.conf"_s);
        FirstLaunchStore store(std::make_shared<QSettings>(path, QSettings::IniFormat));
        QVERIFY(store.showsWelcomeAtLaunch());
        store.setShowsWelcomeAtLaunch(false);
        QVERIFY(!store.showsWelcomeAtLaunch());
        {
            // A separate QSettings reading the same file shows the value reached disk.
            const QSettings reopened(path, QSettings::IniFormat);
            QCOMPARE(reopened.value(u"hidesWelcomeAtLaunch"_s).toBool(), true);
        }
        // A new store on the same file reads the saved choice.
        QVERIFY(!FirstLaunchStore(std::make_shared<QSettings>(path, QSettings::IniFormat))
                     .showsWelcomeAtLaunch());
        store.setShowsWelcomeAtLaunch(true);
        // Setting it back writes false, not a removal of the key.
        QCOMPARE(QSettings(path, QSettings::IniFormat).value(u"hidesWelcomeAtLaunch"_s).toBool(), false);
        QVERIFY(store.showsWelcomeAtLaunch());
    }

private:
    // Optional so init can replace it before every test.
    std::optional<QTemporaryDir> m_dir;
};

// With exactly "--append-runs <folder> <first>", the binary acts as the appending child and
// appends 8 runs; otherwise it runs the test class.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], appendRunsArgument) == 0)
        return appendRunsInChild(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt(), 8);
    StoresTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "storestest.moc"
