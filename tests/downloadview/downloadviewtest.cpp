/*
 * Tests DownloadView, the window that downloads a Dropbox backup or one repository and unpacks it
 * with git, by driving an AppModel built by TestEnvironment and reading back the texts, buttons,
 * size and title the view shows. Each test first asks the model for a download request, then shows
 * the view, then pushes Dropbox states or download statuses into the model so the view must follow
 * each change. Some tests run real downloads from local bundles or a FakeDropboxServer, and two
 * test the desktop reveal through a D-Bus file-manager service or its fallback. Each test builds
 * its own TestEnvironment, so no model, files or settings carry over between tests.
 */
#include "downloadview.h"

#include "appmodel.h"
#include "client/dropboxcredential.h"
#include "dropboxconnection.h"
#include "fakedropboxserver.h"
#include "filemanager.h"
#include "screenshots.h"
#include "scripteddialogs.h"
#include "showntexts.h"
#include "testenvironment.h"
#include "testfiles.h"
#include "testgit.h"
#include "windowregistry.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLocale>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <algorithm>

// Registers both types with Qt's meta-type system so they can be QTest data columns and be read
// back with QFETCH.
Q_DECLARE_METATYPE(arklet::DropboxState)
Q_DECLARE_METATYPE(arklet::RestoreStage)

using namespace Qt::StringLiterals;
using namespace arklet;
using namespace arklet::test;

namespace {

// Folder name under which saveScreenshot files every screenshot of these tests.
const QString testName = u"downloadview"_s;
const QString dropboxAppKey = u"test-app-key"_s;
// A fixed creation time keeps every job built here the same apart from its random id.
const QDateTime created(QDate(2025, 5, 1), QTime(8, 0, 0), Qt::UTC);

// Builds a repository reference whose full name is owner/name and whose clone URL is derived from
// it, so repository(1, "octo", "alpha") gets the full name "octo/alpha".
RepositoryRef repository(qint64 id, const QString &owner, const QString &name)
{
    RepositoryRef ref;
    ref.id = id;
    ref.ownerLogin = owner;
    ref.name = name;
    ref.fullName = owner + u'/' + name;
    ref.cloneURL = QUrl(u"https://github.com/"_s + ref.fullName + u".git"_s);
    return ref;
}

// Wraps the repositories in a job named "Work" with a fresh UUID and the given Dropbox folder; "/"
// stands for the app folder itself, as the header rows show.
BackupJob makeJob(const QString &folder, const QList<RepositoryRef> &repositories)
{
    BackupDestination destination;
    destination.folderPath = folder;
    return BackupJob(QUuid::createUuid(), u"Work"_s, repositories, destination, created, std::nullopt);
}

// reconnect defaults to false; rows that pass true expect the view to offer "Sign In to Dropbox
// Again".
BackupDownload::Failure failure(qint64 id, const QString &name, const QString &message,
                                bool reconnect = false)
{
    return BackupDownload::Failure{id, name, message, reconnect};
}

// Takes the first QTextEdit under the view as the failure list; the tests rely on the view having
// just this one.
QTextEdit *failureList(QWidget *view)
{
    return view->findChild<QTextEdit *>();
}

// A bundle of a small repository at <root>/<owner>/<name>.bundle.
QString makeBundle(const QString &root, const QString &owner, const QString &name)
{
    // Builds a throwaway repository under <root>/src/<name> with one commit on main, so the bundle
    // holds a real history that git log can check after the restore.
    const QString work = QDir(root).filePath(u"src/"_s + name);
    QDir().mkpath(work);
    git(work, {u"init"_s, u"--quiet"_s, u"-b"_s, u"main"_s});
    commitFile(work, u"README.md"_s, "hello\n", u"First"_s);
    const QString bundle = QDir(root).filePath(owner + u'/' + name + u".bundle"_s);
    QDir().mkpath(QFileInfo(bundle).path());
    // --all puts every ref in the bundle, so a clone from it gets main and its one commit.
    git(work, {u"bundle"_s, u"create"_s, u"--quiet"_s, bundle, u"--all"_s});
    return bundle;
}

// Records what FileManager::showItems is asked to reveal, for as long as it lives.
struct RecordedReveals
{
    // Each entry is the path list of one showItems call, in call order.
    QList<QStringList> calls;
    // Installs a revealer that records the paths instead of opening a file manager, so clicking
    // "Show in File Manager" in a test opens nothing on the desktop.
    RecordedReveals()
    {
        FileManager::setRevealer([this](const QStringList &paths) { calls.append(paths); });
    }
    // Clears the revealer again, so the lambda that captures this object is gone before the object
    // is.
    ~RecordedReveals() { FileManager::setRevealer({}); }
};

// Dropbox linked at an earlier launch to the fake server.
void linkDropbox(TestEnvironment &env, const FakeDropboxServer &server)
{
    // Points the Dropbox API and content hosts at the fake server and stores a token, so the model
    // starts as if signed in and every request goes to the server.
    env.setDropboxAppKey(dropboxAppKey);
    env.setInfoValue(u"DropboxAPIHost"_s, server.apiUrl().toString());
    env.setInfoValue(u"DropboxContentHost"_s, server.contentUrl().toString());
    env.storeDropboxLink(u"test-access-token"_s);
}

// Builds the jobs file as version 1 with each job's JSON and ISO 8601 dates, for env.writeJobsFile
// to store before the model loads it.
QByteArray jobsFileWith(const QList<BackupJob> &jobs)
{
    QJsonArray array;
    for (const BackupJob &job : jobs)
        array.append(job.toJson(DateCoding::iso8601));
    return QJsonDocument(QJsonObject{{u"version"_s, 1}, {u"jobs"_s, array}}).toJson();
}

// The desktop's file-manager service as a file manager offers it on the session bus.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // The URI list of each ShowItems call, in call order.
    QList<QStringList> shown;

public Q_SLOTS:
    // The slot name and argument list mirror the FileManager1 ShowItems method, since
    // ExportAllSlots exports slots under their own names; the startup id plays no part in these
    // tests.
    void ShowItems(const QStringList &uris, const QString &startupId)
    {
        Q_UNUSED(startupId);
        shown.append(uris);
    }
};

} // namespace

class DownloadViewTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A fixed English (US) locale makes the decimal point and number formats stable, so expected
    // texts such as "0.5 of 1.0 MB" match on any machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void windowFollowsTheRequest();
    void headerByRequest_data();
    void headerByRequest();
    void startControls_data();
    void startControls();
    void stages_data();
    void stages();
    void finished_data();
    void finished();
    void failed();
    void reconnectSignsInAgain();
    void returnPressesTheDefaultButton();
    void changeStartsTheDownloadInTheChosenFolder();
    void freshHomeWithoutDownloadsFolder();
    void desktopRevealAsksTheFileManagerService();
    void desktopRevealFallsBackToOpeningTheFolder();
    void cloudDownloadEndToEnd();
};

void DownloadViewTest::windowFollowsTheRequest()
{
    TestEnvironment env;
    const auto model = env.makeModel();
    WindowRegistry registry(nullptr);
    // The registry builds the window's content through this factory, so the test can find the
    // DownloadView inside the window it opens.
    registry.setContentFactory(WindowRegistry::downloadWindow, [&model] { return new DownloadView(*model); });
    QWidget *window = registry.open(WindowRegistry::downloadWindow);
    auto *view = window->findChild<DownloadView *>();
    QVERIFY(view);
    QCOMPARE(window->windowTitle(), u"Download Repository"_s);
    // QTRY_COMPARE keeps processing events until the window has taken the view's size or the wait
    // runs out.
    QTRY_COMPARE(window->size(), view->size());
    const int hintHeight = window->height();
    QVERIFY(saveScreenshot(window, testName, u"window-no-request"_s));

    // The title follows the request, and the window the content's height.
    model->requestDownload(DownloadRequest::backup(makeJob(u"/"_s, {repository(1, u"octo"_s, u"alpha"_s)})));
    QCOMPARE(window->windowTitle(), u"Download Backup"_s);
    QTRY_COMPARE(window->size(), view->size());
    // A backup request adds header texts, so the window has to grow beyond the height it had with
    // no request.
    QVERIFY(window->height() > hintHeight);
    QVERIFY(saveScreenshot(window, testName, u"window-backup"_s));
    model->requestDownload(DownloadRequest::repository(RestoreSource::file(u"/data/octo/alpha.bundle"_s)));
    QCOMPARE(window->windowTitle(), u"Download Repository"_s);
    QTRY_COMPARE(window->size(), view->size());
}

void DownloadViewTest::headerByRequest_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("source");

    // Expected description texts: one for a whole backup, one for a single repository from
    // Dropbox.
    const QString backup
        = u"Downloads every repository in this backup from Dropbox and unpacks it with its full history."_s;
    const QString cloud
        = u"Downloads the copy from Dropbox and unpacks it as a ready git repository with full history."_s;
    // With no request the view shows no description or source, only one hint line, which the test
    // checks on its own.
    QTest::newRow("none") << u"none"_s << QString() << u"Download Repository"_s << QString() << QString();
    QTest::newRow("backup in the app folder")
        << u"backup"_s << u"/"_s << u"Download Backup"_s << backup << u"From Dropbox: App folder"_s;
    QTest::newRow("backup in a folder")
        << u"backup"_s << u"/Backups"_s << u"Download Backup"_s << backup << u"From Dropbox: Backups"_s;
    QTest::newRow("repository from Dropbox") << u"cloud"_s << u"/Backups"_s << u"Download Repository"_s
                                             << cloud << u"From Dropbox: Backups/octocat/hello"_s;
    QTest::newRow("bundle file") << u"file"_s << QString() << u"Download Repository"_s
                                 << u"Unpacks the backup file as a ready git repository with full history."_s
                                 << u"From file: Hello.bundle"_s;
}

