/*
 * Qt Test suite that builds the application the way main() does, as a Shell over a fresh
 * TestEnvironment, and checks its menus, window registry, saved frames, quitting, URL and
 * single-instance hand-over, and update dialogs. The helpers find menus by title and actions by
 * exact text, and render a menu as strings so that whole menus compare as lists. Each test builds
 * its own environment and Shell, so settings written under env.root() are shared only where a test
 * reuses one environment. Several tests turn off quit-on-last-window-closed so that closing
 * windows does not ask the application to quit while the test still needs it.
 */
#include "appcast.h"
#include "appdelegate.h"
#include "appmodel.h"
#include "appupdates.h"
#include "arkletapp.h"
#include "downloadrequest.h"
#include "dropboxconnection.h"
#include "fakedropboxoauth.h"
#include "fakedropboxserver.h"
#include "noupdateservice.h"
#include "screenshots.h"
#include "scripteddialogs.h"
#include "singleinstance.h"
#include "testenvironment.h"
#include "updatealert.h"
#include "waitforresult.h"
#include "windowregistry.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <future>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

/// An update service that counts what it was asked.
class CountingUpdateService : public UpdateService
{
public:
    // Always reports itself available, which menusReadExactly pairs with the Check for Updates
    // item appearing in the Arklet menu.
    bool isAvailable() const override { return true; }
    void start() override { ++starts; }
    void checkForUpdates() override { ++checks; }
    // Separate counters let a test tell whether launching started the service or a menu command
    // asked for a check.
    int starts = 0;
    int checks = 0;
};

/// Records the pages that would open in the browser.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Filled only through open(), which updateAlertsShowInDialogs registers with QDesktopServices
    // for https, so pages are recorded and no browser opens.
    QList<QUrl> opened;
public Q_SLOTS:
    // Must be a slot because QDesktopServices::setUrlHandler calls it by the method name "open".
    void open(const QUrl &url) { opened.append(url); }
};

/// One application over a test environment, as main() wires it.
struct Shell
{
    // Members initialise in declaration order, and app takes both delegate and defaults, so
    // defaults and delegate must stay declared before app. The INI file lives under env.root(), so
    // a second Shell over the same environment reads what the first one wrote.
    explicit Shell(UpdateService &updates, test::TestEnvironment &env)
        : defaults(std::make_shared<QSettings>(env.root() + u"/defaults.ini"_s, QSettings::IniFormat))
        , delegate(env.bundle(), env.environment(), updates)
        , app(delegate, updates, defaults)
    { }

    // Shared with the application; tests read it afterwards to see which keys were saved.
    std::shared_ptr<QSettings> defaults;
    AppDelegate delegate;
    ArkletApp app;
};

/// The menu's items as "text|shortcut|enabled", a divider as "---".
QStringList menuItems(QMenu *menu)
{
    // Each item is rendered as text, shortcut and on/off joined by bars; an item with no shortcut
    // gives an empty middle, e.g. "About Arklet||on". Callers pass a non-null menu.
    QStringList items;
    for (auto *action : menu->actions()) {
        if (action->isSeparator())
            items.append(u"---"_s);
        else
            items.append(u"%1|%2|%3"_s.arg(action->text(), action->shortcut().toString(),
                                           action->isEnabled() ? u"on"_s : u"off"_s));
    }
    return items;
}

// Returns null when the widget is not a QMainWindow or when no menu bar title matches exactly; the
// first match wins.
QMenu *menuNamed(QWidget *mainWindow, const QString &title)
{
    auto *window = qobject_cast<QMainWindow *>(mainWindow);
    if (!window)
        return nullptr;
    for (auto *action : window->menuBar()->actions()) {
        if (action->text() == title)
            return action->menu();
    }
    return nullptr;
}

