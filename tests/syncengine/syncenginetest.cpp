/*
 * Qt Test suite for SyncEngine. Each test builds local git repositories, serves them over HTTP
 * from a GitHttpServer that acts as the GitHub host, and runs a backup job through runJob. It then
 * checks the BackupRun results, the progress reports, the FakeUploader's uploads and that nothing
 * is left under the work root. init() rebuilds the temporary folder, server, uploader, system git
 * client and counters before every test, and tests steer the run through m_credentials and the
 * uploader's beforeUpload hook.
 */
#include "engines/syncengine.h"

#include "engines/syncerror.h"
#include "fakeuploader.h"
#include "git/giterror.h"
#include "git/systemgitclient.h"
#include "githttpserver.h"
#include "model/backupjob.h"
#include "recordinghttpserver.h"
#include "testgit.h"
#include "waitforresult.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace Qt::StringLiterals;
using namespace arklet;
using arklet::test::errorAs;
using arklet::test::FakeUploader;
using arklet::test::waitForResult;

namespace {

// Error with a fixed description, thrown from credential scripts and upload hooks to make one step
// fail.
class SampleError : public Error
{
public:
    explicit SampleError(QString text)
        : m_text(std::move(text))
    { }
    QString description() const override { return m_text; }

private:
    QString m_text;
};

// "octo/alpha cloning", "octo/alpha finished saved", …: easy to read when an order is wrong.
QString describe(const SyncProgress &progress)
{
    // Both arrays are indexed by int(kind()), so their order has to follow the declaration order
    // of the stage and outcome kinds.
    static const char *const stages[] = {"finished", "waiting", "cloning", "bundling", "uploading"};
    static const char *const outcomes[] = {"saved", "skipped", "failed"};
    QString text = progress.fullName + u' ' + QLatin1String(stages[int(progress.stage.kind())]);
    // outcome() is non-null only when the stage carries an outcome; its word is then appended
    // after the stage word.
    if (const auto *outcome = progress.stage.outcome())
        text += u' ' + QLatin1String(outcomes[int(outcome->kind())]);
    return text;
}

// The progress handler appends the report and completes at once, so reporting never holds up the
// engine.
QCoro::Task<> record(QList<SyncProgress> *reports, SyncProgress progress)
{
    reports->append(std::move(progress));
    co_return;
}

// Wraps the synchronous script as a task. `call` is the 1-based count of credential requests so
// far, so a script can act on the nth request. Anything the script throws leaves through the task
// and reaches the engine.
QCoro::Task<std::optional<GitCredentials>> answer(std::function<std::optional<GitCredentials>(int)> script,
                                                  int call)
{
    co_return script(call);
}

QCoro::Task<> done()
{
    co_return;
}

// Hidden and system entries are included and the list is sorted by name, so tests can compare
// exact folder contents; a folder that does not exist gives an empty list.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Every bundle file anywhere under the folder.
QStringList bundlesUnder(const QString &folder)
{
    QStringList found;
    // Recurses into subfolders and matches files only, so any stray bundle under the tree is
    // found.
    QDirIterator it(folder, {u"*.bundle"_s}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

// Base of the test clock. runJob's clock returns clockBase plus one second per reading, so a run's
// first reading is clockBase+1s and its second is clockBase+2s.
const QDateTime clockBase(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);

} // namespace

class SyncEngineTest : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    void otherRunFinished();

private Q_SLOTS:
    void init()
    {
        // Each test gets a fresh temporary folder, so repositories and work folders never carry
        // over between tests.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // Two levels that do not exist yet: the engine makes missing parents.
        m_root = m_dir->filePath(u"tmp/sync"_s);
        m_uploader = std::make_shared<FakeUploader>();
        // Every repository is cloned over HTTP from this server, the GitHub host of the tests.
        m_server = std::make_unique<test::GitHttpServer>();
        QVERIFY(m_server->start() != 0);
        m_served = 0;
        // The real git binary, with its GitHub host set to the test server's address.
        auto git = std::make_shared<SystemGitClient>(u"/usr/bin/git"_s);
        git->setGitHubHost(m_server->baseUrl());
        m_git = git;
        m_reports.clear();
        m_credentialsAsked = 0;
        // The default script answers no credentials; tests that need a token replace it.
        m_credentials = [](int) { return std::optional<GitCredentials>(); };
        // Reset so that each test's first clock reading is clockBase+1s.
        m_ticks = 0;
    }

    void twoRepositoriesAreSavedInOrder()
    {
        const auto alpha = repository(1, u"alpha"_s, makeRepository(u"alpha"_s, 1));
        const auto beta = repository(2, u"beta"_s, makeRepository(u"beta"_s, 2));
        // Snapshot taken inside the upload hook, while the engine's work folder for the current
        // repository still exists.
        struct Seen
        {
            QStringList rootEntries;
            QStringList workFolderEntries;
            QFile::Permissions permissions;
            QString heads;
        };
        QList<Seen> seen;
        const QString root = m_root;
        // localFile is the bundle the engine wrote, so its folder is the per-repository work
        // folder; "bundle list-heads" shows which refs the bundle carries.
        m_uploader->beforeUpload = [&seen, root](QString localFile, QString) {
            const QString workFolder = QFileInfo(localFile).absolutePath();
            seen.append(Seen{entries(root), entries(workFolder), QFileInfo(workFolder).permissions(),
                             test::git(workFolder, {u"bundle"_s, u"list-heads"_s, localFile})});
            return done();
        };

        const auto run = runJob({alpha, beta});
        QVERIFY(run);

        // Both repositories report waiting first. Each then goes through cloning, bundling,
        // uploading and finished in turn, and the second starts only after the first has finished.
        QCOMPARE(reportTexts(),
                 (QStringList{u"octo/alpha waiting"_s, u"octo/beta waiting"_s, u"octo/alpha cloning"_s,
                              u"octo/alpha bundling"_s, u"octo/alpha uploading"_s,
                              u"octo/alpha finished saved"_s, u"octo/beta cloning"_s, u"octo/beta bundling"_s,
                              u"octo/beta uploading"_s, u"octo/beta finished saved"_s}));
        // The run's start and finish take the clock's first two readings, one second apart.
        QCOMPARE(run->startedAt, clockBase.addSecs(1));
        QCOMPARE(run->finishedAt, clockBase.addSecs(2));
        QCOMPARE(m_uploader->uploads.size(), 2);
        QCOMPARE(run->results.size(), 2);
        for (int i = 0; i < 2; ++i) {
            const auto &ref = i == 0 ? alpha : beta;
            const auto &result = run->results[i];
            const QString remotePath = u"/Backups/octo/%1.bundle"_s.arg(ref.name);
            QCOMPARE(m_uploader->uploads[i].remotePath, remotePath);
            QVERIFY(m_uploader->uploads[i].byteCount > 0);
            QCOMPARE(result.repositoryID, ref.id);
            QCOMPARE(result.fullName, ref.fullName);
            QCOMPARE(result.outcome,
                     BackupOutcome::saved(
                         UploadReceipt{remotePath, m_uploader->uploads[i].byteCount, m_uploader->savedAt}));
            // A saved result records no bundle size; only a failed upload keeps it (see
            // failedUploadRecordsBundleSize).
            QCOMPARE(result.bundleByteCount, std::nullopt);

            // Only this repository's mirror and bundle exist, in a private folder named with the process tag.
            QCOMPARE(seen[i].rootEntries.size(), 1);
            QVERIFY(seen[i].rootEntries.first().startsWith(SyncEngine::processTag()));
            QCOMPARE(seen[i].workFolderEntries, (QStringList{ref.name + u".bundle"_s, u"mirror.git"_s}));
            // Owner-only rwx. The User flags appear as well because Qt reports them for the
            // current user, who owns the folder.
            QCOMPARE(seen[i].permissions,
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
                         | QFile::WriteUser | QFile::ExeUser);
            QVERIFY2(seen[i].heads.contains(u"refs/heads/"_s), qPrintable(seen[i].heads));
        }
        // Credentials are requested once per repository.
        QCOMPARE(m_credentialsAsked, 2);
        // Every work folder has been removed by the end of the run.
        QCOMPARE(entries(m_root), QStringList());
    }

    void processTagIsFixed()
    {
        const QString tag = SyncEngine::processTag();
        QCOMPARE(SyncEngine::processTag(), tag);
        QVERIFY(tag.startsWith(u"Arklet-"_s));
        QVERIFY(tag.endsWith(u'-'));
        // Expected layout: "Arklet-" (7 characters), an upper-case UUID (36 characters), then a
        // dash, which gives 44 characters. Two calls must return the same tag.
        const QString uuid = tag.mid(7, 36);
        QCOMPARE(tag.size(), 7 + 36 + 1);
        QCOMPARE(uuid, uuid.toUpper());
        QVERIFY(!QUuid::fromString(uuid).isNull());
    }

    void emptyRepositoryIsSkipped()
    {
        const QString empty = m_dir->filePath(u"repos/empty.git"_s);
        QVERIFY(QDir().mkpath(empty));
        // A bare repository with no commits has no refs, so there is nothing to put in a bundle.
        test::git(empty, {u"init"_s, u"--quiet"_s, u"--bare"_s});
        const auto alpha = repository(2, u"alpha"_s, makeRepository(u"alpha"_s, 1));

        const auto run = runJob({repository(1, u"empty"_s, empty), alpha});
        QVERIFY(run);
        QCOMPARE(run->results.size(), 2);
        QCOMPARE(run->results[0].outcome,
                 BackupOutcome::skipped(u"The repository is empty — nothing to back up."_s));
        QCOMPARE(run->results[0].bundleByteCount, std::nullopt);
        QVERIFY(run->results[1].outcome.isSaved());
        QCOMPARE(m_uploader->uploads.size(), 1);
        QCOMPARE(m_uploader->uploads[0].remotePath, u"/Backups/octo/alpha.bundle"_s);
        // mid(2, 4) skips the two waiting reports. The empty repository gets as far as bundling,
        // finishes skipped, and only then does the next one start cloning.
        QCOMPARE(reportTexts().mid(2, 4),
                 (QStringList{u"octo/empty cloning"_s, u"octo/empty bundling"_s,
                              u"octo/empty finished skipped"_s, u"octo/alpha cloning"_s}));
        QCOMPARE(entries(m_root), QStringList());
    }

    void failedCloneHidesTheToken()
    {
        // git names the address it could not find, so the token in it reaches the message.
        const QString token = u"ghu_secret123"_s;
        // The token is placed in the path so that git's error output, which names the address,
        // contains it.
        const QUrl missing = m_server->repositoryUrl(u"%1/missing.git"_s.arg(token));
        // The same token is given as the credential; every occurrence of it in the failure text
        // must come back as "<redacted>".
        m_credentials = [token](int) { return std::optional(GitCredentials::fromAccessToken(token)); };

        const auto run = runJob({repository(1, u"missing"_s, missing)});
        QVERIFY(run);
        QCOMPARE(run->results.size(), 1);
        const auto &outcome = run->results[0].outcome;
        QCOMPARE(outcome.kind(), BackupOutcome::Kind::failed);
        QVERIFY2(outcome.text().startsWith(u"git clone --mirror failed: "_s), qPrintable(outcome.text()));
        QVERIFY2(outcome.text().contains(u"<redacted>"_s), qPrintable(outcome.text()));
        QVERIFY(!outcome.text().contains(token));
        QCOMPARE(run->results[0].bundleByteCount, std::nullopt);
        QVERIFY(m_uploader->uploads.isEmpty());
        // A failed clone goes straight to finished failed, with no bundling or uploading report.
        QCOMPARE(reportTexts(),
                 (QStringList{u"octo/missing waiting"_s, u"octo/missing cloning"_s,
                              u"octo/missing finished failed"_s}));
        QCOMPARE(entries(m_root), QStringList());
    }

    void failedUploadRecordsBundleSize_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        // The first row has a password that appears twice in the message. The second has an empty
        // password, which must leave the message untouched.
        QTest::newRow("token in the message")
            << u"tok-42"_s << u"Dropbox: upload of tok-42 refused (tok-42)."_s;
        QTest::newRow("no password") << QString() << u"Dropbox: upload refused."_s;
    }

