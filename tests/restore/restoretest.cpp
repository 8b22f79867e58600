/*
 * Tests restoring repositories from git bundle backups, first through the separate building
 * blocks, then end to end through RestoreEngine with the system git. The building blocks are error
 * texts, exclusive rename, the process probe, work-folder names, creation and sweeping, and
 * placing a finished clone, including its fallback. initTestCase builds one source repository with
 * several branches, tags and a pull ref, and from it a plain bundle, a bundle of a mirror clone
 * and a text file posing as a bundle. init gives every test a fresh sandbox with a temporary root
 * and an output folder. Progress callbacks record each reported stage and can request a stop at a
 * chosen one, which drives the cancellation tests.
 */
#include "engines/restoreengine.h"
#include "engines/restoreerror.h"
#include "engines/restoreplacement.h"
#include "engines/restoreworkfolders.h"
#include "fakebackupdownloader.h"
#include "git/giterror.h"
#include "git/systemgitclient.h"
#include "model/backupjob.h"
#include "platform/cancellation.h"
#include "platform/exclusiverename.h"
#include "platform/filesystemerror.h"
#include "platform/processprobe.h"
#include "platform/uuidtext.h"
#include "testfiles.h"
#include "testgit.h"
#include "waitforresult.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <stop_token>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace arklet;
using arklet::test::readFile;
using arklet::test::waitForResult;
using arklet::test::writeFile;

namespace arklet {
// Lets QCOMPARE print RestoreStage values when a comparison fails; it lives in arklet so
// argument-dependent lookup finds it. A downloading stage prints the bytes received and the total,
// or "none" when the total is unknown; the strings are heap copies, as QTest expects.
char *toString(const RestoreStage &stage)
{
    switch (stage.kind) {
    case RestoreStage::Kind::Downloading:
        return QTest::toString(u"downloading(%1, %2)"_s.arg(stage.bytesReceived)
                                   .arg(stage.totalBytes ? QString::number(*stage.totalBytes) : u"none"_s));
    case RestoreStage::Kind::CheckingGit:
        return qstrdup("checkingGit");
    case RestoreStage::Kind::Verifying:
        return qstrdup("verifying");
    case RestoreStage::Kind::Cloning:
        return qstrdup("cloning");
    }
    return nullptr;
}
} // namespace arklet

namespace {
// Returns the permission bits of the path's target, including setuid, setgid and sticky. It
// returns 0 when stat fails, so a missing path never matches the modes the tests expect.
mode_t permissionsOf(const QString &path)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 0;
    return status.st_mode & 07777;
}

/// Entries of a folder, hidden ones included, sorted.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

/// The id of a process that has already exited and been reaped.
qint64 exitedProcessId()
{
    // Runs "true" and waits for it to finish, so the returned id belongs to no running child; 0
    // means it could not start, which callers reject with exited > 0.
    QProcess process;
    process.start(u"true"_s, QStringList());
    if (!process.waitForStarted())
        return 0;
    const qint64 pid = process.processId();
    process.waitForFinished();
    return pid;
}

// Work-folder names in the sweep and stale-folder setups are built from this text.
QString newUuidText()
{
    return uuidText(QUuid::createUuid());
}

/// A folder that looks like a finished clone: files, a hidden ".git" and a nested folder.
void makeCloneFolder(const QString &clone, mode_t mode)
{
    // The mode is set last, after the files are written, so the tests can read back exactly this
    // mode, for example 0751 in the fallback test.
    QVERIFY(QDir().mkpath(clone));
    writeFile(clone + u"/README.md"_s, "hello\n");
    writeFile(clone + u"/.git/HEAD"_s, "ref: refs/heads/main\n");
    writeFile(clone + u"/src/main.c"_s, "int main(void) { return 0; }\n");
    QCOMPARE(::chmod(QFile::encodeName(clone).constData(), mode), 0);
}

// Real git for the end-to-end restores.
const QString systemGit = u"/usr/bin/git"_s;
// A git path that does not exist; a refusal reported with it shows the check ran before git was
// looked at.
const QString missingGit = u"/nonexistent/bin/git"_s;
// Clone URLs use the reserved .invalid domain, which never resolves.
const QString cloneBase = u"https://github.example.invalid/"_s;

// Builds the "owner/name" full name and a clone URL under cloneBase; octocat and Hello give
// cloneBase + "octocat/Hello.git".
RepositoryRef repositoryRef(qint64 id, const QString &owner, const QString &name)
{
    const QString fullName = owner + u'/' + name;
    return {id, fullName, owner, name, QUrl(cloneBase + fullName + u".git"_s), false};
}

// Cloud backups live under /Backups, so the fake downloader is keyed by paths like
// "/Backups/octocat/Hello.bundle".
BackupDestination backupsFolder()
{
    BackupDestination destination;
    destination.folderPath = u"/Backups"_s;
    return destination;
}

// A whole-backup job over the given repositories, with a fresh id and the current time.
BackupJob jobWith(const QList<RepositoryRef> &repositories)
{
    return BackupJob(QUuid::createUuid(), u"Work"_s, repositories, backupsFolder(),
                     QDateTime::currentDateTimeUtc());
}

/// Collects every reported stage.
struct StageLog
{
    QList<RestoreStage> stages;
    /// Requests a stop when this stage is reported.
    std::optional<RestoreStage> stopAt;
    std::stop_source stop;

    // The stage is recorded before the stop check, so the stage that triggers a stop is the last
    // one in stages. The lambda keeps a pointer to this log, which must outlive the restore it is
    // passed to.
    RestoreEngine::StageProgress callback()
    {
        return [this](RestoreStage stage) -> QCoro::Task<> {
            stages.append(stage);
            if (stopAt && *stopAt == stage)
                stop.request_stop();
            co_return;
        };
    }
};

/// Collects every reported stage per repository id, in reporting order.
struct RepositoryStageLog
{
    QList<std::pair<qint64, RestoreStage>> reports;
    // A stop is requested only when both the repository id and the stage match.
    std::optional<std::pair<qint64, RestoreStage>> stopAt;
    std::stop_source stop;

    RestoreEngine::RepositoryProgress callback()
    {
        return [this](RepositoryRef repository, RestoreStage stage) -> QCoro::Task<> {
            reports.append({repository.id, stage});
            if (stopAt && stopAt->first == repository.id && stopAt->second == stage)
                stop.request_stop();
            co_return;
        };
    }

    // Picks one repository's stages out of the interleaved reports, keeping their order.
    QList<RestoreStage> stagesOf(qint64 id) const
    {
        QList<RestoreStage> stages;
        for (const auto &[repository, stage] : reports) {
            if (repository == id)
                stages.append(stage);
        }
        return stages;
    }
};

/// The stages of one downloaded and restored bundle of `size` bytes, as the fake downloader reports them.
QList<RestoreStage> cloudStages(qint64 size)
{
    // For a size of 1000: downloading(0, none), downloading(500, none), downloading(1000, 1000),
    // verifying, cloning; the total is known only in the last download report.
    return {RestoreStage::downloading(0, std::nullopt), RestoreStage::downloading(size / 2, std::nullopt),
            RestoreStage::downloading(size, size), RestoreStage::verifying(), RestoreStage::cloning()};
}

// Lists the object and name of every branch, tag and pull ref. Equal listings mean every such ref
// came through a restore pointing at the same object, so a restore that kept only the checked-out
// branch would fail.
QString refListing(const QString &repository)
{
    return test::git(repository,
                     {u"for-each-ref"_s, u"--format=%(objectname) %(refname)"_s, u"refs/heads/"_s,
                      u"refs/tags/"_s, u"refs/pull/"_s});
}
} // namespace