void DownloadViewTest::headerByRequest()
{
    QFETCH(QString, request);
    QFETCH(QString, folder);
    QFETCH(QString, title);
    QFETCH(QString, description);
    QFETCH(QString, source);
    TestEnvironment env;
    const auto model = env.makeModel();
    // The folder column sets where the job lives in Dropbox; for "/Backups" the source line shows
    // "Backups", and for a cloud repository it also adds owner/name.
    const BackupJob job = makeJob(folder, {repository(1, u"octocat"_s, u"hello"_s)});
    if (request == u"backup")
        model->requestDownload(DownloadRequest::backup(job));
    else if (request == u"cloud")
        model->requestDownload(
            DownloadRequest::repository(RestoreSource::cloud(job.repositories().first(), job.destination())));
    else if (request == u"file")
        model->requestDownload(
            DownloadRequest::repository(RestoreSource::file(u"/data/octocat/Hello.bundle"_s)));

    DownloadView view(*model);
    view.show();
    QCOMPARE(view.windowTitle(), title);
    // The view's width is fixed at 488 whatever the request; only the height follows the content.
    QCOMPARE(view.width(), 488);
    const QStringList texts = shownTexts(&view);
    if (request == u"none") {
        QCOMPARE(texts,
                 QStringList{u"Choose Download… in a backup or Unpack Backup File… in the File menu."_s});
    } else {
        // The first two shown texts are the description and the source, which is why the later
        // tests drop two entries with mid(2) before comparing the controls.
        QVERIFY(texts.size() >= 2);
        QCOMPARE(texts.at(0), description);
        QCOMPARE(texts.at(1), source);
    }
    QVERIFY(saveScreenshot(&view, testName, u"header-"_s + QString::fromLatin1(QTest::currentDataTag())));
}

void DownloadViewTest::startControls_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<DropboxState>("dropbox");
    QTest::addColumn<QStringList>("shown"); // below the header
    QTest::addColumn<QString>("defaultButton");

    // %1 stands for the model's download directory, which is known only after the model exists, so
    // startControls fills it in.
    const QString destination = u"Download to: %1"_s;
    const QStringList download{destination, u"[Change…]"_s, u"[Download]"_s};
    const QStringList signIn{u"Sign in to Dropbox to download this backup."_s, u"[Sign In to Dropbox]"_s};
    QTest::newRow("file, Dropbox not linked")
        << u"file"_s << DropboxState::disconnected() << download << u"Download"_s;
    QTest::newRow("file, Dropbox unavailable")
        << u"file"_s << DropboxState::unavailable(u"No app key."_s) << download << u"Download"_s;
    QTest::newRow("cloud, connected")
        << u"cloud"_s << DropboxState::connected(u"Ada"_s) << download << u"Download"_s;
    // While connecting the view shows a busy mark, a waiting text and Cancel, and no button is the
    // default, so Return does nothing.
    QTest::newRow("cloud, connecting")
        << u"cloud"_s << DropboxState::connecting()
        << QStringList{u"[busy]"_s, u"Waiting for Dropbox…"_s, u"[Cancel]"_s} << QString();
    QTest::newRow("cloud, not linked")
        << u"cloud"_s << DropboxState::disconnected() << signIn << u"Sign In to Dropbox"_s;
    QTest::newRow("backup, sign-in failed")
        << u"backup"_s << DropboxState::failed(u"The code has expired."_s)
        << QStringList{u"The code has expired."_s, u"[Sign In to Dropbox]"_s} << u"Sign In to Dropbox"_s;
    // With Dropbox unavailable a backup can't be downloaded; only the reason is shown, with no
    // button at all.
    QTest::newRow("backup, unavailable") << u"backup"_s << DropboxState::unavailable(u"No Dropbox app key."_s)
                                         << QStringList{u"No Dropbox app key."_s} << QString();
}

void DownloadViewTest::startControls()
{
    QFETCH(QString, request);
    QFETCH(DropboxState, dropbox);
    QFETCH(QStringList, shown);
    QFETCH(QString, defaultButton);
    TestEnvironment env;
    // An app key is set so the model's Dropbox reports whatever state the test sets instead of
    // starting unavailable.
    env.setDropboxAppKey(dropboxAppKey);
    const auto model = env.makeModel();
    const BackupJob job = makeJob(u"/Backups"_s, {repository(1, u"octocat"_s, u"hello"_s)});
    if (request == u"backup")
        model->requestDownload(DownloadRequest::backup(job));
    else if (request == u"cloud")
        model->requestDownload(
            DownloadRequest::repository(RestoreSource::cloud(job.repositories().first(), job.destination())));
    else
        model->requestDownload(
            DownloadRequest::repository(RestoreSource::file(u"/data/octocat/Hello.bundle"_s)));

    DownloadView view(*model);
    view.show();
    // The state is set after the view is shown, so the view has to react to the change rather than
    // read the state once when built.
    model->setDropboxState(dropbox);
    // Only the first entry can hold the %1 placeholder; native separators match the shown path on
    // each platform.
    if (!shown.isEmpty() && shown.first().contains(u"%1"))
        shown.first() = shown.first().arg(QDir::toNativeSeparators(model->downloadDirectory()));
    QCOMPARE(shownTexts(&view).mid(2), shown);
    // An empty defaultButton means no button is looked up, so those rows check that the controls
    // leave nothing to be the default.
    QPushButton *button = defaultButton.isEmpty() ? nullptr : shownButton(&view, defaultButton);
    QCOMPARE(bool(button), !defaultButton.isEmpty());
    if (button)
        QVERIFY(button->isDefault());
    QVERIFY(saveScreenshot(&view, testName, u"start-"_s + QString::fromLatin1(QTest::currentDataTag())));
}