    void failedUploadRecordsBundleSize()
    {
        QFETCH(QString, password);
        QFETCH(QString, message);
        const auto alpha = repository(1, u"alpha"_s, makeRepository(u"alpha"_s, 1));
        const auto beta = repository(2, u"beta"_s, makeRepository(u"beta"_s, 1));
        m_credentials = [password](int) {
            return std::optional(GitCredentials{u"x-access-token"_s, password});
        };
        qint64 measured = -1;
        // Throwing from the hook fails alpha's upload after its bundle was written. The bundle's
        // size is measured first so that the recorded bundleByteCount can be compared with it.
        m_uploader->beforeUpload = [&measured, message](QString localFile, QString remotePath) {
            if (remotePath.endsWith(u"/alpha.bundle"_s)) {
                measured = QFileInfo(localFile).size();
                throw SampleError(message);
            }
            return done();
        };

        const auto run = runJob({alpha, beta});
        QVERIFY(run);
        QCOMPARE(run->results.size(), 2);
        // For the first row the expected text is "Dropbox: upload of <redacted> refused
        // (<redacted>)."; with no password the message is expected as is.
        QString expected = message;
        if (!password.isEmpty())
            expected.replace(password, u"<redacted>"_s);
        QCOMPARE(run->results[0].outcome, BackupOutcome::failed(expected));
        QVERIFY(measured > 0);
        QCOMPARE(run->results[0].bundleByteCount, std::optional<qint64>(measured));
        QVERIFY(run->results[1].outcome.isSaved());
        // beta was saved, so it records no size.
        QCOMPARE(run->results[1].bundleByteCount, std::nullopt);
        QCOMPARE(entries(m_root), QStringList());
    }