// The first group of slots checks building blocks in their own temporary folders; the rest go
// through RestoreEngine and rely on initTestCase and init.
class RestoreTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void errorTexts_data();
    void errorTexts();
    void exclusiveRenameNeverReplaces();
    void processProbe();
    void workFolderNames_data();
    void workFolderNames();
    void workFoldersAreOwnerOnly();
    void sweepRemovesOnlyDeadProcessesFolders();
    void placementOutcomes_data();
    void placementOutcomes();
    void fallbackMovesHiddenEntriesAndPermissions();
    void fallbackRollsBackFailedMove();

    void initTestCase();
    void init();
    void restoresFileBundle_data();
    void restoresFileBundle();
    void restoresCloudBundle();
    void refusesNameOrDestinationBeforeAnyWork_data();
    void refusesNameOrDestinationBeforeAnyWork();
    void refusesUnusableParentFolderBeforeAnyWork_data();
    void refusesUnusableParentFolderBeforeAnyWork();
    void refusesFolderThatAppearsBeforePlacement_data();
    void refusesFolderThatAppearsBeforePlacement();
    void fallbackPlacementThroughEngine();
    void readOnlyFolderIsNamedInTheFailure();
    void rejectsInvalidBundles_data();
    void rejectsInvalidBundles();
    void stopsWhenCancelled_data();
    void stopsWhenCancelled();
    void wholeBackupRestoresAndCollectsFailures();
    void wholeBackupFailsBeforeFirstRepository_data();
    void wholeBackupFailsBeforeFirstRepository();
    void wholeBackupStopsWhenCancelled();

private:
    // A null downloader leaves the engine without cloud access. known is the list a restored
    // bundle is matched against to pick an origin remote.
    RestoreEngine engine(std::shared_ptr<BackupDownloader> downloader = nullptr,
                         const QString &gitPath = systemGit, const QList<RepositoryRef> &known = {}) const;
    /// Checks a restored repository against the fixture: refs, checked-out branch, history, clean tree,
    /// fsck, and the origin remote (none when `origin` is empty).
    void verifyRestored(const QString &repository, const QString &origin);
    /// Work folders of this process left in the temporary folder or the parent folder.
    QStringList leftoverWorkFolders() const;
    // Path of a child of the output folder, where restored repositories must appear.
    QString outPath(const QString &name) const { return QDir(m_out).filePath(name); }

    QTemporaryDir m_fixtures;
    QString m_source; // the repository every bundle is made from
    QString m_bundle; // octocat/Hello.bundle, made with "git bundle create --all"
    QString m_mirrorBundle; // a bundle of a mirror clone, as a sync makes it
    QString m_junkBundle; // a text file named like a bundle
    // Raw git output captured once, trailing newline included, and compared verbatim after each
    // restore.
    QString m_sourceRefs;
    QString m_sourceCommitCount;

    // Replaced in init; destroying the previous one removes the last test's folders.
    std::unique_ptr<QTemporaryDir> m_sandbox;
    QString m_tmp; // the engine's temporary root
    QString m_out; // the parent folder restores go into
};

// Each factory gives a fixed user-facing text; only the Dropbox reconnect error asks for a
// reconnect.
void RestoreTest::errorTexts_data()
{
    QTest::addColumn<RestoreError>("error");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("occupied")
        << RestoreError::destinationOccupied(u"/home/me/Downloads/Hello"_s)
        << u"“Hello” already exists in this folder. Choose a different destination folder."_s << false;
    QTest::newRow("write failed")
        << RestoreError::destinationWriteFailed(u"/home/me/Downloads/Hello"_s, u"Permission denied"_s)
        << u"The restored repository could not be saved at “/home/me/Downloads/Hello”. Permission denied"_s
        << false;
    QTest::newRow("reconnect") << RestoreError::dropboxReconnectRequired(u"Sign in to Dropbox again."_s)
                               << u"Sign in to Dropbox again."_s << true;
    QTest::newRow("invalid bundle") << RestoreError::invalidBundle(u"git bundle verify failed: bad"_s)
                                    << u"This backup could not be verified. git bundle verify failed: bad"_s
                                    << false;
    QTest::newRow("invalid name") << RestoreError::invalidRepositoryName()
                                  << u"The backup does not have a valid repository name."_s << false;
    QTest::newRow("no cloud") << RestoreError::cloudUnavailable()
                              << u"Sign in to Dropbox to download this backup."_s << false;
    QTest::newRow("empty") << RestoreError::emptyBackup() << u"This backup has no repositories to download."_s
                           << false;
}

// what() must carry the same text as description(), in UTF-8. Equality compares the payload, so
// the same kind with another reason or another path is a different error.
void RestoreTest::errorTexts()
{
    QFETCH(RestoreError, error);
    QFETCH(QString, text);
    QFETCH(bool, reconnect);
    QCOMPARE(error.description(), text);
    QCOMPARE(error.needsDropboxReconnect(), reconnect);
    QCOMPARE(QString::fromUtf8(error.what()), text);
    QVERIFY(error == error);
    QVERIFY(!(RestoreError::invalidBundle(u"a"_s) == RestoreError::invalidBundle(u"b"_s)));
    QVERIFY(!(RestoreError::destinationOccupied(u"/a/x"_s) == RestoreError::destinationOccupied(u"/b/x"_s)));
}

// exclusiveRename answers 0 or an errno value and must never replace its target. A plain POSIX
// rename replaces an empty folder, so an empty folder is among the targets.
void RestoreTest::exclusiveRenameNeverReplaces()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString source = root.filePath(u"source"_s);
    makeCloneFolder(source, 0755);

    const QString emptyFolder = root.filePath(u"empty"_s);
    QVERIFY(QDir().mkdir(emptyFolder));
    const QString fullFolder = root.filePath(u"full"_s);
    writeFile(fullFolder + u"/keep.txt"_s, "keep");
    const QString file = root.filePath(u"file"_s);
    writeFile(file, "file");

    // EEXIST and ENOTEMPTY are both accepted, as either may be reported for an existing target;
    // afterwards all three targets must be untouched.
    for (const QString &target : {emptyFolder, fullFolder, file}) {
        const int result = exclusiveRename(source, target);
        QVERIFY2(result == EEXIST || result == ENOTEMPTY, qPrintable(target));
    }
    QCOMPARE(readFile(fullFolder + u"/keep.txt"_s), QByteArray("keep"));
    QCOMPARE(readFile(file), QByteArray("file"));
    QVERIFY(entries(emptyFolder).isEmpty());

    // A missing source gives ENOENT.
    QCOMPARE(exclusiveRename(root.filePath(u"missing"_s), root.filePath(u"other"_s)), ENOENT);

    const QString target = root.filePath(u"target"_s);
    // A free target receives the whole tree, hidden .git included, and the source name is gone.
    QCOMPARE(exclusiveRename(source, target), 0);
    QVERIFY(!QFileInfo::exists(source));
    QCOMPARE(readFile(target + u"/.git/HEAD"_s), QByteArray("ref: refs/heads/main\n"));
}

// Both this process and process 1 must count as possibly running; only a process that has exited
// and been reaped must not.
void RestoreTest::processProbe()
{
    QVERIFY(processMayBeRunning(QCoreApplication::applicationPid()));
    QVERIFY(processMayBeRunning(1));
    const qint64 exited = exitedProcessId();
    QVERIFY(exited > 0);
    QVERIFY(!processMayBeRunning(exited));
}

