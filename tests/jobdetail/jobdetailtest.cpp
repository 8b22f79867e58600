/*
 * Widget tests for JobDetailView and its place in the main window, run offscreen against a
 * TestEnvironment that provides the jobs file, the stored secrets, the service hosts and the
 * history. Most tests write a jobs file, build an AppModel with makeModel() and wrap a
 * JobDetailView in Detail. They then change the model directly or through AppModelTestAccess, and
 * read back labels, toolbar actions and the roles of the repository and run-history models.
 * syncDrivenByTheModel runs a real sync against a local git HTTP server and the fake Dropbox
 * server. mainWindowShowsTheDetail and windowSizesWithLongTexts reach the view through
 * AppDelegate, ArkletApp and the real main window.
 */
#include "appdelegate.h"
#include "appmodel.h"
#include "appmodeltestaccess.h"
#include "arkletapp.h"
#include "busyindicator.h"
#include "client/dropboxcredential.h"
#include "displayformats.h"
#include "elidedtext.h"
#include "fakedropboxserver.h"
#include "fonts.h"
#include "githttpserver.h"
#include "github/githubtokenprovider.h"
#include "jobdetailview.h"
#include "mainview.h"
#include "platform/jsoncoding.h"
#include "repositorystatusrow.h"
#include "runhistoryview.h"
#include "screenshots.h"
#include "selectabletext.h"
#include "statusline.h"
#include "testenvironment.h"
#include "testgit.h"
#include "textwrap.h"
#include "updateservice.h"
#include "windowregistry.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <QTreeView>

using namespace Qt::StringLiterals;
using namespace arklet;
using namespace arklet::test;

namespace {

// Names the group that saveScreenshot files each test's pictures under.
const QString testName = u"jobdetail"_s;
const QString dropboxAppKey = u"test-app-key"_s;
const QString gitHubToken = u"ghu_detail-test-token"_s;
// The host given to every service that a test does not expect to reach, and the default host for
// clone URLs.
const QUrl closedHost(u"http://127.0.0.1:9/"_s);
// Fixed UTC times, so the formatted dates and times in the expected strings are the same on every
// machine. main() pins the time zone so that these render as written.
const QDateTime created(QDate(2025, 5, 1), QTime(8, 0, 0), Qt::UTC);
const QDateTime savedTime(QDate(2025, 6, 1), QTime(9, 30, 0), Qt::UTC);

// Builds a reference whose fullName is "owner/name" and whose clone URL is "owner/name.git"
// resolved against host. For octo and alpha with the default host, the clone URL is closedHost's
// root followed by octo/alpha.git.
RepositoryRef repository(qint64 id, const QString &owner, const QString &name, bool isPrivate = false,
                         const QUrl &host = closedHost)
{
    RepositoryRef ref;
    ref.id = id;
    ref.ownerLogin = owner;
    ref.name = name;
    ref.fullName = owner + u'/' + name;
    ref.cloneURL = host.resolved(QUrl(ref.fullName + u".git"_s));
    ref.isPrivate = isPrivate;
    return ref;
}

// Each call creates a fresh random id, so two jobs built from the same repositories are still
// different jobs. The name is always "Work" and the creation time is always created.
BackupJob makeJob(const QList<RepositoryRef> &repositories, const QString &folder = u"/Backups"_s,
                  std::optional<BackupRun> lastRun = std::nullopt)
{
    BackupDestination destination;
    destination.folderPath = folder;
    return BackupJob(QUuid::createUuid(), u"Work"_s, repositories, destination, created, std::move(lastRun));
}

// Pairs a repository's id and full name with an outcome, and with the bundle size when the run
// produced one.
RepositoryBackupResult result(const RepositoryRef &ref, BackupOutcome outcome,
                              std::optional<qint64> bundleByteCount = std::nullopt)
{
    return {ref.id, ref.fullName, std::move(outcome), bundleByteCount};
}

// A saved outcome whose receipt records the remote path, the byte count and the upload time.
BackupOutcome savedAt(const QString &path, qint64 bytes, const QDateTime &when = savedTime)
{
    return BackupOutcome::saved(UploadReceipt{path, bytes, when});
}

// Writes the jobs file in format version 1, with the dates of each job coded as ISO 8601. This is
// what makeModel() later reads.
QByteArray jobsFileWith(const QList<BackupJob> &jobs)
{
    QJsonArray array;
    for (const BackupJob &job : jobs)
        array.append(job.toJson(DateCoding::iso8601));
    return QJsonDocument(QJsonObject{{u"version"_s, 1}, {u"jobs"_s, array}}).toJson();
}

void storeGitHubToken(TestEnvironment &env)
{
    env.storeGitHubToken(gitHubToken);
}

// Dropbox linked at an earlier launch to the fake server, clones from `gitHost`.
void linkDropbox(TestEnvironment &env, const FakeDropboxServer &server, const QUrl &gitHost = closedHost)
{
    // With an app key set, the model does not start in the unavailable state. accountStates leaves
    // the key out to get that state.
    env.setDropboxAppKey(dropboxAppKey);
    env.setHosts(gitHost, closedHost, server.apiUrl(), server.contentUrl(), closedHost);
    // Stores an existing link, so a model made after this starts connected; backupThatNeverRan
    // checks this with isConnected().
    env.storeDropboxLink(u"test-access-token"_s);
}

// A view over the model, shown offscreen, recording the windows it opens and the edits it asks for.
struct Detail
{
    // Both callbacks capture this. opened and edits are declared before view, so they already
    // exist when the view is built and first calls them.
    Detail(AppModel &model, const QUuid &id)
        : view(
            model, id, [this](const QString &identifier) { opened.append(identifier); }, [this] { ++edits; })
    {
        // A fixed size keeps the click positions and the screenshots the same from run to run.
        view.resize(1100, 640);
        view.show();
    }

    // Rows follow the order of the job's repositories, so position 0 is the first repository
    // passed to makeJob.
    QModelIndex row(int position) const { return view.repositoryModel()->index(position); }
    QString status(int position) const
    {
        return row(position).data(RepositoryStatusModel::StatusTextRole).toString();
    }
    TextStyle statusStyle(int position) const
    {
        return TextStyle(row(position).data(RepositoryStatusModel::StatusStyleRole).toInt());
    }
    bool showsProgress(int position) const
    {
        return row(position).data(RepositoryStatusModel::ShowsProgressRole).toBool();
    }
    bool downloadShown(int position) const
    {
        return row(position).data(RepositoryStatusModel::CanDownloadRole).toBool();
    }
    bool downloadEnabled(int position) const
    {
        return row(position).data(RepositoryStatusModel::DownloadEnabledRole).toBool();
    }
    // The place where the delegate draws the row's download button, in viewport coordinates. It is
    // a null rect when the row has no button, as for a failed repository with no earlier copy.
    QRect buttonRect(int position) const
    {
        const QModelIndex index = row(position);
        return view.repositoryDelegate()->downloadButtonRect(view.repositoryList()->visualRect(index), index);
    }
    // Clicks where the row's button is drawn, on whichever widget is there (the current row's is real).
    void clickDownload(int position)
    {
        // Mapped to the view's coordinates, because childAt() and the click below work from the
        // view.
        const QPoint point = view.repositoryList()->viewport()->mapTo(&view, buttonRect(position).center());
        // On the current row this finds the real button laid over the drawing. On any other row it
        // finds the viewport, and the delegate handles the click there.
        QWidget *target = view.childAt(point);
        QVERIFY(target);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(&view, point));
    }
    // What the row shows as hover help at `point` of the list.
    QString helpAt(const QPoint &point)
    {
        QWidget *viewport = view.repositoryList()->viewport();
        // A ToolTip help event at point is how the list asks the delegate for the row's help. The
        // global position is where the tip would show.
        QHelpEvent event(QEvent::ToolTip, point, viewport->mapToGlobal(point));
        QApplication::sendEvent(viewport, &event);
        // An empty string when no tip appeared, so a row without help compares equal to QString().
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }
    bool statusShown() const { return view.statusLine()->isVisibleTo(&view); }
    // Saves a picture of the view under testName with state as its name, and returns whether that
    // worked.
    bool save(const QString &state) { return saveScreenshot(&view, testName, state); }

    // Window identifiers in the order the view asked for them. Tests compare this list to see
    // which windows a click opened.
    QStringList opened;
    // Counts the calls of the edit callback; one click on Edit should add exactly one.
    int edits = 0;
    JobDetailView view;
};

bool visibleIn(QToolBar *toolbar, QAction *action)
{
    // The toolbar shows and hides its items when it lays them out.
    QCoreApplication::sendPostedEvents(toolbar, QEvent::LayoutRequest);
    // An action counts as shown only if it is visible itself and the toolbar has a shown widget
    // for it. An action that is hidden by the view fails, and so does one the toolbar left without
    // a shown widget.
    return action->isVisible() && toolbar->widgetForAction(action)
        && toolbar->widgetForAction(action)->isVisible();
}

} // namespace

// Each private slot is one test function. Each _data slot supplies the rows for the function of
// the same name.
class JobDetailTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void destination_data();
    void destination();
    void backupThatNeverRan();
    void backupWithoutRepositories();
    void cutNamesShowWholeOnHover();
    void accountStates_data();
    void accountStates();
    void syncDrivenByTheModel();
    void savedOutcomeInRowAndHistory();
    void datesAndSizesFollowTheLocale();
    void failedRunWithBundleSizes();
    void runHistory();
    void downloadsRequestAndOpenTheWindow();
    void downloadButtonsWhileADownloadRuns_data();
    void downloadButtonsWhileADownloadRuns();
    void redrawsOnlyWhatChanged();
    void mainWindowShowsTheDetail();
    void windowSizesWithLongTexts_data();
    void windowSizesWithLongTexts();
    void keyboardReachesRowActions();
    void rowHeightFollowsItsStatus();
    void textWrap_data();
    void textWrap();
};