QAction *actionNamed(QMenu *menu, const QString &text)
{
    // A null menu iterates an empty list, so the result is null instead of a dereference. Texts
    // must match exactly, including the ellipsis character.
    for (auto *action : menu ? menu->actions() : QList<QAction *>()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

/// Whether the model's download request is the bundle file at `path`.
bool requestsFile(const AppModel &model, const QString &path)
{
    const auto request = model.downloadRequest();
    // The checks run in order, so source() is only used after the request is known to exist, and
    // the source is only read after it is known to be set; a different kind or path gives false.
    return request && request->source() && request->source()->kind() == RestoreSource::Kind::File
        && request->source()->bundlePath() == path;
}

void saveMenu(QMenu *menu, const QString &state)
{
    // A menu that has never popped up has no laid-out size, so it is sized to its items before
    // capture.
    menu->adjustSize();
    test::saveScreenshot(menu, u"shelltest"_s, state);
}

} // namespace

class ShellTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void menusReadExactly_data()
    {
        QTest::addColumn<bool>("updatesAvailable");
        QTest::newRow("with update service") << true;
        QTest::newRow("without update service") << false;
    }

    void menusReadExactly()
    {
        // Each row picks the counting service or the no-op one, so both menu layouts are checked.
        QFETCH(bool, updatesAvailable);
        test::TestEnvironment env;
        CountingUpdateService counting;
        NoUpdateService none;
        // The cast gives both branches of the conditional the common type UpdateService&, since
        // the two services are unrelated derived classes.
        UpdateService &updates = updatesAvailable ? static_cast<UpdateService &>(counting) : none;
        Shell shell(updates, env);
        shell.app.launch();
        auto *main = shell.app.windows().window(WindowRegistry::mainWindow);
        QVERIFY(main);
        QCOMPARE(main->windowTitle(), u"Arklet"_s);

        QStringList titles;
        for (auto *action : qobject_cast<QMainWindow *>(main)->menuBar()->actions())
            titles.append(action->text());
        // The menu bar must hold exactly these three menus, in this order.
        QCOMPARE(titles, (QStringList{u"Arklet"_s, u"File"_s, u"Help"_s}));

        // Only the Arklet menu changes with the update service: Check for Updates is present only
        // when the service is available.
        QStringList app{u"About Arklet||on"_s};
        if (updatesAvailable)
            app.append(u"Check for Updates…||on"_s);
        app += QStringList{u"---"_s, u"Settings…|Ctrl+,|on"_s, u"---"_s, u"Quit Arklet|Ctrl+Q|on"_s};
        QCOMPARE(menuItems(menuNamed(main, u"Arklet"_s)), app);
        QCOMPARE(menuItems(menuNamed(main, u"File"_s)),
                 (QStringList{u"Unpack Backup File…||on"_s, u"---"_s, u"Close Window|Ctrl+W|on"_s}));
        // The help pages have no address yet, so their items are disabled.
        QCOMPARE(menuItems(menuNamed(main, u"Help"_s)),
                 (QStringList{u"Welcome to Arklet||on"_s, u"---"_s, u"Learn More||off"_s, u"---"_s,
                              u"Privacy Policy||off"_s, u"Terms of Use||off"_s}));

        // Screenshot names carry the row only for the main window and Arklet menu; the File and
        // Help menus are the same in both rows.
        const auto suffix = updatesAvailable ? u"updates"_s : u"no-updates"_s;
        test::saveScreenshot(main, u"shelltest"_s, u"main-window-"_s + suffix);
        saveMenu(menuNamed(main, u"Arklet"_s), u"menu-arklet-"_s + suffix);
        saveMenu(menuNamed(main, u"File"_s), u"menu-file"_s);
        saveMenu(menuNamed(main, u"Help"_s), u"menu-help"_s);

        // launch() alone must not start the service, and triggering the item must ask for exactly
        // one check.
        if (updatesAvailable) {
            actionNamed(menuNamed(main, u"Arklet"_s), u"Check for Updates…"_s)->trigger();
            QCOMPARE(counting.checks, 1);
            QCOMPARE(counting.starts, 0);
        }
    }

    void menuCommandsOpenTheirWindows()
    {
        test::TestEnvironment env;
        NoUpdateService updates;
        Shell shell(updates, env);
        shell.app.launch();
        auto *main = shell.app.windows().window(WindowRegistry::mainWindow);
        // Menu commands go through the registry, so each window is then looked up by its
        // identifier.
        actionNamed(menuNamed(main, u"Help"_s), u"Welcome to Arklet"_s)->trigger();
        auto *welcome = shell.app.windows().window(WindowRegistry::welcomeWindow);
        QVERIFY(welcome && welcome->isVisible());
        QCOMPARE(welcome->windowTitle(), u"Welcome to Arklet"_s);
        actionNamed(menuNamed(main, u"Arklet"_s), u"Settings…"_s)->trigger();
        auto *settings = shell.app.windows().window(WindowRegistry::settingsWindow);
        QVERIFY(settings && settings->isVisible());
        test::saveScreenshot(settings, u"shelltest"_s, u"settings-placeholder"_s);
        // Opening again raises the same window.
        actionNamed(menuNamed(main, u"Help"_s), u"Welcome to Arklet"_s)->trigger();
        // The registry returns the same pointer for a second open, rather than building a second
        // welcome window.
        QCOMPARE(shell.app.windows().window(WindowRegistry::welcomeWindow), welcome);

        // Built before About is triggered so that the message is recorded in messages instead of
        // being shown.
        test::ScriptedDialogs dialogs;
        actionNamed(menuNamed(main, u"Arklet"_s), u"About Arklet"_s)->trigger();
        QCOMPARE(dialogs.messages.size(), 1);
        QCOMPARE(dialogs.messages.first().dialog.title, u"About Arklet"_s);
    }

    void scenesHaveTheirTitlesAndSizes()
    {
        test::TestEnvironment env;
        NoUpdateService updates;
        Shell shell(updates, env);
        const QList<std::pair<QString, QString>> expected{
            {WindowRegistry::mainWindow, u"Arklet"_s},
            {WindowRegistry::welcomeWindow, u"Welcome to Arklet"_s},
            {WindowRegistry::downloadWindow, u"Download Repository"_s},
            {WindowRegistry::gitHubSignInWindow, u"Sign In to GitHub"_s},
            {WindowRegistry::settingsWindow, u"Arklet Settings"_s},
        };
        // For each scene, opening it gives a visible window with its title, and opening it again
        // returns the same window.
        for (const auto &[identifier, title] : expected) {
            auto *window = shell.app.windows().open(identifier);
            QVERIFY2(window, qPrintable(identifier));
            QCOMPARE(window->windowTitle(), title);
            QVERIFY(window->isVisible());
            QCOMPARE(shell.app.windows().open(identifier), window);
            test::saveScreenshot(window, u"shelltest"_s, u"scene-"_s + identifier);
        }
        // An identifier the registry does not know gives null, not a window.
        QVERIFY(!shell.app.windows().open(u"nonsense"_s));

        auto *main = shell.app.windows().window(WindowRegistry::mainWindow);
        QVERIFY(main->minimumSizeHint().width() >= 760);
        QVERIFY(main->minimumSizeHint().height() >= 460);
        // Resizing below the minimum must be clamped, so the window stays at least 760 by 460.
        main->resize(300, 200);
        QVERIFY(main->width() >= 760 && main->height() >= 460);
        // The settings window keeps its content's size.
        auto *settings = shell.app.windows().window(WindowRegistry::settingsWindow);
        // Equal minimum and maximum sizes fix the settings window at 500 by 360.
        QCOMPARE(settings->minimumSize(), QSize(500, 360));
        QCOMPARE(settings->maximumSize(), QSize(500, 360));
        // A closed window comes back with fresh content.
        auto *welcome = shell.app.windows().window(WindowRegistry::welcomeWindow);
        // The QPointer clears when the window is deleted, so QTRY_VERIFY waits for the deletion
        // that follows close(). After that, the registry has forgotten the window and open()
        // builds a new one.
        QPointer<QWidget> closed(welcome);
        welcome->close();
        QTRY_VERIFY(!closed);
        QVERIFY(!shell.app.windows().window(WindowRegistry::welcomeWindow));
        QVERIFY(shell.app.windows().open(WindowRegistry::welcomeWindow));
        // Leaves quit-on-last-window-closed off once this test has closed windows.
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }

    void onlyTheMainWindowKeepsItsFrame()
    {
        test::TestEnvironment env;
        NoUpdateService updates;
        // Two Shells in separate scopes share env, so the second one launches from the defaults
        // the first one saved.
        const QRect frame(40, 50, 900, 640);
        {
            Shell shell(updates, env);
            // Set so that closing every window below does not ask the application to quit.
            QGuiApplication::setQuitOnLastWindowClosed(false);
            shell.app.launch();
            auto *main = shell.app.windows().window(WindowRegistry::mainWindow);
            main->setGeometry(frame);
            // The other windows are opened and closed so that any frame they saved would show up
            // in the second launch.
            for (const auto &identifier : {WindowRegistry::welcomeWindow, WindowRegistry::downloadWindow,
                                           WindowRegistry::settingsWindow})
                shell.app.windows().open(identifier)->close();
            main->close();
        }
        {
            Shell shell(updates, env);
            QGuiApplication::setQuitOnLastWindowClosed(false);
            shell.app.launch();
            // Only the size is compared with the saved frame, not the position.
            QCOMPARE(shell.app.windows().window(WindowRegistry::mainWindow)->geometry().size(), frame.size());
            QStringList kept = shell.defaults->allKeys();
            // The defaults must hold exactly one key, the main window's frame, so closing the
            // other windows saves nothing.
            QCOMPARE(kept, QStringList{WindowRegistry::frameKey(WindowRegistry::mainWindow)});
        }
    }

    void unpackFollowsTheDownloadStatus_data()
    {
        // The kind is stored as an int and turned back into DownloadStatus::Kind in the lambda
        // below. Only running disables Unpack; the other three states enable it.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("ready") << int(DownloadStatus::Kind::ready) << true;
        QTest::newRow("running") << int(DownloadStatus::Kind::running) << false;
        QTest::newRow("finished") << int(DownloadStatus::Kind::finished) << true;
        QTest::newRow("failed") << int(DownloadStatus::Kind::failed) << true;
    }

    void unpackFollowsTheDownloadStatus()
    {
        QFETCH(int, kind);
        QFETCH(bool, enabled);
        test::TestEnvironment env;
        NoUpdateService updates;
        Shell shell(updates, env);
        shell.app.launch();
        auto *unpack
            = actionNamed(menuNamed(shell.app.windows().window(WindowRegistry::mainWindow), u"File"_s),
                          u"Unpack Backup File…"_s);
        QVERIFY(unpack);
        // Maps a kind to a status value; ready and any value that matches no case fall through to
        // DownloadStatus::ready().
        const auto status = [](int which) {
            switch (DownloadStatus::Kind(which)) {
            case DownloadStatus::Kind::running:
                return DownloadStatus::running(RestoreStage());
            case DownloadStatus::Kind::finished:
                return DownloadStatus::finished({});
            case DownloadStatus::Kind::failed:
                return DownloadStatus::failed(u"It broke."_s, false);
            case DownloadStatus::Kind::ready:
                break;
            }
            return DownloadStatus::ready();
        };
        // From running and back, so each state is reached by a change.
        shell.app.model().setDownloadStatus(status(int(DownloadStatus::Kind::running)));
        QVERIFY(!unpack->isEnabled());
        shell.app.model().setDownloadStatus(status(kind));
        QCOMPARE(unpack->isEnabled(), enabled);
        // The data tag names the screenshot, e.g. "menu-file-running".
        saveMenu(menuNamed(shell.app.windows().window(WindowRegistry::mainWindow), u"File"_s),
                 u"menu-file-"_s + QString::fromLatin1(QTest::currentDataTag()));
    }

    void unpackPanelRequestsTheChosenBundle()
    {
        test::TestEnvironment env;
        NoUpdateService updates;
        Shell shell(updates, env);
        QGuiApplication::setQuitOnLastWindowClosed(false);
        // Created before launch so that the file panel Unpack asks for is recorded and answered by
        // the test instead of shown.
        test::ScriptedDialogs dialogs;
        shell.app.launch();
        auto *unpack
            = actionNamed(menuNamed(shell.app.windows().window(WindowRegistry::mainWindow), u"File"_s),
                          u"Unpack Backup File…"_s);

        // Cancelled: nothing.
        unpack->trigger();
        // Exactly one panel is requested per trigger, and its title, accept label and *.bundle
        // filter are checked.
        QCOMPARE(dialogs.filePanels.size(), 1);
        const auto panel = dialogs.filePanels.first();
        QCOMPARE(panel.panel.title, u"Unpack Backup File"_s);
        QCOMPARE(panel.panel.acceptLabel, u"Choose Bundle"_s);
        QCOMPARE(panel.panel.nameFilters, QStringList{u"Git Bundles (*.bundle)"_s});
        QVERIFY(!panel.hadParent); // its own window, not a sheet
        // Answering with no path stands for a cancel, which must leave no download request and no
        // download window.
        dialogs.answerFilePanel(std::nullopt);
        QVERIFY(!shell.app.model().downloadRequest());
        QVERIFY(!shell.app.windows().window(WindowRegistry::downloadWindow));

        // Chosen: a file request, and the download window.
        const auto bundle = env.root() + u"/backup/octo.bundle"_s;
        unpack->trigger();
        // Choosing a path must both record a File request for that exact path and open the
        // download window.
        dialogs.answerFilePanel(bundle);
        auto *download = shell.app.windows().window(WindowRegistry::downloadWindow);
        QVERIFY(download && download->isVisible());
        test::saveScreenshot(download, u"shelltest"_s, u"download-after-unpack"_s);
        QVERIFY(requestsFile(shell.app.model(), bundle));

        // Chosen again while it is open: the same window comes forward.
        const auto other = env.root() + u"/backup/other.bundle"_s;
        // A second choice while the window is open replaces the request with the new path, and the
        // registry still holds the same window.
        unpack->trigger();
        dialogs.answerFilePanel(other);
        QCOMPARE(shell.app.windows().window(WindowRegistry::downloadWindow), download);
        QVERIFY(requestsFile(shell.app.model(), other));
    }

    void closingTheLastWindowQuits_data()
    {
        // Each row names the window that closes last; for settings and welcome the main window
        // closes first.
        QTest::addColumn<QString>("last");
        QTest::newRow("main") << WindowRegistry::mainWindow;
        QTest::newRow("settings") << WindowRegistry::settingsWindow;
        QTest::newRow("welcome") << WindowRegistry::welcomeWindow;
    }

    void closingTheLastWindowQuits()
    {
        QFETCH(QString, last);
        test::TestEnvironment env;
        NoUpdateService updates;
        Shell shell(updates, env);
        // The quit behaviour under test is Qt's default, so it must be on when this test starts.
        QVERIFY(QGuiApplication::quitOnLastWindowClosed());
        // Only the windows this test opens: the main window would open the welcome window too.
        shell.app.model().firstLaunch().setShowsWelcomeAtLaunch(false);
        shell.app.launch();
        if (last != WindowRegistry::mainWindow)
            shell.app.openWindow(last);

        // Queued with a zero delay, so the windows close only after QApplication::exec() below is
        // running. When another window is left, it closes 50 ms after the main window, and
        // quitting must wait for it.
        QTimer::singleShot(0, &shell.app, [&] {
            if (last != WindowRegistry::mainWindow) {
                shell.app.windows().window(WindowRegistry::mainWindow)->close();
                // Another window stays open: no quitting yet.
                QTimer::singleShot(50, &shell.app, [&] { shell.app.windows().window(last)->close(); });
            } else {
                shell.app.windows().window(last)->close();
            }
        });
        bool timedOut = false;
        // A guard against hanging: after 5 seconds the loop exits with code 1, and timedOut
        // records that the guard, not the last window, ended it.
        QTimer::singleShot(5000, &shell.app, [&] {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        const auto started = QTime::currentTime();
        // Quitting because the last window closed ends exec() with 0.
        QCOMPARE(QApplication::exec(), 0);
        QVERIFY(!timedOut);
        // At least 50 ms elapsed shows that the application did not quit when the main window
        // closed while another window was still open.
        if (last != WindowRegistry::mainWindow)
            QVERIFY(started.msecsTo(QTime::currentTime()) >= 50);
    }

    void urlEventGoesToDropbox_data()
    {
        // Empty text, an unparsable URL and plain words do not activate. Any absolute URL does,
        // even a redirect in the app's scheme that no sign-in is waiting for. In every row,
        // Dropbox stays disconnected.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("activates");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("not a URL") << u"http://exa mple.org/%zz"_s << false;
        QTest::newRow("relative") << u"just some words"_s << false;
        QTest::newRow("other URL") << u"https://example.org/page"_s << true;
        QTest::newRow("stray redirect") << u"db-test-app-key://2/token?code=c&state=s"_s << true;
    }

    void urlEventGoesToDropbox()
    {
        QFETCH(QString, text);
        QFETCH(bool, activates);
        test::TestEnvironment env;
        // With this key, the redirect scheme is db-test-app-key, which the stray-redirect row
        // uses.
        env.setDropboxAppKey(u"test-app-key"_s);
        NoUpdateService updates;
        Shell shell(updates, env);
        QSignalSpy activation(&shell.delegate, &AppDelegate::activationRequested);
        shell.delegate.handleGetURL(text);
        QCOMPARE(activation.size(), activates ? 1 : 0);
        QCOMPARE(shell.app.model().dropboxState().kind(), DropboxState::Kind::disconnected);
    }

    void redirectFromALaterStartCompletesTheSignIn()
    {
        test::FakeDropboxServer server;
        QVERIFY(server.listen());
        test::TestEnvironment env;
        env.setDropboxAppKey(u"test-app-key"_s);
        // The API and content hosts point at the fake server, which answers the sign-in.
        env.setHosts(QUrl(u"http://127.0.0.1:1/"_s), QUrl(u"http://127.0.0.1:1/"_s), server.apiUrl(),
                     server.contentUrl(), server.apiUrl());
        NoUpdateService updates;
        Shell shell(updates, env);
        SingleInstance instance(env.root() + u"/arklet.socket"_s);
        QVERIFY(instance.listen());
        // Given the listening instance, the delegate receives what later starts hand over on that
        // socket path.
        shell.delegate.applicationWillFinishLaunching(&instance);
        QSignalSpy activation(&shell.delegate, &AppDelegate::activationRequested);

        auto *dropbox = shell.app.model().dropbox();
        QVERIFY(dropbox && dropbox->isConfigured());
        // connect() opens exactly one page through the environment; the fake OAuth approves it and
        // returns the redirect that a browser would deliver.
        auto signIn = dropbox->connect();
        QCOMPARE(env.openedUrls().size(), 1);
        const auto redirect = server.oauth().approve(env.openedUrls().first());
        QVERIFY(redirect.scheme() == u"db-test-app-key"_s);

        // As the desktop would start "arklet <url>" while Arklet runs.
        const auto path = instance.path();
        const auto text = redirect.toString(QUrl::FullyEncoded);
        // A second SingleInstance on the same path plays the later start. It runs on another
        // thread so that the main thread keeps serving the socket while waiting for the sign-in.
        auto handOver
            = std::async(std::launch::async, [path, text] { return SingleInstance(path).handOver(text); });
        const auto result = test::waitForResult(std::move(signIn));
        QVERIFY(result.value);
        QCOMPARE(*result.value, DropboxConnection::AuthorizationResult::connected());
        QVERIFY(dropbox->isConnected());
        QCOMPARE(activation.size(), 1);
        // Polled with qWait so that the event loop keeps running until the hand-over completes;
        // the sign-in completing is expected to bring one activation request.
        while (handOver.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QTest::qWait(5);
        QCOMPARE(handOver.get(), SingleInstance::HandOver::delivered);
    }

    void laterStartWithoutURLRaisesTheMainWindow()
    {
        test::TestEnvironment env;
        NoUpdateService updates;
        Shell shell(updates, env);
        QGuiApplication::setQuitOnLastWindowClosed(false);
        SingleInstance instance(env.root() + u"/arklet.socket"_s);
        QVERIFY(instance.listen());
        shell.delegate.applicationWillFinishLaunching(&instance);
        // Only willFinishLaunching has run, so no main window exists until a hand-over arrives.
        QVERIFY(!shell.app.windows().window(WindowRegistry::mainWindow));
        const auto path = instance.path();
        // An empty hand-over carries no URL and must still make the running instance show its main
        // window.
        auto handOver = std::async(std::launch::async, [path] { return SingleInstance(path).handOver({}); });
        QTRY_VERIFY(shell.app.windows().window(WindowRegistry::mainWindow));
        QVERIFY(shell.app.windows().window(WindowRegistry::mainWindow)->isVisible());
        while (handOver.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
            QTest::qWait(5);
        QCOMPARE(handOver.get(), SingleInstance::HandOver::delivered);
    }

    void launchStartsTheUpdateService()
    {
        test::TestEnvironment env;
        CountingUpdateService updates;
        Shell shell(updates, env);
        // Building the Shell does not start the service; applicationDidFinishLaunching starts it
        // once and asks for no check.
        QCOMPARE(updates.starts, 0);
        shell.delegate.applicationDidFinishLaunching();
        QCOMPARE(updates.starts, 1);
        QCOMPARE(updates.checks, 0);
    }

    void updateAlertsShowInDialogs()
    {
        UrlRecorder browser;
        QDesktopServices::setUrlHandler(u"https"_s, &browser, "open");
        // The guard removes the https handler when the test returns, including an early return
        // from a failed check.
        const auto cleanup = qScopeGuard([] { QDesktopServices::unsetUrlHandler(u"https"_s); });
        AppcastItem latest;
        latest.versionText = u"0.2.0"_s;
        latest.releasePage = QUrl(u"https://arklet.org/releases/0.2.0"_s);

        // The real dialogs: a window-less message box that the test reads and clicks.
        DialogUpdateUserDriver driver;
        // Shows the alert, waits for a visible top-level QMessageBox, and checks its text and
        // informative text against the alert. It then finds the button whose label equals press,
        // clicks it, and waits for the box to hide.
        const auto showAndPress = [&](const UpdateAlert &alert, const QString &state, const QString &press) {
            driver.showAlert(alert);
            QMessageBox *box = nullptr;
            QTRY_VERIFY((box = [] {
                for (auto *widget : QApplication::topLevelWidgets()) {
                    if (auto *found = qobject_cast<QMessageBox *>(widget); found && found->isVisible())
                        return found;
                }
                return static_cast<QMessageBox *>(nullptr);
            }()));
            QCOMPARE(box->text(), alert.title);
            QCOMPARE(box->informativeText(), alert.text);
            QStringList labels;
            QAbstractButton *target = nullptr;
            for (auto *button : box->buttons()) {
                labels.append(button->text());
                if (button->text() == press)
                    target = button;
            }
            test::saveScreenshot(box, u"shelltest"_s, u"update-"_s + state);
            QVERIFY(target);
            QTest::mouseClick(target, Qt::LeftButton);
            QTRY_VERIFY(!box->isVisible());
        };

        // Not Now must open nothing; Open Release Page must open the release page exactly once.
        showAndPress(UpdateAlert::newerVersion(latest, u"0.1.0"_s), u"newer"_s, u"Not Now"_s);
        QVERIFY(browser.opened.isEmpty());
        showAndPress(UpdateAlert::newerVersion(latest, u"0.1.0"_s), u"newer-open"_s, u"Open Release Page"_s);
        QCOMPARE(browser.opened, QList<QUrl>{latest.releasePage});
        showAndPress(UpdateAlert::upToDate(u"0.1.0"_s), u"up-to-date"_s, u"OK"_s);
        showAndPress(UpdateAlert::failed(u"Could not connect to the server."_s), u"failed"_s, u"OK"_s);
        showAndPress(UpdateAlert::noFeed(), u"no-feed"_s, u"OK"_s);
        // The OK buttons of the other alerts open nothing, so the count stays at one.
        QCOMPARE(browser.opened.size(), 1);
    }
};

} // namespace arklet

// QTEST_MAIN creates the application object and runs the private test slots, with each *_data slot
// feeding the rows of its test.
QTEST_MAIN(arklet::ShellTest)
#include "shelltest.moc"