// Work-folder names have the form ".arklet-restore-<pid>-<uuid>"; each row gives the pid the
// parser must find, or 0 when the name must be rejected.
void RestoreTest::workFolderNames_data()
{
    const QString uuid = u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s;
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pid"); // 0: not a work folder
    QTest::newRow("plain") << u".arklet-restore-123-"_s + uuid << 123;
    QTest::newRow("lower-case uuid") << u".arklet-restore-7-"_s + uuid.toLower() << 7;
    // The extra hyphen is skipped rather than read as a minus sign, so "--42" gives 42.
    QTest::newRow("leading hyphens skipped") << u".arklet-restore--42-"_s + uuid << 42;
    // The pid must fit in a signed 32-bit int: 2147483647 is accepted, and 2147483648 in the next
    // row is rejected.
    QTest::newRow("largest pid") << u".arklet-restore-2147483647-"_s + uuid << 2147483647;
    QTest::newRow("pid too large") << u".arklet-restore-2147483648-"_s + uuid << 0;
    QTest::newRow("pid zero") << u".arklet-restore-0-"_s + uuid << 0;
    QTest::newRow("pid not a number") << u".arklet-restore-12a-"_s + uuid << 0;
    QTest::newRow("no uuid") << u".arklet-restore-123-"_s << 0;
    QTest::newRow("no pid") << u".arklet-restore-"_s + uuid << 0;
    // The uuid must be the bare 36-character form, with no braces and nothing after it.
    QTest::newRow("uuid with braces") << u".arklet-restore-123-{"_s + uuid + u"}"_s << 0;
    QTest::newRow("uuid with tail") << u".arklet-restore-123-"_s + uuid + u"-x"_s << 0;
    QTest::newRow("other prefix") << u".arklet-restor-123-"_s + uuid << 0;
    // A name of another pattern, with two uuids after "Arklet-", is never taken for a work folder.
    QTest::newRow("sync folder") << u"Arklet-"_s + uuid + u"-"_s + uuid << 0;
}

void RestoreTest::workFolderNames()
{
    QFETCH(QString, name);
    QFETCH(int, pid);
    const auto parsed = restoreWorkFolderProcess(name);
    QCOMPARE(parsed.value_or(0), pid);
    QCOMPARE(parsed.has_value(), pid != 0);

    // A fresh name carries this process's id, and its last 36 characters, the uuid, are
    // upper-case.
    const QString fresh = newRestoreWorkFolderName();
    QCOMPARE(restoreWorkFolderProcess(fresh).value_or(0), QCoreApplication::applicationPid());
    QVERIFY(fresh.startsWith(u".arklet-restore-%1-"_s.arg(QCoreApplication::applicationPid())));
    QCOMPARE(fresh.right(36), fresh.right(36).toUpper());
}

void RestoreTest::workFoldersAreOwnerOnly()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The folder is made directly inside the given folder, with a name the parser accepts and
    // owner-only permissions, and each call gives a different name.
    const QString folder = makeRestoreWorkFolder(root.path());
    QCOMPARE(QFileInfo(folder).absolutePath(), QFileInfo(root.path()).absoluteFilePath());
    QVERIFY(restoreWorkFolderProcess(QFileInfo(folder).fileName()).has_value());
    QCOMPARE(permissionsOf(folder), mode_t(0700));
    QVERIFY(makeRestoreWorkFolder(root.path()) != folder);

    // Missing parents are not made.
    const QString missing = root.filePath(u"missing/deeper"_s);
    // A missing parent is reported as a FileSystemError with ENOENT and the path in its text, and
    // no part of the missing path is created.
    try {
        makeRestoreWorkFolder(missing);
        QFAIL("expected a file-system error");
    } catch (const FileSystemError &error) {
        QCOMPARE(error.code(), ENOENT);
        QVERIFY(error.description().contains(missing));
    }
    QVERIFY(!QFileInfo::exists(root.filePath(u"missing"_s)));

    // Removal takes a work folder that still has nested content.
    writeFile(folder + u"/inner/file"_s, "x");
    removeRestoreWorkFolder(folder);
    QVERIFY(!QFileInfo::exists(folder));
}

// Plants one entry of each kind side by side, sweeps once, and checks that only real folders of an
// exited process are removed.
void RestoreTest::sweepRemovesOnlyDeadProcessesFolders()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const qint64 dead = exitedProcessId();
    QVERIFY(dead > 0);
    const auto name = [](qint64 pid) { return u".arklet-restore-%1-%2"_s.arg(pid).arg(newUuidText()); };

    const QString deadFolder = root.filePath(name(dead));
    writeFile(deadFolder + u"/verify.git/HEAD"_s, "x");
    const QString deadEmptyFolder = root.filePath(name(dead));
    QVERIFY(QDir().mkdir(deadEmptyFolder));
    // Process 1 is running, so its folder stays.
    const QString liveFolder = root.filePath(name(1));
    QVERIFY(QDir().mkdir(liveFolder));
    // This process is running too, so its own folder stays.
    const QString ownFolder = root.filePath(name(QCoreApplication::applicationPid()));
    QVERIFY(QDir().mkdir(ownFolder));
    // Named like a dead process's folder but a regular file: only folders are removed.
    const QString deadFile = root.filePath(name(dead));
    writeFile(deadFile, "not a folder");
    // A link named like a dead process's folder is not followed into its target.
    const QString target = root.filePath(u"target"_s);
    writeFile(target + u"/precious"_s, "keep");
    const QString deadLink = root.filePath(name(dead));
    QVERIFY(QFile::link(target, deadLink));
    // Starts with the prefix but does not parse as a work-folder name.
    const QString unrelated = root.filePath(u".arklet-restore-x"_s);
    QVERIFY(QDir().mkdir(unrelated));

    sweepStaleRestoreWorkFolders(root.path());

    QVERIFY(!QFileInfo::exists(deadFolder));
    QVERIFY(!QFileInfo::exists(deadEmptyFolder));
    QVERIFY(QFileInfo(liveFolder).isDir());
    QVERIFY(QFileInfo(ownFolder).isDir());
    QVERIFY(QFileInfo(deadFile).isFile());
    QVERIFY(QFileInfo(deadLink).isSymLink());
    QCOMPARE(readFile(target + u"/precious"_s), QByteArray("keep"));
    QVERIFY(QFileInfo(unrelated).isDir());

    // A folder that cannot be listed is no failure.
    sweepStaleRestoreWorkFolders(root.filePath(u"missing"_s));
}

// EEXIST and ENOTEMPTY must become the "already exists" text, and EACCES the write-failed sentence
// ending in the system's error text. EOPNOTSUPP and EINVAL make placement move the contents
// itself, and the fallback still refuses a destination that appeared meanwhile.
void RestoreTest::placementOutcomes_data()
{
    QTest::addColumn<int>("renameResult"); // what the exclusive rename answers; -1: the real one
    QTest::addColumn<bool>("occupy"); // a folder appears at the destination just before placement
    QTest::addColumn<QString>("error"); // expected text; empty: success
    const QString occupied
        = u"“Hello” already exists in this folder. Choose a different destination folder."_s;
    QTest::newRow("real rename") << -1 << false << QString();
    QTest::newRow("real rename, occupied meanwhile") << -1 << true << occupied;
    QTest::newRow("EEXIST") << EEXIST << false << occupied;
    QTest::newRow("ENOTEMPTY") << ENOTEMPTY << false << occupied;
    QTest::newRow("other error") << EACCES << false << u"%1. "_s + qt_error_string(EACCES);
    QTest::newRow("fallback") << EOPNOTSUPP << false << QString();
    QTest::newRow("fallback after EINVAL") << EINVAL << false << QString();
    QTest::newRow("fallback, occupied meanwhile") << EOPNOTSUPP << true << occupied;
}

