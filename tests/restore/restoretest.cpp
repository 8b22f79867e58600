#include "engines/restoreerror.h"
#include "engines/restoreplacement.h"
#include "engines/restoreworkfolders.h"
#include "platform/exclusiverename.h"
#include "platform/filesystemerror.h"
#include "platform/processprobe.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <cerrno>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using namespace arklet;

namespace {
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

mode_t permissionsOf(const QString &path)
{
    struct stat status {};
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
    QProcess process;
    process.start(u"true"_s, QStringList());
    if (!process.waitForStarted())
        return 0;
    const qint64 pid = process.processId();
    process.waitForFinished();
    return pid;
}

QString uuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

/// A folder that looks like a finished clone: files, a hidden ".git" and a nested folder.
void makeCloneFolder(const QString &clone, mode_t mode)
{
    QVERIFY(QDir().mkpath(clone));
    writeFile(clone + u"/README.md"_s, "hello\n");
    writeFile(clone + u"/.git/HEAD"_s, "ref: refs/heads/main\n");
    writeFile(clone + u"/src/main.c"_s, "int main(void) { return 0; }\n");
    QCOMPARE(::chmod(QFile::encodeName(clone).constData(), mode), 0);
}
} // namespace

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
};

void RestoreTest::errorTexts_data()
{
    QTest::addColumn<RestoreError>("error");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("occupied") << RestoreError::destinationOccupied(u"/home/me/Downloads/Hello"_s)
                              << u"“Hello” already exists in this folder. Choose a different destination folder."_s
                              << false;
    QTest::newRow("write failed")
        << RestoreError::destinationWriteFailed(u"/home/me/Downloads/Hello"_s, u"Permission denied"_s)
        << u"The restored repository could not be saved at “/home/me/Downloads/Hello”. Permission denied"_s << false;
    QTest::newRow("reconnect") << RestoreError::dropboxReconnectRequired(u"Sign in to Dropbox again."_s)
                               << u"Sign in to Dropbox again."_s << true;
    QTest::newRow("invalid bundle") << RestoreError::invalidBundle(u"git bundle verify failed: bad"_s)
                                    << u"This backup could not be verified. git bundle verify failed: bad"_s << false;
    QTest::newRow("invalid name") << RestoreError::invalidRepositoryName()
                                  << u"The backup does not have a valid repository name."_s << false;
    QTest::newRow("no cloud") << RestoreError::cloudUnavailable() << u"Sign in to Dropbox to download this backup."_s
                              << false;
    QTest::newRow("empty") << RestoreError::emptyBackup() << u"This backup has no repositories to download."_s
                           << false;
}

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

    for (const QString &target : {emptyFolder, fullFolder, file}) {
        const int result = exclusiveRename(source, target);
        QVERIFY2(result == EEXIST || result == ENOTEMPTY, qPrintable(target));
    }
    QCOMPARE(readFile(fullFolder + u"/keep.txt"_s), QByteArray("keep"));
    QCOMPARE(readFile(file), QByteArray("file"));
    QVERIFY(entries(emptyFolder).isEmpty());

    QCOMPARE(exclusiveRename(root.filePath(u"missing"_s), root.filePath(u"other"_s)), ENOENT);

    const QString target = root.filePath(u"target"_s);
    QCOMPARE(exclusiveRename(source, target), 0);
    QVERIFY(!QFileInfo::exists(source));
    QCOMPARE(readFile(target + u"/.git/HEAD"_s), QByteArray("ref: refs/heads/main\n"));
}

void RestoreTest::processProbe()
{
    QVERIFY(processMayBeRunning(QCoreApplication::applicationPid()));
    QVERIFY(processMayBeRunning(1));
    const qint64 exited = exitedProcessId();
    QVERIFY(exited > 0);
    QVERIFY(!processMayBeRunning(exited));
}

void RestoreTest::workFolderNames_data()
{
    const QString uuid = u"0F8FAD5B-D9CB-469F-A165-70867728950E"_s;
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("pid"); // 0: not a work folder
    QTest::newRow("plain") << u".arklet-restore-123-"_s + uuid << 123;
    QTest::newRow("lower-case uuid") << u".arklet-restore-7-"_s + uuid.toLower() << 7;
    QTest::newRow("leading hyphens skipped") << u".arklet-restore--42-"_s + uuid << 42;
    QTest::newRow("largest pid") << u".arklet-restore-2147483647-"_s + uuid << 2147483647;
    QTest::newRow("pid too large") << u".arklet-restore-2147483648-"_s + uuid << 0;
    QTest::newRow("pid zero") << u".arklet-restore-0-"_s + uuid << 0;
    QTest::newRow("pid not a number") << u".arklet-restore-12a-"_s + uuid << 0;
    QTest::newRow("no uuid") << u".arklet-restore-123-"_s << 0;
    QTest::newRow("no pid") << u".arklet-restore-"_s + uuid << 0;
    QTest::newRow("uuid with braces") << u".arklet-restore-123-{"_s + uuid + u"}"_s << 0;
    QTest::newRow("uuid with tail") << u".arklet-restore-123-"_s + uuid + u"-x"_s << 0;
    QTest::newRow("other prefix") << u".arklet-restor-123-"_s + uuid << 0;
    QTest::newRow("sync folder") << u"Arklet-"_s + uuid + u"-"_s + uuid << 0;
}