void DownloadViewTest::stages_data()
{
    // The repository column is empty for a single download and holds owner/name for one step of a
    // whole backup; a name puts that line above the stage text.
    QTest::addColumn<RestoreStage>("stage");
    QTest::addColumn<QString>("repository");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("checking git") << RestoreStage::checkingGit() << QString()
                                  << QStringList{u"Checking Git…"_s, u"[busy]"_s};
    QTest::newRow("whole backup, checking git")
        << RestoreStage::checkingGit() << u"octo/alpha"_s
        << QStringList{u"octo/alpha"_s, u"Checking Git…"_s, u"[busy]"_s};
    QTest::newRow("whole backup, verifying") << RestoreStage::verifying() << u"octo/beta"_s
                                             << QStringList{u"octo/beta"_s, u"Unpacking…"_s, u"[busy]"_s};
    QTest::newRow("cloning") << RestoreStage::cloning() << QString()
                             << QStringList{u"Unpacking…"_s, u"[busy]"_s};
    // 524288 of 1048576 bytes is half the total, so the rows expect 0.5 of 1.0 MB, 50% and a bar
    // at 500 of its 1000 steps.
    QTest::newRow("half of a megabyte")
        << RestoreStage::downloading(524288, 1048576) << QString()
        << QStringList{u"Downloading 0.5 of 1.0 MB"_s, u"50%"_s, u"[bar 500/1000]"_s};
    // 250000 bytes is shown in KB since it is below a million, and 999999 rounds to 1.0 MB;
    // 250000/999999 is just above 25%, so 250 of 1000 steps.
    QTest::newRow("below a million bytes")
        << RestoreStage::downloading(250000, 999999) << QString()
        << QStringList{u"Downloading 250 KB of 1.0 MB"_s, u"25%"_s, u"[bar 250/1000]"_s};
    // More received than the total is expected to show as the total: 2 KB of 2 KB, 100% and a full
    // bar.
    QTest::newRow("more than the total")
        << RestoreStage::downloading(3000, 2000) << QString()
        << QStringList{u"Downloading 2 KB of 2 KB"_s, u"100%"_s, u"[bar 1000/1000]"_s};
    // A zero total gives no percentage, so the view is expected to show a plain busy text rather
    // than dividing by it.
    QTest::newRow("nothing yet, total zero")
        << RestoreStage::downloading(0, 0) << QString() << QStringList{u"Downloading backup…"_s, u"[busy]"_s};
    // With no total the amount is shown alone with a busy mark: 2500000 bytes reads as 2.5 MB.
    QTest::newRow("size unknown") << RestoreStage::downloading(2500000, std::nullopt) << QString()
                                  << QStringList{u"Downloading 2.5 MB…"_s, u"[busy]"_s};
}

void DownloadViewTest::stages()
{
    QFETCH(RestoreStage, stage);
    QFETCH(QString, repository);
    QFETCH(QStringList, shown);
    TestEnvironment env;
    const auto model = env.makeModel();
    model->requestDownload(DownloadRequest::repository(RestoreSource::file(u"/data/octocat/Hello.bundle"_s)));
    DownloadView view(*model);
    view.show();
    // An empty repository column becomes nullopt, so the status carries no name line.
    model->setDownloadStatus(DownloadStatus::running(
        stage, repository.isEmpty() ? std::nullopt : std::optional<QString>(repository)));
    QCOMPARE(shownTexts(&view).mid(2), shown);
    // While running, Download must be gone, so no second download can start.
    QVERIFY(!shownButton(&view, u"Download"_s));
    QVERIFY(saveScreenshot(&view, testName, u"running-"_s + QString::fromLatin1(QTest::currentDataTag())));
}

void DownloadViewTest::finished_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QList<BackupDownload::Failure>>("failures");
    QTest::addColumn<QStringList>("shown");
    // 0 means the failure list must be hidden; any other value is the height the list must have,
    // which is 72 for one failure and 152 for two here.
    QTest::addColumn<int>("listHeight"); // 0: no list

    const QString dropboxFailure = u"Dropbox: The file was not found."_s;
    QTest::newRow("one folder") << QStringList{u"/home/ada/Downloads/hello"_s}
                                << QList<BackupDownload::Failure>()
                                << QStringList{u"Downloaded to /home/ada/Downloads/hello"_s,
                                               u"[Show in File Manager]"_s}
                                << 0;
    // Two folders are reported by their common parent with a count, and each failure is one "name:
    // message" line in the list.
    QTest::newRow("two folders, one failure")
        << QStringList{u"/home/ada/Downloads/alpha"_s, u"/home/ada/Downloads/beta"_s}
        << QList<BackupDownload::Failure>{failure(3, u"octo/gamma"_s, dropboxFailure)}
        << QStringList{u"Downloaded 2 repositories to /home/ada/Downloads"_s, u"[Show in File Manager]"_s,
                       u"list: octo/gamma: "_s + dropboxFailure}
        << 72;
    // With nothing restored the start controls come back under the failures, so the download can
    // be tried again.
    QTest::newRow("nothing restored")
        << QStringList()
        << QList<BackupDownload::Failure>{failure(1, u"octo/alpha"_s, dropboxFailure),
                                          failure(2, u"octo/beta"_s, u"Git failed."_s)}
        << QStringList{u"No repositories were downloaded."_s,
                       u"list: octo/alpha: "_s + dropboxFailure,
                       u"list: octo/beta: Git failed."_s,
                       u"Download to: %1"_s,
                       u"[Change…]"_s,
                       u"[Download]"_s}
        << 152;
    // Failures marked reconnect add "Sign In to Dropbox Again" after the list, beside the result
    // for the folder that did download.
    QTest::newRow("Dropbox sign-in needed")
        << QStringList{u"/home/ada/Downloads/alpha"_s}
        << QList<BackupDownload::Failure>{failure(2, u"octo/beta"_s, u"Sign in to Dropbox again."_s, true),
                                          failure(3, u"octo/gamma"_s, u"Sign in to Dropbox again."_s, true)}
        << QStringList{u"Downloaded to /home/ada/Downloads/alpha"_s, u"[Show in File Manager]"_s,
                       u"list: octo/beta: Sign in to Dropbox again."_s,
                       u"list: octo/gamma: Sign in to Dropbox again."_s, u"[Sign In to Dropbox Again]"_s}
        << 152;
}