void RestoreTest::placementOutcomes()
{
    QFETCH(int, renameResult);
    QFETCH(bool, occupy);
    QFETCH(QString, error);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString clone = root.filePath(u"work/repository"_s);
    makeCloneFolder(clone, 0755);
    const QString destination = root.filePath(u"Hello"_s);
    // Completes the write-failed sentence with the destination path, which only this slot knows.
    error.replace(u"%1. "_s, u"The restored repository could not be saved at “%1”. "_s.arg(destination));

    // Optionally creates the destination first, as another writer would, then either performs the
    // real exclusive rename or answers with the row's fixed result.
    const PathMove rename = [&](const QString &from, const QString &to) {
        if (occupy)
            writeFile(to + u"/theirs.txt"_s, "theirs");
        return renameResult == -1 ? exclusiveRename(from, to) : renameResult;
    };
    try {
        placeRestoredFolder(clone, destination, rename);
        // On success the clone folder is gone or, after the fallback, empty (listing a missing
        // folder gives an empty list), and the destination holds the whole tree.
        QVERIFY2(error.isEmpty(), "placement should have failed");
        QVERIFY(entries(clone).isEmpty()); // gone, or left empty by the fallback
        QCOMPARE(entries(destination), (QStringList{u".git"_s, u"README.md"_s, u"src"_s}));
    } catch (const RestoreError &e) {
        QCOMPARE(e.description(), error);
        // On failure the clone is untouched, and the destination is either missing or holds only
        // the other writer's file.
        QCOMPARE(entries(clone), (QStringList{u".git"_s, u"README.md"_s, u"src"_s}));
        if (occupy)
            QCOMPARE(entries(destination), QStringList{u"theirs.txt"_s});
        else
            QVERIFY(!QFileInfo::exists(destination));
    }
}

void RestoreTest::fallbackMovesHiddenEntriesAndPermissions()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString clone = root.filePath(u"work/repository"_s);
    makeCloneFolder(clone, 0751);
    const QString destination = root.filePath(u"Hello"_s);
    // Every rename is refused, so placement must move the folder's entries one by one.
    const PathMove unsupported = [](const QString &, const QString &) { return EOPNOTSUPP; };

    placeRestoredFolder(clone, destination, unsupported);

    QCOMPARE(entries(destination), (QStringList{u".git"_s, u"README.md"_s, u"src"_s}));
    QCOMPARE(readFile(destination + u"/.git/HEAD"_s), QByteArray("ref: refs/heads/main\n"));
    QCOMPARE(readFile(destination + u"/src/main.c"_s), QByteArray("int main(void) { return 0; }\n"));
    // The destination takes the clone folder's own mode, 0751, and the emptied clone folder
    // remains.
    QCOMPARE(permissionsOf(destination), mode_t(0751));
    QVERIFY(entries(clone).isEmpty());
}

void RestoreTest::fallbackRollsBackFailedMove()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString clone = root.filePath(u"work/repository"_s);
    makeCloneFolder(clone, 0755);
    const QStringList before = entries(clone);
    const QString destination = root.filePath(u"Hello"_s);
    const PathMove unsupported = [](const QString &, const QString &) { return EOPNOTSUPP; };

    // The second child fails to move; the first must come back.
    int moves = 0;
    QStringList movedBack;
    // Moves back out of the destination, which form the rollback, are recorded and performed;
    // forward moves are counted, and the second one fails with EIO.
    const PathMove failingSecond = [&](const QString &from, const QString &to) {
        if (from.startsWith(destination)) {
            movedBack.append(QFileInfo(from).fileName());
            return renamePath(from, to);
        }
        return ++moves == 2 ? EIO : renamePath(from, to);
    };
    try {
        // The fourth argument moves single entries during the fallback.
        placeRestoredFolder(clone, destination, unsupported, failingSecond);
        QFAIL("expected destinationWriteFailed");
    } catch (const RestoreError &error) {
        QCOMPARE(error, RestoreError::destinationWriteFailed(destination, qt_error_string(EIO)));
        QCOMPARE(error.description(),
                 u"The restored repository could not be saved at “%1”. %2"_s.arg(destination,
                                                                                 qt_error_string(EIO)));
    }
    // Two forward attempts and one undone: the entry that did move comes back, the clone is as
    // before, and the partly filled destination is removed.
    QCOMPARE(moves, 2);
    QCOMPARE(movedBack.size(), 1);
    QCOMPARE(entries(clone), before);
    QCOMPARE(readFile(clone + u"/.git/HEAD"_s), QByteArray("ref: refs/heads/main\n"));
    QVERIFY(!QFileInfo::exists(destination));
}

// Builds four commits. main gets two, with an annotated tag v1.0 on the first; feature gets one
// more, plus a lightweight tag and refs/pull/1/head on it. develop branches from main with one
// commit and is left checked out, and verifyRestored expects it as the restored HEAD.
void RestoreTest::initTestCase()
{
    QVERIFY(m_fixtures.isValid());
    m_source = m_fixtures.filePath(u"source/Hello"_s);
    QVERIFY(QDir().mkpath(m_source));
    test::git(m_source, {u"init"_s, u"--quiet"_s, u"-b"_s, u"main"_s});
    test::commitFile(m_source, u"README.md"_s, "Hello\n", u"First"_s);
    test::git(m_source, {u"tag"_s, u"-a"_s, u"v1.0"_s, u"-m"_s, u"Release 1.0"_s});
    test::commitFile(m_source, u"src/hello.c"_s, "int main(void) { return 0; }\n", u"Second"_s);
    test::git(m_source, {u"switch"_s, u"--quiet"_s, u"-c"_s, u"feature"_s});
    test::commitFile(m_source, u"feature.txt"_s, "feature\n", u"Feature work"_s);
    test::git(m_source, {u"tag"_s, u"light"_s});
    test::git(m_source, {u"update-ref"_s, u"refs/pull/1/head"_s, u"feature"_s});
    test::git(m_source, {u"switch"_s, u"--quiet"_s, u"-c"_s, u"develop"_s, u"main"_s});
    test::commitFile(m_source, u"develop.txt"_s, "develop\n", u"Develop work"_s);
    m_sourceRefs = refListing(m_source);
    m_sourceCommitCount = test::git(m_source, {u"rev-list"_s, u"--all"_s, u"--count"_s});
    // Compared trimmed here; verifyRestored compares the untrimmed text.
    QCOMPARE(m_sourceCommitCount.trimmed(), u"4"_s);

    m_bundle = m_fixtures.filePath(u"bundles/octocat/Hello.bundle"_s);
    QVERIFY(QDir().mkpath(QFileInfo(m_bundle).absolutePath()));
    // "--all" puts every ref in the bundle, the pull ref included.
    test::git(m_source, {u"bundle"_s, u"create"_s, u"--quiet"_s, m_bundle, u"--all"_s});

    const QString mirror = m_fixtures.filePath(u"mirror.git"_s);
    // A mirror clone copies every ref of the source, so its bundle holds the same refs in the
    // layout a sync produces.
    test::git(m_fixtures.path(), {u"clone"_s, u"--mirror"_s, u"--quiet"_s, m_source, mirror});
    m_mirrorBundle = m_fixtures.filePath(u"bundles/mirror/Hello.bundle"_s);
    QVERIFY(QDir().mkpath(QFileInfo(m_mirrorBundle).absolutePath()));
    test::git(mirror, {u"bundle"_s, u"create"_s, u"--quiet"_s, m_mirrorBundle, u"--all"_s});

    // Named like a bundle, so it passes the name checks and is rejected only when verified.
    m_junkBundle = m_fixtures.filePath(u"bundles/junk/Hello.bundle"_s);
    writeFile(m_junkBundle, "This is not a git bundle.\n");
    // rejectsInvalidBundles cuts the bundle at 60 bytes and at half its size; this keeps the two
    // cuts apart.
    QVERIFY(QFileInfo(m_bundle).size() > 200);
}

void RestoreTest::init()
{
    // Runs before every test slot and data row, so each one starts with empty tmp and out folders.
    m_sandbox = std::make_unique<QTemporaryDir>();
    QVERIFY(m_sandbox->isValid());
    m_tmp = m_sandbox->filePath(u"tmp"_s);
    m_out = m_sandbox->filePath(u"out"_s);
    QVERIFY(QDir().mkdir(m_tmp));
    QVERIFY(QDir().mkdir(m_out));
}

