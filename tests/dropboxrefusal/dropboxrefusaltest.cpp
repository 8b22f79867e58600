/*
 * Runs the whole application against a local git HTTP server serving two repositories and a fake
 * Dropbox server, then has Dropbox revoke every token and checks how the application reacts. init
 * builds the servers, a test environment pointed at them, the served repositories, a jobs file
 * with one backup job, and the delegate and application, then waits for Dropbox to report the
 * account name. The single test downloads and syncs over the refused link and checks the failure
 * texts, the signed-out state in every window and the removed keyring entry. It then signs in
 * again through the fake OAuth approval and checks that sync and download both succeed. The
 * helpers read visible widget text, find buttons by their text, and click actions and wait on the
 * model until each run ends.
 */
#include "accountsettingsview.h"
#include "accountspanel.h"
#include "appdelegate.h"
#include "appmodel.h"
#include "arkletapp.h"
#include "client/dropboxcredential.h"
#include "downloadview.h"
#include "dropboxconnection.h"
#include "elidedtext.h"
#include "fakedropboxoauth.h"
#include "fakedropboxserver.h"
#include "githttpserver.h"
#include "jobdetailview.h"
#include "mainview.h"
#include "platform/jsoncoding.h"
#include "repositorystatusrow.h"
#include "screenshots.h"
#include "selectabletext.h"
#include "testenvironment.h"
#include "testgit.h"
#include "updateservice.h"
#include "windowregistry.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QListView>
#include <QNetworkReply>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTextEdit>
#include <QToolBar>

using namespace Qt::StringLiterals;
using namespace arklet;
using namespace arklet::test;

namespace {

// Passed to saveScreenshot with each state name.
const QString testName = u"dropboxrefusal"_s;
// The git server accepts this token as the password of user x-access-token, and the same token is
// stored as the application's GitHub token, so clones authenticate.
const QString gitHubToken = u"ghu_refusal-test-token"_s;
// Port 9 on loopback, given to setHosts as the second host; the test starts no server there.
const QUrl closedHost(u"http://127.0.0.1:9/"_s);
// Each refused download and sync row starts with this sentence; the test then checks what follows
// it.
const QString signInAgain = u"Sign in to Dropbox again, then try again."_s;
// Milliseconds to wait for a sync or a download to end.
constexpr int timeout = 60000;

// Reports updates as unavailable and does nothing when started or asked, so no update check runs
// during the test.
class NoUpdates : public UpdateService
{
public:
    bool isAvailable() const override { return false; }
    void start() override { }
    void checkForUpdates() override { }
};

/// What a window shows, in the order its widgets were made: labels and elided texts, "[text]" for
/// buttons, "row: status" for each repository row and each line of a text list. Hidden widgets are left
/// out.
QStringList shown(QWidget *window)
{
    QStringList texts;
    // findChildren searches all descendants, so widgets nested in layouts and panels are included.
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        // Skips widgets hidden themselves or through any ancestor up to the window, even before
        // the window is shown.
        if (!widget->isVisibleTo(window))
            continue;
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            if (!label->text().isEmpty())
                texts.append(label->text());
        } else if (auto *elided = qobject_cast<ElidedText *>(widget)) {
            // Uses the full text, so a string cut short on screen still compares whole.
            texts.append(elided->fullText());
        } else if (auto *selectable = qobject_cast<SelectableText *>(widget)) {
            if (!selectable->text().isEmpty())
                texts.append(selectable->text());
        } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            if (!button->text().isEmpty())
                texts.append(u'[' + button->text().remove(u'&') + u']');
        } else if (auto *list = qobject_cast<QListView *>(widget)) {
            // One entry per row that has a status, for example "octo/website: Failed: …"; rows
            // with an empty status are left out.
            for (int row = 0; row < list->model()->rowCount(); ++row) {
                const QModelIndex index = list->model()->index(row, 0);
                const QString status = index.data(RepositoryStatusModel::StatusTextRole).toString();
                if (!status.isEmpty())
                    texts.append(index.data().toString() + u": "_s + status);
            }
        } else if (auto *edit = qobject_cast<QTextEdit *>(widget)) {
            for (const QString &line : edit->toPlainText().split(u'\n', Qt::SkipEmptyParts))
                texts.append(line.trimmed().remove(QChar::ObjectReplacementCharacter).trimmed());
        }
    }
    return texts;
}

/// The visible, enabled button with this text in the window.
QAbstractButton *button(QWidget *window, const QString &text)
{
    // Compares with ampersands removed, as shown() does, and returns the first match in
    // findChildren order.
    for (auto *button : window->findChildren<QAbstractButton *>()) {
        if (button->isVisibleTo(window) && button->isEnabled() && button->text().remove(u'&') == text)
            return button;
    }
    return nullptr;
}