void RestoreTest::workFolderNames()
{
    QFETCH(QString, name);
    QFETCH(int, pid);
    const auto parsed = restoreWorkFolderProcess(name);
    QCOMPARE(parsed.value_or(0), pid);
    QCOMPARE(parsed.has_value(), pid != 0);

    const QString fresh = newRestoreWorkFolderName();
    QCOMPARE(restoreWorkFolderProcess(fresh).value_or(0), QCoreApplication::applicationPid());
    QVERIFY(fresh.startsWith(u".arklet-restore-%1-"_s.arg(QCoreApplication::applicationPid())));
    QCOMPARE(fresh.right(36), fresh.right(36).toUpper());
}

void RestoreTest::workFoldersAreOwnerOnly()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = makeRestoreWorkFolder(root.path());
    QCOMPARE(QFileInfo(folder).absolutePath(), QFileInfo(root.path()).absoluteFilePath());
    QVERIFY(restoreWorkFolderProcess(QFileInfo(folder).fileName()).has_value());
    QCOMPARE(permissionsOf(folder), mode_t(0700));
    QVERIFY(makeRestoreWorkFolder(root.path()) != folder);

    // Missing parents are not made.
    const QString missing = root.filePath(u"missing/deeper"_s);
    try {
        makeRestoreWorkFolder(missing);
        QFAIL("expected a file-system error");
    } catch (const FileSystemError &error) {
        QCOMPARE(error.code(), ENOENT);
        QVERIFY(error.description().contains(missing));
    }
    QVERIFY(!QFileInfo::exists(root.filePath(u"missing"_s)));

    writeFile(folder + u"/inner/file"_s, "x");
    removeRestoreWorkFolder(folder);
    QVERIFY(!QFileInfo::exists(folder));
}

void RestoreTest::sweepRemovesOnlyDeadProcessesFolders()
{
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const qint64 dead = exitedProcessId();
    QVERIFY(dead > 0);
    const auto name = [](qint64 pid) { return u".arklet-restore-%1-%2"_s.arg(pid).arg(uuidText()); };

    const QString deadFolder = root.filePath(name(dead));
    writeFile(deadFolder + u"/verify.git/HEAD"_s, "x");
    const QString deadEmptyFolder = root.filePath(name(dead));
    QVERIFY(QDir().mkdir(deadEmptyFolder));
    const QString liveFolder = root.filePath(name(1));
    QVERIFY(QDir().mkdir(liveFolder));
    const QString ownFolder = root.filePath(name(QCoreApplication::applicationPid()));
    QVERIFY(QDir().mkdir(ownFolder));
    const QString deadFile = root.filePath(name(dead));
    writeFile(deadFile, "not a folder");
    // A link named like a dead process's folder is not followed into its target.
    const QString target = root.filePath(u"target"_s);
    writeFile(target + u"/precious"_s, "keep");
    const QString deadLink = root.filePath(name(dead));
    QVERIFY(QFile::link(target, deadLink));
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

void RestoreTest::placementOutcomes_data()
{
    QTest::addColumn<int>("renameResult"); // what the exclusive rename answers; -1: the real one
    QTest::addColumn<bool>("occupy"); // a folder appears at the destination just before placement
    QTest::addColumn<QString>("error"); // expected text; empty: success
    const QString occupied = u"“Hello” already exists in this folder. Choose a different destination folder."_s;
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
    error.replace(u"%1. "_s, u"The restored repository could not be saved at “%1”. "_s.arg(destination));

    const PathMove rename = [&](const QString &from, const QString &to) {
        if (occupy)
            writeFile(to + u"/theirs.txt"_s, "theirs");
        return renameResult == -1 ? exclusiveRename(from, to) : renameResult;
    };
    try {
        placeRestoredFolder(clone, destination, rename);
        QVERIFY2(error.isEmpty(), "placement should have failed");
        QVERIFY(entries(clone).isEmpty()); // gone, or left empty by the fallback
        QCOMPARE(entries(destination), (QStringList{u".git"_s, u"README.md"_s, u"src"_s}));
    } catch (const RestoreError &e) {
        QCOMPARE(e.description(), error);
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
    const PathMove unsupported = [](const QString &, const QString &) { return EOPNOTSUPP; };

    placeRestoredFolder(clone, destination, unsupported);

    QCOMPARE(entries(destination), (QStringList{u".git"_s, u"README.md"_s, u"src"_s}));
    QCOMPARE(readFile(destination + u"/.git/HEAD"_s), QByteArray("ref: refs/heads/main\n"));
    QCOMPARE(readFile(destination + u"/src/main.c"_s), QByteArray("int main(void) { return 0; }\n"));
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
    const PathMove failingSecond = [&](const QString &from, const QString &to) {
        if (from.startsWith(destination)) {
            movedBack.append(QFileInfo(from).fileName());
            return renamePath(from, to);
        }
        return ++moves == 2 ? EIO : renamePath(from, to);
    };
    try {
        placeRestoredFolder(clone, destination, unsupported, failingSecond);
        QFAIL("expected destinationWriteFailed");
    } catch (const RestoreError &error) {
        QCOMPARE(error, RestoreError::destinationWriteFailed(destination, qt_error_string(EIO)));
        QCOMPARE(error.description(), u"The restored repository could not be saved at “%1”. %2"_s.arg(
                                          destination, qt_error_string(EIO)));
    }
    QCOMPARE(moves, 2);
    QCOMPARE(movedBack.size(), 1);
    QCOMPARE(entries(clone), before);
    QCOMPARE(readFile(clone + u"/.git/HEAD"_s), QByteArray("ref: refs/heads/main\n"));
    QVERIFY(!QFileInfo::exists(destination));
}

QTEST_GUILESS_MAIN(RestoreTest)
#include "restoretest.moc"