RestoreEngine RestoreTest::engine(std::shared_ptr<BackupDownloader> downloader, const QString &gitPath,
                                  const QList<RepositoryRef> &known) const
{
    // Each engine gets its own SystemGitClient for gitPath and uses m_tmp as its temporary root.
    return RestoreEngine(std::make_shared<SystemGitClient>(gitPath), std::move(downloader), m_tmp, known);
}

// Besides the refs, the restore must check out develop as the source did, hold all four commits
// and leave a clean working tree with develop.txt present. It must also pass a strict fsck. With
// an empty origin there must be no remote at all; otherwise there must be exactly one, origin,
// with that URL.
void RestoreTest::verifyRestored(const QString &repository, const QString &origin)
{
    QVERIFY2(QFileInfo(repository + u"/.git"_s).isDir(), qPrintable(repository));
    QCOMPARE(refListing(repository), m_sourceRefs);
    QCOMPARE(test::git(repository, {u"symbolic-ref"_s, u"HEAD"_s}), u"refs/heads/develop\n"_s);
    QCOMPARE(test::git(repository, {u"rev-list"_s, u"--all"_s, u"--count"_s}), m_sourceCommitCount);
    QCOMPARE(test::git(repository, {u"status"_s, u"--porcelain"_s}), QString());
    QCOMPARE(readFile(repository + u"/develop.txt"_s), QByteArray("develop\n"));
    test::git(repository, {u"fsck"_s, u"--no-progress"_s, u"--strict"_s});
    if (origin.isEmpty()) {
        QCOMPARE(test::git(repository, {u"remote"_s}), QString());
    } else {
        QCOMPARE(test::git(repository, {u"remote"_s}), u"origin\n"_s);
        QCOMPARE(test::git(repository, {u"remote"_s, u"get-url"_s, u"origin"_s}), origin + u'\n');
    }
}

// Only names that parse to this process's id count; folders planted for other processes are left
// out.
QStringList RestoreTest::leftoverWorkFolders() const
{
    QStringList leftovers;
    for (const QString &folder : {m_tmp, m_out}) {
        for (const QString &name : entries(folder)) {
            if (restoreWorkFolderProcess(name) == QCoreApplication::applicationPid())
                leftovers.append(QDir(folder).filePath(name));
        }
    }
    return leftovers;
}

// The restore always lands at out/Hello. A known repository matched ignoring case gives the clone
// an origin with its URL. The other known one, "other/Hello", shares only the name and is never
// chosen.
void RestoreTest::restoresFileBundle_data()
{
    QTest::addColumn<QString>("bundleName"); // which fixture bundle
    QTest::addColumn<QString>("knownFullName"); // a repository the application knows
    QTest::addColumn<QString>("origin");
    // "OctoCat/hello" differs from the bundle's location only in case, and the origin takes the
    // known repository's own spelling.
    QTest::newRow("known repository, other letter case")
        << u"plain"_s << u"OctoCat/hello"_s << cloneBase + u"OctoCat/hello.git"_s;
    QTest::newRow("no known repository") << u"plain"_s << u"octocat/other"_s << QString();
    QTest::newRow("bundle of a mirror") << u"mirror"_s << u"octocat/Hello"_s << QString();
}

void RestoreTest::restoresFileBundle()
{
    QFETCH(QString, bundleName);
    QFETCH(QString, knownFullName);
    QFETCH(QString, origin);
    const QString bundle = bundleName == u"mirror"_s ? m_mirrorBundle : m_bundle;
    const QByteArray bundleBytes = readFile(bundle);
    const QStringList owner = knownFullName.split(u'/');

    // Leftovers of an exited process are swept from both folders; those of a running process stay.
    const qint64 dead = exitedProcessId();
    // Leftovers of a reaped process go in both folders, and one of process 1 goes in the temporary
    // root.
    const QString staleTmp = QDir(m_tmp).filePath(u".arklet-restore-%1-%2"_s.arg(dead).arg(newUuidText()));
    const QString staleOut = QDir(m_out).filePath(u".arklet-restore-%1-%2"_s.arg(dead).arg(newUuidText()));
    const QString liveTmp = QDir(m_tmp).filePath(u".arklet-restore-1-%1"_s.arg(newUuidText()));
    writeFile(staleTmp + u"/backup.bundle"_s, "stale");
    writeFile(staleOut + u"/repository/file"_s, "stale");
    QVERIFY(QDir().mkdir(liveTmp));

    StageLog log;
    const RestoreEngine restoreEngine = engine(
        nullptr, systemGit, {repositoryRef(9, u"other"_s, u"Hello"_s), repositoryRef(7, owner[0], owner[1])});
    std::exception_ptr error;
    const auto restored
        = waitForResult(restoreEngine.restore(RestoreSource::file(bundle), m_out, log.callback()))
              .take(&error);
    QVERIFY2(!error, qPrintable(describeCurrentException(error)));

    QCOMPARE(restored.value_or(QString()), outPath(u"Hello"_s));
    verifyRestored(outPath(u"Hello"_s), origin);
    // A file source reports no download stages.
    QCOMPARE(log.stages,
             (QList{RestoreStage::checkingGit(), RestoreStage::verifying(), RestoreStage::cloning()}));
    // The bundle itself must be left byte for byte as it was.
    QCOMPARE(readFile(bundle), bundleBytes);
    QVERIFY(!QFileInfo::exists(staleTmp));
    QVERIFY(!QFileInfo::exists(staleOut));
    QVERIFY(QFileInfo(liveTmp).isDir());
    // Only the restored folder remains in out: the swept leftover and the work folder are gone.
    QCOMPARE(entries(m_out), QStringList{u"Hello"_s});
    QCOMPARE(leftoverWorkFolders(), QStringList());
}

void RestoreTest::restoresCloudBundle()
{
    // The fake serves the mirror bundle at the remote path the engine must ask for.
    auto downloader = std::make_shared<test::FakeBackupDownloader>();
    downloader->files.insert(u"/Backups/octocat/Hello.bundle"_s, m_mirrorBundle);
    const RepositoryRef hello = repositoryRef(1, u"octocat"_s, u"Hello"_s);
    StageLog log;

    std::exception_ptr error;
    const auto restored
        = waitForResult(
              engine(downloader).restore(RestoreSource::cloud(hello, backupsFolder()), m_out, log.callback()))
              .take(&error);
    QVERIFY2(!error, qPrintable(describeCurrentException(error)));

    QCOMPARE(restored.value_or(QString()), outPath(u"Hello"_s));
    verifyRestored(outPath(u"Hello"_s), hello.cloneURL.toString());
    QCOMPARE(downloader->requests, QStringList{u"/Backups/octocat/Hello.bundle"_s});
    // checkingGit, then the download progress, verifying and cloning.
    QCOMPARE(log.stages, QList{RestoreStage::checkingGit()} + cloudStages(QFileInfo(m_mirrorBundle).size()));
    // The downloaded bundle does not stay in the temporary root.
    QCOMPARE(entries(m_tmp), QStringList());
    QCOMPARE(leftoverWorkFolders(), QStringList());

    // Without a downloader the cloud cannot be reached, and nothing is left behind either.
    log.stages.clear();
    // engine() has no downloader: git is checked first, then the restore fails with
    // cloudUnavailable before any folder is made.
    const auto unavailable
        = waitForResult(engine().restore(
                            RestoreSource::cloud(repositoryRef(2, u"octocat"_s, u"World"_s), backupsFolder()),
                            m_out, log.callback()))
              .take(&error);
    QVERIFY(!unavailable);
    QCOMPARE(test::errorAs<RestoreError>(error), RestoreError::cloudUnavailable());
    QCOMPARE(log.stages, QList{RestoreStage::checkingGit()});
    QCOMPARE(entries(m_tmp), QStringList());
    QCOMPARE(entries(m_out), QStringList{u"Hello"_s});
}