void DownloadViewTest::finished()
{
    QFETCH(QStringList, folders);
    QFETCH(QList<BackupDownload::Failure>, failures);
    QFETCH(QStringList, shown);
    QFETCH(int, listHeight);
    TestEnvironment env;
    env.setDropboxAppKey(dropboxAppKey);
    const auto model = env.makeModel();
    const BackupJob job = makeJob(u"/Backups"_s, {repository(1, u"octo"_s, u"alpha"_s)});
    model->requestDownload(DownloadRequest::backup(job));
    // Dropbox shows as connected, so the Dropbox state itself adds no sign-in controls to the
    // expected texts.
    model->setDropboxState(DropboxState::connected());
    DownloadView view(*model);
    view.show();
    model->setDownloadStatus(DownloadStatus::finished(folders, failures));

    // Fills in the download directory wherever a row expects the start controls' destination.
    for (QString &text : shown) {
        if (text.contains(u"%1"))
            text = text.arg(QDir::toNativeSeparators(model->downloadDirectory()));
    }
    QCOMPARE(shownTexts(&view).mid(2), shown);
    // isVisibleTo checks the list against the view's own visibility, so the check holds whatever
    // the window manager does.
    QCOMPARE(failureList(&view)->isVisibleTo(&view), listHeight > 0);
    if (listHeight > 0)
        QCOMPARE(failureList(&view)->height(), listHeight);
    QVERIFY(saveScreenshot(&view, testName, u"finished-"_s + QString::fromLatin1(QTest::currentDataTag())));

    // Only a result with folders offers "Show in File Manager"; the click must reveal every
    // restored folder in one call.
    if (!folders.isEmpty()) {
        RecordedReveals reveals;
        QTest::mouseClick(shownButton(&view, u"Show in File Manager"_s), Qt::LeftButton);
        QCOMPARE(reveals.calls, QList<QStringList>{folders});
    }
}

void DownloadViewTest::failed()
{
    TestEnvironment env;
    const auto model = env.makeModel();
    model->requestDownload(DownloadRequest::repository(RestoreSource::file(u"/data/octocat/Hello.bundle"_s)));
    DownloadView view(*model);
    view.show();

    // A failure without reconnect keeps the start controls, so the user can pick another folder
    // and try again.
    const QString occupied
        = u"“Hello” already exists in this folder. Choose a different destination folder."_s;
    model->setDownloadStatus(DownloadStatus::failed(occupied, false));
    QCOMPARE(shownTexts(&view).mid(2),
             (QStringList{occupied, u"Download to: "_s + QDir::toNativeSeparators(model->downloadDirectory()),
                          u"[Change…]"_s, u"[Download]"_s}));
    QVERIFY(saveScreenshot(&view, testName, u"failed"_s));

    // A failure with reconnect swaps the start controls for a single default button that signs in
    // again.
    model->setDownloadStatus(DownloadStatus::failed(u"Sign in to Dropbox again."_s, true));
    QCOMPARE(shownTexts(&view).mid(2),
             (QStringList{u"Sign in to Dropbox again."_s, u"[Sign In to Dropbox Again]"_s}));
    QVERIFY(shownButton(&view, u"Sign In to Dropbox Again"_s)->isDefault());
    QVERIFY(saveScreenshot(&view, testName, u"failed-reconnect"_s));
}