    // Over HTTP with Basic authentication, so the credentials are proven to reach git.
    void credentialsReachGit_data()
    {
        QTest::addColumn<QString>("token"); // empty: no credentials at all
        QTest::addColumn<bool>("saved");
        QTest::newRow("right token") << u"tok-right"_s << true;
        QTest::newRow("wrong token") << u"tok-wrong"_s << false;
        QTest::newRow("no credentials") << QString() << false;
    }

    void credentialsReachGit()
    {
        QFETCH(QString, token);
        QFETCH(bool, saved);
        // The server gets a bare repository and the Basic credentials it accepts: user
        // "x-access-token", password "tok-right".
        m_server->addRepository(u"octo/private.git"_s, makeBareRepository(u"private"_s));
        m_server->setCredentials(u"x-access-token"_s, u"tok-right"_s);
        m_credentials = [token](int) {
            // An empty token in a row makes the provider answer std::nullopt, so git runs with no
            // credentials at all.
            return token.isEmpty() ? std::nullopt : std::optional(GitCredentials::fromAccessToken(token));
        };

        const auto run
            = runJob({repository(1, u"private"_s, m_server->repositoryUrl(u"octo/private.git"_s))});
        QVERIFY(run);
        QCOMPARE(run->results.size(), 1);
        const auto &outcome = run->results[0].outcome;
        QVERIFY2(outcome.isSaved() == saved, qPrintable(outcome.text()));
        if (!saved) {
            QVERIFY2(outcome.text().startsWith(u"git clone --mirror failed"_s), qPrintable(outcome.text()));
            // The leak check is skipped for the empty token, since every text contains the empty
            // string.
            QVERIFY(token.isEmpty() || !outcome.text().contains(token));
        }
        QCOMPARE(entries(m_root), QStringList());
    }