// The first rows are names that cannot become a folder: ".bundle" leaves an empty name and
// "..bundle" leaves ".". The last rows plant something named Hello where the restore would go.
void RestoreTest::refusesNameOrDestinationBeforeAnyWork_data()
{
    QTest::addColumn<QString>("bundleFile"); // a file source with this name; empty: a cloud source
    QTest::addColumn<QString>("repositoryName"); // the cloud source's repository name
    QTest::addColumn<QString>("existing"); // "file", "folder" or "link" named Hello in the parent
    QTest::addColumn<QString>("error");
    const QString invalid = u"The backup does not have a valid repository name."_s;
    const QString occupied
        = u"“Hello” already exists in this folder. Choose a different destination folder."_s;
    QTest::newRow("bundle named .bundle") << u".bundle"_s << QString() << QString() << invalid;
    QTest::newRow("bundle named ..bundle") << u"..bundle"_s << QString() << QString() << invalid;
    QTest::newRow("name with slash") << QString() << u"a/b"_s << QString() << invalid;
    QTest::newRow("empty name") << QString() << QString() << QString() << invalid;
    QTest::newRow("name .") << QString() << u"."_s << QString() << invalid;
    QTest::newRow("name ..") << QString() << u".."_s << QString() << invalid;
    QTest::newRow("name with NUL") << QString() << u"Hel"_s + QChar(0) + u"lo"_s << QString() << invalid;
    QTest::newRow("existing folder") << u"Hello.bundle"_s << QString() << u"folder"_s << occupied;
    QTest::newRow("existing file") << u"Hello.bundle"_s << QString() << u"file"_s << occupied;
    // A link named Hello counts as occupied, even though its target is a folder.
    QTest::newRow("link to a folder") << QString() << u"Hello"_s << u"link"_s << occupied;
}

void RestoreTest::refusesNameOrDestinationBeforeAnyWork()
{
    QFETCH(QString, bundleFile);
    QFETCH(QString, repositoryName);
    QFETCH(QString, existing);
    QFETCH(QString, error);
    if (existing == u"folder"_s)
        writeFile(outPath(u"Hello/mine.txt"_s), "mine");
    else if (existing == u"file"_s)
        writeFile(outPath(u"Hello"_s), "mine");
    else if (existing == u"link"_s)
        QVERIFY(QFile::link(m_sandbox->path(), outPath(u"Hello"_s)));
    // The output folder must look exactly the same after the refusal.
    const QStringList before = entries(m_out);

    QString bundle;
    if (!bundleFile.isEmpty()) {
        bundle = m_sandbox->filePath(bundleFile);
        QVERIFY(QFile::copy(m_bundle, bundle));
    }
    const RestoreSource source = bundle.isEmpty()
        ? RestoreSource::cloud(repositoryRef(1, u"octocat"_s, repositoryName), backupsFolder())
        : RestoreSource::file(bundle);
    auto downloader = std::make_shared<test::FakeBackupDownloader>();
    // The download would succeed, so an empty request list shows the check came before any
    // download.
    downloader->files.insert(source.destination().remotePath(source.repository()), m_bundle);

    // A git that does not exist shows that the checks come before git is looked at.
    StageLog log;
    std::exception_ptr thrown;
    QVERIFY(
        !waitForResult(engine(downloader, missingGit).restore(source, m_out, log.callback())).take(&thrown));
    const auto restoreError = test::errorAs<RestoreError>(thrown);
    QVERIFY2(restoreError, qPrintable(describeCurrentException(thrown)));
    QCOMPARE(restoreError->description(), error);
    // Not even checkingGit is reported.
    QCOMPARE(log.stages, QList<RestoreStage>());
    QCOMPARE(downloader->requests, QStringList());
    QCOMPARE(entries(m_out), before);
    QCOMPARE(entries(m_tmp), QStringList());
    if (existing == u"folder"_s)
        QCOMPARE(readFile(outPath(u"Hello/mine.txt"_s)), QByteArray("mine"));
    else if (existing == u"file"_s)
        QCOMPARE(readFile(outPath(u"Hello"_s)), QByteArray("mine"));
}

void RestoreTest::refusesUnusableParentFolderBeforeAnyWork_data()
{
    QTest::addColumn<QString>("operation"); // "file", "cloud" (one repository) or "backup" (whole)
    QTest::addColumn<QString>("parent"); // "missing" or "file"
    QTest::addColumn<int>("refusal");
    QTest::newRow("file source, missing folder") << u"file"_s << u"missing"_s << ENOENT;
    QTest::newRow("cloud source, missing folder") << u"cloud"_s << u"missing"_s << ENOENT;
    QTest::newRow("cloud source, a file as the folder") << u"cloud"_s << u"file"_s << ENOTDIR;
    QTest::newRow("whole backup, missing folder") << u"backup"_s << u"missing"_s << ENOENT;
    QTest::newRow("whole backup, a file as the folder") << u"backup"_s << u"file"_s << ENOTDIR;
}

// "gone/deeper" is missing two levels deep and gives ENOENT; a regular file in the folder's place
// gives ENOTDIR. The refusal carries the system's text for that errno.
void RestoreTest::refusesUnusableParentFolderBeforeAnyWork()
{
    QFETCH(QString, operation);
    QFETCH(QString, parent);
    QFETCH(int, refusal);
    const QString folder = parent == u"missing"_s ? outPath(u"gone/deeper"_s) : outPath(u"a-file"_s);
    if (parent == u"file"_s)
        writeFile(folder, "mine");
    const RepositoryRef hello = repositoryRef(1, u"octocat"_s, u"Hello"_s);
    auto downloader = std::make_shared<test::FakeBackupDownloader>();
    downloader->files.insert(backupsFolder().remotePath(hello), m_bundle);

    // A git that does not exist shows that the check comes before git is looked at.
    const RestoreEngine restoreEngine = engine(downloader, missingGit);
    std::exception_ptr thrown;
    qsizetype reports = 0;
    if (operation == u"backup"_s) {
        RepositoryStageLog log;
        thrown = waitForResult(restoreEngine.download(jobWith({hello}), folder, log.callback())).error;
        reports = log.reports.size();
    } else {
        StageLog log;
        const RestoreSource source = operation == u"file"_s ? RestoreSource::file(m_bundle)
                                                            : RestoreSource::cloud(hello, backupsFolder());
        thrown = waitForResult(restoreEngine.restore(source, folder, log.callback())).error;
        reports = log.stages.size();
    }
    // A whole backup names the folder; one repository the place it would have taken there.
    const QString named = operation == u"backup"_s ? folder : QDir(folder).filePath(u"Hello"_s);
    const auto error = test::errorAs<RestoreError>(thrown);
    QVERIFY2(error, qPrintable(describeCurrentException(thrown)));
    QCOMPARE(*error,
             RestoreError::destinationWriteFailed(named, QString::fromLocal8Bit(std::strerror(refusal))));
    // No stage, no download and nothing new in either folder.
    QCOMPARE(reports, 0);
    QCOMPARE(downloader->requests, QStringList());
    QCOMPARE(entries(m_tmp), QStringList());
    QCOMPARE(entries(m_out), parent == u"file"_s ? QStringList{u"a-file"_s} : QStringList());
}

void RestoreTest::refusesFolderThatAppearsBeforePlacement_data()
{
    QTest::addColumn<bool>("renameSupported");
    QTest::newRow("exclusive rename") << true;
    QTest::newRow("fallback") << false;
}