void DownloadViewTest::reconnectSignsInAgain()
{
    // The fake server has to listen before linkDropbox reads its URLs.
    FakeDropboxServer server;
    QVERIFY(server.listen());
    TestEnvironment env;
    linkDropbox(env, server);
    const auto model = env.makeModel();
    QVERIFY(model->dropbox()->isConnected());
    model->setDropboxState(DropboxState::connected(u"Ada"_s));
    const BackupJob job = makeJob(u"/Backups"_s, {repository(1, u"octo"_s, u"alpha"_s)});
    model->requestDownload(
        DownloadRequest::repository(RestoreSource::cloud(job.repositories().first(), job.destination())));
    // The failed status is set before the view is built, so the view must show it from the start.
    model->setDownloadStatus(DownloadStatus::failed(u"Sign in to Dropbox again."_s, true));
    DownloadView view(*model);
    view.show();

    QList<DownloadStatus::Kind> statuses;
    QList<DropboxState> states;
    // The spies connect with this context, which is declared after the lists they append to and so
    // destroyed first, cutting the connections before the lists go.
    QObject context;
    connect(model.get(), &AppModel::downloadStatusChanged, &context,
            [&] { statuses.append(model->downloadStatus().kind()); });
    connect(model.get(), &AppModel::dropboxStateChanged, &context,
            [&] { states.append(model->dropboxState()); });
    QTest::mouseClick(shownButton(&view, u"Sign In to Dropbox Again"_s), Qt::LeftButton);

    // Back to ready, the old link dropped, and a new sign-in waiting for the browser.
    QCOMPARE(statuses, QList<DownloadStatus::Kind>{DownloadStatus::Kind::ready});
    // The click unlinks first and then starts a new sign-in, so the state passes through
    // disconnected before connecting, and the status goes back to ready once.
    QCOMPARE(states, (QList<DropboxState>{DropboxState::disconnected(), DropboxState::connecting()}));
    QVERIFY(!model->dropbox()->isConnected());
    // Starting the sign-in opens one browser URL; the environment records it instead of opening
    // it.
    QCOMPARE(env.openedUrls().size(), 1);
    QCOMPARE(shownTexts(&view).mid(2), (QStringList{u"[busy]"_s, u"Waiting for Dropbox…"_s, u"[Cancel]"_s}));
    QVERIFY(saveScreenshot(&view, testName, u"reconnect-waiting"_s));

    // "Cancel" ends the waiting sign-in; the view offers the sign-in again.
    QTest::mouseClick(shownButton(&view, u"Cancel"_s), Qt::LeftButton);
    QTRY_COMPARE(model->dropboxState(), DropboxState::disconnected());
    QCOMPARE(shownTexts(&view).mid(2),
             (QStringList{u"Sign in to Dropbox to download this backup."_s, u"[Sign In to Dropbox]"_s}));

    // The unlink revokes the old token in the background; let it end before the network manager goes.
    QTRY_VERIFY(
        std::ranges::all_of(env.network()->findChildren<QNetworkReply *>(), &QNetworkReply::isFinished));
}

void DownloadViewTest::returnPressesTheDefaultButton()
{
    TestEnvironment env;
    // With an app key but no stored link the model starts disconnected, so the default button is
    // the Dropbox sign-in.
    env.setDropboxAppKey(dropboxAppKey);
    const auto model = env.makeModel();
    const BackupJob job = makeJob(u"/Backups"_s, {repository(1, u"octo"_s, u"alpha"_s)});
    model->requestDownload(DownloadRequest::backup(job));
    DownloadView view(*model);
    view.show();

    // Not linked: Return starts the Dropbox sign-in.
    QTest::keyClick(&view, Qt::Key_Return);
    // Return pressed the default "Sign In to Dropbox" button, which opened one sign-in URL.
    QCOMPARE(model->dropboxState(), DropboxState::connecting());
    QCOMPARE(env.openedUrls().size(), 1);

    // Waiting for Dropbox: no default button, Return does nothing.
    QTest::keyClick(&view, Qt::Key_Return);
    // Still one URL: while waiting there is no default button, so Return starts no second sign-in.
    QCOMPARE(env.openedUrls().size(), 1);
    model->dropbox()->cancelPendingAuthorization();
    QTRY_COMPARE(model->dropboxState(), DropboxState::disconnected());

    // Shown as connected (but with no link behind it): Return presses Download, and the model finds no
    // Dropbox to download from.
    model->setDropboxState(DropboxState::connected());
    // The keypad Enter key is tested too, and the connected state here has no stored link behind
    // it.
    QTest::keyClick(&view, Qt::Key_Enter, Qt::KeypadModifier);
    // The download ran and failed at once with the sign-in message, since the model had no Dropbox
    // link to download from.
    QCOMPARE(model->downloadStatus().kind(), DownloadStatus::Kind::failed);
    QCOMPARE(model->downloadStatus().message(), u"Sign in to Dropbox to download this backup."_s);

    // While running nothing is the default.
    model->setDownloadStatus(DownloadStatus::running(RestoreStage::checkingGit()));
    // The spy starts only now, so the status set just above is not counted.
    QSignalSpy statuses(model.get(), &AppModel::downloadStatusChanged);
    QTest::keyClick(&view, Qt::Key_Return);
    QCOMPARE(statuses.count(), 0);
}