    void throwingCredentialsFailOnlyThatRepository()
    {
        m_server->addRepository(u"octo/first.git"_s, makeBareRepository(u"first"_s));
        const auto first = repository(1, u"first"_s, m_server->repositoryUrl(u"octo/first.git"_s));
        const auto second = repository(2, u"second"_s, makeRepository(u"second"_s, 1));
        // Calls count from 1: the request for "first" throws, and the request for "second" returns
        // a token.
        m_credentials = [](int call) -> std::optional<GitCredentials> {
            if (call == 1)
                throw SampleError(u"Sign in to GitHub to sync."_s);
            return GitCredentials::fromAccessToken(u"tok"_s);
        };

        const auto run = runJob({first, second});
        QVERIFY(run);
        QCOMPARE(run->results.size(), 2);
        QCOMPARE(run->results[0].outcome, BackupOutcome::failed(u"Sign in to GitHub to sync."_s));
        QCOMPARE(run->results[0].bundleByteCount, std::nullopt);
        // None of the server's logged requests is for the first repository, so git never ran for
        // it once the provider threw.
        for (const QString &path : m_server->requestedPaths())
            QVERIFY2(!path.startsWith(u"/octo/first.git"_s), qPrintable(path)); // never cloned
        QVERIFY(run->results[1].outcome.isSaved());
        // The provider is still asked for the second repository; a throwing request fails only the
        // repository it was made for.
        QCOMPARE(m_credentialsAsked, 2);
        QCOMPARE(reportTexts().mid(2, 2),
                 (QStringList{u"octo/first cloning"_s, u"octo/first finished failed"_s}));
        QCOMPARE(entries(m_root), QStringList());
    }