// Builds the reference the jobs file stores; ids are given by the caller.
RepositoryRef repository(qint64 id, const QString &name, const QUrl &host)
{
    RepositoryRef ref;
    ref.id = id;
    ref.ownerLogin = u"octo"_s;
    ref.name = name;
    ref.fullName = u"octo/"_s + name;
    // Resolves against the host, so a base ending in "/" and the name "website" give
    // ".../octo/website.git", the path addRepository serves in init.
    ref.cloneURL = host.resolved(QUrl(ref.fullName + u".git"_s));
    return ref;
}

} // namespace

/// The application over a test environment whose GitHub is a git server with two repositories and whose
/// Dropbox is the fake server, linked at an earlier launch; one backup of both repositories.
class DropboxRefusalTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<GitHttpServer> m_git;
    // Records every request, which uploadRequestIds reads.
    std::unique_ptr<FakeDropboxServer> m_dropbox;
    std::unique_ptr<TestEnvironment> m_env;
    // Shared by the delegate and the application for the whole test.
    NoUpdates m_updates;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<ArkletApp> m_app;
    // Optional so init can build it once the repositories exist.
    std::optional<BackupJob> m_job;

    AppModel &model() { return m_delegate->model(); }
    // Looks the window up by identifier on each call rather than keeping a pointer.
    QWidget *window(const QString &identifier) { return m_app->windows().open(identifier); }
    JobDetailView *detail() { return window(WindowRegistry::mainWindow)->findChild<JobDetailView *>(); }
    AccountsPanel *panel() { return window(WindowRegistry::mainWindow)->findChild<AccountsPanel *>(); }

    void shoot(const QString &identifier, const QString &state)
    {
        // Lets pending layout and paint events run so the capture shows the current state.
        QCoreApplication::processEvents();
        QVERIFY(saveScreenshot(window(identifier), testName, state));
    }

    bool syncNow()
    {
        QToolBar *toolbar = detail()->toolbar();
        QWidget *sync = toolbar->widgetForAction(detail()->syncAction());
        // A missing or disabled sync button means no sync can start, so this returns false without
        // clicking.
        if (!sync || !detail()->syncAction()->isEnabled())
            return false;
        QTest::mouseClick(sync, Qt::LeftButton);
        // The sync must be running right after the click; otherwise this returns false without
        // waiting.
        return model().jobSync(m_job->id()).isRunning
            && QTest::qWaitFor([this] { return !model().jobSync(m_job->id()).isRunning; }, timeout);
    }

    bool download()
    {
        // Opens the download window, whose enabled Download button starts the run.
        detail()->downloadAction()->trigger();
        QAbstractButton *start = button(window(WindowRegistry::downloadWindow), u"Download"_s);
        if (!start)
            return false;
        QTest::mouseClick(start, Qt::LeftButton);
        // Waits until the status kind leaves running.
        return QTest::qWaitFor(
            [this] { return model().downloadStatus().kind() != DownloadStatus::Kind::running; }, timeout);
    }

    QStringList uploadRequestIds() const
    {
        QStringList ids;
        // Requests keep the order the fake server received them, so the ids do too.
        for (const auto &request : m_dropbox->requests()) {
            if (request.route == u"files/upload"_s)
                ids.append(QString::fromLatin1(request.requestId));
        }
        return ids;
    }