void DownloadViewTest::changeStartsTheDownloadInTheChosenFolder()
{
    TestEnvironment env;
    // A real bundle is made before the model, so the restore can really run with git.
    const QString bundle = makeBundle(env.root(), u"octo"_s, u"Hello"_s);
    const auto model = env.makeModel();
    const QString defaultFolder = model->downloadDirectory();
    model->requestDownload(DownloadRequest::repository(RestoreSource::file(bundle)));
    // ScriptedDialogs records each folder panel and lets the test answer it, so no real dialog
    // opens.
    ScriptedDialogs dialogs;
    DownloadView view(*model);
    view.show();

    // Cancelling the panel starts nothing.
    QTest::mouseClick(shownButton(&view, u"Change…"_s), Qt::LeftButton);
    QCOMPARE(dialogs.folderPanels.size(), 1);
    QCOMPARE(dialogs.folderPanels.first().panel.title, u"Choose a Destination Folder"_s);
    QCOMPARE(dialogs.folderPanels.first().panel.acceptLabel, u"Choose Folder"_s);
    QCOMPARE(dialogs.folderPanels.first().panel.startFolder, defaultFolder);
    // nullopt answers the panel as cancelled; the status must stay ready.
    dialogs.answerFolderPanel(std::nullopt);
    QCOMPARE(model->downloadStatus().kind(), DownloadStatus::Kind::ready);

    const QString chosen = QDir(env.root()).filePath(u"Elsewhere"_s);
    QVERIFY(QDir().mkpath(chosen));
    QTest::mouseClick(shownButton(&view, u"Change…"_s), Qt::LeftButton);
    dialogs.answerFolderPanel(chosen);
    // Choosing a folder starts the download at once in that folder, without a separate Download
    // click.
    QCOMPARE(model->downloadStatus().kind(), DownloadStatus::Kind::running);
    QVERIFY(saveScreenshot(&view, testName, u"change-running"_s));
    // Waits up to 60 seconds for git to finish unpacking the bundle.
    QTRY_VERIFY_WITH_TIMEOUT(model->downloadStatus().kind() != DownloadStatus::Kind::running, 60000);

    const QString restored = QDir(chosen).filePath(u"Hello"_s);
    QCOMPARE(model->downloadStatus().folders(), QList<QString>{restored});
    QVERIFY(QFileInfo(restored + u"/.git"_s).isDir());
    // The chosen folder holds for this download only; the model's download directory stays the
    // default.
    QCOMPARE(model->downloadDirectory(), defaultFolder);
    QCOMPARE(
        shownTexts(&view).mid(2),
        (QStringList{u"Downloaded to "_s + QDir::toNativeSeparators(restored), u"[Show in File Manager]"_s}));
    QVERIFY(saveScreenshot(&view, testName, u"change-finished"_s));
}

void DownloadViewTest::freshHomeWithoutDownloadsFolder()
{
    TestEnvironment env;
    // Removes the Downloads folder so the environment looks like a fresh home.
    QVERIFY(QDir(env.root()).rmdir(u"Downloads"_s));
    const QString downloads = env.downloadsFolder();
    const QString bundle = makeBundle(env.root(), u"octo"_s, u"Hello"_s);
    const auto model = env.makeModel();
    model->requestDownload(DownloadRequest::repository(RestoreSource::file(bundle)));
    ScriptedDialogs dialogs;
    DownloadView view(*model);
    view.show();
    QCOMPARE(shownTexts(&view).mid(2),
             (QStringList{u"Download to: "_s + QDir::toNativeSeparators(downloads), u"[Change…]"_s,
                          u"[Download]"_s}));
    QVERIFY(saveScreenshot(&view, testName, u"fresh-home-ready"_s));

    // The panel opens on the Downloads folder, made for it, so "Choose Folder" can confirm it.
    QTest::mouseClick(shownButton(&view, u"Change…"_s), Qt::LeftButton);
    QCOMPARE(dialogs.folderPanels.size(), 1);
    QCOMPARE(dialogs.folderPanels.first().panel.startFolder, downloads);
    // Opening the panel made the Downloads folder, so the panel starts in a folder that exists.
    QVERIFY(QFileInfo(downloads).isDir());

    // A folder that is gone by the time the download starts fails before anything is done.
    const QString gone = QDir(env.root()).filePath(u"Gone"_s);
    // The "Gone" folder is never created; answering with it starts a download that fails before it
    // writes anything.
    dialogs.answerFolderPanel(gone);
    const QString refused
        = u"The restored repository could not be saved at “%1/Hello”. No such file or directory"_s.arg(gone);
    QCOMPARE(model->downloadStatus().kind(), DownloadStatus::Kind::failed);
    QCOMPARE(shownTexts(&view).mid(2),
             (QStringList{refused, u"Download to: "_s + QDir::toNativeSeparators(downloads), u"[Change…]"_s,
                          u"[Download]"_s}));
    QVERIFY(saveScreenshot(&view, testName, u"fresh-home-failed"_s));

    // Downloads is removed again; the next Download has to finish anyway, and the restored
    // repository ends up inside it.
    QVERIFY(QDir(downloads).removeRecursively());
    QTest::mouseClick(shownButton(&view, u"Download"_s), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(model->downloadStatus().kind() != DownloadStatus::Kind::running, 60000);
    const QString restored = QDir(downloads).filePath(u"Hello"_s);
    QCOMPARE(model->downloadStatus().folders(), QList<QString>{restored});
    QVERIFY(QFileInfo(restored + u"/.git"_s).isDir());
    QCOMPARE(
        shownTexts(&view).mid(2),
        (QStringList{u"Downloaded to "_s + QDir::toNativeSeparators(restored), u"[Show in File Manager]"_s}));
    QVERIFY(saveScreenshot(&view, testName, u"fresh-home-finished"_s));
}

void DownloadViewTest::desktopRevealAsksTheFileManagerService()
{
    // The test needs a session bus and must not meet a real file manager, so it skips rather than
    // fail in either case.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        QSKIP("No session bus.");
    if (bus.interface()->isServiceRegistered(u"org.freedesktop.FileManager1"_s))
        QSKIP("A file manager answers on this session bus.");
    FakeFileManager fileManager;
    // The object is registered before the service name is taken, so a call can reach ShowItems as
    // soon as the name is visible.
    QVERIFY(bus.registerObject(u"/org/freedesktop/FileManager1"_s, &fileManager,
                               QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerService(u"org.freedesktop.FileManager1"_s));

    QList<QUrl> opened;
    FileManager::showItemsOnDesktop({u"/home/ada/Downloads/alpha"_s, u"/home/ada/My Files/beta"_s},
                                    [&opened](const QUrl &url) { opened.append(url); });
    // Paths reach the service as file URLs, with the space in "My Files" percent-encoded as %20.
    QTRY_COMPARE(
        fileManager.shown,
        (QList<QStringList>{{u"file:///home/ada/Downloads/alpha"_s, u"file:///home/ada/My%20Files/beta"_s}}));
    // Gives any fallback open a moment to arrive; none must come once the service took the call.
    QTest::qWait(50);
    QCOMPARE(opened, QList<QUrl>());

    // Gives the name back, so the fallback test later in the run finds no service on the bus.
    bus.unregisterService(u"org.freedesktop.FileManager1"_s);
    bus.unregisterObject(u"/org/freedesktop/FileManager1"_s);
}

void DownloadViewTest::desktopRevealFallsBackToOpeningTheFolder()
{
    // With no file-manager service on the bus, the folder itself opens.
    const bool serviceRuns = QDBusConnection::sessionBus().isConnected()
        && QDBusConnection::sessionBus().interface()->isServiceRegistered(u"org.freedesktop.FileManager1"_s);
    if (serviceRuns)
        QSKIP("A file manager answers on this session bus.");
    QList<QUrl> opened;
    const QStringList folders{u"/home/ada/Downloads/alpha"_s, u"/home/ada/Downloads/beta"_s};
    FileManager::showItemsOnDesktop(folders, [&opened](const QUrl &url) { opened.append(url); });
    // Two folders in the same parent open that parent once.
    QTRY_COMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(u"/home/ada/Downloads"_s)});

    opened.clear();
    FileManager::showItemsOnDesktop({folders.first()}, [&opened](const QUrl &url) { opened.append(url); });
    // A single folder opens the folder itself.
    QTRY_COMPARE(opened, QList<QUrl>{QUrl::fromLocalFile(folders.first())});
}