    void unsafeNameStaysInsideTheWorkFolder_data()
    {
        QTest::addColumn<QString>("name");
        // Each row is a repository name the engine must refuse as a file name.
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << u"."_s;
        QTest::newRow("dot dot") << u".."_s;
        QTest::newRow("slash") << u"a/b"_s;
        QTest::newRow("climbing") << u"../../escape"_s;
        QTest::newRow("absolute") << u"/tmp/escape"_s;
        QTest::newRow("NUL") << (u"a"_s + QChar(u'\0') + u"b"_s);
    }

    void unsafeNameStaysInsideTheWorkFolder()
    {
        QFETCH(QString, name);
        const QString source = makeRepository(u"alpha"_s, 1);
        // Both refs share one source repository but are served under separate paths, because
        // repository() numbers each served copy.
        auto unsafe = repository(1, u"alpha"_s, source);
        unsafe.name = name;
        const auto fine = repository(2, u"alpha"_s, source);

        const auto run = runJob({unsafe, fine});
        QVERIFY(run);
        QCOMPARE(run->results.size(), 2);
        // The failure must equal the invalidRepositoryName description, and that description must
        // not carry the NUL character.
        const QString message = SyncError::invalidRepositoryName(name).description();
        QCOMPARE(run->results[0].outcome, BackupOutcome::failed(message));
        QVERIFY(!message.contains(QChar(u'\0')));
        QVERIFY(run->results[1].outcome.isSaved());
        QCOMPARE(m_uploader->uploads.size(), 1);
        // Only the valid repository asked for credentials, so the unsafe name was refused before
        // the provider was called.
        QCOMPARE(m_credentialsAsked, 1);
        // The refused repository goes from waiting straight to finished failed, with no cloning.
        QCOMPARE(reportTexts().mid(2, 2),
                 (QStringList{u"octo/alpha finished failed"_s, u"octo/alpha cloning"_s}));
        // No bundle may exist anywhere under the test folder, nor at the path the "absolute" name
        // plus ".bundle" points to.
        QCOMPARE(bundlesUnder(m_dir->path()), QStringList());
        QVERIFY(!QFile::exists(u"/tmp/escape.bundle"_s));
        QCOMPARE(entries(m_root), QStringList());
    }

    void unsafeOwnerStaysInItsOwnFolder_data()
    {
        QTest::addColumn<QString>("owner");
        // Each row is an owner login the engine must refuse as a folder name; "another backup"
        // climbs towards a sibling backup folder.
        QTest::newRow("empty") << QString();
        QTest::newRow("dot") << u"."_s;
        QTest::newRow("dot dot") << u".."_s;
        QTest::newRow("slash") << u"octo/other"_s;
        QTest::newRow("another backup") << u"../Other backup/octo"_s;
        QTest::newRow("NUL") << (u"oc"_s + QChar(u'\0') + u"to"_s);
    }

    void unsafeOwnerStaysInItsOwnFolder()
    {
        QFETCH(QString, owner);
        const QString source = makeRepository(u"tools"_s, 1);
        auto unsafe = repository(1, u"tools"_s, source);
        unsafe.ownerLogin = owner;
        const auto fine = repository(2, u"tools"_s, source);

        const auto run = runJob({unsafe, fine});
        QVERIFY(run);
        QCOMPARE(run->results.size(), 2);
        const QString message = SyncError::invalidOwnerLogin(owner).description();
        QCOMPARE(run->results[0].outcome, BackupOutcome::failed(message));
        QVERIFY(!message.contains(QChar(u'\0')));
        QVERIFY(run->results[1].outcome.isSaved());
        QCOMPARE(m_uploader->uploads.size(), 1);
        // The only upload is the valid repository's, under its own owner folder below /Backups.
        QCOMPARE(m_uploader->uploads[0].remotePath, u"/Backups/octo/tools.bundle"_s);
        QCOMPARE(m_credentialsAsked, 1);
        QCOMPARE(reportTexts().mid(2, 2),
                 (QStringList{u"octo/tools finished failed"_s, u"octo/tools cloning"_s}));
        QCOMPARE(entries(m_root), QStringList());
    }

    void ownerSentenceNamesTheOwner()
    {
        // The sentence quotes the owner exactly as given, inside curly quotation marks.
        QCOMPARE(
            SyncError::invalidOwnerLogin(u"../Other backup/octo"_s).description(),
            u"The owner name “../Other backup/octo” can’t be used as a folder name, so the repository was "
            "not backed up."_s);
    }

