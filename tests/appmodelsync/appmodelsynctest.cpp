/*
 * Drives the application model through sync and download scenarios against local fakes: a fake
 * Dropbox API server, a git HTTP server and a TestEnvironment that supplies folders, stored
 * secrets, service hosts, the clock and the git client. Helpers in the anonymous namespace build
 * repository references and backup jobs, write the jobs file the model reads when it is made, and
 * parse the jobs and history files back for comparison. They also render sync stages and download
 * statuses as short text, so that a whole sequence of states can be compared as one list. Each
 * test configures the environment first and only then calls makeModel, because the model reads
 * links, tokens and jobs at construction. The test then starts a sync or download and polls the
 * model until it stops running. AppModelTestAccess reaches into the model to mark a sync as
 * started, set the GitHub login, or report that Dropbox refused a given link.
 */
#include "appmodel.h"
#include "appmodeltestaccess.h"
#include "client/dropboxcredential.h"
#include "dropboxconnection.h"
#include "engines/restoreerror.h"
#include "fakedropboxoauth.h"
#include "fakedropboxserver.h"
#include "git/giterror.h"
#include "git/systemgitclient.h"
#include "githttpserver.h"
#include "github/githubautherror.h"
#include "github/githubtokenprovider.h"
#include "platform/jsoncoding.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "testgit.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace arklet;
using namespace arklet::test;

namespace {

// Setting this key on the environment is what makes Dropbox configured; syncBlockReason shows that
// a model built without it reports the unavailable state.
const QString dropboxAppKey = u"test-app-key"_s;
// The git server below accepts only this password with the user name x-access-token, so a clone
// from it succeeds only if the model hands this stored token to git.
const QString gitHubToken = u"ghu_sync-test-token"_s;
// Nothing listens on port 9 (discard) of the loopback address: a clone from there fails at once.
const QUrl closedHost(u"http://127.0.0.1:9/"_s);
// A fixed UTC instant used as the creation time of every job and the start of earlier runs, so
// that the jobs written to disk do not depend on the wall clock.
const QDateTime earlier(QDate(2025, 5, 1), QTime(8, 0, 0), Qt::UTC);

// Builds the clone URL by resolving "owner/name.git" against the host, giving
// "<host>/octo/alpha.git" for octo/alpha. QUrl::resolved replaces the last path segment of a host
// that does not end in a slash, so the hosts passed in are bare roots. The id is what later code
// uses to match stages and failures back to a repository.
RepositoryRef repository(qint64 id, const QString &owner, const QString &name, const QUrl &host)
{
    RepositoryRef ref;
    ref.id = id;
    ref.ownerLogin = owner;
    ref.name = name;
    ref.fullName = owner + u'/' + name;
    ref.cloneURL = host.resolved(QUrl(ref.fullName + u".git"_s));
    return ref;
}

// Each call creates a new random id, so two jobs built from equal lists are still distinct
// backups. The destination folder /Backups is the prefix that the end-to-end test expects the
// uploaded bundles under.
BackupJob makeJob(const QList<RepositoryRef> &repositories, std::optional<BackupRun> lastRun = std::nullopt)
{
    BackupDestination destination;
    destination.folderPath = u"/Backups"_s;
    return BackupJob(QUuid::createUuid(), u"Work"_s, repositories, destination, earlier, std::move(lastRun));
}

// A finished run that saved nothing: a stand-in for an earlier sync.
BackupRun earlierRun(const BackupJob &job)
{
    // The run ends 30 seconds after it starts. As syncWithoutUploaderRecordsAFailedRun checks
    // through outcomeTexts, a failed run gives each repository of the job a failed outcome.
    return BackupRun::failedRun(job, earlier, earlier.addSecs(30), u"Earlier failure"_s);
}

// Writes the jobs file format the model reads at start: an object with version 1 and a "jobs"
// array, with dates encoded as ISO 8601. jobsInFile reads this same layout back.
QByteArray jobsFileWith(const QList<BackupJob> &jobs)
{
    QJsonArray array;
    for (const BackupJob &job : jobs)
        array.append(job.toJson(DateCoding::iso8601));
    return QJsonDocument(QJsonObject{{u"version"_s, 1}, {u"jobs"_s, array}}).toJson();
}

// The history file is a bare JSON array of runs, and its dates are seconds since 2001, unlike the
// jobs file. A missing or non-array file gives an empty document array and so an empty list, which
// lets tests compare against "nothing recorded".
QList<BackupRun> runsInFile(const QString &path)
{
    QList<BackupRun> runs;
    const QJsonArray array = QJsonDocument::fromJson(readFile(path)).array();
    for (const QJsonValue &value : array)
        runs.append(BackupRun::fromJson(JsonField(value, DateCoding::secondsSince2001)));
    return runs;
}

// Reads the "jobs" array of the jobs file back into BackupJob values. A file without that key
// yields an empty list rather than an error.
QList<BackupJob> jobsInFile(const QString &path)
{
    QList<BackupJob> jobs;
    const QJsonArray array = QJsonDocument::fromJson(readFile(path)).object().value(u"jobs"_s).toArray();
    for (const QJsonValue &value : array)
        jobs.append(BackupJob::fromJson(JsonField(value, DateCoding::iso8601)));
    return jobs;
}

// With std::nullopt the stored token has no expiry. tokenRemovedDuringSyncSignsOutOfGitHub passes
// a time in the past instead to store an already expired token.
void storeGitHubToken(TestEnvironment &env, std::optional<QDateTime> expiresAt)
{
    env.storeGitHubToken(gitHubToken, std::move(expiresAt));
}

// Dropbox linked at an earlier launch to the fake server; the GitHub web host is `gitHubWeb`.
void linkDropbox(TestEnvironment &env, const FakeDropboxServer &server, const QUrl &gitHubWeb = closedHost)
{
    // Without the app key, the stored link below would leave Dropbox unavailable rather than
    // connected.
    env.setDropboxAppKey(dropboxAppKey);
    // Only the Dropbox API and content hosts point at the fake server. Every other host is
    // closedHost, so any request the model makes there fails at once instead of leaving the test.
    env.setHosts(gitHubWeb, closedHost, server.apiUrl(), server.contentUrl(), closedHost);
    // This is the access token that dropboxRefusesTheLinkDuringASync later marks as expired on the
    // server.
    env.storeDropboxLink(u"test-access-token"_s);
}

bool waitForSync(const AppModel &model, const QUuid &id)
{
    // Polls for up to 120 seconds and returns false on timeout, which each caller turns into a
    // failure with QVERIFY. It also returns true at once for a sync that never started, so callers
    // first check that isRunning was set.
    return QTest::qWaitFor([&] { return !model.jobSync(id).isRunning; }, 120000);
}

bool waitForDownload(const AppModel &model)
{
    // A status of ready, failed or finished all end the wait; callers compare the kind afterwards
    // to tell these apart.
    return QTest::qWaitFor([&] { return model.downloadStatus().kind() != DownloadStatus::Kind::running; },
                           120000);
}

QStringList outcomeTexts(const BackupRun &run)
{
    QStringList texts;
    for (const RepositoryBackupResult &result : run.results) {
        // The index is the integer value of the outcome kind, so this order must follow
        // BackupOutcome's kinds. For example, a failed outcome of octo/beta renders as "octo/beta
        // failed".
        static const char *const kinds[] = {"saved", "skipped", "failed"};
        texts.append(result.fullName + u' ' + QLatin1String(kinds[int(result.outcome.kind())]));
    }
    return texts;
}

// "octo/alpha cloning", "octo/alpha finished saved", …
QString describe(const QString &fullName, const SyncStage &stage)
{
    // Indexed by the integer value of SyncStage's kind, in the same way as the outcomes. An
    // outcome is appended only when the stage carries one, as the finished stage does, giving
    // "octo/small finished saved".
    static const char *const stages[] = {"finished", "waiting", "cloning", "bundling", "uploading"};
    static const char *const outcomes[] = {"saved", "skipped", "failed"};
    QString text = fullName + u' ' + QLatin1String(stages[int(stage.kind())]);
    if (const BackupOutcome *outcome = stage.outcome())
        text += u' ' + QLatin1String(outcomes[int(outcome->kind())]);
    return text;
}

// "cloning octo/alpha", "checkingGit -", …
QString describe(const DownloadStatus &status)
{
    static const char *const stages[] = {"downloading", "checkingGit", "verifying", "cloning"};
    // A status that names no repository prints "-". In the tests, that is what a single-repository
    // download or the first git check of a whole backup shows.
    return QLatin1String(stages[int(status.stage().kind)]) + u' ' + status.repository().value_or(u"-"_s);
}

// Records every status the model shows while a download runs.
class DownloadRecorder
{
public:
    // m_context is the receiver of the connection, so the connection ends when the recorder is
    // destroyed. The model, captured by reference, must therefore outlive the recorder only while
    // signals can still arrive.
    explicit DownloadRecorder(AppModel &model)
    {
        QObject::connect(&model, &AppModel::downloadStatusChanged, &m_context,
                         [this, &model] { statuses.append(model.downloadStatus()); });
    }
    /// The running statuses, described, with consecutive repeats (download progress) folded.
    QStringList runningStages() const
    {
        // Worked example: the running statuses "downloading octo/alpha" three times, then
        // "verifying octo/alpha", fold to two entries; a finished or failed status in between is
        // dropped, not folded.
        QStringList texts;
        for (const DownloadStatus &status : statuses) {
            if (status.kind() != DownloadStatus::Kind::running)
                continue;
            const QString text = describe(status);
            // Only adjacent repeats are folded, so a stage that comes back later after another
            // stage is listed again.
            if (texts.isEmpty() || texts.last() != text)
                texts.append(text);
        }
        return texts;
    }
    // Every status seen, in emission order, including ready, failed and finished ones;
    // runningStages filters these.
    QList<DownloadStatus> statuses;

private:
    // A plain QObject used only as the connection context, so the connection's lifetime is tied to
    // the recorder.
    QObject m_context;
};

// A repository with two branches, a lightweight and an annotated tag; returns the working folder.
QString makeSourceRepository(const QString &folder, const QByteArray &bigContent)
{
    // mkpath creates the missing parents as well, since callers pass nested paths below the
    // environment root.
    QDir().mkpath(folder);
    git(folder, {u"init"_s, u"--quiet"_s, u"-b"_s, u"main"_s});
    commitFile(folder, u"README.md"_s, "hello\n", u"First"_s);
    // With bigContent, main gets a second commit holding it. The end-to-end test uses this to make
    // one bundle large enough for a chunked upload.
    if (!bigContent.isEmpty())
        commitFile(folder, u"data.bin"_s, bigContent, u"Data"_s);
    // Lightweight tag on the tip of main, before the feature branch is made.
    git(folder, {u"tag"_s, u"v1.0"_s});
    git(folder, {u"checkout"_s, u"--quiet"_s, u"-b"_s, u"feature"_s});
    commitFile(folder, u"feature.txt"_s, "feature\n", u"Feature"_s);
    // Annotated tag on the feature tip. Its ref points at a tag object rather than a commit, so a
    // restore that drops tag objects would change branchesAndTags.
    git(folder, {u"tag"_s, u"-a"_s, u"v2.0"_s, u"-m"_s, u"Second"_s});
    // Switching back makes main the checked-out branch, so HEAD of the source names main.
    git(folder, {u"checkout"_s, u"--quiet"_s, u"main"_s});
    return folder;
}

// "<object> <ref>" of every branch and tag.
QString branchesAndTags(const QString &repository)
{
    // Every branch and tag is listed with the object it points to. Equal output for a source and a
    // restored clone therefore shows that each ref came back pointing at the same object.
    return git(
        repository,
        {u"for-each-ref"_s, u"--format=%(objectname) %(refname)"_s, u"refs/heads/"_s, u"refs/tags/"_s});
}

} // namespace