private Q_SLOTS:
    void init()
    {
        // Screenshots are taken in the light palette unless a step switches it.
        QApplication::setPalette(lightPalette());
        m_git = std::make_unique<GitHttpServer>();
        // start returns the port, and 0 means the server could not start.
        QVERIFY(m_git->start() != 0);
        m_git->setCredentials(u"x-access-token"_s, gitHubToken);
        m_dropbox = std::make_unique<FakeDropboxServer>();
        m_dropbox->setAccountDisplayName(u"Octo Cat"_s);
        QVERIFY(m_dropbox->listen());
        // Matches the app key given to the environment, so the fake OAuth accepts the
        // application's sign-in.
        m_dropbox->oauth().setAppKey(u"test-app-key"_s);

        m_env = std::make_unique<TestEnvironment>();
        m_env->setDropboxAppKey(u"test-app-key"_s);
        m_env->setGitHubClientID(u"Iv1.test-client-id"_s);
        m_env->setHosts(m_git->baseUrl(), closedHost, m_dropbox->apiUrl(), m_dropbox->contentUrl(),
                        m_dropbox->apiUrl());
        m_env->storeGitHubToken(gitHubToken);
        // Stands for a Dropbox link made at an earlier launch, so the application starts already
        // signed in.
        m_env->storeDropboxLink(u"test-access-token"_s);
        QList<RepositoryRef> repositories;
        // Each name gets a work repository with one commit, a bare clone, and a served path
        // "octo/<name>.git"; ids run 1 and 2 from the list size.
        for (const QString &name : {u"website"_s, u"notes"_s}) {
            const QString work = QDir(m_env->root()).filePath(u"work/"_s + name);
            QVERIFY(QDir().mkpath(work));
            git(work, {u"init"_s, u"--quiet"_s, u"-b"_s, u"main"_s});
            commitFile(work, u"README.md"_s, "# " + name.toUtf8() + '\n', u"First"_s);
            const QString bare = QDir(m_env->root()).filePath(u"served/"_s + name + u".git"_s);
            git(m_env->root(), {u"clone"_s, u"--quiet"_s, u"--bare"_s, work, bare});
            m_git->addRepository(u"octo/"_s + name + u".git"_s, bare);
            repositories.append(repository(repositories.size() + 1, name, m_git->baseUrl()));
        }
        BackupDestination destination;
        destination.folderPath = u"/Backups"_s;
        m_job.emplace(QUuid::createUuid(), u"Products"_s, repositories, destination,
                      QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
        // The jobs file the application reads at start-up, holding this one job with ISO 8601
        // dates.
        const QJsonObject jobs{{u"version"_s, 1},
                               {u"jobs"_s, QJsonArray{m_job->toJson(DateCoding::iso8601)}}};
        m_env->writeJobsFile(QJsonDocument(jobs).toJson());

        // Defaults live in the environment's root, beside the rest of the test's files.
        auto defaults = std::make_shared<QSettings>(m_env->root() + u"/defaults.ini"_s, QSettings::IniFormat);
        m_delegate = std::make_unique<AppDelegate>(m_env->bundle(), m_env->environment(), m_updates);
        // Set before the application is built, so no welcome window opens at launch.
        model().firstLaunch().setShowsWelcomeAtLaunch(false);
        m_app = std::make_unique<ArkletApp>(*m_delegate, m_updates, defaults);
        QWidget *main = window(WindowRegistry::mainWindow);
        QVERIFY(main);
        // A fixed size keeps the screenshots the same from run to run.
        main->resize(1100, 680);
        QVERIFY(QTest::qWaitForWindowExposed(main));
        // Selecting the job shows its detail view, which every helper reaches through detail().
        main->findChild<MainView *>()->setSelection(m_job->id());
        QVERIFY(detail());
        // The account's name arrives from Dropbox at start-up.
        QTRY_COMPARE(model().dropboxState(), DropboxState::connected(u"Octo Cat"_s));
    }

    void cleanup()
    {
        // The application holds the delegate it was built with, so it goes first.
        m_app.reset();
        m_delegate.reset();
        // The unlink revokes in the background; let it end before the servers go.
        (void)QTest::qWaitFor([this] { return m_env->network()->findChildren<QNetworkReply *>().isEmpty(); },
                              5000);
        // The environment goes before the servers it points at.
        m_env.reset();
        m_dropbox.reset();
        m_git.reset();
    }

    void syncAfterDropboxRefusedTheLink()
    {
        // From here on the fake server refuses the stored access token.
        m_dropbox->oauth().revokeAllTokens();

        // The download side, unchanged: each repository asks for a new sign-in, and the window offers it.
        QVERIFY(download());
        QWidget *downloads = window(WindowRegistry::downloadWindow);
        const QStringList downloadTexts = shown(downloads);
        QVERIFY2(downloadTexts.contains(u"[Sign In to Dropbox Again]"_s),
                 qPrintable(downloadTexts.join(u" | "_s)));
        // One failure per repository.
        QCOMPARE(model().downloadStatus().failures().size(), 2);
        for (const auto &failure : model().downloadStatus().failures()) {
            QVERIFY2(failure.message.startsWith(signInAgain + u" Request ID: "_s),
                     qPrintable(failure.message));
            QVERIFY(failure.needsDropboxReconnect);
        }
        shoot(WindowRegistry::downloadWindow, u"download-refused"_s);
        downloads->close();
        // A refused download alone leaves the account shown as connected.
        QCOMPARE(model().dropboxState(), DropboxState::connected(u"Octo Cat"_s));

        // The sync: every row asks for a new sign-in; the first with the id of the upload Dropbox refused,
        // the next asks Dropbox nothing more.
        QVERIFY(syncNow());
        // Only one upload reached Dropbox, the first row's; its id must appear in that row.
        const QStringList ids = uploadRequestIds();
        QCOMPARE(ids.size(), 1);
        QStringList texts = shown(window(WindowRegistry::mainWindow));
        // The first row ends with the refused request's id and a full stop.
        QVERIFY2(texts.contains(u"octo/website: Failed: "_s + signInAgain + u" Request ID: "_s + ids.first()
                                + u'.'),
                 qPrintable(texts.join(u" | "_s)));
        // Exact match: the second row carries no request id.
        QVERIFY2(texts.contains(u"octo/notes: Failed: "_s + signInAgain), qPrintable(texts.join(u" | "_s)));

        // Every window offers a new sign-in, as for a Dropbox that was never linked.
        QCOMPARE(model().dropboxState(), DropboxState::disconnected());
        const QStringList accounts = shown(panel());
        QVERIFY2(accounts.contains(u"Dropbox · Not signed in"_s) && accounts.contains(u"[Sign In…]"_s),
                 qPrintable(accounts.join(u" | "_s)));
        QVERIFY(!accounts.contains(u"Octo Cat"_s));
        QVERIFY(detail()->signInButton()->isVisibleTo(detail()));
        QCOMPARE(detail()->signInButton()->text(), u"Sign In to Dropbox"_s);
        QVERIFY(texts.contains(u"Sign in to Dropbox to sync."_s));
        shoot(WindowRegistry::mainWindow, u"sync-refused"_s);
        QApplication::setPalette(darkPalette());
        shoot(WindowRegistry::mainWindow, u"sync-refused-dark"_s);
        QApplication::setPalette(lightPalette());
        // Screenshot at the smallest size the layout allows, then restore the earlier size.
        QWidget *main = window(WindowRegistry::mainWindow);
        const QSize firstSize = main->size();
        main->resize(main->minimumSizeHint());
        shoot(WindowRegistry::mainWindow, u"sync-refused-minimum"_s);
        main->resize(firstSize);
        QWidget *settings = window(WindowRegistry::settingsWindow);
        QVERIFY(settings);
        // Only the account section of the settings window is read.
        const QStringList settingsTexts = shown(settings->findChild<AccountSettingsView *>());
        QVERIFY2(settingsTexts.contains(u"Not signed in"_s) && settingsTexts.contains(u"[Sign In…]"_s),
                 qPrintable(settingsTexts.join(u" | "_s)));
        shoot(WindowRegistry::settingsWindow, u"settings-refused"_s);
        settings->close();
        // The dead link is gone from the keyring.
        QVERIFY(!m_env->secrets()->items.contains(DropboxCredential::storeAccount()));

        // Signing in again through the accounts panel, then syncing, saves both repositories.
        QTest::mouseClick(button(panel(), u"Sign In…"_s), Qt::LeftButton);
        // Clicking sign in opens the authorization URL, which the environment records.
        QCOMPARE(model().dropboxState(), DropboxState::connecting());
        QVERIFY(!m_env->openedUrls().isEmpty());
        // The fake OAuth approves the last opened URL and returns the redirect the application
        // would receive.
        QVERIFY(model().dropbox()->handleRedirectURL(m_dropbox->oauth().approve(m_env->openedUrls().last())));
        QTRY_COMPARE(model().dropboxState(), DropboxState::connected(u"Octo Cat"_s));
        QVERIFY(shown(panel()).contains(u"Octo Cat"_s));
        QVERIFY(syncNow());
        texts = shown(window(WindowRegistry::mainWindow));
        for (const QString &name : {u"octo/website"_s, u"octo/notes"_s}) {
            const QString saved = name + u": Saved to /Backups/"_s + name + u".bundle"_s;
            QVERIFY2(std::any_of(texts.cbegin(), texts.cend(),
                                 [&](const QString &t) { return t.startsWith(saved); }),
                     qPrintable(texts.join(u" | "_s)));
        }
        // Exactly these two files exist on the fake Dropbox.
        QCOMPARE(m_dropbox->filePaths(),
                 (QStringList{u"/Backups/octo/notes.bundle"_s, u"/Backups/octo/website.bundle"_s}));
        shoot(WindowRegistry::mainWindow, u"signed-in-again-synced"_s);

        // And the download side works over the new link.
        QVERIFY(download());
        QCOMPARE(model().downloadStatus().kind(), DownloadStatus::Kind::finished);
        QVERIFY(model().downloadStatus().failures().isEmpty());
        // One folder per repository.
        QCOMPARE(model().downloadStatus().folders().size(), 2);
        shoot(WindowRegistry::downloadWindow, u"download-after-sign-in"_s);
    }
};

int main(int argc, char **argv)
{
    // Set before QApplication is built so times are shown in UTC.
    qputenv("TZ", "UTC");
    QApplication app(argc, argv);
    // English texts and formats, so the compared strings match.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    DropboxRefusalTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "dropboxrefusaltest.moc"