    void cloneAddressMustBeOnTheGitHubHost_data()
    {
        // "%1": the other host's authority (127.0.0.2 or a second port); "%2": the test server's; "%3": a
        // local repository's path.
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("secondPort");
        QTest::newRow("other host") << u"http://%1/octo/tools.git"_s << false;
        QTest::newRow("other port") << u"http://%1/octo/tools.git"_s << true;
        QTest::newRow("https on the http host") << u"https://%2/octo/tools.git"_s << false;
        QTest::newRow("file") << u"file://%3"_s << false;
        QTest::newRow("ssh") << u"ssh://git@%1/octo/tools.git"_s << false;
        // "fd::" and "ext::" are git transport helpers. The ext row's command would create
        // "ext-ran" in the source folder, and the test checks afterwards that the file is absent.
        QTest::newRow("fd") << u"fd::0"_s << false;
        QTest::newRow("ext") << u"ext::sh -c touch% %3/ext-ran"_s << false;
    }

    void cloneAddressMustBeOnTheGitHubHost()
    {
        QFETCH(QString, address);
        QFETCH(bool, secondPort);
        test::RecordingHttpServer foreign(secondPort ? QHostAddress(QHostAddress::LocalHost)
                                                     : QHostAddress(u"127.0.0.2"_s));
        QVERIFY(foreign.start() != 0);
        const QString source = makeRepository(u"tools"_s, 1);
        const QUrl url(QString(address)
                           .replace(u"%1"_s, foreign.baseUrl().authority())
                           .replace(u"%2"_s, m_server->baseUrl().authority())
                           .replace(u"%3"_s, source));
        QVERIFY(url.isValid());
        const auto elsewhere = repository(1, u"tools"_s, url);
        const auto fine = repository(2, u"tools"_s, source);
        m_credentials = [](int) { return std::optional(GitCredentials::fromAccessToken(u"ghu_t0k"_s)); };

        const auto run = runJob({elsewhere, fine});
        QVERIFY(run);
        QCOMPARE(run->results.size(), 2);
        // runJob gives the engine m_server->baseUrl() as the GitHub host, so any address that
        // differs from it in scheme, host or port must be refused with this text.
        const QString message = SyncError::foreignCloneAddress(url, m_server->baseUrl()).description();
        QCOMPARE(run->results[0].outcome, BackupOutcome::failed(message));
        QVERIFY(run->results[1].outcome.isSaved());
        QCOMPARE(m_uploader->uploads.size(), 1);
        QCOMPARE(m_credentialsAsked, 1); // refused before the token was asked for or git ran
        // No connection reached the foreign server.
        QCOMPARE(foreign.connections, 0);
        QVERIFY(!QFileInfo::exists(source + u"/ext-ran"_s));
        QCOMPARE(entries(m_root), QStringList());
    }

    void cloneAddressSentence()
    {
        const QUrl host(u"https://github.com/"_s);
        QCOMPARE(SyncError::foreignCloneAddress(QUrl(u"http://user:pw@127.0.0.2:8080/octo/tools.git"_s), host)
                     .description(),
                 u"The clone address “http://127.0.0.2:8080/octo/tools.git” is not on https://github.com, so "
                 "the repository was not backed up."_s);
    }

    void sweepRemovesLeftoversOfOtherProcesses()
    {
        QVERIFY(QDir().mkpath(m_root));
        const QDir root(m_root);
        // A folder, a file and a symbolic link carry the "Arklet-" prefix under another process
        // tag and must be swept away. This process's own folder, "Other" and the lower-case name
        // must stay, so the prefix match is case-sensitive.
        const QString stale
            = u"Arklet-00000000-0000-0000-0000-000000000001-00000000-0000-0000-0000-000000000002"_s;
        QVERIFY(root.mkpath(stale + u"/mirror.git/objects"_s));
        QVERIFY(writeFile(root.filePath(stale + u"/mirror.git/objects/pack"_s)));
        QVERIFY(writeFile(root.filePath(u"Arklet-stale-file"_s)));
        const QString ours = SyncEngine::processTag() + u"00000000-0000-0000-0000-000000000003"_s;
        QVERIFY(root.mkpath(ours + u"/mirror.git"_s));
        QVERIFY(root.mkpath(u"Other"_s));
        QVERIFY(writeFile(root.filePath(u"arklet-lower-case"_s)));
        // A link is removed itself; what it points to stays.
        const QString outside = m_dir->filePath(u"outside"_s);
        QVERIFY(QDir().mkpath(outside));
        QVERIFY(writeFile(outside + u"/keep.txt"_s));
        QVERIFY(QFile::link(outside, root.filePath(u"Arklet-link"_s)));

        // Even an empty job runs the sweep.
        const auto run = runJob({});
        QVERIFY(run);
        QCOMPARE(entries(m_root), (QStringList{ours, u"Other"_s, u"arklet-lower-case"_s}));
        QVERIFY(QFile::exists(root.filePath(ours + u"/mirror.git"_s)));
        QVERIFY(QFile::exists(outside + u"/keep.txt"_s));
    }