// Each private slot is one test that QtTest runs in declaration order. A slot with a _data twin
// runs once per row that the twin adds.
class AppModelSyncTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void syncBlockReason_data();
    void syncBlockReason();
    void syncOfAnUnknownBackupDoesNothing();
    void syncWithoutUploaderRecordsAFailedRun();
    void failedSyncThenARunWhoseRepositoriesAllFail();
    void firstRecordedRunKeepsTheEarlierLastRun();
    void tokenRemovedDuringSyncSignsOutOfGitHub();
    void backupsSyncAtTheSameTime();
    void cloneAddressOffTheGitHubHostGetsNoToken();
    void runsThatCannotBeRecorded_data();
    void runsThatCannotBeRecorded();
    void dropboxRefusesTheLinkDuringASync_data();
    void dropboxRefusesTheLinkDuringASync();
    void refusalOfAnOlderLinkLeavesTheNewOne();

    void requestDownloadWhileRunningChangesNothing();
    void fileDownloadRunsWithoutDropbox();
    void cloudDownloadWithoutDropboxFailsAtOnce_data();
    void cloudDownloadWithoutDropboxFailsAtOnce();
    void wholeBackupNamesEachStagesRepositoryAndListsFailures();
    void downloadsThatFailAsAWhole_data();
    void downloadsThatFailAsAWhole();
    void downloadsIntoAFreshHome_data();
    void downloadsIntoAFreshHome();
    void unusableDestinationFailsBeforeAnyRequest_data();
    void unusableDestinationFailsBeforeAnyRequest();

    void syncAndDownloadEndToEnd();
};

void AppModelSyncTest::syncBlockReason_data()
{
    // The columns are: whether a sync is already marked running; a label for the Dropbox state set
    // on the model; and whether a GitHub token is stored.
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("dropbox");
    QTest::addColumn<bool>("hasToken");
    QTest::addColumn<QString>("expected"); // empty: nothing blocks

    // This message is taken from a configuration with no Dropbox app key, which is the case the
    // "unavailable" rows build. value() presumes that configuration yields a message.
    const QString unavailable = ServiceConfiguration(std::nullopt).dropboxUnavailableMessage().value();
    const QString signInDropbox = u"Sign in to Dropbox to sync."_s;
    // Running takes precedence over everything else, including a signed-out Dropbox and a missing
    // token.
    QTest::newRow("running") << true << u"connected"_s << true << u"Sync is in progress."_s;
    QTest::newRow("running, signed out") << true << u"disconnected"_s << false << u"Sync is in progress."_s;
    // Connected with or without an account name, plus a token, leaves nothing blocking.
    QTest::newRow("connected with token") << false << u"connected"_s << true << QString();
    QTest::newRow("connected with name and token") << false << u"named"_s << true << QString();
    QTest::newRow("connected without token")
        << false << u"connected"_s << false << u"Sign in to GitHub to sync."_s;
    // Both unavailable rows expect the same text, so an unusable Dropbox is reported ahead of a
    // missing GitHub token.
    QTest::newRow("unavailable with token") << false << u"unavailable"_s << true << unavailable;
    QTest::newRow("unavailable without token") << false << u"unavailable"_s << false << unavailable;
    // Each Dropbox state other than connected or unavailable asks for a Dropbox sign-in, even with
    // a token stored.
    QTest::newRow("connecting") << false << u"connecting"_s << true << signInDropbox;
    QTest::newRow("failed") << false << u"failed"_s << true << signInDropbox;
    QTest::newRow("disconnected") << false << u"disconnected"_s << true << signInDropbox;
}

void AppModelSyncTest::syncBlockReason()
{
    QFETCH(bool, running);
    QFETCH(QString, dropbox);
    QFETCH(bool, hasToken);
    QFETCH(QString, expected);

    TestEnvironment env;
    // Every row except "unavailable" configures Dropbox. Without a stored link, a row that sets no
    // state, such as "disconnected", keeps the state the model starts with.
    if (dropbox != u"unavailable"_s)
        env.setDropboxAppKey(dropboxAppKey);
    if (hasToken)
        storeGitHubToken(env, std::nullopt);
    const auto model = env.makeModel();
    // Checks that the model picked up the stored token when it was made, before any state is
    // changed.
    QCOMPARE(model->hasGitHubToken(), hasToken);
    if (dropbox == u"connected"_s)
        model->setDropboxState(DropboxState::connected());
    else if (dropbox == u"named"_s)
        model->setDropboxState(DropboxState::connected(u"Test User"_s));
    else if (dropbox == u"connecting"_s)
        model->setDropboxState(DropboxState::connecting());
    else if (dropbox == u"failed"_s)
        model->setDropboxState(DropboxState::failed(u"The sign-in was refused."_s));
    // The model begins unavailable exactly when no app key was set, since the states set above
    // never produce unavailable.
    QCOMPARE(model->dropboxState().kind() == DropboxState::Kind::unavailable, dropbox == u"unavailable"_s);

    // The id need not name a backup: only the states are asked.
    const QUuid id = QUuid::createUuid();
    if (running)
        AppModelTestAccess::startSync(*model, id);
    QCOMPARE(model->syncBlockReason(id), expected.isEmpty() ? std::nullopt : std::optional(expected));
}