void JobDetailTest::destination_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("expected");
    // The app folder's root shows only the label. Each deeper folder adds a "›" and its name.
    QTest::newRow("app folder") << u"/"_s << u"Dropbox app folder"_s;
    QTest::newRow("two levels") << u"/a/b"_s << u"Dropbox app folder › a › b"_s;
    QTest::newRow("names with spaces")
        << u"/Backups/My Work"_s << u"Dropbox app folder › Backups › My Work"_s;
}

void JobDetailTest::destination()
{
    QFETCH(QString, folder);
    QFETCH(QString, expected);
    TestEnvironment env;
    const BackupJob job = makeJob({repository(1, u"octo"_s, u"alpha"_s)}, folder);
    env.writeJobsFile(jobsFileWith({job}));
    // The model reads the jobs file written just before, so the view finds the job by its id.
    const auto model = env.makeModel();
    Detail detail(*model, job.id());
    // Checks the label's full text, not what is drawn. Shortening is checked in
    // windowSizesWithLongTexts.
    QCOMPARE(detail.view.destinationLabel()->text(), expected);
    QCOMPARE(detail.view.titleLabel()->text(), u"Work"_s);
}

void JobDetailTest::backupThatNeverRan()
{
    FakeDropboxServer server;
    QVERIFY(server.listen());
    TestEnvironment env;
    linkDropbox(env, server);
    storeGitHubToken(env);
    // Repository 2 is private, so it gets the lock symbol checked below.
    const BackupJob job
        = makeJob({repository(1, u"octo"_s, u"alpha"_s), repository(2, u"octo"_s, u"secret"_s, true),
                   repository(3, u"team"_s, u"tools"_s)});
    env.writeJobsFile(jobsFileWith({job}));
    const auto model = env.makeModel();
    // The stored link from linkDropbox is enough to start the model connected. No server call is
    // needed for that.
    QVERIFY(model->dropboxState().isConnected());
    Detail detail(*model, job.id());
    QVERIFY(QTest::qWaitForWindowExposed(&detail.view));

    // A job that has no lastRun reads "Never", and with nothing wrong no status line shows.
    QCOMPARE(detail.view.lastSyncLabel()->text(), u"Never"_s);
    QVERIFY(!detail.statusShown());
    QVERIFY(!detail.view.signInButton()->isVisibleTo(&detail.view));
    QCOMPARE(detail.view.repositoryModel()->rowCount(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(detail.status(i), u"Not synced yet"_s);
        QCOMPARE(detail.statusStyle(i), TextStyle::secondary);
        QVERIFY(!detail.showsProgress(i));
        QVERIFY(detail.downloadShown(i));
        QVERIFY(detail.downloadEnabled(i));
    }
    // Public repositories get the closed-book symbol and private ones the lock.
    QCOMPARE(detail.row(0).data(RepositoryStatusModel::SymbolRole).toString(), u"book.closed"_s);
    QCOMPARE(detail.row(1).data(RepositoryStatusModel::SymbolRole).toString(), u"lock"_s);
    // The help on a row's button names the repository with its owner, for both private and public
    // rows.
    QCOMPARE(detail.helpAt(detail.buttonRect(1).center()), u"Download the Dropbox copy of octo/secret"_s);

    // The toolbar: edit, sync, download, history; everything can be pressed.
    QToolBar *toolbar = detail.view.toolbar();
    QVERIFY(visibleIn(toolbar, detail.view.editAction()));
    QVERIFY(detail.view.editAction()->isEnabled());
    QVERIFY(visibleIn(toolbar, detail.view.syncAction()));
    QVERIFY(detail.view.syncAction()->isEnabled());
    QCOMPARE(detail.view.syncAction()->toolTip(), u"Copy every repository of this backup to the cloud now"_s);
    QVERIFY(!detail.view.syncProgressAction()->isVisible());
    QVERIFY(detail.view.downloadAction()->isEnabled());
    QCOMPARE(detail.view.downloadAction()->toolTip(), u"Download every repository in this backup"_s);
    QCOMPARE(detail.view.historyAction()->toolTip(), u"Show or hide run history"_s);
    QVERIFY(detail.view.showsHistory());
    QVERIFY(detail.view.inspector()->isVisible());
    // At the view's 1100-pixel width the inspector stays between 240 and 480 pixels wide.
    QVERIFY(detail.view.inspector()->width() >= 240 && detail.view.inspector()->width() <= 480);

    QTest::mouseClick(toolbar->widgetForAction(detail.view.editAction()), Qt::LeftButton);
    // One click on the toolbar's Edit reaches the edit callback exactly once.
    QCOMPARE(detail.edits, 1);
    QVERIFY(detail.save(u"idle"_s));
}

void JobDetailTest::cutNamesShowWholeOnHover()
{
    TestEnvironment env;
    // 70 characters of words plus 40 x's give a name of 110 characters, too long to fit at the
    // width set below.
    const QString longName
        = u"a-repository-whose-name-runs-on-far-past-what-any-detail-column-shows-"_s + QString(40, u'x');
    const BackupJob job = makeJob({repository(1, u"octo"_s, longName), repository(2, u"octo"_s, u"alpha"_s)});
    env.writeJobsFile(jobsFileWith({job}));
    const auto model = env.makeModel();
    Detail detail(*model, job.id());
    // Narrowed after construction, so that the long name has to be cut.
    detail.view.resize(520, 400);
    QVERIFY(QTest::qWaitForWindowExposed(&detail.view));
    // Lets the resize and the layout finish before any position is read from the list.
    QCoreApplication::processEvents();

    // Where the name is drawn: just right of the symbol, on the first line.
    const auto namePoint = [&](int position) {
        const QRect row = detail.view.repositoryList()->visualRect(detail.row(position));
        // 48 pixels right of the row's left edge and 8 down from its top.
        return row.topLeft() + QPoint(48, 8);
    };
    // The help gives the whole owner/name, even though the row only draws part of it.
    QCOMPARE(detail.helpAt(namePoint(0)), u"octo/"_s + longName);
    // A name that fits has none; the tool tip of the other name goes once its hiding delay is over.
    QTRY_COMPARE(detail.helpAt(namePoint(1)), QString());
    QVERIFY(detail.save(u"cut-name"_s));
}

void JobDetailTest::backupWithoutRepositories()
{
    TestEnvironment env;
    // A job with no repositories at all.
    const BackupJob job = makeJob({});
    env.writeJobsFile(jobsFileWith({job}));
    const auto model = env.makeModel();
    Detail detail(*model, job.id());
    QVERIFY(QTest::qWaitForWindowExposed(&detail.view));
    // The repositories header still shows above the empty list.
    QVERIFY(detail.view.repositoriesHeader()->isVisible());
    QCOMPARE(detail.view.repositoryModel()->rowCount(), 0);
    // With nothing to download, the backup-wide Download is disabled.
    QVERIFY(!detail.view.downloadAction()->isEnabled());
    QTest::mouseClick(detail.view.toolbar()->widgetForAction(detail.view.downloadAction()), Qt::LeftButton);
    // Clicking the disabled button opens no window and sets no request.
    QVERIFY(detail.opened.isEmpty());
    QVERIFY(!model->downloadRequest());
    QVERIFY(detail.save(u"no-repositories"_s));
}

void JobDetailTest::accountStates_data()
{
    // The columns are: the Dropbox state; whether a GitHub token is stored; whether Sync is shown,
    // with its help text when it is; whether the connecting indicator shows; the info line's text;
    // and whether the sign-in button shows.
    QTest::addColumn<QString>("dropbox");
    QTest::addColumn<bool>("hasToken");
    QTest::addColumn<bool>("syncShown");
    QTest::addColumn<QString>("syncHelp"); // when shown; disabled unless it is the default help
    QTest::addColumn<bool>("progressShown");
    QTest::addColumn<QString>("reason"); // the info line; empty: none
    QTest::addColumn<bool>("signInShown");

    // The same message that the model shows when no Dropbox app key is configured; value() expects
    // it to exist.
    const QString unavailable = ServiceConfiguration(std::nullopt).dropboxUnavailableMessage().value();
    const QString signInDropbox = u"Sign in to Dropbox to sync."_s;
    // Connected but with no token: Sync shows but stays disabled, and both its help and the info
    // line ask for GitHub.
    QTest::newRow("connected, no GitHub token")
        << u"connected"_s << false << true << u"Sign in to GitHub to sync."_s << false
        << u"Sign in to GitHub to sync."_s << false;
    // Without an app key, Sync shows disabled and explains why; there is no sign-in button, since
    // there is nothing to sign in to.
    QTest::newRow("unavailable") << u"unavailable"_s << true << true << unavailable << false << unavailable
                                 << false;
    // Disconnected and failed look the same: Sync is hidden, the info line asks for Dropbox, and
    // the sign-in button shows.
    QTest::newRow("disconnected") << u"disconnected"_s << true << false << QString() << false << signInDropbox
                                  << true;
    QTest::newRow("failed") << u"failed"_s << true << false << QString() << false << signInDropbox << true;
    // While connecting, the indicator takes Sync's place, and no sign-in button shows beside it.
    QTest::newRow("connecting") << u"connecting"_s << true << false << QString() << true << signInDropbox
                                << false;
}

void JobDetailTest::accountStates()
{
    QFETCH(QString, dropbox);
    QFETCH(bool, hasToken);
    QFETCH(bool, syncShown);
    QFETCH(QString, syncHelp);
    QFETCH(bool, progressShown);
    QFETCH(QString, reason);
    QFETCH(bool, signInShown);

    TestEnvironment env;
    // Only the unavailable row leaves out the app key, which is what makes the model start
    // unavailable.
    if (dropbox != u"unavailable"_s)
        env.setDropboxAppKey(dropboxAppKey);
    if (hasToken)
        storeGitHubToken(env);
    const BackupJob job = makeJob({repository(1, u"octo"_s, u"alpha"_s)});
    env.writeJobsFile(jobsFileWith({job}));
    const auto model = env.makeModel();
    Detail detail(*model, job.id());
    QVERIFY(QTest::qWaitForWindowExposed(&detail.view));
    // Changed after the view exists: it follows the model.
    if (dropbox == u"connected"_s)
        model->setDropboxState(DropboxState::connected());
    else if (dropbox == u"failed"_s)
        model->setDropboxState(DropboxState::failed(u"The sign-in was refused."_s));
    else if (dropbox == u"connecting"_s)
        model->setDropboxState(DropboxState::connecting());
    // The disconnected row sets no state, so it checks the state that a model with a key and no
    // stored link starts in.
    QCOMPARE(model->dropboxState().kind() == DropboxState::Kind::unavailable, dropbox == u"unavailable"_s);

    QToolBar *toolbar = detail.view.toolbar();
    // In every row where Sync shows it is disabled, because no row has both a stored token and a
    // connection.
    QCOMPARE(visibleIn(toolbar, detail.view.syncAction()), syncShown);
    if (syncShown) {
        QCOMPARE(detail.view.syncAction()->toolTip(), syncHelp);
        QVERIFY(!detail.view.syncAction()->isEnabled());
    }
    QCOMPARE(visibleIn(toolbar, detail.view.syncProgressAction()), progressShown);
    // The indicator has no help while only the account is connecting, unlike during a sync.
    if (progressShown)
        QCOMPARE(detail.view.syncProgress()->toolTip(), QString());
    QCOMPARE(detail.statusShown(), !reason.isEmpty());
    QCOMPARE(detail.view.statusLine()->text(), reason);
    // The symbol and the style are the info ones in every row, including rows where the line is
    // hidden.
    QCOMPARE(detail.view.statusLine()->symbol(), u"info.circle"_s);
    QCOMPARE(detail.view.statusLine()->style(), TextStyle::secondary);
    QCOMPARE(detail.view.signInButton()->isVisibleTo(&detail.view), signInShown);
    // The tag "connected, no GitHub token" becomes the picture name
    // "accounts-connected-no-GitHub-token".
    QVERIFY(detail.save(u"accounts-"_s
                        + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-').remove(u',')));
    if (signInShown) {
        QCOMPARE(detail.view.signInButton()->text(), u"Sign In to Dropbox"_s);
        // It starts the Dropbox sign-in; while that connects, the toolbar shows the indicator instead.
        QTest::mouseClick(detail.view.signInButton(), Qt::LeftButton);
        // The click moves the model itself to connecting, and the view follows from that state.
        QCOMPARE(model->dropboxState().kind(), DropboxState::Kind::connecting);
        QVERIFY(!detail.view.signInButton()->isVisibleTo(&detail.view));
        QVERIFY(visibleIn(toolbar, detail.view.syncProgressAction()));
        QVERIFY(!detail.view.syncAction()->isVisible());
    }
    // Edit and the downloads do not depend on the accounts.
    QVERIFY(detail.view.editAction()->isEnabled());
    // Checked after the state change and any sign-in click, so they hold in every account state.
    QVERIFY(detail.view.downloadAction()->isEnabled());
}

// Runs two real syncs: first that of another job, which must leave this view's rows alone, then
// this job's own. A syncChanged handler samples every report of this job's sync as the view has
// drawn it.
void JobDetailTest::syncDrivenByTheModel()
{
    GitHttpServer gitServer;
    QVERIFY(gitServer.start() != 0);
    // The git server accepts only the user x-access-token with the stored GitHub token as
    // password, so the clone has to use the stored token.
    gitServer.setCredentials(u"x-access-token"_s, gitHubToken);
    FakeDropboxServer dropbox;
    QVERIFY(dropbox.listen());
    TestEnvironment env;
    linkDropbox(env, dropbox, gitServer.baseUrl());
    storeGitHubToken(env);

    // "small" is served; "gone" is not, so its clone fails.
    const QString work = QDir(env.root()).filePath(u"work/small"_s);
    QDir().mkpath(work);
    // Creates a one-commit repository on branch main, which is then cloned bare and served.
    git(work, {u"init"_s, u"--quiet"_s, u"-b"_s, u"main"_s});
    commitFile(work, u"README.md"_s, "hello\n", u"First"_s);
    const QString bare = QDir(env.root()).filePath(u"served/small.git"_s);
    git(env.root(), {u"clone"_s, u"--quiet"_s, u"--bare"_s, work, bare});
    // Registered under the same path that repository() builds from the server's base URL.
    // octo/gone.git is never added.
    gitServer.addRepository(u"octo/small.git"_s, bare);
    const BackupJob job = makeJob({repository(1, u"octo"_s, u"small"_s, false, gitServer.baseUrl()),
                                   repository(2, u"octo"_s, u"gone"_s, true, gitServer.baseUrl())});
    // The other job clones from closedHost. Below, the test only waits for its sync to stop
    // running.
    const BackupJob other = makeJob({repository(3, u"octo"_s, u"other"_s)});
    env.writeJobsFile(jobsFileWith({job, other}));
    const auto model = env.makeModel();
    Detail detail(*model, job.id());
    QVERIFY(QTest::qWaitForWindowExposed(&detail.view));
    QVERIFY(detail.view.syncAction()->isEnabled());

    // After the view has drawn each report: what the first row shows, and the toolbar while syncing.
    QStringList firstRow;
    QStringList screenshotsTaken;
    bool toolbarAsSyncing = true;
    // Owns the connection, so the handler goes when context is destroyed. That happens first at
    // the end of the test, before the locals the handler captures by reference.
    QObject context;
    connect(model.get(), &AppModel::syncChanged, &context, [&](const QUuid &id) {
        // Reports about other jobs are skipped, and so is the last report sent after running
        // stops, so the toolbar is only judged while syncing.
        if (id != job.id() || !model->jobSync(id).isRunning)
            return;
        QToolBar *toolbar = detail.view.toolbar();
        // Combined with &&, so a single report with the wrong toolbar state makes the final check
        // fail.
        toolbarAsSyncing = toolbarAsSyncing && visibleIn(toolbar, detail.view.syncProgressAction())
            && detail.view.syncProgress()->toolTip() == u"Sync is in progress."_s
            && !detail.view.syncAction()->isVisible() && !detail.view.editAction()->isEnabled()
            && !detail.statusShown() && !detail.view.signInButton()->isVisibleTo(&detail.view);
        // A row state is recorded only when it differs from the last one. Three reports of
        // "Uploading…" in a row leave one entry.
        const QString entry = detail.status(0) + (detail.showsProgress(0) ? u" (indicator)"_s : QString());
        if (firstRow.isEmpty() || firstRow.last() != entry)
            firstRow.append(entry);
        if (detail.status(0) == u"Waiting…"_s && detail.status(1) == u"Waiting…"_s
            && !screenshotsTaken.contains(u"syncing-waiting"_s)) {
            QVERIFY(!detail.showsProgress(1));
            // A waiting row has no progress area, so the delegate returns a null rect even for a
            // 600×40 row.
            QVERIFY(
                detail.view.repositoryDelegate()->progressRect(QRect(0, 0, 600, 40), detail.row(0)).isNull());
            screenshotsTaken.append(u"syncing-waiting"_s);
            // Taken once, at the first report where both rows wait.
            QVERIFY(detail.save(u"syncing-waiting"_s));
        }
        if (detail.status(0) == u"Packing into one file…"_s && !screenshotsTaken.contains(u"syncing"_s)) {
            screenshotsTaken.append(u"syncing"_s);
            QVERIFY(detail.save(u"syncing"_s));
        }
    });
    // Another backup's sync changes nothing here.
    QSignalSpy rowChanges(detail.view.repositoryModel(), &QAbstractItemModel::dataChanged);
    // The other job's sync runs to its end before this job starts. Any dataChanged it caused on
    // this view's rows would show in rowChanges.
    model->sync(other.id());
    QVERIFY(QTest::qWaitFor([&] { return !model->jobSync(other.id()).isRunning; }, 60000));
    QCOMPARE(rowChanges.count(), 0);
    // Edit is disabled only while this view's own job syncs.
    QVERIFY(detail.view.editAction()->isEnabled());

    QTest::mouseClick(detail.view.toolbar()->widgetForAction(detail.view.syncAction()), Qt::LeftButton);
    // The job counts as running at once after the click, before any report reaches the handler.
    QVERIFY(model->jobSync(job.id()).isRunning);
    // Up to two minutes for the real clone, pack and upload.
    QVERIFY(QTest::qWaitFor([&] { return !model->jobSync(job.id()).isRunning; }, 120000));

    QVERIFY(toolbarAsSyncing);
    // Both pictures, in this order. If not, the message lists every state the first row went
    // through.
    QVERIFY2(screenshotsTaken == (QStringList{u"syncing-waiting"_s, u"syncing"_s}),
             qPrintable(firstRow.join(u" | "_s)));
    // Running before the first report: the row still shows its last result.
    QCOMPARE(firstRow.mid(0, 5),
             (QStringList{u"Not synced yet"_s, u"Waiting…"_s, u"Cloning from GitHub… (indicator)"_s,
                          u"Packing into one file… (indicator)"_s, u"Uploading… (indicator)"_s}));
    // The last state recorded for the row is the saved outcome, with its time and size after the "
    // · ".
    QVERIFY2(firstRow.last().startsWith(u"Saved to /Backups/octo/small.bundle · "_s),
             qPrintable(firstRow.last()));

    // Done: the outcomes from the last run, the toolbar back to normal, the run in the history.
    QVERIFY(detail.status(0).startsWith(u"Saved to /Backups/octo/small.bundle · "_s));
    // Saved outcomes are green and failed ones red.
    QCOMPARE(detail.statusStyle(0), TextStyle::green);
    QVERIFY2(detail.status(1).startsWith(u"Failed: "_s), qPrintable(detail.status(1)));
    QCOMPARE(detail.statusStyle(1), TextStyle::red);
    QVERIFY(!detail.showsProgress(0) && !detail.showsProgress(1));
    // No copy of the failed repository is known under its path.
    QVERIFY(detail.downloadShown(0));
    // The failed repository has no button, and the delegate reports no place for one.
    QVERIFY(!detail.downloadShown(1));
    QVERIFY(detail.buttonRect(1).isNull());
    QVERIFY(detail.view.editAction()->isEnabled());
    QVERIFY(visibleIn(detail.view.toolbar(), detail.view.syncAction()));
    QVERIFY(!detail.view.syncProgressAction()->isVisible());
    // The label shows the finish time of the run the sync stored, in the numeric format.
    QCOMPARE(detail.view.lastSyncLabel()->text(),
             DisplayFormats::numericDateTime(model->job(job.id())->lastRun()->finishedAt));
    QVERIFY(detail.view.lastSyncLabel()->text() != u"Never"_s);
    RunHistoryModel *history = detail.view.runHistory()->model();
    QCOMPARE(history->rowCount(), 1);
    const QModelIndex run = history->index(0, 0);
    // The run has one child per repository of the job: small and gone.
    QCOMPARE(history->rowCount(run), 2);
    QVERIFY2(
        history->index(0, 0, run).data(RunHistoryModel::OutcomeTextRole).toString().startsWith(u"Saved · "_s),
        qPrintable(history->index(0, 0, run).data(RunHistoryModel::OutcomeTextRole).toString()));
    // The newest run opens on its own.
    QVERIFY(detail.view.runHistory()->isExpanded(0));
    QVERIFY(detail.save(u"synced"_s));
}

void JobDetailTest::savedOutcomeInRowAndHistory()
{
    TestEnvironment env;
    const RepositoryRef alpha = repository(1, u"octo"_s, u"alpha"_s);
    const RepositoryRef beta = repository(2, u"octo"_s, u"beta"_s);
    const RepositoryRef empty = repository(3, u"octo"_s, u"empty"_s);
    // The run starts a minute before savedTime and ends five seconds after it. The skipped outcome
    // carries no receipt.
    const BackupRun run{savedTime.addSecs(-60),
                        savedTime.addSecs(5),
                        {result(alpha, savedAt(u"/Backups/octo/alpha.bundle"_s, 1'500'000)),
                         result(beta, savedAt(u"/Backups/octo/Beta.bundle"_s, 2'400)),
                         result(empty, BackupOutcome::skipped(u"The repository is empty."_s))}};
    const BackupJob job = makeJob({alpha, beta, empty}, u"/Backups"_s, run);
    env.writeJobsFile(jobsFileWith({job}));
    // An empty history file, with the model's history set directly afterwards from run.
    env.writeHistoryFile(job.id(), "[]");
    const auto model = env.makeModel();
    // setHistory makes run the only entry of the job's history, which the history panel shows
    // below.
    AppModelTestAccess::setHistory(*model, job.id(), {run});
    Detail detail(*model, job.id());

    // Shows the run's finish time (savedTime plus five seconds) in the short numeric format,
    // without seconds, so it reads 9:30.
    QCOMPARE(detail.view.lastSyncLabel()->text(), u"6/1/25 9:30 AM"_s);
    // Sizes use decimal units: 1,500,000 bytes show as 1.5 MB and 2,400 bytes as 2.4 kB. The time
    // shown is the receipt's, not the run's.
    QCOMPARE(detail.status(0), u"Saved to /Backups/octo/alpha.bundle · Jun 1, 2025 9:30 AM · 1.5 MB"_s);
    QCOMPARE(detail.statusStyle(0), TextStyle::green);
    QCOMPARE(detail.status(1), u"Saved to /Backups/octo/Beta.bundle · Jun 1, 2025 9:30 AM · 2.4 kB"_s);
    // A skipped outcome keeps its reason and uses the secondary style.
    QCOMPARE(detail.status(2), u"Skipped: The repository is empty."_s);
    QCOMPARE(detail.statusStyle(2), TextStyle::secondary);

    RunHistoryModel *history = detail.view.runHistory()->model();
    const QModelIndex entry = history->index(0, 0);
    // The history entry shows the run's start time with seconds, 9:29:00, which is 60 seconds
    // before savedTime.
    QCOMPARE(entry.data().toString(), u"Jun 1, 2025 9:29:00 AM"_s);
    QCOMPARE(history->index(0, 0, entry).data().toString(), u"octo/alpha"_s);
    QCOMPARE(history->index(0, 0, entry).data(RunHistoryModel::OutcomeTextRole).toString(),
             u"Saved · 1.5 MB"_s);
    QCOMPARE(TextStyle(history->index(0, 0, entry).data(RunHistoryModel::OutcomeStyleRole).toInt()),
             TextStyle::green);
    // Row 2 is the third repository, empty, whose skipped reason shows in full in the history too.
    QCOMPARE(history->index(2, 0, entry).data(RunHistoryModel::OutcomeTextRole).toString(),
             u"Skipped: The repository is empty."_s);
}

void JobDetailTest::datesAndSizesFollowTheLocale()
{
    // Keeps the default locale so that it can be put back before any comparison.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TestEnvironment env;
    const RepositoryRef alpha = repository(1, u"octo"_s, u"alpha"_s);
    const BackupRun run{savedTime,
                        savedTime.addSecs(5),
                        {result(alpha,
                                savedAt(u"/Backups/octo/alpha.bundle"_s, 1'500'000,
                                        QDateTime(QDate(2025, 1, 7), QTime(14, 5), Qt::UTC)))}};
    const BackupJob job = makeJob({alpha}, u"/Backups"_s, run);
    env.writeJobsFile(jobsFileWith({job}));
    const auto model = env.makeModel();
    AppModelTestAccess::setHistory(*model, job.id(), {run});
    Detail detail(*model, job.id());
    const QString lastSync = detail.view.lastSyncLabel()->text();
    const QString status = detail.status(0);
    const QString entry = detail.view.runHistory()->model()->index(0, 0).data().toString();
    // Restored before comparing. A failing QCOMPARE returns at once, and without this the German
    // locale would carry over into later tests.
    QLocale::setDefault(before);

    // The German forms: day before month, a 24-hour clock, and a decimal comma in "1,5 MB".
    QCOMPARE(lastSync, u"01.06.25 09:30"_s);
    QCOMPARE(status, u"Saved to /Backups/octo/alpha.bundle · 7. Jan. 2025 14:05 · 1,5 MB"_s);
    QCOMPARE(entry, u"1. Juni 2025 09:30:00"_s);
}

void JobDetailTest::failedRunWithBundleSizes()
{
    TestEnvironment env;
    env.setDropboxAppKey(dropboxAppKey);
    storeGitHubToken(env);
    const RepositoryRef alpha = repository(1, u"octo"_s, u"alpha"_s);
    const RepositoryRef beta = repository(2, u"octo"_s, u"beta"_s);
    const RepositoryRef gamma = repository(3, u"octo"_s, u"gamma"_s);
    const BackupRun run{
        savedTime,
        savedTime.addSecs(30),
        {result(alpha, BackupOutcome::failed(u"Dropbox: The upload was refused."_s), 2'500'000),
         result(beta, BackupOutcome::skipped(u"Nothing to upload."_s), 1'200),
         result(gamma, BackupOutcome::failed(u"git clone failed."_s))}};
    const BackupJob job = makeJob({alpha, beta, gamma}, u"/Backups"_s, run);
    env.writeJobsFile(jobsFileWith({job}));
    const auto model = env.makeModel();
    // Connected, so the info line can show the error of the last attempt rather than an account
    // message.
    model->setDropboxState(DropboxState::connected());
    AppModelTestAccess::setHistory(*model, job.id(), {run});
    // The last attempt failed as a whole.
    AppModelTestAccess::setJobSync(*model, job.id(),
                                   JobSync{false, {}, u"Git is not installed on this computer."_s});
    // The view is built after the error is set, so it must show the error from its start.
    Detail detail(*model, job.id());
    QVERIFY(QTest::qWaitForWindowExposed(&detail.view));

    QVERIFY(detail.statusShown());
    QCOMPARE(detail.view.statusLine()->text(), u"Git is not installed on this computer."_s);
    QCOMPARE(detail.view.statusLine()->symbol(), u"exclamationmark.triangle.fill"_s);
    // The job-level failure uses the filled warning symbol and the red style, unlike the secondary
    // info line for accounts.
    QCOMPARE(detail.view.statusLine()->style(), TextStyle::red);
    SelectableText *errorText = detail.view.statusLine()->textView();
    // The error text can be selected as a whole.
    errorText->selectAll();
    QCOMPARE(errorText->selectedText(), u"Git is not installed on this computer."_s);
    // A repository's failure shows as "Failed: " followed by its message.
    QCOMPARE(detail.status(0), u"Failed: Dropbox: The upload was refused."_s);
    QCOMPARE(detail.statusStyle(0), TextStyle::red);
    QCOMPARE(detail.status(1), u"Skipped: Nothing to upload."_s);

    RunHistoryModel *history = detail.view.runHistory()->model();
    const QModelIndex entry = history->index(0, 0);
    QCOMPARE(history->index(0, 0, entry).data(RunHistoryModel::OutcomeTextRole).toString(),
             u"Failed: Dropbox: The upload was refused."_s);
    // Sizes come from the bundle byte counts, even for failed and skipped outcomes: 2,500,000
    // bytes show as 2.5 MB.
    QCOMPARE(history->index(0, 0, entry).data(RunHistoryModel::BundleSizeRole).toString(), u"2.5 MB"_s);
    QCOMPARE(history->index(1, 0, entry).data(RunHistoryModel::BundleSizeRole).toString(), u"1.2 kB"_s);
    // Gamma has no bundle size, so its size line is empty.
    QCOMPARE(history->index(2, 0, entry).data(RunHistoryModel::BundleSizeRole).toString(), QString());
    // The extra line makes the block taller.
    QTreeView *tree = detail.view.runHistory()->tree();
    QVERIFY(tree->visualRect(history->index(0, 0, entry)).height()
            > tree->visualRect(history->index(2, 0, entry)).height());
    // Saved while the red error and the failed rows show.
    QVERIFY(detail.save(u"failed"_s));

    // The next sync clears the error.
    AppModelTestAccess::setJobSync(*model, job.id(), JobSync{});
    // Clearing the job's error hides the line at once, with no new run needed.
    QVERIFY(!detail.statusShown());
}

void JobDetailTest::runHistory()
{
    TestEnvironment env;
    const RepositoryRef alpha = repository(1, u"octo"_s, u"alpha"_s);
    const BackupJob job = makeJob({alpha});
    env.writeJobsFile(jobsFileWith({job}));
    const auto model = env.makeModel();
    Detail detail(*model, job.id());
    QVERIFY(QTest::qWaitForWindowExposed(&detail.view));
    RunHistoryView *history = detail.view.runHistory();
    QCOMPARE(history->titleLabel()->text(), u"Run History"_s);
    // A job with no runs shows the empty text in place of the tree.
    QVERIFY(history->emptyLabel()->isVisible());
    QCOMPARE(history->emptyLabel()->text(), u"No sync runs yet."_s);
    QVERIFY(!history->tree()->isVisible());
    QVERIFY(detail.save(u"history-empty"_s));

    // runAt(3) starts three minutes after savedTime and saved 3,000 bytes; each run lasts ten
    // seconds.
    const auto runAt = [&](int minutes) {
        const QDateTime start = savedTime.addSecs(60 * minutes);
        return BackupRun{start,
                         start.addSecs(10),
                         {result(alpha, savedAt(u"/Backups/octo/alpha.bundle"_s, 1000 * minutes, start))}};
    };
    // Newest first, as the model keeps its history.
    AppModelTestAccess::setHistory(*model, job.id(), {runAt(3), runAt(2), runAt(1)});
    QVERIFY(!history->emptyLabel()->isVisible());
    QVERIFY(history->tree()->isVisible());
    QCOMPARE(history->model()->rowCount(), 3);
    // Only the newest run opens by itself.
    QVERIFY(history->isExpanded(0));
    QVERIFY(!history->isExpanded(1));
    QVERIFY(!history->isExpanded(2));
    QVERIFY(detail.save(u"history"_s));

    // The user opens the second; a new run keeps the open states by position.
    QTreeView *tree = history->tree();
    const QModelIndex second = history->model()->index(1, 0);
    const QRect entryRect = tree->visualRect(second);
    // Clicks half an indentation left of the entry's rect, on the branch indicator, which toggles
    // the entry open.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      QPoint(entryRect.left() - tree->indentation() / 2, entryRect.center().y()));
    QVERIFY(history->isExpanded(1));
    // A new run comes in at the front. Open states stay by position: rows 0 and 1 stay open, even
    // though row 1 now holds a different run.
    AppModelTestAccess::setHistory(*model, job.id(), {runAt(4), runAt(3), runAt(2), runAt(1)});
    QVERIFY(history->isExpanded(0));
    QVERIFY(history->isExpanded(1));
    QVERIFY(!history->isExpanded(2));
    QVERIFY(!history->isExpanded(3));

    // Run History hides and shows the inspector; dragging it shut closes it too.
    QWidget *button = detail.view.toolbar()->widgetForAction(detail.view.historyAction());
    // The Run History button toggles the inspector: it hides with the first click and comes back
    // with the second.
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(!detail.view.showsHistory());
    QVERIFY(!detail.view.inspector()->isVisible());
    QVERIFY(detail.save(u"history-hidden"_s));
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(detail.view.showsHistory());
    QVERIFY(detail.view.inspector()->isVisible());
    // Back at 290 pixels once the layout settles, which is why this waits.
    QTRY_COMPARE(detail.view.inspector()->width(), 290);
    QSplitter *splitter = detail.view.splitter();
    // setSizes alone emits no signal, so splitterMoved is emitted here as a drag would emit it. A
    // zero-width inspector counts as closed.
    splitter->setSizes({splitter->width(), 0});
    Q_EMIT splitter->splitterMoved(splitter->width(), 1);
    QVERIFY(!detail.view.showsHistory());
    // The action's checked state follows the drag as well.
    QVERIFY(!detail.view.historyAction()->isChecked());
}

void JobDetailTest::downloadsRequestAndOpenTheWindow()
{
    TestEnvironment env;
    const RepositoryRef alpha = repository(1, u"octo"_s, u"alpha"_s);
    const RepositoryRef beta = repository(2, u"octo"_s, u"beta"_s, true);
    // The job's destination folder, which each download request must carry.
    const BackupJob job = makeJob({alpha, beta}, u"/Backups/Work"_s);
    env.writeJobsFile(jobsFileWith({job}));
    const auto model = env.makeModel();
    Detail detail(*model, job.id());
    QVERIFY(QTest::qWaitForWindowExposed(&detail.view));

    QTest::mouseClick(detail.view.toolbar()->widgetForAction(detail.view.downloadAction()), Qt::LeftButton);
    // The backup-wide Download opens the download window and sets a request for the whole job.
    QCOMPARE(detail.opened, QStringList{WindowRegistry::downloadWindow});
    QVERIFY(model->downloadRequest());
    QCOMPARE(model->downloadRequest()->kind(), DownloadRequest::Kind::backup);
    QCOMPARE(*model->downloadRequest()->job(), job);
    // Nothing starts downloading yet; the status stays ready.
    QCOMPARE(model->downloadStatus().kind(), DownloadStatus::Kind::ready);

    // Row 1's button requests only beta, from the job's destination.
    detail.clickDownload(1);
    QCOMPARE(detail.opened, (QStringList{WindowRegistry::downloadWindow, WindowRegistry::downloadWindow}));
    QCOMPARE(model->downloadRequest()->kind(), DownloadRequest::Kind::repository);
    QCOMPARE(*model->downloadRequest()->source(), RestoreSource::cloud(beta, job.destination()));
    // A press outside the button downloads nothing.
    QTest::mouseClick(detail.view.repositoryList()->viewport(), Qt::LeftButton, {},
                      detail.view.repositoryList()->visualRect(detail.row(0)).topLeft() + QPoint(30, 10));
    // No third window opened, and the request still names beta.
    QCOMPARE(detail.opened.size(), 2);
    QCOMPARE(*model->downloadRequest()->source(), RestoreSource::cloud(beta, job.destination()));
}

void JobDetailTest::downloadButtonsWhileADownloadRuns_data()
{
    QTest::addColumn<QString>("after");
    QTest::newRow("finished") << u"finished"_s;
    QTest::newRow("failed") << u"failed"_s;
    QTest::newRow("ready") << u"ready"_s;
}

void JobDetailTest::downloadButtonsWhileADownloadRuns()
{
    QFETCH(QString, after);
    TestEnvironment env;
    const RepositoryRef alpha = repository(1, u"octo"_s, u"alpha"_s);
    const RepositoryRef beta = repository(2, u"octo"_s, u"beta"_s);
    const BackupJob job = makeJob({alpha, beta});
    env.writeJobsFile(jobsFileWith({job}));
    const auto model = env.makeModel();
    Detail detail(*model, job.id());
    QVERIFY(QTest::qWaitForWindowExposed(&detail.view));

    // While a download runs, the toolbar's Download and every row's button are disabled, though
    // the row buttons still show.
    model->setDownloadStatus(DownloadStatus::running(RestoreStage::checkingGit()));
    QVERIFY(!detail.view.downloadAction()->isEnabled());
    QVERIFY(detail.downloadShown(0) && !detail.downloadEnabled(0));
    QVERIFY(detail.downloadShown(1) && !detail.downloadEnabled(1));
    // A click on a disabled row button opens nothing and requests nothing.
    detail.clickDownload(0);
    QVERIFY(detail.opened.isEmpty());
    QVERIFY(!model->downloadRequest());
    QVERIFY(detail.save(u"download-running"_s));

    // Progress reports change nothing here.
    QSignalSpy rowChanges(detail.view.repositoryModel(), &QAbstractItemModel::dataChanged);
    // Later progress of the same download leaves every row as it is.
    model->setDownloadStatus(DownloadStatus::running(RestoreStage::cloning(), u"octo/alpha"_s));
    QCOMPARE(rowChanges.count(), 0);

    // Each way a download can end (finished, failed or back to ready) enables the buttons again.
    if (after == u"finished"_s)
        model->setDownloadStatus(DownloadStatus::finished({u"/tmp/alpha"_s}));
    else if (after == u"failed"_s)
        model->setDownloadStatus(DownloadStatus::failed(u"Dropbox: Not found."_s, false));
    else
        model->setDownloadStatus(DownloadStatus::ready());
    QVERIFY(detail.view.downloadAction()->isEnabled());
    QVERIFY(detail.downloadEnabled(0) && detail.downloadEnabled(1));
    detail.clickDownload(0);
    QCOMPARE(detail.opened, QStringList{WindowRegistry::downloadWindow});
    // Row 0's button now requests alpha.
    QCOMPARE(*model->downloadRequest()->source(), RestoreSource::cloud(alpha, job.destination()));
}

void JobDetailTest::redrawsOnlyWhatChanged()
{
    TestEnvironment env;
    QList<RepositoryRef> repositories;
    // A thousand rows, with ids 1 to 1000 in order, so the row of an id is the id minus 1.
    for (int i = 1; i <= 1000; ++i)
        repositories.append(repository(i, u"octo"_s, u"repo-"_s + QString::number(i)));
    const BackupJob job = makeJob(repositories);
    // Repository 5000 belongs only to the other job.
    const BackupJob other = makeJob({repository(5000, u"octo"_s, u"other"_s)});
    env.writeJobsFile(jobsFileWith({job, other}));
    const auto model = env.makeModel();
    Detail detail(*model, job.id());
    QVERIFY(QTest::qWaitForWindowExposed(&detail.view));
    QSignalSpy changes(detail.view.repositoryModel(), &QAbstractItemModel::dataChanged);
    QSignalSpy resets(detail.view.repositoryModel(), &QAbstractItemModel::modelReset);

    // The other job's sync and its report for id 5000 touch no row of this view.
    AppModelTestAccess::setJobSync(*model, other.id(), JobSync{true, {}, {}});
    AppModelTestAccess::report(*model, other.id(), 5000, SyncStage::cloning());
    QCOMPARE(changes.count(), 0);
    QVERIFY(detail.view.editAction()->isEnabled());

    // Starting this job's sync changes no row, but it does disable Edit.
    AppModelTestAccess::setJobSync(*model, job.id(), JobSync{true, {}, {}});
    QCOMPARE(changes.count(), 0);
    QVERIFY(!detail.view.editAction()->isEnabled());
    // A report for id 500 changes exactly one row: row 499, as both ends of the dataChanged range
    // show.
    AppModelTestAccess::report(*model, job.id(), 500, SyncStage::cloning());
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.at(0).at(0).value<QModelIndex>().row(), 499);
    QCOMPARE(changes.at(0).at(1).value<QModelIndex>().row(), 499);
    QCOMPARE(detail.status(499), u"Cloning from GitHub…"_s);
    QVERIFY(detail.showsProgress(499));
    // No reset: a single report updates one row rather than rebuilding all 1000.
    QCOMPARE(resets.count(), 0);
}

void JobDetailTest::mainWindowShowsTheDetail()
{
    // An update service that is never available and does nothing, so the app makes no update
    // checks.
    class NoUpdates : public UpdateService
    {
    public:
        bool isAvailable() const override { return false; }
        void start() override { }
        void checkForUpdates() override { }
    } updates;
    TestEnvironment env;
    const BackupJob job = makeJob({repository(1, u"octo"_s, u"alpha"_s)});
    env.writeJobsFile(jobsFileWith({job}));
    // Settings in an INI file inside the test's root, kept apart from the user's.
    auto defaults = std::make_shared<QSettings>(env.root() + u"/defaults.ini"_s, QSettings::IniFormat);
    AppDelegate delegate(env.bundle(), env.environment(), updates);
    // With no welcome window at launch, the main window is the only one open.
    delegate.model().firstLaunch().setShowsWelcomeAtLaunch(false);
    ArkletApp app(delegate, updates, defaults);
    app.windows().open(WindowRegistry::mainWindow);
    QWidget *window = app.windows().window(WindowRegistry::mainWindow);
    QVERIFY(window);
    auto *main = window->findChild<MainView *>();
    QVERIFY(main);

    main->setSelection(job.id());
    // The detail pane holds a JobDetailView once a job is selected.
    auto *detail = qobject_cast<JobDetailView *>(main->detail());
    QVERIFY(detail);
    QCOMPARE(detail->job(), job);
    QVERIFY(saveScreenshot(window, testName, u"main-window"_s));

    // Its actions reach the main window's editor and the download window.
    detail->editAction()->trigger();
    // Edit opens the main window's editor for this job.
    QVERIFY(main->backupEditor());
    QCOMPARE(main->backupEditor()->identity(), job.id());
    // Closed before the window goes.
    auto *sheet = main->findChild<QDialog *>();
    QVERIFY(sheet);
    // Rejecting the sheet clears the editor.
    sheet->reject();
    QVERIFY(!main->backupEditor());
    detail->downloadAction()->trigger();
    // Waits, because the download window may open only once queued events have run.
    QTRY_VERIFY(app.windows().window(WindowRegistry::downloadWindow));
    QCOMPARE(delegate.model().downloadRequest()->kind(), DownloadRequest::Kind::backup);
}

namespace {

// The same do-nothing update service as in mainWindowShowsTheDetail, for windowSizesWithLongTexts.
class NoUpdates : public UpdateService
{
public:
    bool isAvailable() const override { return false; }
    void start() override { }
    void checkForUpdates() override { }
};

// Clicks where `point` of `window` is, on whatever widget is there, as a pointer would.
void clickAt(QWidget *window, const QPoint &point)
{
    // childAt() finds the deepest widget drawn at the point, as the pointer would hit it.
    QWidget *target = window->childAt(point);
    QVERIFY2(target, "nothing is drawn there");
    // The point is mapped into the target's own coordinates for the click.
    QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(window, point));
}

// Repeats piece and then cuts the result to length: "ab" with length 5 gives "ababa". A length of
// 0 or less gives an empty string.
QString repeatedTo(const QString &piece, qsizetype length)
{
    QString text;
    while (text.size() < length)
        text += piece;
    return text.left(length);
}

} // namespace

void JobDetailTest::windowSizesWithLongTexts_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("dark");
    // Three sizes, each in light and dark, give six rows with tags such as "760x520-light".
    for (const QSize size : {QSize(760, 520), QSize(960, 600), QSize(1400, 900)}) {
        const QString name = QString::number(size.width()) + u'x' + QString::number(size.height());
        QTest::newRow(qPrintable(name + u"-light"_s)) << size << false;
        QTest::newRow(qPrintable(name + u"-dark"_s)) << size << true;
    }
}

void JobDetailTest::windowSizesWithLongTexts()
{
    QFETCH(QSize, size);
    QFETCH(bool, dark);
    // "sizes-" plus the row's tag names this row's pictures.
    const QString state = u"sizes-"_s + QString::fromLatin1(QTest::currentDataTag());

    NoUpdates updates;
    TestEnvironment env;
    env.setDropboxAppKey(dropboxAppKey);
    // A job name of exactly 60 characters.
    const QString name = repeatedTo(u"Engineering platform mirrors "_s, 60);
    // "/Backups/Company/Engineering" is 28 characters, so the padding brings the folder to exactly
    // 200.
    const QString folder = u"/Backups/Company/Engineering"_s
        + repeatedTo(u"/Platform and infrastructure team archive"_s, 200 - 28);
    // The failure repeats the first 60 characters of the folder and a long id with no spaces, so
    // breaks have to fall inside words as well.
    const QString failureStart = u"Dropbox: The upload of "_s + folder.left(60)
        + u"/octo/failing.bundle was refused (request id 0123456789abcdef0123456789abcdef). "_s;
    // Padded with a repeated sentence until the failure is exactly 300 characters.
    const QString failure
        = failureStart
        + repeatedTo(
              u"The account is over its quota and every further upload is refused until space is freed. "_s,
              300 - failureStart.size());
    QCOMPARE(name.size(), 60);
    QCOMPARE(folder.size(), 200);
    QCOMPARE(failure.size(), 300);
    const RepositoryRef alpha = repository(1, u"octo"_s, u"alpha"_s);
    // The failing repository is private. Its failed outcome has a bundle size of 4,096 bytes but
    // no receipt.
    const RepositoryRef failing = repository(2, u"octo"_s, u"failing"_s, true);
    const RepositoryRef gamma = repository(3, u"octo"_s, u"gamma"_s);
    BackupDestination destination;
    destination.folderPath = folder;
    // Gamma has no result in the run, so its row reads "Not synced yet".
    const BackupRun run{savedTime,
                        savedTime.addSecs(30),
                        {result(alpha, savedAt(destination.remotePath(alpha), 1'500'000)),
                         result(failing, BackupOutcome::failed(failure), 4096)}};
    // Built directly rather than with makeJob, so the job gets the long name and the long
    // destination.
    const BackupJob job(QUuid::createUuid(), name, {alpha, failing, gamma}, destination, created, run);
    env.writeJobsFile(jobsFileWith({job}));
    auto defaults = std::make_shared<QSettings>(env.root() + u"/defaults.ini"_s, QSettings::IniFormat);
    AppDelegate delegate(env.bundle(), env.environment(), updates);
    delegate.model().firstLaunch().setShowsWelcomeAtLaunch(false);
    delegate.model().setDropboxState(DropboxState::connected());
    AppModelTestAccess::setHistory(delegate.model(), job.id(), {run});
    // The job-level error is the same 300-character failure, shown in the status line above the
    // list.
    AppModelTestAccess::setJobSync(delegate.model(), job.id(), JobSync{false, {}, failure});
    ArkletApp app(delegate, updates, defaults);
    app.windows().open(WindowRegistry::mainWindow);
    QWidget *window = app.windows().window(WindowRegistry::mainWindow);
    QVERIFY(window);
    // The palette is set on the window, so every child draws in the light or the dark scheme.
    window->setPalette(dark ? darkPalette() : lightPalette());
    window->resize(size);
    auto *main = window->findChild<MainView *>();
    QVERIFY(main);
    main->setSelection(job.id());
    auto *detail = qobject_cast<JobDetailView *>(main->detail());
    QVERIFY(detail);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // Waits until the window manager has applied the size.
    QTRY_COMPARE(window->size(), size);
    QCoreApplication::processEvents();

    // What the window's children need fits in its smallest size, so the minimum squeezes nothing.
    QVERIFY2(main->layout()->minimumSize().width() <= 760,
             qPrintable(QString::number(main->layout()->minimumSize().width())));
    // The layout's minimum height stays at or below 460 pixels, below the smallest size's 520.
    QVERIFY(main->layout()->minimumSize().height() <= 460);

    // Nothing in the detail scrolls sideways.
    for (QAbstractScrollArea *area : detail->findChildren<QAbstractScrollArea *>()) {
        // Only the scroll areas that show in the window are checked.
        if (!area->isVisibleTo(window))
            continue;
        QVERIFY2(!area->horizontalScrollBar()->isVisible(), area->metaObject()->className());
        // A maximum of 0 means there is nothing to scroll to, not just a hidden bar.
        QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
    }

    // The destination is shortened in the middle, whole in its hover help, and stays inside the detail.
    ElidedText *where = detail->destinationLabel();
    // The label keeps the full destination text, and the same text is its help.
    const QString fullDestination = JobDetailView::destinationText(destination);
    QCOMPARE(where->text(), fullDestination);
    QCOMPARE(where->toolTip(), fullDestination);
    QVERIFY(where->isElided());
    const QString shown = where->displayedLines().value(0);
    // Both ends kept, the middle cut.
    const qsizetype cut = shown.indexOf(u'…');
    // The ellipsis sits strictly inside the shown line, so some text is kept at both ends.
    QVERIFY2(cut > 0 && cut < shown.size() - 1, qPrintable(shown));
    // What comes before the ellipsis starts the full text, and what follows it ends the full text.
    QVERIFY(fullDestination.startsWith(shown.left(cut)));
    QVERIFY(fullDestination.endsWith(shown.mid(cut + 1)));
    // The shortened line fits the label's width, and the label lies inside the detail.
    QVERIFY(where->fontMetrics().horizontalAdvance(shown) <= where->width());
    QVERIFY(detail->rect().contains(QRect(where->mapTo(detail, QPoint(0, 0)), where->size())));

    // The whole failure of the last sync is in the window, wrapped, and can be selected and copied.
    SelectableText *error = detail->statusLine()->textView();
    QCOMPARE(error->text(), failure);
    QVERIFY(error->isVisibleTo(window));
    // The error view has exactly the height its wrapped text needs at its width.
    QCOMPARE(error->height(), error->heightForWidth(error->width()));
    // No wrapped line is wider than the view, even with the long id inside the text.
    QVERIFY(TextWrap(failure, error->font(), error->width()).naturalWidth() <= error->width());
    // Taller than two lines, so the failure really does wrap.
    QVERIFY(error->height() > 2 * error->fontMetrics().height());
    QVERIFY(detail->rect().contains(QRect(error->mapTo(detail, QPoint(0, 0)), error->size())));
    // The click gives the text focus, so that Ctrl+A and Ctrl+C go to it.
    QTest::mouseClick(error, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::keyClick(error, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(error->selectedText(), failure);
    QTest::keyClick(error, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), failure);

    // Rows take the list's width; every status line is drawn whole, wrapped inside its row.
    QListView *list = detail->repositoryList();
    // The viewport's rect, which every row and button must fit in.
    const QRect viewport = list->viewport()->rect();
    RepositoryStatusDelegate *rows = detail->repositoryDelegate();
    for (int position = 0; position < 3; ++position) {
        const QModelIndex index = detail->repositoryModel()->index(position);
        // Scrolled into view first, so that visualRect gives the row's place on screen.
        list->scrollTo(index);
        const QRect rowRect = list->visualRect(index);
        QCOMPARE(rowRect.width(), viewport.width());
        const QRect status = rows->statusRect(rowRect, index);
        const QString text = index.data(RepositoryStatusModel::StatusTextRole).toString();
        QVERIFY(rowRect.contains(status));
        // The status area has exactly the height of its text wrapped in the caption font at its
        // width.
        QCOMPARE(status.height(), TextWrap::heightOf(text, Fonts::caption(), status.width()));
        QVERIFY(TextWrap(text, Fonts::caption(), status.width()).naturalWidth() <= status.width());
        // A failed repository without an earlier saved copy has no button.
        const QRect button = rows->downloadButtonRect(rowRect, index);
        // Only row 1, the failing one, has no button. Any other button lies inside the viewport
        // and clear of the status text.
        QCOMPARE(button.isNull(), position == 1);
        QVERIFY(button.isNull() || (viewport.contains(button) && !button.intersects(status)));
    }
    const QModelIndex failingRow = detail->repositoryModel()->index(1);
    list->scrollTo(failingRow);
    // The row shows the whole failure after "Failed: ", with nothing cut.
    QCOMPARE(failingRow.data(RepositoryStatusModel::StatusTextRole).toString(), u"Failed: "_s + failure);
    // The 300-character failure makes the row taller than three caption lines.
    QVERIFY(list->visualRect(failingRow).height() > 3 * QFontMetrics(Fonts::caption()).height());

    // A click on the row makes its status line selectable text and its button a real one, where they
    // are drawn.
    const QRect failingRect = list->visualRect(failingRow);
    // 40 pixels in and 8 down is on the row's text, not on a button, so the click only makes the
    // row current.
    clickAt(window, list->viewport()->mapTo(window, failingRect.topLeft() + QPoint(40, 8)));
    QCOMPARE(list->currentIndex(), failingRow);
    // The widget the list places over the current row, holding the selectable status text and the
    // real button.
    QWidget *editor = list->indexWidget(failingRow);
    QVERIFY(editor);
    auto *text = editor->findChild<SelectableText *>();
    QVERIFY(text);
    QCOMPARE(text->text(), u"Failed: "_s + failure);
    // The text sits exactly where the delegate draws the status for that row.
    QCOMPARE(QRect(text->mapTo(list->viewport(), QPoint(0, 0)), text->size()),
             rows->statusRect(failingRect, failingRow));
    QVERIFY(text->height() >= text->heightForWidth(text->width()));
    // Presses near the text's start and drags to the middle of the second line.
    QTest::mousePress(text, Qt::LeftButton, {}, QPoint(1, 2));
    // To the middle of the second line.
    const QPoint secondLine(text->width() / 2, text->fontMetrics().height() * 3 / 2);
    QTest::mouseMove(text, secondLine);
    QTest::mouseRelease(text, Qt::LeftButton, {}, secondLine);
    QVERIFY(text->selectedText().startsWith(u"Failed: Dropbox"_s));
    // The drag selects only part of the text, from its start.
    QVERIFY(text->selectedText().size() < text->text().size());
    QVERIFY(saveScreenshot(window, testName, state + u"-selecting"_s));
    QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(text, Qt::Key_C, Qt::ControlModifier);
    // Select-all copies the whole row text, "Failed: " prefix included.
    QCOMPARE(QApplication::clipboard()->text(), u"Failed: "_s + failure);

    // The run history wraps its lines inside the panel too.
    QTreeView *tree = detail->runHistory()->tree();
    // The children of the first (and only) run, one per repository that has a result.
    const QModelIndex entry = tree->model()->index(0, 0);
    for (int position = 0; position < 2; ++position) {
        const QModelIndex block = tree->model()->index(position, 0, entry);
        const QRect blockRect = tree->visualRect(block);
        // Each block ends before the viewport's right edge.
        QVERIFY(blockRect.right() < tree->viewport()->width());
        const QString outcome = block.data(RunHistoryModel::OutcomeTextRole).toString();
        // The outcome is wrapped 4 pixels narrower than the block and must still fit inside it.
        QVERIFY(TextWrap(outcome, Fonts::caption(), blockRect.width() - 4).naturalWidth()
                <= blockRect.width());
    }

    // The failure's line in the history can be selected and copied whole too.
    const QModelIndex failedBlock = tree->model()->index(1, 0, entry);
    tree->scrollTo(failedBlock);
    // 8 in and 6 down puts the click on the block's first line, which makes the block current.
    clickAt(window, tree->viewport()->mapTo(window, tree->visualRect(failedBlock).topLeft() + QPoint(8, 6)));
    QCOMPARE(tree->currentIndex(), failedBlock);
    QWidget *historyEditor = tree->indexWidget(failedBlock);
    QVERIFY(historyEditor);
    auto *outcomeText = historyEditor->findChild<SelectableText *>();
    QVERIFY(outcomeText);
    QCOMPARE(outcomeText->text(), u"Failed: "_s + failure);
    QVERIFY(outcomeText->height() >= outcomeText->heightForWidth(outcomeText->width()));
    // The history's editor ends inside the viewport too, so none of it is cut off on the right.
    QVERIFY(QRect(outcomeText->mapTo(tree->viewport(), QPoint(0, 0)), outcomeText->size()).right()
            < tree->viewport()->width());
    QTest::mouseClick(outcomeText, Qt::LeftButton, {}, QPoint(2, 2));
    QTest::keyClick(outcomeText, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(outcomeText, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), u"Failed: "_s + failure);

    // Saved once the text and the history have been checked.
    QVERIFY(saveScreenshot(window, testName, state));

    // Each "Download…" takes the click where it is drawn: the painted one of a row that is not current,
    // then, once its row is current, the real button laid over the same place.
    QSignalSpy requests(&delegate.model(), &AppModel::downloadRequestChanged);
    // Rows 0 and 2; row 1 has no button.
    for (const auto &[position, expected] : {std::pair{0, alpha}, std::pair{2, gamma}}) {
        const QModelIndex index = detail->repositoryModel()->index(position);
        list->scrollTo(index);
        const QRect drawn = rows->downloadButtonRect(list->visualRect(index), index);
        QVERIFY(viewport.contains(drawn));
        const QPoint center = list->viewport()->mapTo(window, drawn.center());
        // On a row that is not current nothing lies over the drawing, so the click lands on the
        // viewport and the delegate handles it.
        QCOMPARE(window->childAt(center), list->viewport());
        const auto before = requests.count();
        clickAt(window, center);
        // Each press adds exactly one request.
        QCOMPARE(requests.count(), before + 1);
        QCOMPARE(*delegate.model().downloadRequest()->source(), RestoreSource::cloud(expected, destination));

        // A click on the row's text makes it current, which puts a real button over the drawn one.
        clickAt(window, list->viewport()->mapTo(window, list->visualRect(index).topLeft() + QPoint(40, 8)));
        QCOMPARE(list->currentIndex(), index);
        auto *button = qobject_cast<QPushButton *>(window->childAt(center));
        QVERIFY(button);
        // The real button covers exactly the rect where the delegate drew its own.
        QCOMPARE(QRect(button->mapTo(list->viewport(), QPoint(0, 0)), button->size()), drawn);
        clickAt(window, center);
        // The second press, now on the real button, sets the same request again.
        QCOMPARE(requests.count(), before + 2);
        QCOMPARE(*delegate.model().downloadRequest()->source(), RestoreSource::cloud(expected, destination));
    }
}

void JobDetailTest::keyboardReachesRowActions()
{
    TestEnvironment env;
    const RepositoryRef alpha = repository(1, u"octo"_s, u"alpha"_s);
    const RepositoryRef beta = repository(2, u"octo"_s, u"beta"_s, true);
    const BackupJob job = makeJob({alpha, beta});
    env.writeJobsFile(jobsFileWith({job}));
    const auto model = env.makeModel();
    Detail detail(*model, job.id());
    detail.view.activateWindow();
    // Keyboard focus reaches widgets only in the active window, so the test waits for that first.
    QVERIFY(QTest::qWaitForWindowActive(&detail.view));
    QListView *list = detail.view.repositoryList();
    // Focus on the list; its current row starts at row 0, as the first turn of the loop checks.
    list->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(list->hasFocus());

    for (const auto &[position, expected] : {std::pair{0, alpha}, std::pair{1, beta}}) {
        QCOMPARE(list->currentIndex().row(), position);
        // Tab moves from the list into the current row's button.
        QTest::keyClick(list, Qt::Key_Tab);
        auto *button = qobject_cast<QPushButton *>(QApplication::focusWidget());
        QVERIFY2(button,
                 QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                             : "no focus");
        // The focused button lives in the viewport, as part of the row's editor.
        QVERIFY(list->viewport()->isAncestorOf(button));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::Button);
        QCOMPARE(accessible->text(QAccessible::Name), u"Download…"_s);
        // Screen readers get the button's name, and a description that names the repository.
        QCOMPARE(accessible->text(QAccessible::Description),
                 u"Download the Dropbox copy of "_s + expected.fullName);
        QVERIFY(
            accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        if (position == 0)
            QVERIFY(detail.save(u"keyboard-row-button"_s));
        // Return presses the button: one more window opened and a request for this row.
        QTest::keyClick(button, Qt::Key_Return);
        QCOMPARE(detail.opened.size(), position + 1);
        QCOMPARE(*model->downloadRequest()->source(), RestoreSource::cloud(expected, job.destination()));
        // Back to the list, on to the next row.
        QTest::keyClick(button, Qt::Key_Backtab);
        // Focus goes back to the list, and Down moves to the next row for the next turn.
        QTRY_VERIFY(list->hasFocus());
        QTest::keyClick(list, Qt::Key_Down);
    }
}

void JobDetailTest::rowHeightFollowsItsStatus()
{
    TestEnvironment env;
    const RepositoryRef alpha = repository(1, u"octo"_s, u"alpha"_s);
    const RepositoryRef beta = repository(2, u"octo"_s, u"beta"_s);
    const BackupJob job = makeJob({alpha, beta});
    env.writeJobsFile(jobsFileWith({job}));
    const auto model = env.makeModel();
    Detail detail(*model, job.id());
    // This width is narrow enough that the reason why Sync cannot run wraps onto more lines.
    detail.view.resize(700, 500);
    QVERIFY(QTest::qWaitForWindowExposed(&detail.view));
    QListView *list = detail.view.repositoryList();
    const QModelIndex first = detail.row(0);
    const QModelIndex second = detail.row(1);
    // Waits until rows take the viewport's width, so that heights are measured at their final
    // width.
    QTRY_COMPARE(list->visualRect(first).width(), list->viewport()->width());
    // The height of a row whose status fits on one line.
    const int oneLine = list->visualRect(first).height();
    // The reason why it cannot sync wraps at this width; the list starts below it.
    QLabel *header = detail.view.repositoriesHeader();
    // This environment has no Dropbox key or link, so the status line gives the reason and takes
    // more than two body lines.
    QVERIFY(detail.statusShown());
    QVERIFY(detail.view.statusLine()->height() > 2 * QFontMetrics(Fonts::body()).height());
    const int headerBelowStatus = header->y();

    // A long outcome arrives in a progress report: the row grows to show all of it and pushes the next down.
    const QString failure = repeatedTo(u"The upload was refused because the account is full. "_s, 400);
    // The sync now counts as running, which hides the reason.
    AppModelTestAccess::setJobSync(*model, job.id(), JobSync{true, {}, {}});
    // A report for id 1 (row 0) finishing with a 400-character failure.
    AppModelTestAccess::report(*model, job.id(), 1, SyncStage::finished(BackupOutcome::failed(failure)));
    // The row grows past one and a half of its one-line height.
    QTRY_VERIFY(list->visualRect(first).height() > 3 * oneLine / 2);
    // While it syncs the reason goes, and so does its space.
    QVERIFY(!detail.statusShown());
    // The header moves up by more than two body lines once the reason's space is gone.
    QTRY_VERIFY(header->y() < headerBelowStatus - 2 * QFontMetrics(Fonts::body()).height());
    const QRect rowRect = list->visualRect(first);
    const QRect status = detail.view.repositoryDelegate()->statusRect(rowRect, first);
    // The status area's height is exactly that of "Failed: " plus the failure, wrapped at its
    // width.
    QCOMPARE(status.height(), TextWrap::heightOf(u"Failed: "_s + failure, Fonts::caption(), status.width()));
    QVERIFY(rowRect.contains(status));
    // The next row starts on the pixel right after the grown row ends.
    QCOMPARE(list->visualRect(second).top(), rowRect.bottom() + 1);
    QVERIFY(detail.save(u"row-grown"_s));

    // Back to its short line, it shrinks again.
    AppModelTestAccess::setJobSync(*model, job.id(), JobSync{});
    // Ending the sync brings back the row's one-line status and height, and the reason's space
    // above the list.
    QTRY_COMPARE(list->visualRect(first).height(), oneLine);
    QVERIFY(detail.statusShown());
    QTRY_COMPARE(header->y(), headerBelowStatus);
}

void JobDetailTest::textWrap_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fitsBefore");
    QTest::addColumn<QString>("secondLineStart");
    // The width is that of `fitsBefore`: a plain word break would leave the path's first "/" behind.
    QTest::newRow("path") << u"Failed: could not write /Backups/octo-cat/large-assets.bundle"_s
                          << u"Failed: could not write /Ba"_s << u"/Backups"_s;
    // Here the break falls before the opening quote, which stays with the path.
    QTest::newRow("quoted path") << u"Skipped: nothing new in \"/srv/git/octo.git\" since the last run"_s
                                 << u"Skipped: nothing new in \"/s"_s << u"\"/srv"_s;
    // The id has no space or slash to break at. The second line is expected to start with a run of
    // its digits.
    QTest::newRow("request id") << u"Failed: Dropbox: 0123456789abcdef0123456789abcdef0123456789abcdef"_s
                                << u"Failed: Dropbox: 01234"_s << u"0123456789"_s;
}

void JobDetailTest::textWrap()
{
    QFETCH(QString, text);
    QFETCH(QString, fitsBefore);
    QFETCH(QString, secondLineStart);
    const QFont font = Fonts::caption();
    // The width is exactly the advance of fitsBefore, so that text fits on the first line and
    // nothing more does.
    const int width = QFontMetrics(font).horizontalAdvance(fitsBefore);
    const TextWrap wrap(text, font, width);
    const QStringList lines = wrap.lines();
    QVERIFY2(lines.size() >= 2, qPrintable(lines.join(u'|')));
    // Joining the lines gives back the text, so wrapping neither adds nor drops characters.
    QCOMPARE(lines.join(QString()), text);
    QVERIFY2(lines.at(1).startsWith(secondLineStart), qPrintable(lines.join(u'|')));
    QVERIFY(wrap.naturalWidth() <= width);
    // The static heightOf gives the same height as the built wrap.
    QCOMPARE(wrap.height(), TextWrap::heightOf(text, font, width));
    // A line that fits is measured without breaking it, to the same height.
    QCOMPARE(TextWrap::heightOf(fitsBefore, font, 4 * width), TextWrap(fitsBefore, font, 4 * width).height());
    // At four times the width, fitsBefore stays on one line.
    QCOMPARE(TextWrap(fitsBefore, font, 4 * width).lineCount(), 1);
}

int main(int argc, char **argv)
{
    // Dates are pinned in UTC and the texts in US English; one test switches to German.
    qputenv("TZ", "UTC");
    // TZ is set before QApplication is built, so Qt takes UTC as the local time zone.
    QApplication app(argc, argv);
    // Every test starts in US English; datesAndSizesFollowTheLocale changes this and puts it back.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    JobDetailTest test;
    // Runs every test slot in declaration order, with the usual QTest arguments.
    return QTest::qExec(&test, argc, argv);
}

#include "jobdetailtest.moc"