    // An empty job sends no progress report, yet still reads the clock for its start and finish.
    void emptyJobReportsNothing()
    {
        const auto run = runJob({});
        QVERIFY(run);
        QCOMPARE(run->results.size(), 0);
        QCOMPARE(run->startedAt, clockBase.addSecs(1));
        QCOMPARE(run->finishedAt, clockBase.addSecs(2));
        QVERIFY(m_reports.isEmpty());
    }

    void unusableGitThrowsBeforeAnyReport()
    {
        // Points the client at a path where no git exists.
        m_git = std::make_shared<SystemGitClient>(m_dir->filePath(u"no-git"_s));
        const auto alpha = repository(1, u"alpha"_s, makeRepository(u"alpha"_s, 1));

        std::exception_ptr error;
        const auto run = runJob({alpha}, &error);
        QVERIFY(!run);
        const auto gitError = errorAs<GitError>(error);
        QVERIFY(gitError);
        // The run throws GitError::notInstalled before doing anything else. It sends no report,
        // asks for no credentials, makes no upload and never reads the clock, so m_ticks stays 0.
        QCOMPARE(*gitError, GitError::notInstalled());
        QVERIFY(m_reports.isEmpty());
        QCOMPARE(m_credentialsAsked, 0);
        QVERIFY(m_uploader->uploads.isEmpty());
        QCOMPARE(m_ticks, 0);
    }

    // Run B starts and ends while run A waits in its upload: B's sweep must spare A's work folder.
    void concurrentRunsKeepTheirWorkFolders()
    {
        const auto alpha = repository(1, u"alpha"_s, makeRepository(u"alpha"_s, 1));
        const auto beta = repository(2, u"beta"_s, makeRepository(u"beta"_s, 1));
        auto otherUploader = std::make_shared<FakeUploader>();
        // A second engine over the same git client, root and server, with its own uploader and a
        // clock that always returns clockBase.
        SyncEngine other(
            m_git, otherUploader, m_root, [] { return clockBase; }, m_server->baseUrl());
        QStringList rootDuringOther;
        const QString root = m_root;
        otherUploader->beforeUpload = [&rootDuringOther, root](QString, QString) {
            rootDuringOther = entries(root);
            return done();
        };
        std::optional<BackupRun> otherRun;
        bool bundleKept = false;
        // alpha's upload hook runs the whole second run to completion before returning, so run B
        // happens while run A's work folder and bundle exist.
        m_uploader->beforeUpload = [&](QString localFile, QString) {
            return runOther(other, job({beta}), &otherRun, localFile, &bundleKept);
        };

        const auto run = runJob({alpha});
        QVERIFY(run);
        QVERIFY(otherRun);
        QVERIFY(run->results[0].outcome.isSaved());
        QVERIFY(otherRun->results[0].outcome.isSaved());
        QVERIFY(bundleKept);
        // During B's upload the root holds exactly A's and B's work folders, both tagged with this
        // process's tag. B's sweep spared A's folder, and bundleKept shows A's bundle still had
        // content after B ended.
        QCOMPARE(rootDuringOther.size(), 2);
        for (const auto &name : rootDuringOther)
            QVERIFY(name.startsWith(SyncEngine::processTag()));
        QCOMPARE(entries(m_root), QStringList());
    }

private:
    std::optional<BackupRun> runJob(QList<RepositoryRef> repositories, std::exception_ptr *error = nullptr)
    {
        // A new engine for each call, with a clock that adds one second per reading to clockBase.
        SyncEngine engine(
            m_git, m_uploader, m_root, [this] { return clockBase.addSecs(++m_ticks); }, m_server->baseUrl());
        std::exception_ptr thrown;
        auto run = waitForResult(engine.run(job(repositories), credentialsProvider(), progressHandler()))
                       .take(&thrown);
        // With an error pointer the exception is handed back. Without one it is only logged and
        // std::nullopt is returned, so the caller's QVERIFY(run) fails.
        if (error)
            *error = thrown;
        else if (thrown)
            qWarning("run threw: %s", qPrintable(describeCurrentException(thrown)));
        return run;
    }