void RestoreTest::refusesFolderThatAppearsBeforePlacement()
{
    QFETCH(bool, renameSupported);
    // The engine's exclusive rename is replaced for the final placement. The lambda creates the
    // destination, with a file, just before it acts. It then either renames or answers EOPNOTSUPP,
    // so the fallback runs.
    RestoreEngine restoreEngine = engine();
    // Somebody else creates the folder between the check and the placement.
    restoreEngine.setExclusiveRename([renameSupported](const QString &from, const QString &to) {
        writeFile(to + u"/theirs.txt"_s, "theirs");
        return renameSupported ? exclusiveRename(from, to) : EOPNOTSUPP;
    });
    StageLog log;
    std::exception_ptr error;
    QVERIFY(!waitForResult(restoreEngine.restore(RestoreSource::file(m_bundle), m_out, log.callback()))
                 .take(&error));
    // Both ways must refuse, keep the other writer's file as it was and leave no work folder in
    // either folder.
    QCOMPARE(test::errorAs<RestoreError>(error), RestoreError::destinationOccupied(outPath(u"Hello"_s)));
    QCOMPARE(entries(outPath(u"Hello"_s)), QStringList{u"theirs.txt"_s});
    QCOMPARE(readFile(outPath(u"Hello/theirs.txt"_s)), QByteArray("theirs"));
    QCOMPARE(entries(m_out), QStringList{u"Hello"_s});
    QCOMPARE(entries(m_tmp), QStringList());
}

void RestoreTest::readOnlyFolderIsNamedInTheFailure()
{
    // sysfs refuses new folders even to root, as a read-only folder refuses them to a user.
    const QString readOnly = u"/sys"_s;
    // Where /sys accepts a new folder the test cannot show a refusal, so the probe folder is
    // removed and the test skipped.
    if (QDir(readOnly).mkdir(u"arklet-probe"_s)) {
        QDir(readOnly).rmdir(u"arklet-probe"_s);
        QSKIP("/sys accepts new folders here");
    }
    StageLog log;
    const std::exception_ptr thrown
        = waitForResult(engine(nullptr).restore(RestoreSource::file(m_bundle), readOnly, log.callback()))
              .error;
    const auto error = test::errorAs<RestoreError>(thrown);
    QVERIFY2(error, qPrintable(describeCurrentException(thrown)));
    const QString description = error->description();
    // The failure names the final path /sys/Hello, never an internal work folder.
    QVERIFY2(description.startsWith(u"The restored repository could not be saved at “/sys/Hello”. "_s),
             qPrintable(description));
    QVERIFY2(!description.contains(u".arklet-restore"_s), qPrintable(description));
    QCOMPARE(entries(m_tmp), QStringList()); // the first work folder is gone too
}

void RestoreTest::fallbackPlacementThroughEngine()
{
    RestoreEngine restoreEngine = engine();
    // Every rename is refused, so the engine must place the clone through the fallback.
    restoreEngine.setExclusiveRename([](const QString &, const QString &) { return EOPNOTSUPP; });
    StageLog log;
    std::exception_ptr error;
    waitForResult(restoreEngine.restore(RestoreSource::file(m_bundle), m_out, log.callback())).take(&error);
    QVERIFY2(!error, qPrintable(describeCurrentException(error)));
    verifyRestored(outPath(u"Hello"_s), QString());
    // The clone's own permissions, not the owner-only ones the folder was made with.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // umask can only be read by setting it, so it is set and restored at once; with umask 022 the
    // expected mode is 0777 & ~022 = 0755.
    QCOMPARE(permissionsOf(outPath(u"Hello"_s)), mode_t(0777 & ~mask));
    QCOMPARE(entries(m_out), QStringList{u"Hello"_s});
    QCOMPARE(entries(m_tmp), QStringList());
}

// -1 uses the text file; the other rows cut the real bundle.
void RestoreTest::rejectsInvalidBundles_data()
{
    QTest::addColumn<int>("keptBytes"); // of the real bundle; -1: a text file instead
    QTest::addColumn<QString>("reason"); // how the reason begins
    // The text file is rejected by git itself, so only the start of its message is fixed.
    QTest::newRow("not a bundle") << -1 << u"git bundle "_s;
    QTest::newRow("cut in the header") << 60 << u"The bundle file is incomplete or damaged."_s;
    QTest::newRow("cut in the pack") << int(QFileInfo(m_bundle).size() / 2)
                                     << u"The bundle file is incomplete or damaged."_s;
}

void RestoreTest::rejectsInvalidBundles()
{
    QFETCH(int, keptBytes);
    QFETCH(QString, reason);
    QString bundle = m_junkBundle;
    if (keptBytes >= 0) {
        // The cut copy keeps the file name Hello.bundle, so only its content can fail.
        bundle = m_sandbox->filePath(u"octocat/Hello.bundle"_s);
        writeFile(bundle, readFile(m_bundle).left(keptBytes));
    }
    StageLog log;
    std::exception_ptr error;
    QVERIFY(
        !waitForResult(engine().restore(RestoreSource::file(bundle), m_out, log.callback())).take(&error));
    const auto restoreError = test::errorAs<RestoreError>(error);
    QVERIFY2(restoreError, qPrintable(describeCurrentException(error)));
    QCOMPARE(restoreError->kind(), RestoreError::Kind::InvalidBundle);
    // The verification's reason follows the fixed sentence.
    QCOMPARE(restoreError->description(), u"This backup could not be verified. "_s + restoreError->text());
    QVERIFY2(restoreError->text().startsWith(reason), qPrintable(restoreError->text()));
    // The restore stops after verifying: no cloning stage, nothing in out and nothing left in tmp.
    QCOMPARE(log.stages, (QList{RestoreStage::checkingGit(), RestoreStage::verifying()}));
    QCOMPARE(entries(m_out), QStringList());
    QCOMPARE(entries(m_tmp), QStringList());
}

// stopAt is the stage whose report requests the stop; stages is everything reported up to it.
void RestoreTest::stopsWhenCancelled_data()
{
    QTest::addColumn<RestoreStage>("stopAt");
    QTest::addColumn<QList<RestoreStage>>("stages");
    QTest::newRow("before git is checked")
        << RestoreStage::checkingGit() << QList{RestoreStage::checkingGit()};
    QTest::newRow("while cloning") << RestoreStage::cloning()
                                   << QList{RestoreStage::checkingGit(), RestoreStage::verifying(),
                                            RestoreStage::cloning()};
}

void RestoreTest::stopsWhenCancelled()
{
    QFETCH(RestoreStage, stopAt);
    QFETCH(QList<RestoreStage>, stages);
    StageLog log;
    log.stopAt = stopAt;
    std::exception_ptr error;
    QVERIFY(!waitForResult(
                 engine().restore(RestoreSource::file(m_bundle), m_out, log.callback(), log.stop.get_token()))
                 .take(&error));
    // The stop ends the restore with a CancellationError, reports nothing after the stop stage and
    // leaves no partial clone or work folder.
    QVERIFY2(test::errorAs<CancellationError>(error), qPrintable(describeCurrentException(error)));
    QCOMPARE(log.stages, stages);
    QCOMPARE(entries(m_out), QStringList());
    QCOMPARE(entries(m_tmp), QStringList());
}