void AppModelSyncTest::syncOfAnUnknownBackupDoesNothing()
{
    FakeDropboxServer server;
    QVERIFY(server.listen());
    TestEnvironment env;
    linkDropbox(env, server);
    storeGitHubToken(env, std::nullopt);
    const BackupJob job = makeJob({repository(1, u"octo"_s, u"alpha"_s, closedHost)});
    env.writeJobsFile(jobsFileWith({job}));
    const auto model = env.makeModel();
    // The link stored before the model was made brings it up connected at construction, with no
    // sign-in.
    QVERIFY(model->dropboxState().isConnected());
    const QUuid unknown = QUuid::createUuid();
    // Nothing blocks the unknown id, so the silence checked below comes from sync itself ignoring
    // ids that name no backup.
    QCOMPARE(model->syncBlockReason(unknown), std::nullopt);

    QSignalSpy syncs(model.get(), &AppModel::syncsChanged);
    QSignalSpy histories(model.get(), &AppModel::historiesChanged);
    QSignalSpy storage(model.get(), &AppModel::storageErrorChanged);
    model->sync(unknown);
    // Gives any queued work 100 ms to surface before the spies and the fake server are checked.
    QTest::qWait(100);
    QCOMPARE(syncs.count(), 0);
    QCOMPARE(histories.count(), 0);
    QCOMPARE(storage.count(), 0);
    QVERIFY(model->syncs().isEmpty());
    QVERIFY(!QFile::exists(env.historyFile(unknown)));
    // The fake Dropbox server received no request at all.
    QVERIFY(server.requests().isEmpty());
}