    // Awaits the second engine's run with no progress handler, then checks that the first run's
    // bundle file still has bytes.
    QCoro::Task<> runOther(SyncEngine other, BackupJob otherJob, std::optional<BackupRun> *otherRun,
                           QString localFile, bool *bundleKept)
    {
        *otherRun = co_await other.run(otherJob, credentialsProvider(), {});
        *bundleKept = QFileInfo(localFile).size() > 0;
    }

    SyncEngine::CredentialsProvider credentialsProvider()
    {
        // Each request bumps m_credentialsAsked first and passes the new count to the script, so
        // the first request sees 1.
        return [this] { return answer(m_credentials, ++m_credentialsAsked); };
    }

    SyncEngine::ProgressHandler progressHandler()
    {
        // Captures the address of m_reports, so every report lands in the fixture's list.
        return [reports = &m_reports](SyncProgress progress) { return record(reports, std::move(progress)); };
    }

    BackupJob job(QList<RepositoryRef> repositories) const
    {
        // Every job gets a fresh UUID and a Dropbox destination at "/Backups", which is why
        // uploads land at "/Backups/octo/<name>.bundle".
        return BackupJob(QUuid::createUuid(), u"Work"_s, repositories,
                         BackupDestination{CloudProvider::dropbox, u"/Backups"_s}, clockBase);
    }

    // A local repository, served by the test server.
    RepositoryRef repository(qint64 id, const QString &name, const QString &path)
    {
        // Served path "r<n>/<folder>.git" with n counting within the test, so two refs over one
        // source get distinct addresses; the first call for repos/alpha serves "r1/alpha.git".
        const QString served = u"r%1/%2.git"_s.arg(++m_served).arg(QFileInfo(path).fileName());
        m_server->addRepository(served, path);
        return repository(id, name, m_server->repositoryUrl(served));
    }

    static RepositoryRef repository(qint64 id, const QString &name, const QUrl &url)
    {
        // The full name is "octo/<name>" and the owner is "octo".
        return RepositoryRef{id, u"octo/"_s + name, u"octo"_s, name, url, false};
    }

    QString makeRepository(const QString &name, int commits)
    {
        const QString path = m_dir->filePath(u"repos/"_s + name);
        QDir().mkpath(path);
        // Naming the initial branch keeps the fixture's branch independent of git's default branch
        // setting.
        test::git(path, {u"init"_s, u"--quiet"_s, u"--initial-branch=main"_s});
        for (int i = 0; i < commits; ++i)
            test::commitFile(path, u"file.txt"_s, QByteArray::number(i), u"commit %1"_s.arg(i));
        return path;
    }

    QString makeBareRepository(const QString &name)
    {
        const QString source = makeRepository(name, 1);
        const QString bare = source + u".git"_s;
        // The bare copy lies beside the source at "<source>.git".
        test::git(m_dir->path(), {u"clone"_s, u"--quiet"_s, u"--bare"_s, source, bare});
        return bare;
    }

    static bool writeFile(const QString &path)
    {
        QFile file(path);
        // Writes the single byte "x"; the result is true only when the file opened and that byte
        // was written.
        return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
    }

    QStringList reportTexts() const
    {
        QStringList texts;
        for (const auto &report : m_reports)
            texts.append(describe(report));
        return texts;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    // Work root two levels below the temporary folder; init() does not create it.
    QString m_root;
    std::shared_ptr<FakeUploader> m_uploader;
    std::shared_ptr<GitClient> m_git;
    std::unique_ptr<test::GitHttpServer> m_server;
    // Counter behind the "r<n>" serving paths.
    int m_served = 0;
    QList<SyncProgress> m_reports;
    int m_credentialsAsked = 0;
    std::function<std::optional<GitCredentials>(int)> m_credentials;
    // Clock readings made so far in the current test.
    int m_ticks = 0;
};

QTEST_GUILESS_MAIN(SyncEngineTest)
#include "syncenginetest.moc"