void DownloadViewTest::cloudDownloadEndToEnd()
{
    // The fake server serves both bundles, so the whole backup downloads over HTTP without
    // reaching Dropbox.
    FakeDropboxServer server;
    QVERIFY(server.listen());
    TestEnvironment env;
    linkDropbox(env, server);
    const RepositoryRef alpha = repository(1, u"octo"_s, u"alpha"_s);
    const RepositoryRef beta = repository(2, u"octo"_s, u"beta"_s);
    const BackupJob job = makeJob(u"/Backups"_s, {alpha, beta});
    // The jobs file is written before the model is made, so the model starts with this job.
    env.writeJobsFile(jobsFileWith({job}));
    // Each bundle is stored at the remote path the job's destination gives its repository, where
    // the download asks for it.
    server.putFile(job.destination().remotePath(alpha),
                   readFile(makeBundle(env.root(), u"octo"_s, u"alpha"_s)));
    server.putFile(job.destination().remotePath(beta),
                   readFile(makeBundle(env.root(), u"octo"_s, u"beta"_s)));
    const auto model = env.makeModel();
    QCOMPARE(model->dropboxState().kind(), DropboxState::Kind::connected);

    model->requestDownload(DownloadRequest::backup(job));
    DownloadView view(*model);
    view.show();
    QCOMPARE(view.windowTitle(), u"Download Backup"_s);

    // The repository each stage belongs to, as the view shows it.
    QStringList named;
    // The running screenshot is taken once, at the first status that names octo/beta.
    bool captured = false;
    QObject context;
    connect(model.get(), &AppModel::downloadStatusChanged, &context, [&] {
        const QStringList texts = shownTexts(&view);
        if (model->downloadStatus().kind() != DownloadStatus::Kind::running || texts.size() < 3)
            return;
        // Only changes of the third shown text are kept, so repeated progress reports for one
        // repository add one entry; it is the repository name, or the stage text while no
        // repository is named.
        if (named.isEmpty() || named.last() != texts.at(2))
            named.append(texts.at(2));
        if (!captured && texts.at(2) == u"octo/beta") {
            captured = saveScreenshot(&view, testName, u"end-to-end-running"_s);
        }
    });
    QTest::mouseClick(shownButton(&view, u"Download"_s), Qt::LeftButton);
    // Waits up to two minutes for both downloads and unpacks to finish.
    QTRY_VERIFY_WITH_TIMEOUT(model->downloadStatus().kind() != DownloadStatus::Kind::running, 120000);

    // The first report names no repository (git is checked before the first one).
    QCOMPARE(named, (QStringList{u"Checking Git…"_s, u"octo/alpha"_s, u"octo/beta"_s}));
    const QString downloads = model->downloadDirectory();
    QCOMPARE(model->downloadStatus().folders(),
             (QList<QString>{QDir(downloads).filePath(u"alpha"_s), QDir(downloads).filePath(u"beta"_s)}));
    QCOMPARE(shownTexts(&view).mid(2),
             (QStringList{u"Downloaded 2 repositories to "_s + QDir::toNativeSeparators(downloads),
                          u"[Show in File Manager]"_s}));
    // The commit subject made by makeBundle shows the restore kept the history, not only the
    // files.
    QCOMPARE(git(QDir(downloads).filePath(u"beta"_s), {u"log"_s, u"--format=%s"_s}).trimmed(), u"First"_s);
    QVERIFY(saveScreenshot(&view, testName, u"end-to-end-finished"_s));
}

QTEST_MAIN(DownloadViewTest)
#include "downloadviewtest.moc"