// Seven repositories: 1 to 3 restore, 4 has no file, 5's download throws a reconnect error, 6
// finds its folder taken and 7 gets the junk bundle. The failures are collected, and the job still
// returns a result.
void RestoreTest::wholeBackupRestoresAndCollectsFailures()
{
    const QList<RepositoryRef> repositories{
        repositoryRef(1, u"octo"_s, u"App"_s),       repositoryRef(2, u"acme"_s, u"app"_s),
        repositoryRef(3, u"tools"_s, u"octo-app"_s), repositoryRef(4, u"gone"_s, u"missing"_s),
        repositoryRef(5, u"lost"_s, u"token"_s),     repositoryRef(6, u"busy"_s, u"Taken"_s),
        repositoryRef(7, u"bad"_s, u"junk"_s),
    };
    auto downloader = std::make_shared<test::FakeBackupDownloader>();
    for (const QString &path : {u"/Backups/octo/App.bundle"_s, u"/Backups/acme/app.bundle"_s,
                                u"/Backups/tools/octo-app.bundle"_s, u"/Backups/busy/Taken.bundle"_s})
        downloader->files.insert(path, m_bundle);
    downloader->files.insert(u"/Backups/bad/junk.bundle"_s, m_junkBundle);
    const RestoreError reconnect = RestoreError::dropboxReconnectRequired(u"Sign in to Dropbox again."_s);
    downloader->failures.insert(u"/Backups/lost/token.bundle"_s, std::make_exception_ptr(reconnect));
    // Repository 6 would be placed at out/Taken, which already holds the user's file.
    writeFile(outPath(u"Taken/mine.txt"_s), "mine");

    RepositoryStageLog log;
    std::exception_ptr error;
    const auto result
        = waitForResult(engine(downloader).download(jobWith(repositories), m_out, log.callback()))
              .take(&error);
    QVERIFY2(result, qPrintable(describeCurrentException(error)));

    // The expected names show how clashes resolve. "App" and "app" clash ignoring case, so both
    // take the owner as prefix. "octo-App" then clashes with repository 3's "octo-app" and becomes
    // "octo-App-2".
    QCOMPARE(result->repositories,
             (QStringList{outPath(u"octo-App-2"_s), outPath(u"acme-app"_s), outPath(u"octo-app"_s)}));
    for (int i = 0; i < 3; ++i)
        verifyRestored(result->repositories.at(i), repositories.at(i).cloneURL.toString());

    // Failures come in job order, each with id, full name, message and the reconnect flag.
    QCOMPARE(result->failures.size(), 4);
    QCOMPARE(result->failures.at(0),
             (BackupDownload::Failure{4, u"gone/missing"_s, u"No file at /Backups/gone/missing.bundle."_s,
                                      false}));
    QCOMPARE(result->failures.at(1),
             (BackupDownload::Failure{5, u"lost/token"_s, reconnect.description(), true}));
    QCOMPARE(result->failures.at(2),
             (BackupDownload::Failure{6, u"busy/Taken"_s,
                                      RestoreError::destinationOccupied(outPath(u"Taken"_s)).description(),
                                      false}));
    QCOMPARE(result->failures.at(3).id, 7);
    QVERIFY2(result->failures.at(3).message.startsWith(u"This backup could not be verified. "_s),
             qPrintable(result->failures.at(3).message));
    QVERIFY(!result->failures.at(3).needsDropboxReconnect);

    const qint64 size = QFileInfo(m_bundle).size();
    // Git is checked once for the whole job, and that report goes under the first repository.
    QCOMPARE(log.stagesOf(1), QList{RestoreStage::checkingGit()} + cloudStages(size));
    QCOMPARE(log.stagesOf(2), cloudStages(size));
    QCOMPARE(log.stagesOf(3), cloudStages(size));
    // A missing file and a failing download both end right after the first progress report.
    QCOMPARE(log.stagesOf(4), QList{RestoreStage::downloading(0, std::nullopt)});
    QCOMPARE(log.stagesOf(5), QList{RestoreStage::downloading(0, std::nullopt)});
    // The taken folder is found before any download, so 6 reports nothing and is never requested:
    // 6 requests for 7 repositories.
    QCOMPARE(log.stagesOf(6), QList<RestoreStage>());
    // The junk bundle is downloaded and reaches verifying but never cloning.
    QCOMPARE(log.stagesOf(7), cloudStages(QFileInfo(m_junkBundle).size()).first(4));
    QCOMPARE(downloader->requests.size(), 6); // never for the occupied folder

    // The user's file in Taken is untouched.
    QCOMPARE(readFile(outPath(u"Taken/mine.txt"_s)), QByteArray("mine"));
    QCOMPARE(entries(m_out), (QStringList{u"Taken"_s, u"acme-app"_s, u"octo-App-2"_s, u"octo-app"_s}));
    QCOMPARE(entries(m_tmp), QStringList());
}

void RestoreTest::wholeBackupFailsBeforeFirstRepository_data()
{
    QTest::addColumn<int>("repositoryCount");
    QTest::addColumn<bool>("linked");
    QTest::addColumn<QString>("gitPath");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("checkedGit");
    // An empty job fails with emptyBackup whether or not a downloader exists, before git is
    // checked.
    QTest::newRow("empty, not linked")
        << 0 << false << systemGit << RestoreError::emptyBackup().description() << false;
    QTest::newRow("empty, linked") << 0 << true << systemGit << RestoreError::emptyBackup().description()
                                   << false;
    // With repositories but no downloader, the job fails before git is checked, so no stage is
    // reported.
    QTest::newRow("not linked") << 2 << false << systemGit << RestoreError::cloudUnavailable().description()
                                << false;
    // With a downloader and a missing git, checkingGit for repository 1 is the only report.
    QTest::newRow("git missing") << 2 << true << missingGit << GitError::notInstalled().description() << true;
}

void RestoreTest::wholeBackupFailsBeforeFirstRepository()
{
    QFETCH(int, repositoryCount);
    QFETCH(bool, linked);
    QFETCH(QString, gitPath);
    QFETCH(QString, error);
    QFETCH(bool, checkedGit);
    QList<RepositoryRef> repositories;
    for (int i = 1; i <= repositoryCount; ++i)
        repositories.append(repositoryRef(i, u"octo"_s, u"repo%1"_s.arg(i)));
    // linked decides whether the engine gets a downloader.
    auto downloader = linked ? std::make_shared<test::FakeBackupDownloader>() : nullptr;
    RepositoryStageLog log;
    std::exception_ptr thrown;
    QVERIFY(!waitForResult(engine(downloader, gitPath).download(jobWith(repositories), m_out, log.callback()))
                 .take(&thrown));
    QCOMPARE(describeCurrentException(thrown), error);
    QCOMPARE(log.reports.size(), checkedGit ? 1 : 0);
    if (checkedGit)
        QCOMPARE(log.reports.first(), std::make_pair(qint64(1), RestoreStage::checkingGit()));
    QCOMPARE(entries(m_out), QStringList());
    QCOMPARE(entries(m_tmp), QStringList());
}

void RestoreTest::wholeBackupStopsWhenCancelled()
{
    const QList<RepositoryRef> repositories{repositoryRef(1, u"octo"_s, u"one"_s),
                                            repositoryRef(2, u"octo"_s, u"two"_s),
                                            repositoryRef(3, u"octo"_s, u"three"_s)};
    auto downloader = std::make_shared<test::FakeBackupDownloader>();
    for (const RepositoryRef &repository : repositories)
        downloader->files.insert(backupsFolder().remotePath(repository), m_bundle);
    // Cancelled while the second repository downloads: it is not placed, the first stays in place.
    RepositoryStageLog log;
    // The stop comes at the second repository's first download report.
    log.stopAt = std::make_pair(qint64(2), RestoreStage::downloading(0, std::nullopt));
    std::exception_ptr error;
    QVERIFY(
        !waitForResult(
             engine(downloader).download(jobWith(repositories), m_out, log.callback(), log.stop.get_token()))
             .take(&error));
    QVERIFY2(test::errorAs<CancellationError>(error), qPrintable(describeCurrentException(error)));
    verifyRestored(outPath(u"one"_s), repositories.first().cloneURL.toString());
    // The first repository stays in place and verified; the second is not placed.
    QCOMPARE(entries(m_out), QStringList{u"one"_s});
    QCOMPARE(entries(m_tmp), QStringList());
    // 3 is never started, and only two downloads are requested.
    QCOMPARE(log.stagesOf(3), QList<RestoreStage>());
    QCOMPARE(downloader->requests.size(), 2);
}

// Runs the test class with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(RestoreTest)
#include "restoretest.moc"