void AppModelSyncTest::syncWithoutUploaderRecordsAFailedRun()
{
    TestEnvironment env;
    // No link is stored, so the model has no Dropbox uploader to sync with.
    env.setDropboxAppKey(dropboxAppKey); // set up, but no account is linked
    storeGitHubToken(env, std::nullopt);
    const QDateTime now(QDate(2025, 6, 1), QTime(9, 30, 0), Qt::UTC);
    // A fixed clock lets the expected run have both its start and its end equal to now.
    env.setNow(now);
    BackupJob job = makeJob(
        {repository(1, u"octo"_s, u"alpha"_s, closedHost), repository(2, u"octo"_s, u"beta"_s, closedHost)});
    const BackupRun previous = earlierRun(job);
    job.setLastRun(previous);
    env.writeJobsFile(jobsFileWith({job}));
    // An empty history file already exists, so the one run below is the whole history.
    env.writeHistoryFile(job.id(), "[]");
    const auto model = env.makeModel();
    const QByteArray jobsFileBefore = readFile(env.jobsFile());
    // The windows may still think Dropbox is linked; only the uploader decides.
    model->setDropboxState(DropboxState::connected());
    // With the state claiming connected and a token stored, nothing blocks; the failure comes only
    // when sync looks for the uploader.
    QCOMPARE(model->syncBlockReason(job.id()), std::nullopt);

    QSignalSpy syncs(model.get(), &AppModel::syncsChanged);
    model->sync(job.id());

    const QString message = u"Sign in to Dropbox to sync."_s;
    // Not running, no stages, and the sign-in message as the job's message.
    QCOMPARE(model->jobSync(job.id()), (JobSync{false, {}, message}));
    // A single change notification: the job goes straight from idle to failed.
    QCOMPARE(syncs.count(), 1); // never shown as running
    // The run starts and ends at the same instant because no work was done.
    const BackupRun expected = BackupRun::failedRun(job, now, now, message);
    QCOMPARE(model->history(job.id()), QList<BackupRun>{expected});
    QCOMPARE(runsInFile(env.historyFile(job.id())), QList<BackupRun>{expected});
    QCOMPARE(outcomeTexts(expected), (QStringList{u"octo/alpha failed"_s, u"octo/beta failed"_s}));
    // A run that fails before starting is recorded in the history only: the job keeps its earlier
    // last run and the jobs file is left byte for byte.
    QCOMPARE(model->job(job.id())->lastRun(), previous);
    QCOMPARE(readFile(env.jobsFile()), jobsFileBefore);

    // No task was started: nothing changes later and no work folder appears.
    QTest::qWait(200);
    QCOMPARE(syncs.count(), 1);
    // The temporary folder stays empty, so no work folder was created.
    QCOMPARE(QDir(env.temporaryFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void AppModelSyncTest::failedSyncThenARunWhoseRepositoriesAllFail()
{
    FakeDropboxServer server;
    QVERIFY(server.listen());
    TestEnvironment env;
    linkDropbox(env, server);
    storeGitHubToken(env, std::nullopt);
    // The path is shared with the factory below, so assigning through it later changes which git
    // each new client runs. It starts as a file that does not exist under the root.
    auto gitPath = std::make_shared<QString>(QDir(env.root()).filePath(u"no-such-git"_s));
    // The factory builds a new client from the current path each time it is called, which is how
    // the second sync below sees the restored path.
    env.setGitClient(
        [gitPath]() -> std::shared_ptr<GitClient> { return std::make_shared<SystemGitClient>(*gitPath); });
    const BackupJob job = makeJob(
        {repository(1, u"octo"_s, u"alpha"_s, closedHost), repository(2, u"octo"_s, u"beta"_s, closedHost)});
    env.writeJobsFile(jobsFileWith({job}));
    const auto model = env.makeModel();
    const QByteArray jobsFileBefore = readFile(env.jobsFile());

    // git cannot run: the sync fails as a whole.
    QSignalSpy syncs(model.get(), &AppModel::syncsChanged);
    model->sync(job.id());
    // The sync is marked running at once, before any repository has a stage.
    QCOMPARE(model->jobSync(job.id()), (JobSync{true, {}, std::nullopt}));
    QCOMPARE(model->syncBlockReason(job.id()), std::optional(u"Sync is in progress."_s));
    model->sync(job.id()); // refused while the first runs
    // A single change notification, so the second sync call above changed nothing.
    QCOMPARE(syncs.count(), 1);
    QVERIFY(waitForSync(*model, job.id()));

    // The description of the not-installed git error is expected both as the job's message and as
    // the first repository's failure.
    const QString gitMissing = GitError::notInstalled().description();
    QCOMPARE(model->jobSync(job.id()), (JobSync{false, {}, gitMissing}));
    QCOMPARE(model->history(job.id()).size(), 1);
    QCOMPARE(model->history(job.id()).first().results.first().outcome, BackupOutcome::failed(gitMissing));
    // A sync that fails as a whole is added to the history but not made the last run, and the jobs
    // file is not rewritten.
    QCOMPARE(model->job(job.id())->lastRun(), std::nullopt);
    QCOMPARE(readFile(env.jobsFile()), jobsFileBefore);

    // With git back, the next sync starts afresh and its run counts although every repository fails.
    *gitPath = u"/usr/bin/git"_s;
    model->sync(job.id());
    QCOMPARE(model->jobSync(job.id()), (JobSync{true, {}, std::nullopt}));
    QVERIFY(waitForSync(*model, job.id()));

    // Default JobSync: idle, no stages and no message, so a run in which each repository fails
    // still clears the job's message.
    QCOMPARE(model->jobSync(job.id()), JobSync{});
    const QList<BackupRun> history = model->history(job.id());
    QCOMPARE(history.size(), 2);
    // The history lists the newest run first, so first() is the run that just ended.
    const BackupRun run = history.first();
    QCOMPARE(outcomeTexts(run), (QStringList{u"octo/alpha failed"_s, u"octo/beta failed"_s}));
    // This run becomes the last run in memory and in the jobs file, although nothing was saved.
    QCOMPARE(model->job(job.id())->lastRun(), std::optional(run));
    const QList<BackupJob> saved = jobsInFile(env.jobsFile());
    QCOMPARE(saved.size(), 1);
    QVERIFY(saved.first().lastRun());
    QCOMPARE(outcomeTexts(*saved.first().lastRun()), outcomeTexts(run));
    // The history file on disk matches the in-memory history, both runs included.
    QCOMPARE(runsInFile(env.historyFile(job.id())), history);
    QCOMPARE(model->storageError(), std::nullopt);
    // No Dropbox request was made, since no clone produced a bundle to upload.
    QVERIFY(server.requests().isEmpty()); // nothing was uploaded
}

void AppModelSyncTest::firstRecordedRunKeepsTheEarlierLastRun()
{
    FakeDropboxServer server;
    QVERIFY(server.listen());
    TestEnvironment env;
    linkDropbox(env, server);
    storeGitHubToken(env, std::nullopt);
    BackupJob job = makeJob({repository(1, u"octo"_s, u"alpha"_s, closedHost)});
    const BackupRun previous = earlierRun(job);
    job.setLastRun(previous);
    env.writeJobsFile(jobsFileWith({job}));
    const auto model = env.makeModel();
    // No history file exists yet, so this sync starts the job's history.
    QVERIFY(!QFile::exists(env.historyFile(job.id())));

    model->sync(job.id());
    QVERIFY(waitForSync(*model, job.id()));

    const QList<BackupRun> stored = runsInFile(env.historyFile(job.id()));
    QCOMPARE(stored.size(), 2);
    // The earlier last run is kept as the older entry when the history begins, giving [new run,
    // previous] in the file.
    QCOMPARE(stored.at(1), previous);
    QVERIFY(stored.at(0) != previous);
    // The new run, the first entry, replaces the earlier one as the job's last run.
    QCOMPARE(model->job(job.id())->lastRun(), std::optional(stored.at(0)));
    QCOMPARE(model->history(job.id()), stored);
}

void AppModelSyncTest::tokenRemovedDuringSyncSignsOutOfGitHub()
{
    FakeDropboxServer server;
    QVERIFY(server.listen());
    TestEnvironment env;
    linkDropbox(env, server);
    // Expired and not renewable: the first credentials request removes it.
    storeGitHubToken(env, QDateTime::currentDateTimeUtc().addSecs(-3600));
    const BackupJob job = makeJob({repository(1, u"octo"_s, u"alpha"_s, closedHost)});
    env.writeJobsFile(jobsFileWith({job}));
    const auto model = env.makeModel();
    // Makes the model look fully signed in to GitHub, so the test can see each piece cleared
    // afterwards.
    AppModelTestAccess::setGitHubLogin(*model, u"octocat"_s);
    model->setGitHubSignIn(GitHubSignIn::signedIn(u"octocat"_s));
    QVERIFY(model->hasGitHubToken());

    model->sync(job.id());
    QVERIFY(waitForSync(*model, job.id()));

    const BackupRun run = model->history(job.id()).value(0);
    QCOMPARE(run.results.size(), 1);
    // The only repository fails with the sign-in-required description, because the token could not
    // be used or renewed.
    QCOMPARE(run.results.first().outcome,
             BackupOutcome::failed(GitHubAuthError::signInRequired().description()));
    // The expired token was removed from the store, and the model then cleared its token flag, the
    // login and the sign-in state.
    QVERIFY(!model->tokens()->hasToken());
    QCOMPARE(model->hasGitHubToken(), false);
    QCOMPARE(model->gitHubLogin(), std::nullopt);
    QCOMPARE(model->gitHubSignIn().kind(), GitHubSignIn::Kind::idle);
    // After that, the next sync is blocked on a GitHub sign-in.
    QCOMPARE(model->syncBlockReason(job.id()), std::optional(u"Sign in to GitHub to sync."_s));
}

void AppModelSyncTest::backupsSyncAtTheSameTime()
{
    FakeDropboxServer server;
    QVERIFY(server.listen());
    TestEnvironment env;
    linkDropbox(env, server);
    storeGitHubToken(env, std::nullopt);
    const BackupJob first = makeJob({repository(1, u"octo"_s, u"alpha"_s, closedHost)});
    const BackupJob second = makeJob({repository(2, u"octo"_s, u"beta"_s, closedHost)});
    env.writeJobsFile(jobsFileWith({first, second}));
    const auto model = env.makeModel();

    // The second sync call is accepted while the first still runs, because the block on a running
    // sync applies per job.
    model->sync(first.id());
    model->sync(second.id());
    QVERIFY(model->jobSync(first.id()).isRunning);
    QVERIFY(model->jobSync(second.id()).isRunning);
    QVERIFY(waitForSync(*model, first.id()));
    QVERIFY(waitForSync(*model, second.id()));

    // Each job's last run holds only its own repository.
    QCOMPARE(outcomeTexts(model->job(first.id())->lastRun().value()), QStringList{u"octo/alpha failed"_s});
    QCOMPARE(outcomeTexts(model->job(second.id())->lastRun().value()), QStringList{u"octo/beta failed"_s});
    const QList<BackupJob> saved = jobsInFile(env.jobsFile());
    QCOMPARE(saved.size(), 2);
    // Both jobs keep a last run in the file, so one job's write of the jobs file did not lose the
    // other's result.
    QVERIFY(saved.at(0).lastRun() && saved.at(1).lastRun());
}

void AppModelSyncTest::cloneAddressOffTheGitHubHostGetsNoToken()
{
    GitHttpServer gitServer;
    // start() returns the port it listens on; 0 means it could not start.
    QVERIFY(gitServer.start() != 0);
    gitServer.setCredentials(u"x-access-token"_s, gitHubToken);
    FakeDropboxServer dropbox;
    QVERIFY(dropbox.listen());
    TestEnvironment env;
    // The git server demands the token, but it is not the configured GitHub host.
    linkDropbox(env, dropbox, closedHost); // the configured GitHub host is not the git server
    storeGitHubToken(env, std::nullopt);
    const BackupJob job = makeJob({repository(1, u"octo"_s, u"alpha"_s, gitServer.baseUrl())});
    env.writeJobsFile(jobsFileWith({job}));
    const auto model = env.makeModel();

    model->sync(job.id());
    QVERIFY(waitForSync(*model, job.id()));

    // With no token offered, the clone fails, the git server counts no requests and nothing
    // reaches Dropbox.
    QCOMPARE(outcomeTexts(model->job(job.id())->lastRun().value()), QStringList{u"octo/alpha failed"_s});
    QCOMPARE(gitServer.requestCount(), 0);
    QVERIFY(dropbox.filePaths().isEmpty());
}

void AppModelSyncTest::dropboxRefusesTheLinkDuringASync_data()
{
    // The label of how Dropbox refuses: "revoked", "expired" or "full".
    QTest::addColumn<QString>("refusal");
    // Each repository's; "<id>" stands for the id of the upload request of the same position.
    QTest::addColumn<QStringList>("messages");
    // Whether the model is expected to drop the Dropbox link and ask for a new sign-in.
    QTest::addColumn<bool>("signInAgain");
    const QString signInAgain = u"Sign in to Dropbox again, then try again."_s;
    const QString full
        = u"Dropbox: Your Dropbox is full. Free up space in Dropbox or upgrade your plan, then "
          u"try again. Request ID: <id>."_s;
    // Once the link is dropped, the next upload asks Dropbox nothing: its sentence has no request id.
    QTest::newRow("tokens revoked") << u"revoked"_s
                                    << QStringList{signInAgain + u" Request ID: <id>."_s, signInAgain}
                                    << true;
    QTest::newRow("expired, no renewal")
        << u"expired"_s << QStringList{signInAgain + u" Request ID: <id>."_s, signInAgain} << true;
    // A full Dropbox keeps the link, so both uploads reach Dropbox and each message carries its
    // own request id.
    QTest::newRow("Dropbox full: no new sign-in") << u"full"_s << QStringList{full, full} << false;
}

void AppModelSyncTest::dropboxRefusesTheLinkDuringASync()
{
    QFETCH(QString, refusal);
    QFETCH(QStringList, messages);
    QFETCH(bool, signInAgain);
    GitHttpServer gitServer;
    QVERIFY(gitServer.start() != 0);
    gitServer.setCredentials(u"x-access-token"_s, gitHubToken);
    FakeDropboxServer dropbox;
    QVERIFY(dropbox.listen());
    TestEnvironment env;
    linkDropbox(env, dropbox, gitServer.baseUrl());
    storeGitHubToken(env, std::nullopt);
    QList<RepositoryRef> repositories;
    // Builds two served repositories: a working repository made by makeSourceRepository, cloned
    // bare, then registered on the git server as octo/<name>.git.
    for (const QString &name : {u"alpha"_s, u"beta"_s}) {
        const QString work = makeSourceRepository(QDir(env.root()).filePath(u"work/"_s + name), {});
        const QString bare = QDir(env.root()).filePath(u"served/"_s + name + u".git"_s);
        git(env.root(), {u"clone"_s, u"--quiet"_s, u"--bare"_s, work, bare});
        gitServer.addRepository(u"octo/"_s + name + u".git"_s, bare);
        // The ids are 1 and 2 in list order, which is also the order of the run's results checked
        // below.
        repositories.append(repository(repositories.size() + 1, u"octo"_s, name, gitServer.baseUrl()));
    }
    const BackupJob job = makeJob(repositories);
    env.writeJobsFile(jobsFileWith({job}));
    const auto model = env.makeModel();
    QCOMPARE(model->dropboxState(), DropboxState::connected());

    if (refusal == u"revoked"_s) {
        // The fake server rejects every token it had issued, including the stored link's.
        dropbox.oauth().revokeAllTokens();
    } else if (refusal == u"expired"_s) {
        // Expired, and the stored link has no refresh token that Dropbox would renew it with.
        dropbox.setExpiredTokens({u"test-access-token"_s});
        // The fake now accepts only a different access token, so the stored one is refused as
        // expired.
        dropbox.setAccessToken(u"issued-to-someone-else"_s);
    } else {
        const QJsonObject full{{u".tag"_s, u"path"_s},
                               {u"reason"_s, QJsonObject{{u".tag"_s, u"insufficient_space"_s}}},
                               {u"upload_session_id"_s, u"pid_upload_session:none"_s}};
        // The next two upload requests fail with a path error whose reason is insufficient_space,
        // one for each repository's bundle.
        dropbox.failNext(u"files/upload"_s, FakeDropboxServer::Failure::routeError(full), 2);
    }
    QSignalSpy states(model.get(), &AppModel::dropboxStateChanged);
    model->sync(job.id());
    QVERIFY(waitForSync(*model, job.id()));

    // Every repository failed at its upload.
    const std::optional<BackupRun> run = model->job(job.id())->lastRun();
    QVERIFY(run);
    QStringList uploadIds;
    // Request ids of the upload requests in the order they reached the server. Position i is
    // matched to result i, and in the revoked and expired rows only the first repository's upload
    // gets that far.
    for (const auto &request : dropbox.requests()) {
        if (request.route == u"files/upload"_s)
            uploadIds.append(QString::fromLatin1(request.requestId));
    }
    QCOMPARE(run->results.size(), 2);
    for (qsizetype i = 0; i < run->results.size(); ++i) {
        QString expected = messages.at(i);
        if (expected.contains(u"<id>"_s))
            expected.replace(u"<id>"_s, uploadIds.value(i, u"(no request)"_s));
        QCOMPARE(run->results.at(i).outcome.kind(), BackupOutcome::Kind::failed);
        QCOMPARE(run->results.at(i).outcome.text(), expected);
    }
    QCOMPARE(model->jobSync(job.id()), JobSync{});
    // No bundle was stored, since every upload was refused.
    QVERIFY(dropbox.filePaths().isEmpty());

    if (signInAgain) {
        // Marked once, and the dead link is gone: no window shows it as signed in, not even after a restart.
        QCOMPARE(states.count(), 1);
        QCOMPARE(model->dropboxState(), DropboxState::disconnected());
        QCOMPARE(model->syncBlockReason(job.id()), std::optional(u"Sign in to Dropbox to sync."_s));
        QVERIFY(!model->dropbox()->isConnected());
        QVERIFY(!env.secrets()->items.contains(DropboxCredential::storeAccount()));
        // A new model made from the same environment reads no stored link and starts disconnected.
        QCOMPARE(env.makeModel()->dropboxState(), DropboxState::disconnected());
    } else {
        QCOMPARE(states.count(), 0);
        QCOMPARE(model->dropboxState(), DropboxState::connected());
        QVERIFY(model->dropbox()->isConnected());
        QCOMPARE(model->syncBlockReason(job.id()), std::nullopt);
    }
}

void AppModelSyncTest::refusalOfAnOlderLinkLeavesTheNewOne()
{
    FakeDropboxServer dropbox;
    QVERIFY(dropbox.listen());
    // The fake's OAuth side must know the app key for it to approve the new sign-in below.
    dropbox.oauth().setAppKey(dropboxAppKey);
    TestEnvironment env;
    linkDropbox(env, dropbox);
    const auto model = env.makeModel();
    // Keeps the client of the first link so that its refusal can be reported after a new link
    // exists.
    const std::shared_ptr<DropboxClient> older = model->dropbox()->authorizedClient();
    QVERIFY(older);

    // While a sync over the older link still runs, the user signs out and in again; then that sync's upload
    // is refused.
    model->dropbox()->unlink();
    model->setDropboxState(DropboxState::disconnected());
    // Starts a new sign-in; the returned value is held for the rest of the test.
    auto connecting = model->connectDropbox();
    QCOMPARE(model->dropboxState(), DropboxState::connecting());
    // A refusal of the old link while a new sign-in is underway leaves the state at connecting.
    AppModelTestAccess::dropboxRefusedLink(*model, older);
    QCOMPARE(model->dropboxState(), DropboxState::connecting());
    // Completes the sign-in by approving the address the model opened and feeding the redirect
    // back; true means the model accepted it.
    QVERIFY(model->dropbox()->handleRedirectURL(dropbox.oauth().approve(env.openedUrls().last())));
    QTRY_COMPARE(model->dropboxState(), DropboxState::connected(u"Test User"_s));
    const std::shared_ptr<DropboxClient> newer = model->dropbox()->authorizedClient();
    QVERIFY(newer && newer != older);
    // A refusal of a client that is no longer in use changes nothing: the new link, its state and
    // its stored secret all remain.
    AppModelTestAccess::dropboxRefusedLink(*model, older);
    QCOMPARE(model->dropboxState(), DropboxState::connected(u"Test User"_s));
    QVERIFY(model->dropbox()->authorizedClient() == newer);
    QVERIFY(env.secrets()->items.contains(DropboxCredential::storeAccount()));

    // A refusal of the link in use drops it.
    AppModelTestAccess::dropboxRefusedLink(*model, newer);
    // Refusing the current client disconnects the model and removes the stored link.
    QCOMPARE(model->dropboxState(), DropboxState::disconnected());
    QVERIFY(!model->dropbox()->isConnected());
    QVERIFY(!env.secrets()->items.contains(DropboxCredential::storeAccount()));
    // The unlinks revoke in the background; let them end before the server goes.
    QTRY_COMPARE(dropbox.oauth().revocationCount(), 1);
    QTRY_VERIFY(env.network()->findChildren<QNetworkReply *>().isEmpty());
}

void AppModelSyncTest::runsThatCannotBeRecorded_data()
{
    // True makes the store folder unavailable; false keeps it and blocks the history with a file.
    QTest::addColumn<bool>("withoutStores");
    QTest::addColumn<QString>("expected"); // the message, or its start
    QTest::newRow("no Application Support folder")
        << true << u"The Application Support folder is unavailable; run history will not be saved."_s;
    QTest::newRow("history not writable") << false << u"Run history could not be saved: "_s;
}

void AppModelSyncTest::runsThatCannotBeRecorded()
{
    QFETCH(bool, withoutStores);
    QFETCH(QString, expected);
    TestEnvironment env;
    // With no link, sync records its failed run synchronously, so the storage error can be read
    // right after sync returns.
    env.setDropboxAppKey(dropboxAppKey); // no account linked: the sync is recorded as failed at once
    storeGitHubToken(env, std::nullopt);
    env.setStoreFolderUnavailable(withoutStores);
    const BackupJob job = makeJob({repository(1, u"octo"_s, u"alpha"_s, closedHost)});
    if (!withoutStores) {
        env.writeJobsFile(jobsFileWith({job}));
        // A plain file where the run-history folder belongs, so the history file cannot be
        // written.
        writeFile(QDir(env.storeFolder()).filePath(u"run-history"_s), "a file, not a folder");
    }
    const auto model = env.makeModel();
    // With no store folder, no jobs file is read, so the job is added to the model directly.
    if (withoutStores)
        model->addJob(job);
    model->setDropboxState(DropboxState::connected());
    const QList<BackupRun> historyBefore = model->history(job.id());

    model->sync(job.id());

    // Only the start of the message is compared, since the rest depends on the write error;
    // QVERIFY2 prints the actual message on failure.
    QVERIFY2(model->storageError().value_or(QString()).startsWith(expected),
             qPrintable(model->storageError().value_or(u"(none)"_s)));
    // The in-memory history also stays as it was when the run could not be saved.
    QCOMPARE(model->history(job.id()), historyBefore);
    // The backup shows the failure all the same.
    QCOMPARE(model->jobSync(job.id()), (JobSync{false, {}, u"Sign in to Dropbox to sync."_s}));
}

void AppModelSyncTest::requestDownloadWhileRunningChangesNothing()
{
    TestEnvironment env;
    const QString source = makeSourceRepository(QDir(env.root()).filePath(u"src/hello"_s), {});
    const QString first = QDir(env.root()).filePath(u"octo/hello.bundle"_s);
    QDir().mkpath(QFileInfo(first).path());
    // A bundle of every ref of the source, used as a local file to unpack.
    git(source, {u"bundle"_s, u"create"_s, u"--quiet"_s, first, u"--all"_s});
    const auto model = env.makeModel();

    model->requestDownload(DownloadRequest::repository(RestoreSource::file(first)));
    // The download is marked running synchronously, before any git work.
    model->startDownload(env.downloadsFolder());
    QCOMPARE(model->downloadStatus().kind(), DownloadStatus::Kind::running);

    QSignalSpy requests(model.get(), &AppModel::downloadRequestChanged);
    QSignalSpy statuses(model.get(), &AppModel::downloadStatusChanged);
    // Both a new request and a second start during a running download are ignored without any
    // signal.
    model->requestDownload(DownloadRequest::repository(RestoreSource::file(u"/elsewhere/other.bundle"_s)));
    model->startDownload(env.root()); // also refused while one runs
    QCOMPARE(requests.count(), 0);
    QCOMPARE(statuses.count(), 0);
    // The original request is still the one held.
    QCOMPARE(model->downloadRequest()->source()->bundlePath(), first);
    QCOMPARE(model->downloadStatus().kind(), DownloadStatus::Kind::running);

    QVERIFY(waitForDownload(*model));
    QCOMPARE(model->downloadStatus().kind(), DownloadStatus::Kind::finished);
    // The restored folder takes the bundle's base name, hello.
    QCOMPARE(model->downloadStatus().folders(),
             QList<QString>{QDir(env.downloadsFolder()).filePath(u"hello"_s)});
}

void AppModelSyncTest::fileDownloadRunsWithoutDropbox()
{
    TestEnvironment env; // no Dropbox app key: Dropbox is unavailable
    const QString source = makeSourceRepository(QDir(env.root()).filePath(u"src/hello"_s), {});
    const QString bundle = QDir(env.root()).filePath(u"octo/Hello.bundle"_s);
    QDir().mkpath(QFileInfo(bundle).path());
    git(source, {u"bundle"_s, u"create"_s, u"--quiet"_s, bundle, u"--all"_s});
    // A backup knows the repository: its clone address becomes the origin.
    const RepositoryRef known = repository(7, u"Octo"_s, u"hello"_s, QUrl(u"https://github.com/"_s));
    // The backup's repository differs from the bundle path in letter case; the origin check below
    // expects the backup's clone address anyway.
    env.writeJobsFile(jobsFileWith({makeJob({known})}));
    const auto model = env.makeModel();
    QCOMPARE(model->dropboxState().kind(), DropboxState::Kind::unavailable);

    DownloadRecorder recorder(*model);
    model->requestDownload(DownloadRequest::repository(RestoreSource::file(bundle)));
    // Requesting alone moves the status to ready; nothing runs until startDownload.
    QCOMPARE(model->downloadStatus().kind(), DownloadStatus::Kind::ready);
    model->startDownload(env.downloadsFolder());
    QVERIFY(waitForDownload(*model));

    // The folder takes the bundle file's base name, Hello, keeping its case.
    const QString restored = QDir(env.downloadsFolder()).filePath(u"Hello"_s);
    QCOMPARE(model->downloadStatus().kind(), DownloadStatus::Kind::finished);
    QCOMPARE(model->downloadStatus().folders(), QList<QString>{restored});
    QVERIFY(model->downloadStatus().failures().isEmpty());
    // One repository: no stage names a repository.
    QCOMPARE(recorder.runningStages(), (QStringList{u"checkingGit -"_s, u"verifying -"_s, u"cloning -"_s}));
    QCOMPARE(branchesAndTags(restored), branchesAndTags(source));
    // The restored clone's origin is the known clone URL rather than the bundle path.
    QCOMPARE(git(restored, {u"remote"_s, u"get-url"_s, u"origin"_s}).trimmed(), known.cloneURL.toString());
}

void AppModelSyncTest::cloudDownloadWithoutDropboxFailsAtOnce_data()
{
    QTest::addColumn<bool>("wholeBackup");
    QTest::newRow("one repository") << false;
    QTest::newRow("whole backup") << true;
}

void AppModelSyncTest::cloudDownloadWithoutDropboxFailsAtOnce()
{
    QFETCH(bool, wholeBackup);
    TestEnvironment env;
    // Dropbox is configured but no link is stored, so any cloud source has no client to fetch
    // with.
    env.setDropboxAppKey(dropboxAppKey); // set up, but no account is linked
    const BackupJob job = makeJob({repository(1, u"octo"_s, u"alpha"_s, closedHost)});
    env.writeJobsFile(jobsFileWith({job}));
    const auto model = env.makeModel();

    // One row fetches a single repository from the backup's destination; the other requests the
    // whole backup.
    model->requestDownload(wholeBackup ? DownloadRequest::backup(job)
                                       : DownloadRequest::repository(RestoreSource::cloud(
                                           job.repositories().first(), job.destination())));
    QSignalSpy statuses(model.get(), &AppModel::downloadStatusChanged);
    model->startDownload(env.downloadsFolder());

    // A single status change, straight to failed, and not one marking the download as running.
    QCOMPARE(statuses.count(), 1); // never running
    QCOMPARE(model->downloadStatus().kind(), DownloadStatus::Kind::failed);
    QCOMPARE(model->downloadStatus().message(), u"Sign in to Dropbox to download this backup."_s);
    // The download fails without asking for a Dropbox reconnect, since no link was refused.
    QCOMPARE(model->downloadStatus().needsDropboxReconnect(), false);
    // The downloads folder stays empty, hidden entries included, so no partial folder was left
    // behind.
    QCOMPARE(QDir(env.downloadsFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void AppModelSyncTest::wholeBackupNamesEachStagesRepositoryAndListsFailures()
{
    FakeDropboxServer server;
    QVERIFY(server.listen());
    TestEnvironment env;
    linkDropbox(env, server);
    const RepositoryRef alpha = repository(1, u"octo"_s, u"alpha"_s, closedHost);
    const RepositoryRef beta = repository(2, u"octo"_s, u"beta"_s, closedHost);
    const BackupJob job = makeJob({alpha, beta});
    env.writeJobsFile(jobsFileWith({job}));
    // Only alpha's bundle is in the cloud.
    const QString source = makeSourceRepository(QDir(env.root()).filePath(u"src/alpha"_s), {});
    const QString bundle = QDir(env.root()).filePath(u"alpha.bundle"_s);
    git(source, {u"bundle"_s, u"create"_s, u"--quiet"_s, bundle, u"--all"_s});
    // alpha's bundle is stored at the remote path the destination gives for alpha; beta has no
    // file on the server.
    server.putFile(job.destination().remotePath(alpha), readFile(bundle));
    const auto model = env.makeModel();

    DownloadRecorder recorder(*model);
    model->requestDownload(DownloadRequest::backup(job));
    model->startDownload(env.downloadsFolder());
    QVERIFY(waitForDownload(*model));

    const DownloadStatus status = model->downloadStatus();
    QCOMPARE(status.kind(), DownloadStatus::Kind::finished);
    // Only alpha is restored, and the download still counts as finished.
    QCOMPARE(status.folders(), QList<QString>{QDir(env.downloadsFolder()).filePath(u"alpha"_s)});
    QCOMPARE(status.failures().size(), 1);
    // beta's failure is reported under its id and full name, with a Dropbox error message and no
    // reconnect request.
    QCOMPARE(status.failures().first().id, beta.id);
    QCOMPARE(status.failures().first().repository, u"octo/beta"_s);
    QVERIFY2(status.failures().first().message.startsWith(u"Dropbox: "_s),
             qPrintable(status.failures().first().message));
    QCOMPARE(status.failures().first().needsDropboxReconnect, false);
    // Worked sequence: a git check naming no repository, then alpha goes through checkingGit,
    // downloading, verifying and cloning. beta stops at downloading because its file is missing.
    QCOMPARE(recorder.runningStages(),
             (QStringList{u"checkingGit -"_s, u"checkingGit octo/alpha"_s, u"downloading octo/alpha"_s,
                          u"verifying octo/alpha"_s, u"cloning octo/alpha"_s, u"downloading octo/beta"_s}));
    QCOMPARE(branchesAndTags(QDir(env.downloadsFolder()).filePath(u"alpha"_s)), branchesAndTags(source));
}

void AppModelSyncTest::downloadsThatFailAsAWhole_data()
{
    QTest::addColumn<QString>("failure");
    // Only the start of the message is compared; the rest can come from the server.
    QTest::addColumn<QString>("message"); // its start
    QTest::addColumn<bool>("reconnect");
    // A sign-in refusal is the only row that asks for a Dropbox reconnect.
    QTest::newRow("Dropbox refuses the sign-in") << u"auth"_s << u"Sign in to Dropbox again"_s << true;
    QTest::newRow("bundle missing") << u"missing"_s << u"Dropbox: "_s << false;
    QTest::newRow("backup without repositories")
        << u"empty"_s << RestoreError::emptyBackup().description() << false;
}

void AppModelSyncTest::downloadsThatFailAsAWhole()
{
    QFETCH(QString, failure);
    QFETCH(QString, message);
    QFETCH(bool, reconnect);
    FakeDropboxServer server;
    QVERIFY(server.listen());
    TestEnvironment env;
    linkDropbox(env, server);
    const RepositoryRef alpha = repository(1, u"octo"_s, u"alpha"_s, closedHost);
    const BackupJob job = makeJob({alpha});
    if (failure == u"auth"_s) {
        // The file exists, so the failure comes from the auth error on the next download rather
        // than from a missing file.
        server.putFile(job.destination().remotePath(alpha), "not read");
        server.failNext(u"files/download"_s,
                        FakeDropboxServer::Failure::authError(u"invalid_access_token"_s));
    }
    const auto model = env.makeModel();

    // A backup with no repositories fails as a whole with the empty-backup error.
    if (failure == u"empty"_s)
        model->requestDownload(DownloadRequest::backup(makeJob({})));
    else
        model->requestDownload(DownloadRequest::repository(RestoreSource::cloud(alpha, job.destination())));
    model->startDownload(env.downloadsFolder());
    QVERIFY(waitForDownload(*model));

    const DownloadStatus status = model->downloadStatus();
    QCOMPARE(status.kind(), DownloadStatus::Kind::failed);
    QVERIFY2(status.message().startsWith(message), qPrintable(status.message()));
    QCOMPARE(status.needsDropboxReconnect(), reconnect);
    // A failed download leaves nothing in the downloads folder, hidden entries included.
    QCOMPARE(QDir(env.downloadsFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void AppModelSyncTest::downloadsIntoAFreshHome_data()
{
    // True requests the whole backup from Dropbox; false unpacks a local bundle file.
    QTest::addColumn<bool>("wholeBackup"); // else the unpacking of a bundle file
    QTest::addColumn<QString>("downloads"); // where the Downloads folder is named, below the home folder
    QTest::addColumn<QString>("expected"); // the folder the download goes to, below the home folder
    QTest::newRow("whole backup, no Downloads folder") << true << u"Downloads"_s << u"Downloads"_s;
    QTest::newRow("unpack, no Downloads folder") << false << u"Downloads"_s << u"Downloads"_s;
    // Nested below a plain file, this Downloads folder cannot be created, and the empty expected
    // value stands for the home folder.
    QTest::newRow("whole backup, Downloads cannot be made") << true << u"file.txt/Downloads"_s << QString();
    QTest::newRow("unpack, Downloads cannot be made") << false << u"file.txt/Downloads"_s << QString();
}

void AppModelSyncTest::downloadsIntoAFreshHome()
{
    QFETCH(bool, wholeBackup);
    QFETCH(QString, downloads);
    QFETCH(QString, expected);
    FakeDropboxServer server;
    QVERIFY(server.listen());
    TestEnvironment env; // its root is the home folder
    linkDropbox(env, server);
    // rmdir returns true only if the environment had made an empty Downloads folder, so the model
    // starts without one.
    QVERIFY(QDir(env.root()).rmdir(u"Downloads"_s));
    // This plain file is what makes "file.txt/Downloads" impossible to create.
    writeFile(QDir(env.root()).filePath(u"file.txt"_s), "x");
    env.setDownloadsFolder(QDir(env.root()).filePath(downloads));
    const RepositoryRef alpha = repository(1, u"octo"_s, u"alpha"_s, closedHost);
    const BackupJob job = makeJob({alpha});
    env.writeJobsFile(jobsFileWith({job}));
    const QString source = makeSourceRepository(QDir(env.root()).filePath(u"src/alpha"_s), {});
    const QString bundle = QDir(env.root()).filePath(u"octo/alpha.bundle"_s);
    QVERIFY(QDir().mkpath(QFileInfo(bundle).path()));
    git(source, {u"bundle"_s, u"create"_s, u"--quiet"_s, bundle, u"--all"_s});
    server.putFile(job.destination().remotePath(alpha), readFile(bundle));
    const auto model = env.makeModel();

    // The download window's Download button.
    const QString folder = expected.isEmpty() ? env.homeFolder() : QDir(env.root()).filePath(expected);
    // downloadDirectory gives the Downloads folder when that folder can be used, and the home
    // folder otherwise.
    QCOMPARE(model->downloadDirectory(), folder);
    model->requestDownload(wholeBackup ? DownloadRequest::backup(job)
                                       : DownloadRequest::repository(RestoreSource::file(bundle)));
    model->startDownload(model->downloadDirectory());
    QVERIFY(waitForDownload(*model));

    const DownloadStatus status = model->downloadStatus();
    // Prints the failure message if the download did not finish.
    QVERIFY2(status.kind() == DownloadStatus::Kind::finished, qPrintable(status.message()));
    QVERIFY(status.failures().isEmpty());
    const QString restored = QDir(folder).filePath(u"alpha"_s);
    QCOMPARE(status.folders(), QList<QString>{restored});
    QCOMPARE(branchesAndTags(restored), branchesAndTags(source));
    // Unpacking a local bundle makes no Dropbox request, while a whole backup makes at least one.
    QCOMPARE(server.requests().isEmpty(), !wholeBackup);
}

void AppModelSyncTest::unusableDestinationFailsBeforeAnyRequest_data()
{
    // The request kinds: a whole backup, one repository fetched from Dropbox, or a local bundle to
    // unpack.
    QTest::addColumn<QString>("request"); // "backup", "repository" (from Dropbox) or "unpack"
    QTest::addColumn<QString>("destination"); // "read-only", "missing" or "file"
    QTest::newRow("whole backup into a read-only folder") << u"backup"_s << u"read-only"_s;
    QTest::newRow("one repository into a read-only folder") << u"repository"_s << u"read-only"_s;
    QTest::newRow("unpack into a read-only folder") << u"unpack"_s << u"read-only"_s;
    QTest::newRow("whole backup into a missing folder") << u"backup"_s << u"missing"_s;
    QTest::newRow("one repository where a file stands") << u"repository"_s << u"file"_s;
}

void AppModelSyncTest::unusableDestinationFailsBeforeAnyRequest()
{
    QFETCH(QString, request);
    QFETCH(QString, destination);
    FakeDropboxServer server;
    QVERIFY(server.listen());
    TestEnvironment env;
    linkDropbox(env, server);
    const RepositoryRef alpha = repository(1, u"octo"_s, u"alpha"_s, closedHost);
    const BackupJob job = makeJob({alpha});
    env.writeJobsFile(jobsFileWith({job}));
    // Everything is there to be fetched: only the destination is wrong.
    const QString source = makeSourceRepository(QDir(env.root()).filePath(u"src/alpha"_s), {});
    const QString bundle = QDir(env.root()).filePath(u"octo/alpha.bundle"_s);
    QVERIFY(QDir().mkpath(QFileInfo(bundle).path()));
    git(source, {u"bundle"_s, u"create"_s, u"--quiet"_s, bundle, u"--all"_s});
    server.putFile(job.destination().remotePath(alpha), readFile(bundle));

    QString folder;
    int refusal = 0;
    if (destination == u"read-only"_s) {
        folder = QDir(env.root()).filePath(u"read-only"_s);
        QVERIFY(QDir().mkpath(folder));
        // Owner read and execute only, so a normal user cannot create entries in the folder.
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        // root writes into any folder that refuses a user; sysfs refuses it too.
        if (geteuid() == 0)
            folder = u"/sys"_s;
        const QByteArray probe = QFile::encodeName(QDir(folder).filePath(u"arklet-probe"_s));
        // A real mkdir probe: if it succeeds the refusal cannot be tested here. If it fails, its
        // errno is the exact error the model should report, such as EACCES for a user.
        if (::mkdir(probe.constData(), 0700) == 0) {
            ::rmdir(probe.constData());
            QSKIP("No folder here refuses new folders.");
        }
        refusal = errno;
    } else if (destination == u"missing"_s) {
        folder = QDir(env.root()).filePath(u"nowhere/deeper"_s);
        // The parent does not exist either, so creating the folder fails with ENOENT.
        refusal = ENOENT;
    } else {
        folder = QDir(env.root()).filePath(u"file.txt"_s);
        writeFile(folder, "x");
        // Creating a folder at the path of a plain file fails with ENOTDIR.
        refusal = ENOTDIR;
    }
    const auto model = env.makeModel();
    // The baseline is taken after the model is made, so only requests made by the download are
    // compared.
    const qsizetype requestsBefore = server.requests().size();

    if (request == u"backup"_s)
        model->requestDownload(DownloadRequest::backup(job));
    else if (request == u"repository"_s)
        model->requestDownload(DownloadRequest::repository(RestoreSource::cloud(alpha, job.destination())));
    else
        model->requestDownload(DownloadRequest::repository(RestoreSource::file(bundle)));
    model->startDownload(folder);

    // At once: nothing waits on git or the network first.
    const DownloadStatus status = model->downloadStatus();
    // The status is checked right after startDownload returns, so the destination is checked
    // before any work is queued.
    QCOMPARE(status.kind(), DownloadStatus::Kind::failed);
    // The sentence a late failure gave; a whole backup names the folder, one repository its own place.
    const QString named = request == u"backup"_s ? folder : QDir(folder).filePath(u"alpha"_s);
    QCOMPARE(status.message(),
             RestoreError::destinationWriteFailed(named, QString::fromLocal8Bit(std::strerror(refusal)))
                 .description());
    QCOMPARE(status.needsDropboxReconnect(), false);
    // The server received no request for the download.
    QCOMPARE(server.requests().size(), requestsBefore);
    QCOMPARE(QDir(env.temporaryFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
    // The missing folder and its parent are not created on the way to failing.
    QVERIFY(!QFileInfo::exists(QDir(env.root()).filePath(u"nowhere"_s)));
}

void AppModelSyncTest::syncAndDownloadEndToEnd()
{
    GitHttpServer gitServer;
    QVERIFY(gitServer.start() != 0);
    // The git server demands the token, and the configured GitHub host is the git server itself,
    // so the model offers it.
    gitServer.setCredentials(u"x-access-token"_s, gitHubToken);
    FakeDropboxServer dropbox;
    QVERIFY(dropbox.listen());

    TestEnvironment env;
    linkDropbox(env, dropbox, gitServer.baseUrl());
    storeGitHubToken(env, std::nullopt);
    // The large repository's bundle goes up in an upload session of several chunks.
    env.setUploadLimits(64 * 1024, 16 * 1024);

    QStringList sources;
    QList<RepositoryRef> repositories;
    const QList<std::pair<QString, QByteArray>> specs{{u"small"_s, {}},
                                                      {u"large"_s, randomBytes(200 * 1024, 3)}};
    for (qsizetype i = 0; i < specs.size(); ++i) {
        const QString name = specs.at(i).first;
        const QString work
            = makeSourceRepository(QDir(env.root()).filePath(u"work/"_s + name), specs.at(i).second);
        const QString bare = QDir(env.root()).filePath(u"served/"_s + name + u".git"_s);
        git(env.root(), {u"clone"_s, u"--quiet"_s, u"--bare"_s, work, bare});
        gitServer.addRepository(u"octo/"_s + name + u".git"_s, bare);
        // The bare repositories are the sources that the restored clones are compared with.
        sources.append(bare);
        repositories.append(repository(i + 1, u"octo"_s, name, gitServer.baseUrl()));
    }
    // Confirms that the clone URL built by the repository helper is the address the git server
    // serves the large repository at.
    QCOMPARE(repositories.at(1).cloneURL, gitServer.repositoryUrl(u"octo/large.git"_s));
    const BackupJob job = makeJob(repositories);
    env.writeJobsFile(jobsFileWith({job}));
    const auto model = env.makeModel();
    QCOMPARE(model->syncBlockReason(job.id()), std::nullopt);

    // Each change of the entry sets one repository's stage: note that one.
    QStringList stages;
    // The last stage noted for each repository id, so a change notification that repeats a stage
    // adds nothing.
    QMap<qint64, SyncStage> seen;
    QObject context;
    // Each change notification carries every repository's stage; only those that differ from the
    // noted ones are appended.
    connect(model.get(), &AppModel::syncChanged, &context, [&](const QUuid &id) {
        const JobSync sync = model->jobSync(id);
        for (auto it = sync.stages.cbegin(); it != sync.stages.cend(); ++it) {
            const auto known = seen.constFind(it.key());
            if (known != seen.cend() && *known == it.value())
                continue;
            seen.insert(it.key(), it.value());
            // Repository ids start at 1, so id - 1 is the repository's index in the list.
            stages.append(describe(repositories.at(it.key() - 1).fullName, it.value()));
        }
    });
    model->sync(job.id());
    QVERIFY(waitForSync(*model, job.id()));

    // Both repositories wait first; then small goes through cloning, bundling and uploading to
    // saved before large starts, so the repositories are processed one after another in job order.
    QCOMPARE(stages,
             (QStringList{u"octo/small waiting"_s, u"octo/large waiting"_s, u"octo/small cloning"_s,
                          u"octo/small bundling"_s, u"octo/small uploading"_s, u"octo/small finished saved"_s,
                          u"octo/large cloning"_s, u"octo/large bundling"_s, u"octo/large uploading"_s,
                          u"octo/large finished saved"_s}));
    // After a successful sync the job is idle with no message.
    QCOMPARE(model->jobSync(job.id()), JobSync{});
    const std::optional<BackupRun> run = model->job(job.id())->lastRun();
    QVERIFY(run);
    QCOMPARE(outcomeTexts(*run), (QStringList{u"octo/small saved"_s, u"octo/large saved"_s}));
    const QList<BackupJob> saved = jobsInFile(env.jobsFile());
    QCOMPARE(saved.size(), 1);
    QVERIFY(saved.first().lastRun());
    QCOMPARE(outcomeTexts(*saved.first().lastRun()), outcomeTexts(*run));
    // The saved copies recorded for the job are written to the jobs file as well.
    QCOMPARE(saved.first().lastSavedCopies(), model->job(job.id())->lastSavedCopies());
    // The history holds just this run, because the job had no earlier one.
    QCOMPARE(runsInFile(env.historyFile(job.id())), QList<BackupRun>{*run});
    // The bundles sit at /Backups/octo/<name>.bundle, built from the destination folder and the
    // full name.
    QCOMPARE(dropbox.filePaths(),
             (QStringList{u"/Backups/octo/large.bundle"_s, u"/Backups/octo/small.bundle"_s}));
    QStringList routes;
    for (const auto &request : dropbox.requests())
        routes.append(request.route);
    QVERIFY2(routes.contains(u"files/upload_session/start"_s), qPrintable(routes.join(u", "_s)));
    QVERIFY2(routes.contains(u"files/upload"_s), qPrintable(routes.join(u", "_s)));
    // The server first refused git without credentials; a successful clone afterwards shows that
    // the token was then sent.
    QVERIFY(gitServer.unauthorizedCount() > 0); // git had to authenticate with the token

    // The whole backup back into a fresh folder.
    const QString target = QDir(env.root()).filePath(u"restored"_s);
    QVERIFY(QDir().mkpath(target));
    // The backup is taken from the model, so the job carries its updated last run.
    model->requestDownload(DownloadRequest::backup(*model->job(job.id())));
    model->startDownload(target);
    QVERIFY(waitForDownload(*model));
    QCOMPARE(model->downloadStatus().kind(), DownloadStatus::Kind::finished);
    QVERIFY(model->downloadStatus().failures().isEmpty());
    // Folders are listed in job order and named after each repository.
    const QList<QString> folders{QDir(target).filePath(u"small"_s), QDir(target).filePath(u"large"_s)};
    QCOMPARE(model->downloadStatus().folders(), folders);
    for (qsizetype i = 0; i < folders.size(); ++i)
        QCOMPARE(branchesAndTags(folders.at(i)), branchesAndTags(sources.at(i)));
    // Recorded so the second download below can be shown to leave the small clone untouched.
    const QString smallHead = git(folders.at(0), {u"rev-parse"_s, u"HEAD"_s});

    // A second download into the same folder replaces nothing.
    model->requestDownload(DownloadRequest::backup(*model->job(job.id())));
    model->startDownload(target);
    QVERIFY(waitForDownload(*model));
    const DownloadStatus second = model->downloadStatus();
    QCOMPARE(second.kind(), DownloadStatus::Kind::finished);
    // The second run still finishes, restores nothing, and reports each repository's folder as
    // occupied, in job order.
    QVERIFY(second.folders().isEmpty());
    QCOMPARE(second.failures().size(), 2);
    for (qsizetype i = 0; i < folders.size(); ++i) {
        QCOMPARE(second.failures().at(i).repository, repositories.at(i).fullName);
        QCOMPARE(second.failures().at(i).message,
                 RestoreError::destinationOccupied(folders.at(i)).description());
    }
    QCOMPARE(git(folders.at(0), {u"rev-parse"_s, u"HEAD"_s}), smallHead);
    // Only the two clones remain in the folder, with no leftover or hidden entries.
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{u"large"_s, u"small"_s}));
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(AppModelSyncTest)
#include "appmodelsynctest.moc"
