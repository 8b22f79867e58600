/*
 * Tests the backup app's main window: the sidebar list, the editor sheet, storage alerts, start-up
 * tasks, the toolbar row, and the accounts panel on its own. The fixtures MainWindow, Panel and
 * AppWindow each own a TestEnvironment, build a model from it, then build the widget over that
 * model. Their destructors remove the widget first and then wait out network replies, so tasks
 * still waiting on a reply end before the model goes. FakeDetails and FakeSheets take the place of
 * the detail column and the editor sheet and record every call, and HeldServer holds loopback HTTP
 * requests until a test answers them. Every test sets up the environment (app key, host overrides,
 * stored tokens, settings file) before the model is made from it.
 */
#include "accountspanel.h"
#include "appdelegate.h"
#include "appmodel.h"
#include "appmodeltestaccess.h"
#include "arkletapp.h"
#include "backuplistmodel.h"
#include "client/dropboxcredential.h"
#include "dropboxconnection.h"
#include "elidedtext.h"
#include "emptystateview.h"
#include "fakedropboxoauth.h"
#include "fakedropboxserver.h"
#include "github/githubtokenprovider.h"
#include "jobdetailview.h"
#include "mainview.h"
#include "noupdateservice.h"
#include "screenshots.h"
#include "scripteddialogs.h"
#include "symbolview.h"
#include "testenvironment.h"
#include "windowregistry.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

using namespace Qt::StringLiterals;
using namespace arklet;
using namespace arklet::test;

namespace {

// Group name passed to every saveScreenshot call, so all images of this test share one prefix.
const QString testName = u"mainwindowtest"_s;
// Any non-empty key given to setDropboxAppKey. A test that never sets it gets a model whose
// Dropbox state is unavailable, as in the "unavailable" rows of dropboxRow and
// noAccountNameRequestUnlessConnected.
const QString dropboxAppKey = u"test-app-key"_s;

// Puts a JSON token record under the token provider's account in the fake secret store. A model
// made afterwards counts as signed in to GitHub, so every caller here stores the token before the
// model is built.
void storeGitHubToken(TestEnvironment &env)
{
    env.secrets()->items.insert(GitHubTokenProvider::tokenAccount(), uR"({"accessToken":"ghu_stored"})"_s);
}

/// A Dropbox sign-in of an earlier launch.
void storeDropboxLink(TestEnvironment &env, const QString &accessToken = u"stored-access"_s)
{
    // Only the presence of the link matters to the tests: with an app key and a link, the model
    // starts connected and asks Dropbox for the account name.
    env.storeDropboxLink(accessToken);
}

// Builds an unsaved job with `repositories` repository refs numbered from 100, all in the
// "/Backups" folder, with a fixed creation time so screenshots stay stable. Example:
// backup("Work", 2) gives refs 100 "octo/repo-0" and 101 "octo/repo-1"; a count of 0 gives an
// empty list, which rowTexts uses.
BackupJob backup(const QString &name, int repositories)
{
    QList<RepositoryRef> refs;
    for (int i = 0; i < repositories; ++i) {
        const QString repo = u"repo-%1"_s.arg(i);
        refs.append(RepositoryRef{100 + i, u"octo/"_s + repo, u"octo"_s, repo,
                                  QUrl(u"https://github.com/octo/%1.git"_s.arg(repo)), false});
    }
    BackupDestination destination;
    destination.folderPath = u"/Backups"_s;
    // Each call draws a fresh id, so two jobs with the same name are still different rows; the
    // list, the selection and the detail are all keyed by that id.
    return BackupJob(QUuid::createUuid(), name, refs, destination,
                     QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC));
}

/// Lets the requests still under way end, so the tasks waiting for them end before the model goes.
void settleNetwork(TestEnvironment &env)
{
    // Posted events run first, so replies started by queued work exist before the check. The wait
    // then ends when the environment's network manager has no QNetworkReply children, or after 5
    // s; the result is ignored, so teardown goes on either way.
    QCoreApplication::processEvents();
    (void)QTest::qWaitFor([&env] { return env.network()->findChildren<QNetworkReply *>().isEmpty(); }, 5000);
}

/// The detail column's stand-in: records the backups it was made for and their edit actions.
struct FakeDetails
{
    // Ids of the jobs a detail was built for, in order. Tests compare it to prove that the detail
    // was not rebuilt, for example after another row changes.
    QList<QUuid> made;
    // Edit callback of the detail built last; each new detail replaces it, and calling it acts as
    // that detail's own edit button.
    std::function<void()> onEdit;

    // The lambda captures this, so this object must outlive the view. MainWindow destroys its view
    // explicitly in the destructor, before any other member.
    MainView::DetailFactory factory()
    {
        return [this](const BackupJob &job, std::function<void()> edit) -> QWidget * {
            made.append(job.id());
            onEdit = std::move(edit);
            // The object name and the "Detail of <name>" text are what MainWindow::detailText
            // reads back.
            auto *label = new QLabel(u"Detail of "_s + job.name());
            label->setObjectName(u"detail"_s);
            label->setAlignment(Qt::AlignCenter);
            return label;
        };
    }
};

/// The editor sheet's stand-in: records what each sheet was made with.
struct FakeSheets
{
    // Every request in the order the view made it. Tests call a request's onSave to act as the
    // sheet saving, and read job and draft to see what the sheet was opened on.
    QList<MainView::SheetRequest> requests;
    // A QPointer, so it turns null once the view deletes the dialog; tests check it before use.
    QPointer<QDialog> last;

    MainView::SheetFactory factory()
    {
        // The title depends on whether the request carries a job: editing or creating. The
        // dialog's parent is the widget the view passes, which newBackupDraft checks is the view
        // itself.
        return [this](QWidget *parent, MainView::SheetRequest request) -> QDialog * {
            requests.append(request);
            auto *dialog = new QDialog(parent);
            dialog->setWindowTitle(request.job ? u"Edit Backup"_s : u"New Backup"_s);
            last = dialog;
            return dialog;
        };
    }
};

/// A main window over a test model, with the detail and sheet stand-ins plugged in.
struct MainWindow
{
    // Members are destroyed in reverse order, so the environment outlives the model and the model
    // outlives the view. The fakes sit before the view because its factories point into them.
    TestEnvironment env;
    std::unique_ptr<AppModel> model;
    QStringList opened;
    FakeDetails details;
    FakeSheets sheets;
    std::unique_ptr<MainView> view;

    // The view must go before the network settles and before the model, whose requests its tasks
    // may still wait on; the other members are destroyed after this body runs.
    ~MainWindow()
    {
        view.reset();
        settleNetwork(env);
    }

    // The token is stored before the model is made, so the model reads it at construction. The
    // Dropbox state is applied afterwards; nullopt keeps whatever the model derived from the
    // environment, such as a stored link or a missing app key.
    void makeModel(bool gitHub, std::optional<DropboxState> dropbox)
    {
        if (gitHub)
            storeGitHubToken(env);
        model = env.makeModel();
        if (dropbox)
            model->setDropboxState(*dropbox);
    }

    // Builds a model only if the test has not made one: signedIn true gives a GitHub token and a
    // connected Dropbox, false gives neither. The view's open-window callback records identifiers
    // in `opened`, and both factories are set before the view is shown.
    MainView &show(bool signedIn = true)
    {
        if (!model)
            makeModel(signedIn, signedIn ? std::optional(DropboxState::connected()) : std::nullopt);
        view = std::make_unique<MainView>(*model, [this](const QString &id) { opened.append(id); });
        view->setDetailFactory(details.factory());
        view->setSheetFactory(sheets.factory());
        view->resize(900, 560);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get()))
            QTest::qFail("The main window did not show.", __FILE__, __LINE__);
        // welcomeWindow reads `opened` right after show returns, so work the view posted on
        // appearing has to have run by then.
        QCoreApplication::processEvents(); // the appearance action
        return *view;
    }

    // Adds to the model directly; the view picks up the new row from the model. The job is
    // returned so tests can use its id.
    BackupJob add(const QString &name, int repositories = 2)
    {
        const BackupJob job = backup(name, repositories);
        model->addJob(job);
        return job;
    }

    QListView *list() const { return view->backupList(); }

    // Finds the row through BackupListModel::row(id), then returns the centre of that row's rect
    // in viewport coordinates. The cast assumes the list's model is the BackupListModel itself,
    // not a proxy.
    QPoint rowCenter(const QUuid &id) const
    {
        const auto *listModel = static_cast<BackupListModel *>(list()->model());
        return list()->visualRect(listModel->index(listModel->row(id))).center();
    }

    void click(const QUuid &id) { QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowCenter(id)); }
    void doubleClick(const QUuid &id)
    {
        QTest::mouseDClick(list()->viewport(), Qt::LeftButton, {}, rowCenter(id));
    }

    /// Right-clicks the list at `position`; the menu that opened, or null.
    QMenu *rightClick(const QPoint &position)
    {
        QContextMenuEvent event(QContextMenuEvent::Mouse, position,
                                list()->viewport()->mapToGlobal(position));
        QApplication::sendEvent(list()->viewport(), &event);
        return qobject_cast<QMenu *>(QApplication::activePopupWidget());
    }
    QMenu *rightClick(const QUuid &id) { return rightClick(rowCenter(id)); }

    /// What the detail column shows: "Select a Backup" or the detail stand-in's text.
    QString detailText() const
    {
        // An EmptyStateView in the detail column gives its title ("Select a Backup"); the fake
        // detail gives its label text; anything else gives an empty string.
        if (auto *empty = qobject_cast<EmptyStateView *>(view->detail()))
            return empty->title();
        if (auto *label = qobject_cast<QLabel *>(view->detail()))
            return label->text();
        return {};
    }

    QStringList rowNames() const
    {
        QStringList names;
        // Reads the display role of column 0, which holds the backup names in list order.
        for (int row = 0; row < list()->model()->rowCount(); ++row)
            names.append(list()->model()->index(row, 0).data().toString());
        return names;
    }

    QToolButton *newBackupButton() const
    {
        // The toolbar keeps a widget for the action even while it is hidden, so tests check this
        // button's visibility rather than whether it is null.
        return qobject_cast<QToolButton *>(view->toolbar()->widgetForAction(view->newBackupAction()));
    }

    void screenshot(const QString &state) const { saveScreenshot(view.get(), testName, state); }
};

// Returns the first action whose text matches exactly, including any "…"; null when none matches.
QAction *menuAction(QMenu *menu, const QString &text)
{
    for (auto *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// Adding " (disabled)" lets one comparison check both the order and the enabled state, as in "Edit
// Backup… (disabled)".
QStringList menuItems(QMenu *menu)
{
    QStringList items;
    for (auto *action : menu->actions())
        items.append(action->text() + (action->isEnabled() ? u""_s : u" (disabled)"_s));
    return items;
}

// Clicks the centre of the action's rect inside the menu, so the menu itself triggers the action
// and closes the way a user's click would.
void clickMenuItem(QMenu *menu, const QString &text)
{
    QAction *action = menuAction(menu, text);
    QVERIFY(action);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
}

/// A server on loopback that takes requests and answers only when told, to act while one is under way.
class HeldServer : public QObject
{
public:
    // Listens on a free loopback port. Each connection's bytes pile up per socket in m_received,
    // and nothing is written back until answer() is called.
    HeldServer()
    {
        m_server.listen(QHostAddress::LocalHost);
        // One newConnection signal can stand for several queued connections, so the loop takes
        // them all.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                m_sockets.append(socket);
                connect(socket, &QTcpSocket::readyRead, this,
                        [this, socket] { m_received[socket] += socket->readAll(); });
            }
        });
    }

    // Builds the base URL from the port the server picked, for use as a host override in the
    // environment.
    QUrl url() const { return QUrl(u"http://127.0.0.1:%1/"_s.arg(m_server.serverPort())); }

    /// How many requests for `route` have come in whole.
    int requests(const QByteArray &route) const
    {
        int count = 0;
        for (const auto &bytes : m_received)
            count += bytes.contains(route) && bytes.contains("\r\n\r\n") ? 1 : 0;
        return count;
    }

    /// Answers every request that came in with this JSON.
    void answer(const QJsonObject &json)
    {
        const QByteArray body = QJsonDocument(json).toJson(QJsonDocument::Compact);
        for (QTcpSocket *socket : std::as_const(m_sockets)) {
            if (!m_received.value(socket).contains("\r\n\r\n"))
                continue;
            // Content-Length comes from the compact body's size, and "Connection: close" tells the
            // client that no further request will go over this socket.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                          + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
            socket->flush();
        }
    }

private:
    // Sockets from nextPendingConnection are children of the server, so they go with it.
    QTcpServer m_server;
    QList<QTcpSocket *> m_sockets;
    // Bytes received per socket, keyed by pointer. requests() reads it to count requests, and
    // answer() reads it to skip sockets whose headers are incomplete.
    QHash<QTcpSocket *, QByteArray> m_received;
};

// A reply shaped like a Dropbox account record. Only display_name varies, and tests expect it to
// become the name in the connected state.
QJsonObject accountAnswer(const QString &displayName)
{
    return QJsonObject{{u"account_id"_s, u"dbid:AAHeld"_s},
                       {u"name"_s,
                        QJsonObject{{u"given_name"_s, u"Ada"_s},
                                    {u"surname"_s, u"Lovelace"_s},
                                    {u"familiar_name"_s, u"Ada"_s},
                                    {u"display_name"_s, displayName},
                                    {u"abbreviated_name"_s, u"AL"_s}}},
                       {u"email"_s, u"ada@example.invalid"_s},
                       {u"email_verified"_s, true},
                       {u"disabled"_s, false}};
}

// ---- The accounts panel

/// The panel alone, over its own model.
struct Panel
{
    // Same member order as MainWindow: the environment outlives the model, and the model outlives
    // the panel.
    TestEnvironment env;
    std::unique_ptr<AppModel> model;
    QStringList opened;
    std::unique_ptr<AccountsPanel> panel;

    // The panel goes first, then replies are waited out, then the model and environment go as
    // members.
    ~Panel()
    {
        panel.reset();
        settleNetwork(env);
    }

    // Tests that need a specific environment make the model themselves before show; otherwise one
    // is made here. The height comes from the panel's size hint at a 280-pixel width.
    void show()
    {
        if (!model)
            model = env.makeModel();
        panel = std::make_unique<AccountsPanel>(*model, [this](const QString &id) { opened.append(id); });
        panel->resize(280, panel->sizeHint().height());
        panel->show();
        if (!QTest::qWaitForWindowExposed(panel.get()))
            QTest::qFail("The panel did not show.", __FILE__, __LINE__);
    }

    // Uses isVisibleTo(panel) to check whether a widget would show if the panel were shown. This
    // leaves out children the panel hides for the current account states, such as buttons that
    // belong to other states.
    template <typename T> QList<T *> visible() const
    {
        QList<T *> shown;
        for (auto *widget : panel->findChildren<T *>()) {
            if (widget->isVisibleTo(panel.get()))
                shown.append(widget);
        }
        return shown;
    }

    // Texts in findChildren order. Tests expect the GitHub row's button before the Dropbox row's.
    QStringList buttons() const
    {
        QStringList texts;
        for (auto *button : visible<QPushButton>())
            texts.append(button->text());
        return texts;
    }

    /// The visible texts of the rows, as a whole (text and suffix); account names included.
    QStringList texts() const
    {
        QStringList texts;
        for (auto *text : visible<ElidedText>())
            texts.append(text->fullText());
        return texts;
    }

    // The first visible row text whose full text matches exactly; null when none does.
    ElidedText *text(const QString &fullText) const
    {
        for (auto *text : visible<ElidedText>()) {
            if (text->fullText() == fullText)
                return text;
        }
        return nullptr;
    }

    // Plain labels only; in dropboxRow and gitHubUnavailable these are the explanations shown when
    // a service is unavailable.
    QStringList captions() const
    {
        QStringList texts;
        for (auto *label : visible<QLabel>())
            texts.append(label->text());
        return texts;
    }

    /// The green check marks of signed-in accounts.
    int checks() const
    {
        int count = 0;
        for (auto *symbol : visible<SymbolView>())
            count += symbol->symbol() == u"checkmark.circle.fill"_s && symbol->style() == TextStyle::green;
        return count;
    }

    /// The visible button with this object name ("gitHubSignIn", "dropboxCancel", ...).
    QPushButton *button(const QString &name) const
    {
        auto *found = panel->findChild<QPushButton *>(name);
        return found && found->isVisibleTo(panel.get()) ? found : nullptr;
    }

    // Fails before clicking if the button is hidden or its text differs, so a click never lands on
    // a button from the wrong state.
    void click(const QString &name, const QString &text)
    {
        QPushButton *found = button(name);
        QVERIFY2(found, qPrintable(u"no button "_s + name));
        QCOMPARE(found->text(), text);
        QTest::mouseClick(found, Qt::LeftButton);
    }

    // When the panel's layout gives a height for its width (wrapped captions), that height is
    // used; otherwise the size hint is used, so the screenshot shows every row whole.
    void screenshot(const QString &state) const
    {
        panel->resize(panel->width(),
                      panel->heightForWidth(panel->width()) > 0 ? panel->heightForWidth(panel->width())
                                                                : panel->sizeHint().height());
        saveScreenshot(panel.get(), testName, u"accounts-"_s + state);
    }
};

/// What the list shows as hover help over the row at `point` of its viewport; empty for none.
QString listHelpAt(QListView *list, const QPoint &point)
{
    // A tip goes a moment after it is told to.
    QToolTip::hideText();
    (void)QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 2000);
    QHelpEvent event(QEvent::ToolTip, point, list->viewport()->mapToGlobal(point));
    QApplication::sendEvent(list->viewport(), &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

/// The application's own main window, with the real backup detail, over a model signed in to both
/// services and holding backups with long names.
struct AppWindow
{
    // The update service is declared before the delegate and the app, which both take it by
    // reference, so it outlives them.
    TestEnvironment env;
    NoUpdateService updates;
    std::unique_ptr<AppDelegate> delegate;
    std::unique_ptr<ArkletApp> app;
    QMainWindow *window = nullptr;
    MainView *view = nullptr;

    // The token is stored before the delegate builds its model. The welcome window is turned off
    // so only the main window opens. Jobs are added before launch so the window starts with them.
    // Settings go to an INI file under the environment's root.
    explicit AppWindow(const QList<BackupJob> &jobs)
    {
        storeGitHubToken(env);
        delegate = std::make_unique<AppDelegate>(env.bundle(), env.environment(), updates);
        AppModel &model = delegate->model();
        model.firstLaunch().setShowsWelcomeAtLaunch(false);
        model.setDropboxState(DropboxState::connected(u"Octo Cat"_s));
        for (const BackupJob &job : jobs)
            model.addJob(job);
        app = std::make_unique<ArkletApp>(
            *delegate, updates,
            std::make_shared<QSettings>(env.root() + u"/defaults.ini"_s, QSettings::IniFormat));
        app->launch();
        // The view stays null if the registry has no main window or its central widget is not a
        // MainView; tests check w.view first.
        window = qobject_cast<QMainWindow *>(app->windows().window(WindowRegistry::mainWindow));
        view = window ? qobject_cast<MainView *>(window->centralWidget()) : nullptr;
    }

    // The app and its windows go first, then replies are waited out before the delegate and its
    // model go.
    ~AppWindow()
    {
        app.reset();
        settleNetwork(env);
    }

    // Null when the detail column holds something other than the real detail, such as the empty
    // view while nothing is selected.
    JobDetailView *detail() const { return qobject_cast<JobDetailView *>(view->detail()); }

    /// Lets the window lay out what changed.
    void settle() const
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
    }

    /// The widget's area in the window's coordinates.
    QRect inWindow(const QWidget *widget) const { return {widget->mapTo(window, QPoint()), widget->size()}; }
};

/// 60 characters: a backup name the toolbar must make room for.
const QString sixtyCharacterName = u"Engineering platform mirrors of the octo-cat organisation 60"_s;

} // namespace

// QTest runs the private slots in the order declared. Each `_data` slot fills a table of rows,
// which the slot of the same name reads with QFETCH, once per row.
class MainWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The sidebar
    void emptyState_data();
    void emptyState();
    void followsTheAccounts();
    void rowTexts();
    void oneBackupsChangeRedrawsOnlyItsRow();
    void deleteTheSelectedBackup();
    void deleteAnotherBackupKeepsTheSelection();
    void deleteASyncingBackup();
    void syncingBackupCannotBeEdited();
    void emptySpaceHasNoMenu();

    // The editor sheet
    void newBackupDraft_data();
    void newBackupDraft();
    void savingSelectsTheSavedBackup();

    // Alerts, windows and start-up tasks
    void storageAlert();
    void storageAlertAtStartUp();
    void storageAlertReplacedWhileOpen();
    void storageAlertThroughTheRealDialog();
    void welcomeWindow_data();
    void welcomeWindow();
    void noAccountNameRequestUnlessConnected_data();
    void noAccountNameRequestUnlessConnected();
    void accountNameArrives_data();
    void accountNameArrives();
    void layout();
    void theApplicationsMainWindow();
    void atTheSizesUsersHave_data();
    void atTheSizesUsersHave();
    void noEmptyToolbarStrip();
    void returnOpensTheEditor();
    void windowsAreAnnouncedAsWindows();

    // The accounts panel
    void dropboxRow_data();
    void dropboxRow();
    void gitHubRow_data();
    void gitHubRow();
    void gitHubUnavailable_data();
    void gitHubUnavailable();
    void gitHubButtons();
    void dropboxButtons();
    void longNameIsCutInTheMiddle();
    void buttonsNameTheirService_data();
    void buttonsNameTheirService();
};

// ---- The sidebar

void MainWindowTest::emptyState_data()
{
    // canCreate is true only in the rows with a GitHub token and a connected Dropbox, named or
    // not. Connecting, failed and signed-out Dropbox states all count as not signed in.
    QTest::addColumn<bool>("gitHub");
    QTest::addColumn<DropboxState>("dropbox");
    QTest::addColumn<bool>("canCreate");

    QTest::newRow("both signed in") << true << DropboxState::connected() << true;
    QTest::newRow("both signed in, Dropbox name known") << true << DropboxState::connected(u"Ada"_s) << true;
    QTest::newRow("GitHub signed out") << false << DropboxState::connected() << false;
    QTest::newRow("Dropbox signed out") << true << DropboxState::disconnected() << false;
    QTest::newRow("Dropbox signing in") << true << DropboxState::connecting() << false;
    QTest::newRow("Dropbox failed") << true << DropboxState::failed(u"no"_s) << false;
    QTest::newRow("neither") << false << DropboxState::disconnected() << false;
}

void MainWindowTest::emptyState()
{
    QFETCH(bool, gitHub);
    QFETCH(DropboxState, dropbox);
    QFETCH(bool, canCreate);
    MainWindow w;
    // The model is made here with the row's accounts, so show() does not make its default
    // signed-in one.
    w.makeModel(gitHub, dropbox);
    w.show();

    EmptyStateView *empty = w.view->emptyState();
    QVERIFY(empty->isVisible());
    QCOMPARE(empty->title(), u"No Backups"_s);
    QCOMPARE(empty->symbol(), u"externaldrive"_s);
    QCOMPARE(empty->description(),
             canCreate ? u"Click + to choose repositories and where to keep their copies."_s
                       : u"Sign in to GitHub and Dropbox below to create your first backup."_s);
    // Absent, not disabled.
    QCOMPARE(w.view->newBackupAction()->isVisible(), canCreate);
    // The button must exist even when the action is hidden, so the check below is about its
    // visibility.
    QToolButton *button = w.newBackupButton();
    QVERIFY(button);
    QCOMPARE(button->isVisible(), canCreate);
    if (canCreate) {
        QCOMPARE(button->text(), u"New Backup"_s);
        QVERIFY(button->isEnabled());
    }
    QCOMPARE(w.detailText(), u"Select a Backup"_s);
    // The data tag becomes the file name. For example, "both signed in, Dropbox name known"
    // becomes "both-signed-in,-Dropbox-name-known" after the spaces are replaced, then
    // "both-signed-in-Dropbox-name-known" once the comma is removed.
    w.screenshot(u"empty-"_s + QString::fromUtf8(QTest::currentDataTag()).replace(u' ', u'-').remove(u','));

    // The placeholder goes with the first backup.
    w.add(u"Work"_s);
    // No events are processed after add, so the view hides the empty state as soon as the model
    // adds the job.
    QVERIFY(!empty->isVisible());
}

void MainWindowTest::followsTheAccounts()
{
    MainWindow w;
    w.makeModel(true, DropboxState::disconnected());
    w.show();
    // GitHub is signed in but Dropbox is not, so the action starts hidden.
    QVERIFY(!w.view->newBackupAction()->isVisible());

    // Dropbox linked: the button comes.
    w.model->setDropboxState(DropboxState::connected());
    // The action follows the model at once; the toolbar button is polled instead of checked at
    // once.
    QVERIFY(w.view->newBackupAction()->isVisible());
    QTRY_VERIFY(w.newBackupButton()->isVisible());
    QCOMPARE(w.view->emptyState()->description(),
             u"Click + to choose repositories and where to keep their copies."_s);

    // GitHub signed out: it goes.
    w.model->signOutOfGitHub();
    QVERIFY(!w.view->newBackupAction()->isVisible());
    QTRY_VERIFY(!w.newBackupButton()->isVisible());
    QCOMPARE(w.view->emptyState()->description(),
             u"Sign in to GitHub and Dropbox below to create your first backup."_s);
}

// Subtitles always say "repositories" and " · Dropbox", so the plural form and the provider are
// both checked through these three counts.
void MainWindowTest::rowTexts()
{
    MainWindow w;
    w.show();
    w.add(u"Nothing yet"_s, 0);
    w.add(u"Just one"_s, 1);
    w.add(u"Everything"_s, 12);

    // Rows keep insertion order.
    QCOMPARE(w.rowNames(), (QStringList{u"Nothing yet"_s, u"Just one"_s, u"Everything"_s}));
    QStringList subtitles;
    for (int row = 0; row < 3; ++row)
        subtitles.append(w.list()->model()->index(row, 0).data(BackupListModel::SubtitleRole).toString());
    // "repositories" for every count.
    QCOMPARE(subtitles,
             (QStringList{u"0 repositories · Dropbox"_s, u"1 repositories · Dropbox"_s,
                          u"12 repositories · Dropbox"_s}));
    // Two lines per row, the second under the first.
    const QRect first = w.list()->visualRect(w.list()->model()->index(0, 0));
    // Each row has room for two text lines, with up to 2 pixels to spare. For a 16-pixel font,
    // that means a height of at least 30.
    QVERIFY(first.height() >= 2 * QFontMetrics(w.list()->font()).height() - 2);
    QVERIFY(!w.view->emptyState()->isVisible());
    w.screenshot(u"rows"_s);

    // Both the list and the view get the dark palette before the click, so the screenshot shows a
    // selected row in dark colours.
    w.list()->setPalette(darkPalette());
    w.view->setPalette(darkPalette());
    // Index 1 is "Just one", in insertion order.
    w.click(w.model->jobs().at(1).id());
    w.screenshot(u"rows-dark-selected"_s);
}

void MainWindowTest::oneBackupsChangeRedrawsOnlyItsRow()
{
    MainWindow w;
    w.show();
    const BackupJob first = w.add(u"First"_s);
    const BackupJob second = w.add(u"Second"_s);
    w.click(second.id());

    QAbstractItemModel *listModel = w.list()->model();
    // The spies are made after the click, so only the changes below are counted.
    QSignalSpy resets(listModel, &QAbstractItemModel::modelReset);
    QSignalSpy layouts(listModel, &QAbstractItemModel::layoutChanged);
    QSignalSpy inserted(listModel, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(listModel, &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(listModel, &QAbstractItemModel::dataChanged);

    // Progress of one backup's sync: nothing of the list changes.
    JobSync running{true, {}, {}};
    AppModelTestAccess::setJobSync(*w.model, first.id(), running);
    running.stages.insert(100, SyncStage::cloning());
    AppModelTestAccess::setJobSync(*w.model, first.id(), running);
    running.stages.insert(101, SyncStage::uploading());
    AppModelTestAccess::setJobSync(*w.model, first.id(), running);
    // An empty JobSync ends the sync. Across all four updates, none of the five list-model signals
    // may fire.
    AppModelTestAccess::setJobSync(*w.model, first.id(), JobSync{});
    QCOMPARE(resets.count() + layouts.count() + inserted.count() + removed.count() + changed.count(), 0);

    // A change to one backup redraws its row alone and keeps the selection.
    BackupJob renamed = first;
    renamed.setName(u"First, renamed"_s);
    w.model->updateJob(renamed);
    // Exactly one dataChanged, with row 0 at both ends: only the renamed "First" row is redrawn.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.first().at(0).value<QModelIndex>().row(), 0);
    QCOMPARE(changed.first().at(1).value<QModelIndex>().row(), 0);
    QCOMPARE(resets.count() + layouts.count() + inserted.count() + removed.count(), 0);
    QCOMPARE(w.rowNames(), (QStringList{u"First, renamed"_s, u"Second"_s}));
    QCOMPARE(w.view->selection(), std::optional(second.id()));
    // The detail was built once, for "Second". Renaming another row neither rebuilt it nor moved
    // the selection.
    QCOMPARE(w.details.made, QList<QUuid>{second.id()});
}

void MainWindowTest::deleteTheSelectedBackup()
{
    MainWindow w;
    w.show();
    const BackupJob first = w.add(u"First"_s);
    const BackupJob second = w.add(u"Second"_s);
    QCOMPARE(w.detailText(), u"Select a Backup"_s); // nothing is selected at first
    w.click(second.id());
    QCOMPARE(w.view->selection(), std::optional(second.id()));
    QCOMPARE(w.detailText(), u"Detail of Second"_s);
    w.screenshot(u"selected"_s);

    QMenu *menu = w.rightClick(second.id());
    QVERIFY(menu);
    // An idle backup's menu has both items enabled.
    QCOMPARE(menuItems(menu), (QStringList{u"Edit Backup…"_s, u"Delete Backup"_s}));
    saveScreenshot(menu, testName, u"context-menu"_s);
    clickMenuItem(menu, u"Delete Backup"_s);

    // No confirmation.
    QCOMPARE(w.rowNames(), QStringList{u"First"_s});
    QCOMPARE(w.model->jobs().size(), 1);
    QCOMPARE(w.view->selection(), std::nullopt);
    QCOMPARE(w.detailText(), u"Select a Backup"_s);
    QVERIFY(w.list()->selectionModel()->selectedIndexes().isEmpty());
    // Deleting opened no sheet.
    QVERIFY(w.sheets.requests.isEmpty());
    w.screenshot(u"deleted-selected"_s);
}

void MainWindowTest::deleteAnotherBackupKeepsTheSelection()
{
    MainWindow w;
    w.show();
    const BackupJob first = w.add(u"First"_s);
    const BackupJob second = w.add(u"Second"_s);
    const BackupJob third = w.add(u"Third"_s);
    // "Third" is selected while "First", above it, is deleted, so its row moves from 2 to 1.
    w.click(third.id());

    QMenu *menu = w.rightClick(first.id());
    QVERIFY(menu);
    clickMenuItem(menu, u"Delete Backup"_s);

    QCOMPARE(w.rowNames(), (QStringList{u"Second"_s, u"Third"_s}));
    // The selection follows the id to its new row, and the selection model still holds exactly
    // that one index.
    QCOMPARE(w.view->selection(), std::optional(third.id()));
    QCOMPARE(w.detailText(), u"Detail of Third"_s);
    const QModelIndexList selected = w.list()->selectionModel()->selectedIndexes();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().data(BackupListModel::IdRole).toUuid(), third.id());
    // The detail was not made again.
    QCOMPARE(w.details.made, QList<QUuid>{third.id()});
}

void MainWindowTest::deleteASyncingBackup()
{
    MainWindow w;
    w.show();
    const BackupJob syncing = w.add(u"Syncing"_s);
    w.add(u"Other"_s);
    w.click(syncing.id());
    // The sync starts after the row is selected, so the deletion below hits a selected, syncing
    // backup.
    AppModelTestAccess::setJobSync(*w.model, syncing.id(), JobSync{true, {}, {}});

    QMenu *menu = w.rightClick(syncing.id());
    QVERIFY(menu);
    clickMenuItem(menu, u"Delete Backup"_s);

    // The model keeps it; the selection is gone all the same.
    QCOMPARE(w.rowNames(), (QStringList{u"Syncing"_s, u"Other"_s}));
    QCOMPARE(w.view->selection(), std::nullopt);
    QCOMPARE(w.detailText(), u"Select a Backup"_s);
    w.screenshot(u"deleted-syncing"_s);

    // Selected again, it shows again.
    w.click(syncing.id());
    QCOMPARE(w.detailText(), u"Detail of Syncing"_s);
}

void MainWindowTest::syncingBackupCannotBeEdited()
{
    MainWindow w;
    w.show();
    const BackupJob syncing = w.add(u"Syncing"_s);
    w.click(syncing.id());
    AppModelTestAccess::setJobSync(*w.model, syncing.id(), JobSync{true, {}, {}});

    QMenu *menu = w.rightClick(syncing.id());
    QVERIFY(menu);
    // While the backup syncs, its edit item is disabled and delete stays enabled.
    QCOMPARE(menuItems(menu), (QStringList{u"Edit Backup… (disabled)"_s, u"Delete Backup"_s}));
    saveScreenshot(menu, testName, u"context-menu-syncing"_s);
    // Clicking the disabled item triggers nothing, and the menu is then closed explicitly so the
    // double-click below reaches the list.
    clickMenuItem(menu, u"Edit Backup…"_s);
    menu->close();

    // Neither the double-click nor the detail's edit callback may open a sheet while the sync
    // runs.
    w.doubleClick(syncing.id());
    QVERIFY(w.details.onEdit);
    w.details.onEdit(); // the detail's own "Edit Backup…"
    QVERIFY(w.sheets.requests.isEmpty());
    QCOMPARE(w.view->backupEditor().has_value(), false);

    // Once the sync has ended, a double-click opens the editor on it.
    AppModelTestAccess::setJobSync(*w.model, syncing.id(), JobSync{});
    w.doubleClick(syncing.id());
    QCOMPARE(w.sheets.requests.size(), 1);
    QCOMPARE(w.sheets.requests.first().job, std::optional(syncing));
    QVERIFY(w.sheets.last && w.sheets.last->isVisible());
    // The sheet is window-modal to the main window. Rejecting it clears the view's editor state.
    QCOMPARE(w.sheets.last->windowModality(), Qt::WindowModal);
    w.sheets.last->reject();
    QCOMPARE(w.view->backupEditor().has_value(), false);
}

void MainWindowTest::emptySpaceHasNoMenu()
{
    MainWindow w;
    w.show();
    w.add(u"Only"_s);
    // Ten pixels above the viewport's bottom is below the only row, so no backup is under the
    // click.
    QVERIFY(!w.rightClick(QPoint(20, w.list()->viewport()->height() - 10)));
    QVERIFY(!QApplication::activePopupWidget());
    // No ids, one unknown id, or two ids (one of them known) all give no backup for the menu.
    QCOMPARE(w.view->backupForMenu({}), std::nullopt);
    QCOMPARE(w.view->backupForMenu({QUuid::createUuid()}), std::nullopt);
    QCOMPARE(w.view->backupForMenu({w.model->jobs().first().id(), QUuid::createUuid()}), std::nullopt);
}

// ---- The editor sheet

void MainWindowTest::newBackupDraft_data()
{
    // An empty settingsFile means none is written, and the model's default folder applies.
    QTest::addColumn<QByteArray>("settingsFile");
    QTest::addColumn<QString>("folder");

    QTest::newRow("default settings") << QByteArray() << u"/Backups"_s;
    // The stored folder keeps its double slash and trailing space, so the draft is expected to
    // carry the setting exactly as stored.
    QTest::newRow("a folder as stored")
        << QByteArray(R"({"cloudFolder":"team//Backups "})") << u"team//Backups "_s;
}

void MainWindowTest::newBackupDraft()
{
    QFETCH(QByteArray, settingsFile);
    QFETCH(QString, folder);
    MainWindow w;
    // The settings file must exist before show() makes the model that reads it.
    if (!settingsFile.isEmpty())
        w.env.writeSettingsFile(settingsFile);
    w.show(true);
    QCOMPARE(w.model->settings().cloudFolder, folder);

    QTest::mouseClick(w.newBackupButton(), Qt::LeftButton);
    QCOMPARE(w.sheets.requests.size(), 1);
    const MainView::SheetRequest &request = w.sheets.requests.first();
    QCOMPARE(request.job, std::nullopt);
    // A new backup's draft has no name, no repositories, Dropbox as the provider, and the folder
    // from settings.
    QCOMPARE(request.draft, BackupDraft(QString(), {}, CloudProvider::dropbox, folder));
    QVERIFY(w.view->backupEditor());
    QCOMPARE(w.view->backupEditor()->kind(), MainView::BackupEditor::Kind::newBackup);
    // A new backup's editor has the null id as its identity; an edit uses the job's id, as
    // savingSelectsTheSavedBackup checks.
    QCOMPARE(w.view->backupEditor()->identity(), QUuid());
    QVERIFY(w.sheets.last->isVisible());
    QCOMPARE(w.sheets.last->parentWidget(), w.view.get());
    // Closing the dialog, not just rejecting it, also ends the editor state.
    w.sheets.last->close();
    QCOMPARE(w.view->backupEditor().has_value(), false);
}

void MainWindowTest::savingSelectsTheSavedBackup()
{
    MainWindow w;
    w.show(true);
    const BackupJob first = w.add(u"First"_s);
    const BackupJob second = w.add(u"Second"_s);
    w.click(first.id());

    // A new backup, saved by the sheet.
    QTest::mouseClick(w.newBackupButton(), Qt::LeftButton);
    QCOMPARE(w.sheets.requests.size(), 1);
    // The fake sheet stores nothing, so the test adds the job to the model itself, reports it
    // through onSave, and then accepts the dialog.
    const BackupJob created = backup(u"Created"_s, 3);
    w.model->addJob(created);
    w.sheets.requests.last().onSave(created);
    w.sheets.last->accept();
    // After saving, the selection moves from "First" to the new job, and the list highlights its
    // row.
    QCOMPARE(w.view->selection(), std::optional(created.id()));
    QCOMPARE(w.detailText(), u"Detail of Created"_s);
    QCOMPARE(w.list()->selectionModel()->selectedIndexes().first().data().toString(), u"Created"_s);
    QCOMPARE(w.view->backupEditor().has_value(), false);

    // An edit opened from the menu of a row that is not selected.
    QMenu *menu = w.rightClick(second.id());
    QVERIFY(menu);
    clickMenuItem(menu, u"Edit Backup…"_s);
    QCOMPARE(w.sheets.requests.size(), 2);
    const MainView::SheetRequest &edit = w.sheets.requests.last();
    QCOMPARE(edit.job, std::optional(second));
    // An edit's draft is built from the job as it stands.
    QCOMPARE(edit.draft, BackupDraft(second));
    QCOMPARE(w.view->backupEditor()->identity(), second.id());
    BackupJob edited = second;
    edited.setName(u"Second, edited"_s);
    w.model->updateJob(edited);
    edit.onSave(edited);
    w.sheets.last->accept();
    QCOMPARE(w.view->selection(), std::optional(second.id()));
    QCOMPARE(w.detailText(), u"Detail of Second, edited"_s);

    // The detail's "Edit Backup…" opens the editor on its backup.
    w.details.onEdit();
    QCOMPARE(w.sheets.requests.size(), 3);
    QCOMPARE(w.sheets.requests.last().job, std::optional(edited));
    w.sheets.last->reject();
}

// ---- Alerts, windows and start-up tasks

void MainWindowTest::storageAlert()
{
    // With ScriptedDialogs in place before the window, the view's alerts go to the script.
    // storageAlertThroughTheRealDialog has none and finds a QMessageBox instead.
    ScriptedDialogs dialogs;
    MainWindow w;
    w.show();
    QVERIFY(dialogs.messages.isEmpty());

    w.model->setStorageError(u"Backups could not be saved: The disk is full."_s);
    QCOMPARE(dialogs.messages.size(), 1);
    const MessageDialog &alert = dialogs.messages.first().dialog;
    QCOMPARE(alert.title, u"Storage Problem"_s);
    QCOMPARE(alert.text, u"Backups could not be saved: The disk is full."_s);
    QCOMPARE(alert.buttons, QStringList{u"OK"_s});
    QCOMPARE(dialogs.messages.first().parent.data(), w.view.get());
    // Answer 0 is the first button, "OK"; answering clears the model's error.
    dialogs.answerMessage(0);
    QCOMPARE(w.model->storageError(), std::nullopt);

    // Closed another way, the message is cleared all the same.
    w.model->setStorageError(u"Run history could not be read: no"_s);
    QCOMPARE(dialogs.messages.size(), 1);
    // Answer -1 closes the alert without a button, and the error is cleared all the same.
    dialogs.answerMessage(-1);
    QCOMPARE(w.model->storageError(), std::nullopt);
    QVERIFY(dialogs.messages.isEmpty());
}

void MainWindowTest::storageAlertAtStartUp()
{
    ScriptedDialogs dialogs;
    MainWindow w;
    // With the store folder unavailable, the model already holds an error when it is made. The
    // alert appears only when the window is shown.
    w.env.setStoreFolderUnavailable(true);
    w.makeModel(false, std::nullopt);
    QVERIFY(w.model->storageError());
    w.show();
    QCOMPARE(dialogs.messages.size(), 1);
    QCOMPARE(dialogs.messages.first().dialog.text,
             u"The Application Support folder is unavailable; backups will not be saved."_s);
    dialogs.answerMessage(0);
    QCOMPARE(w.model->storageError(), std::nullopt);
}

void MainWindowTest::storageAlertReplacedWhileOpen()
{
    ScriptedDialogs dialogs;
    MainWindow w;
    w.show();
    // The second error arrives while the first alert is still open, so only one message is
    // pending.
    w.model->setStorageError(u"first"_s);
    w.model->setStorageError(u"second"_s);
    QCOMPARE(dialogs.messages.size(), 1);

    // Closing the first alert does not hide the message that replaced it.
    dialogs.answerMessage(0);
    QCOMPARE(w.model->storageError(), std::optional(u"second"_s));
    QCOMPARE(dialogs.messages.size(), 1);
    QCOMPARE(dialogs.messages.first().dialog.text, u"second"_s);
    dialogs.answerMessage(0);
    QCOMPARE(w.model->storageError(), std::nullopt);
}

void MainWindowTest::storageAlertThroughTheRealDialog()
{
    MainWindow w;
    w.show();
    w.model->setStorageError(u"Backups could not be saved: The disk is full."_s);
    QMessageBox *box = nullptr;
    // The box appears after the call returns, so the test polls for it. The assignment inside the
    // condition keeps the box found by the last try.
    QTRY_VERIFY((box = w.view->findChild<QMessageBox *>()) && box->isVisible());
    QCOMPARE(box->windowTitle(), u"Storage Problem"_s);
    QCOMPARE(box->text(), u"Backups could not be saved: The disk is full."_s);
    saveScreenshot(box, testName, u"storage-alert"_s);
    QCOMPARE(box->buttons().size(), 1);
    // The box has one button; clicking it clears the error.
    QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
    QCOMPARE(w.model->storageError(), std::nullopt);
}

void MainWindowTest::welcomeWindow_data()
{
    QTest::addColumn<bool>("showsWelcome");
    QTest::newRow("welcome on") << true;
    QTest::newRow("welcome turned off") << false;
}

void MainWindowTest::welcomeWindow()
{
    QFETCH(bool, showsWelcome);
    MainWindow w;
    w.makeModel(false, std::nullopt);
    w.model->firstLaunch().setShowsWelcomeAtLaunch(showsWelcome);
    w.show();
    // The window opens the welcome window through its callback, and only when the first-launch
    // flag allows it.
    QCOMPARE(w.opened, showsWelcome ? QStringList{WindowRegistry::welcomeWindow} : QStringList());
    // Once per opening of the window, not every time it is shown again.
    w.view->hide();
    w.view->show();
    QCoreApplication::processEvents();
    QCOMPARE(w.opened.size(), showsWelcome ? 1 : 0);
}

void MainWindowTest::noAccountNameRequestUnlessConnected_data()
{
    // "no app key" leaves the key unset, which makes the model report Dropbox as unavailable.
    QTest::addColumn<QString>("state");
    QTest::newRow("signed out") << u"disconnected"_s;
    QTest::newRow("no app key") << u"unavailable"_s;
    QTest::newRow("linked") << u"connected"_s;
}

void MainWindowTest::noAccountNameRequestUnlessConnected()
{
    QFETCH(QString, state);
    // The server is declared before the window, so it outlives the window's request.
    HeldServer dropbox;
    MainWindow w;
    // The Dropbox API host is pointed at the held server, so the account request stays pending
    // until answered.
    w.env.setInfoValue(u"DropboxAPIHost"_s, dropbox.url().toString());
    if (state != u"unavailable"_s)
        w.env.setDropboxAppKey(dropboxAppKey);
    if (state == u"connected"_s)
        storeDropboxLink(w.env);
    w.makeModel(false, std::nullopt);
    // The model starts connected only with both a key and a stored link.
    QCOMPARE(w.model->dropboxState().kind() == DropboxState::Kind::connected, state == u"connected"_s);
    w.show();

    if (state == u"connected"_s) {
        // Exactly one account request goes out, and its display name ends up in the model's
        // connected state.
        QTRY_COMPARE(dropbox.requests("get_current_account"), 1);
        dropbox.answer(accountAnswer(u"Ada Lovelace"_s));
        QTRY_COMPARE(w.model->dropboxState(), DropboxState::connected(u"Ada Lovelace"_s));
    } else {
        // 200 ms with no request stands for none being sent; this is a timed check, not a proof.
        QTest::qWait(200);
        QCOMPARE(dropbox.requests("get_current_account"), 0);
    }
}

void MainWindowTest::accountNameArrives_data()
{
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<DropboxState>("expected");

    // If the window closes, the name that arrives later is dropped and the state stays connected
    // without a name. If the user signs out, the state stays disconnected.
    QTest::newRow("nothing happens") << QString() << DropboxState::connected(u"Ada Lovelace"_s);
    QTest::newRow("the window closes") << u"close"_s << DropboxState::connected();
    QTest::newRow("the user signs out") << u"sign out"_s << DropboxState::disconnected();
}

void MainWindowTest::accountNameArrives()
{
    QFETCH(QString, meanwhile);
    QFETCH(DropboxState, expected);
    HeldServer dropbox;
    MainWindow w;
    w.env.setInfoValue(u"DropboxAPIHost"_s, dropbox.url().toString());
    w.env.setDropboxAppKey(dropboxAppKey);
    storeDropboxLink(w.env);
    w.makeModel(true, std::nullopt);
    QCOMPARE(w.model->dropboxState(), DropboxState::connected());
    w.show();
    QTRY_COMPARE(dropbox.requests("get_current_account"), 1);

    if (meanwhile == u"close"_s) {
        // Only the view goes; the model stays and its request is still pending.
        w.view.reset();
    } else if (meanwhile == u"sign out"_s) {
        auto *signOut = w.view->accountsPanel()->findChild<QPushButton *>(u"dropboxSignOut"_s);
        QVERIFY(signOut);
        QTest::mouseClick(signOut, Qt::LeftButton);
        QCOMPARE(w.model->dropboxState(), DropboxState::disconnected());
        QVERIFY(!w.model->dropbox()->isConnected());
        // Signing out also tells Dropbox to forget the token; it is answered with the name below.
        QTRY_COMPARE(dropbox.requests("revoke"), 1);
    }

    // The spy starts after the sign-out, so it counts only changes the answer causes. When a
    // change is expected, the test waits for it; otherwise it waits a fixed 300 ms for any late
    // change.
    QSignalSpy changes(w.model.get(), &AppModel::dropboxStateChanged);
    dropbox.answer(accountAnswer(u"Ada Lovelace"_s));
    if (meanwhile.isEmpty())
        QVERIFY(changes.wait(5000));
    else
        QTest::qWait(300);
    QCOMPARE(w.model->dropboxState(), expected);
    // In the "close" row the view is gone, so the test skips the panel check and the screenshot.
    if (w.view && meanwhile.isEmpty()) {
        QVERIFY(w.view->accountsPanel()->findChild<AccountName *>());
        w.screenshot(u"signed-in"_s);
    }
}

void MainWindowTest::layout()
{
    MainWindow w;
    w.show();
    w.add(u"Work"_s);
    QSplitter *splitter = w.view->splitter();
    QWidget *sidebar = splitter->widget(0);
    // The sidebar has a minimum of 240 pixels and starts at 280 in a 900-pixel window.
    QCOMPARE(sidebar->minimumWidth(), 240);
    QCOMPARE(splitter->sizes().first(), 280);
    // Wider windows widen the detail; the sidebar keeps its width.
    w.view->resize(1200, 600);
    QCoreApplication::processEvents();
    QCOMPARE(splitter->sizes().first(), 280);
    // The accounts panel stays at the bottom of the sidebar, under the list.
    AccountsPanel *panel = w.view->accountsPanel();
    QVERIFY(panel->isVisible());
    const QRect panelRect(panel->mapTo(sidebar, QPoint()), panel->size());
    const QRect listRect(w.list()->mapTo(sidebar, QPoint()), w.list()->size());
    QVERIFY(panelRect.top() >= listRect.bottom());
    // The panel's bottom is the sidebar's last pixel row, height - 1.
    QCOMPARE(panelRect.bottom(), sidebar->height() - 1);
    // The sidebar cannot be made narrower than its minimum.
    splitter->setSizes({100, 1100});
    // A 100-pixel request is raised to at least the 240-pixel minimum.
    QVERIFY(splitter->sizes().first() >= 240);
}

// A fresh environment keeps the welcome flag as the model sets it, so the welcome window opens
// when the main window appears.
void MainWindowTest::theApplicationsMainWindow()
{
    TestEnvironment env;
    NoUpdateService updates;
    AppDelegate delegate(env.bundle(), env.environment(), updates);
    ArkletApp app(delegate, updates,
                  std::make_shared<QSettings>(env.root() + u"/defaults.ini"_s, QSettings::IniFormat));
    app.launch();

    auto *window = qobject_cast<QMainWindow *>(app.windows().window(WindowRegistry::mainWindow));
    QVERIFY(window);
    auto *view = qobject_cast<MainView *>(window->centralWidget());
    QVERIFY(view);
    QCOMPARE(view->minimumSize(), QSize(760, 460));
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // On appearing it opens the welcome window through the application.
    QTRY_VERIFY(app.windows().window(WindowRegistry::welcomeWindow));
    QVERIFY(app.windows().window(WindowRegistry::welcomeWindow)->isVisible());

    // Its accounts panel opens the sign-in window the same way.
    auto *signIn = view->accountsPanel()->findChild<QPushButton *>(u"gitHubSignIn"_s);
    QVERIFY(signIn && signIn->isVisible());
    QTest::mouseClick(signIn, Qt::LeftButton);
    // Checked without polling: the click opens the sign-in window before it returns.
    QVERIFY(app.windows().window(WindowRegistry::gitHubSignInWindow));
    saveScreenshot(window, testName, u"application-main-window"_s);
}

void MainWindowTest::atTheSizesUsersHave_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("dark");
    // Three sizes in light and dark give six rows, tagged like "760x520-light" and
    // "1400x900-dark".
    for (const QSize size : {QSize(760, 520), QSize(960, 600), QSize(1400, 900)}) {
        for (const bool dark : {false, true}) {
            const QByteArray tag = QByteArray::number(size.width()) + 'x' + QByteArray::number(size.height())
                + (dark ? "-dark" : "-light");
            QTest::newRow(tag.constData()) << size << dark;
        }
    }
}

void MainWindowTest::atTheSizesUsersHave()
{
    QFETCH(QSize, size);
    QFETCH(bool, dark);
    // The palette is set application-wide, so the end of this test sets the light palette back for
    // later tests.
    QApplication::setPalette(dark ? darkPalette() : lightPalette());
    QCOMPARE(sixtyCharacterName.size(), 60);
    const BackupJob selected = backup(sixtyCharacterName, 3);
    const BackupJob longer
        = backup(u"Archive of every repository that the data science group ever pushed to GitHub"_s, 12);
    const BackupJob shortName = backup(u"Work"_s, 1);
    // The job to select is second of four, with both a longer and a short name around it for the
    // tooltip checks.
    AppWindow w(
        {backup(u"Personal projects and experiments from the weekends"_s, 4), selected, longer, shortName});
    QVERIFY(w.view);
    w.window->resize(size);
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window));
    w.view->setSelection(selected.id());
    w.settle();
    // Every size here is at or above the view's 760x460 minimum, so the window keeps the size
    // asked for.
    QCOMPARE(w.window->size(), size);
    JobDetailView *detail = w.detail();
    QVERIFY(detail);

    // The sidebar: every row within the list's width, none scrolling sideways; a cut name shows whole as
    // hover help, a name that fits shows none.
    QListView *list = w.view->backupList();
    // A maximum of 0 means nothing is scrolled out sideways, even while the bar is hidden.
    QVERIFY(!list->horizontalScrollBar()->isVisible());
    QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
    const int listWidth = list->viewport()->width();
    const auto *rows = list->model();
    for (int row = 0; row < rows->rowCount(); ++row) {
        const QRect rect = list->visualRect(rows->index(row, 0));
        QVERIFY2(
            rect.left() >= 0 && rect.right() < listWidth,
            qPrintable(
                u"row %1 spans %2 to %3 of %4"_s.arg(row).arg(rect.left()).arg(rect.right()).arg(listWidth)));
    }
    const auto rowCenter = [&](const BackupJob &job) {
        const auto *listModel = static_cast<BackupListModel *>(list->model());
        return list->visualRect(listModel->index(listModel->row(job.id()))).center();
    };
    // Only names cut short in their row show hover help; "Work" fits and shows none.
    QCOMPARE(listHelpAt(list, rowCenter(longer)), longer.name());
    QCOMPARE(listHelpAt(list, rowCenter(selected)), selected.name());
    QCOMPARE(listHelpAt(list, rowCenter(shortName)), QString());
    QToolTip::hideText();

    // One toolbar row under the menu bar, right at the top of the content, with every action in it and
    // nothing in an overflow menu.
    QWidget *row = w.view->toolbarRow();
    QVERIFY(row->isVisible());
    // The row sits at the view's origin, and the splitter starts right below it, so no strip lies
    // between them.
    QCOMPARE(row->mapTo(w.view, QPoint()), QPoint(0, 0));
    QCOMPARE(w.view->splitter()->mapTo(w.view, QPoint()).y(), row->height());
    const QRect windowRect = w.window->rect();
    const QRect rowRect = w.inWindow(row);
    QToolBar *detailBar = detail->toolbar();
    // The detail's toolbar lives inside the view's row, so one row holds both the view's and the
    // detail's actions.
    QVERIFY(row->isAncestorOf(detailBar));
    const QList<std::pair<QToolBar *, QAction *>> actions{
        {w.view->toolbar(), w.view->newBackupAction()},
        {detailBar, detail->editAction()},
        {detailBar, detail->syncAction()},
        {detailBar, detail->downloadAction()},
        {detailBar, detail->historyAction()},
    };
    // Starting at -1 lets the first button sit at x = 0. Each button must then start right of the
    // one before, so the five stand left to right without overlapping.
    int previousRight = -1;
    for (const auto &[bar, action] : actions) {
        QWidget *button = bar->widgetForAction(action);
        QVERIFY2(button && button->isVisible(), qPrintable(action->text()));
        const QRect place = w.inWindow(button);
        QVERIFY2(windowRect.contains(place), qPrintable(action->text()));
        QVERIFY2(rowRect.contains(place), qPrintable(action->text()));
        // Side by side, in their order.
        QVERIFY2(place.left() > previousRight, qPrintable(action->text()));
        previousRight = place.right();
    }
    for (QToolBar *bar : {w.view->toolbar(), detailBar}) {
        // The overflow button is found by the object name QToolBar gives it; if it exists, it must
        // be hidden.
        auto *overflow = bar->findChild<QToolButton *>(u"qt_toolbar_ext_button"_s);
        QVERIFY(!overflow || !overflow->isVisible());
    }

    // The title gives way first: it ends before "Edit Backup…" and is cut when the row is short of room;
    // its tool tip is the whole name.
    ElidedText *title = detail->titleLabel();
    QVERIFY(title->isVisible());
    QCOMPARE(title->text(), sixtyCharacterName);
    QCOMPARE(title->toolTip(), sixtyCharacterName);
    // The title ends before the edit button's left edge, so it shrinks first when the row is short
    // of room.
    QVERIFY(w.inWindow(title).right() < w.inWindow(detailBar->widgetForAction(detail->editAction())).left());
    // At 760 and 960 pixels wide the 60-character title must be cut with a final "…". At 1400 it
    // may fit; if it does, it shows on one line in full.
    if (size.width() <= 960) {
        QVERIFY(title->isElided());
        QVERIFY(title->displayedLines().constFirst().endsWith(u'…'));
    }
    if (!title->isElided())
        QCOMPARE(title->displayedLines(), QStringList{sixtyCharacterName});
    QVERIFY(saveScreenshot(w.window, testName, u"size-"_s + QString::fromLatin1(QTest::currentDataTag())));
    QApplication::setPalette(lightPalette());
}

void MainWindowTest::noEmptyToolbarStrip()
{
    const BackupJob job = backup(sixtyCharacterName, 2);
    // One job, nothing selected, both accounts signed in, at the smallest size.
    AppWindow w({job});
    QVERIFY(w.view);
    w.window->resize(760, 520);
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window));
    w.settle();
    QWidget *row = w.view->toolbarRow();
    QSplitter *splitter = w.view->splitter();

    // Nothing selected: the row holds "New Backup" alone.
    QVERIFY(row->isVisible());
    QVERIFY(w.view->toolbar()->widgetForAction(w.view->newBackupAction())->isVisible());
    // The splitter starts right under the row, which holds only the view's toolbar.
    QCOMPARE(splitter->mapTo(w.view, QPoint()).y(), row->height());
    QVERIFY(saveScreenshot(w.window, testName, u"toolbar-new-backup-only"_s));

    // Signed out of Dropbox, nothing selected: no row at all, the columns start under the menu bar.
    w.delegate->model().setDropboxState(DropboxState::disconnected());
    w.settle();
    QVERIFY(!row->isVisible());
    QCOMPARE(splitter->mapTo(w.view, QPoint()).y(), 0);
    QVERIFY(saveScreenshot(w.window, testName, u"toolbar-none"_s));

    // A backup selected: the row holds its title and actions, still one row.
    w.view->setSelection(job.id());
    w.settle();
    QVERIFY(row->isVisible());
    // Still signed out, so the view's toolbar stays hidden while the detail's fills the row.
    QVERIFY(!w.view->toolbar()->isVisible());
    JobDetailView *detail = w.detail();
    QVERIFY(detail);
    QVERIFY(row->isAncestorOf(detail->toolbar()));
    // The detail's toolbar sets the row's height, and the splitter starts right below it.
    QCOMPARE(detail->toolbar()->height(), row->height());
    QCOMPARE(splitter->mapTo(w.view, QPoint()).y(), row->height());
    QVERIFY(saveScreenshot(w.window, testName, u"toolbar-detail-only"_s));

    // Signed in again: "New Backup" joins the same row, which keeps its height.
    const int height = row->height();
    w.delegate->model().setDropboxState(DropboxState::connected());
    w.settle();
    QVERIFY(w.view->toolbar()->isVisible());
    QCOMPARE(row->height(), height);
    // Back in, "New Backup" appears at the same height as the detail's actions, and the row's
    // height does not change.
    QCOMPARE(w.inWindow(w.view->toolbar()).top(), w.inWindow(detail->toolbar()).top());

    // Another selection swaps the detail's toolbar at once; the old one leaves the row.
    QPointer<QToolBar> oldBar = detail->toolbar();
    w.view->setSelection(std::nullopt);
    // The old bar is hidden at once and deleted later, so the test polls until the QPointer turns
    // null.
    QVERIFY(!oldBar || !oldBar->isVisible());
    QTRY_VERIFY(!oldBar);
    // With no detail left, the view's toolbar is the only one in the row.
    QCOMPARE(row->findChildren<QToolBar *>().size(), 1);
}

void MainWindowTest::returnOpensTheEditor()
{
    MainWindow w;
    w.show();
    const BackupJob first = w.add(u"Work"_s);
    const BackupJob second = w.add(u"Personal"_s);
    // The window must be active so the key clicks below follow keyboard focus the way a user's
    // typing would.
    w.view->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.view.get()));

    // Tab reaches the list.
    for (int i = 0; i < 12 && !w.list()->hasFocus(); ++i)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : w.view.get(),
                        Qt::Key_Tab);
    QVERIFY(w.list()->hasFocus());

    // Return without a selected row does nothing; with one, it opens the editor on it, as a
    // double-click does.
    w.view->setSelection(std::nullopt);
    QTest::keyClick(w.list(), Qt::Key_Return);
    QVERIFY(w.sheets.requests.isEmpty());
    w.view->setSelection(first.id());
    // Down moves the selection from "Work" to "Personal", so Return opens the second backup.
    QTest::keyClick(w.list(), Qt::Key_Down);
    QCOMPARE(w.view->selection(), std::optional(second.id()));
    QTest::keyClick(w.list(), Qt::Key_Return);
    QCOMPARE(w.sheets.requests.size(), 1);
    QCOMPARE(w.sheets.requests.first().job->id(), second.id());
    QVERIFY(w.view->backupEditor());
    QCOMPARE(w.view->backupEditor()->identity(), second.id());
    QVERIFY(w.sheets.last);
    QCOMPARE(w.sheets.last->windowModality(), Qt::WindowModal);
    QTRY_VERIFY(w.sheets.last->isVisible());
    w.screenshot(u"return-opens-the-editor"_s);
    w.sheets.last->reject();
    QVERIFY(!w.view->backupEditor());

    // The keypad's Enter does the same; a syncing backup opens nothing.
    w.list()->setFocus();
    // The keypad's Enter comes with KeypadModifier and opens the editor just as Return does.
    QTest::keyClick(w.list(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(w.sheets.requests.size(), 2);
    w.sheets.last->reject();
    // The second backup is now syncing, so Return opens nothing and the count stays at 2.
    AppModelTestAccess::setJobSync(*w.model, second.id(), JobSync{true, {}, std::nullopt});
    QTest::keyClick(w.list(), Qt::Key_Return);
    QCOMPARE(w.sheets.requests.size(), 2);
    QVERIFY(!w.view->backupEditor());
}

void MainWindowTest::windowsAreAnnouncedAsWindows()
{
    TestEnvironment env;
    NoUpdateService updates;
    AppDelegate delegate(env.bundle(), env.environment(), updates);
    delegate.model().firstLaunch().setShowsWelcomeAtLaunch(false);
    ArkletApp app(delegate, updates,
                  std::make_shared<QSettings>(env.root() + u"/defaults.ini"_s, QSettings::IniFormat));
    app.launch();
    // Each identifier is opened through the registry, and its window must report itself to
    // accessibility as a window with the expected title.
    const QList<std::pair<QString, QString>> windows{
        {WindowRegistry::mainWindow, u"Arklet"_s},
        {WindowRegistry::welcomeWindow, u"Welcome to Arklet"_s},
        {WindowRegistry::gitHubSignInWindow, u"Sign In to GitHub"_s},
    };
    for (const auto &[identifier, title] : windows) {
        QWidget *window = app.windows().open(identifier);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(window);
        QVERIFY2(accessible, qPrintable(identifier));
        QCOMPARE(accessible->role(), QAccessible::Window);
        QCOMPARE(accessible->text(QAccessible::Name), title);
        // Its content is reached through the window, as before.
        QVERIFY(accessible->childCount() > 0);
    }
    // No fixture's destructor runs here, so the test waits out replies itself before the app and
    // model go.
    settleNetwork(env);
}

// ---- The accounts panel

void MainWindowTest::dropboxRow_data()
{
    // An empty button means the state shows no Dropbox button; only "unavailable" has none.
    QTest::addColumn<DropboxState>("state");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("button");
    QTest::addColumn<TextStyle>("style");

    QTest::newRow("connected-named") << DropboxState::connected(u"Ada Lovelace"_s) << u"Ada Lovelace"_s
                                     << u"Sign Out"_s << TextStyle::primary;
    QTest::newRow("connected-unnamed")
        << DropboxState::connected() << u"Dropbox"_s << u"Sign Out"_s << TextStyle::primary;
    QTest::newRow("failed") << DropboxState::failed(u"The code has expired."_s)
                            << u"Dropbox: The code has expired."_s << u"Try Again"_s << TextStyle::red;
    QTest::newRow("connecting") << DropboxState::connecting() << u"Waiting for Dropbox…"_s << u"Cancel"_s
                                << TextStyle::primary;
    QTest::newRow("disconnected") << DropboxState::disconnected() << u"Dropbox · Not signed in"_s
                                  << u"Sign In…"_s << TextStyle::primary;
    QTest::newRow("unavailable") << DropboxState::unavailable(QString()) << u"Dropbox unavailable"_s
                                 << QString() << TextStyle::secondary;
}

void MainWindowTest::dropboxRow()
{
    QFETCH(DropboxState, state);
    QFETCH(QString, text);
    QFETCH(QString, button);
    QFETCH(TextStyle, style);
    Panel p;
    // The unavailable state comes from the missing app key, not from setDropboxState; the other
    // states are set directly.
    const bool unavailable = state.kind() == DropboxState::Kind::unavailable;
    if (!unavailable)
        p.env.setDropboxAppKey(dropboxAppKey);
    // With a GitHub client ID set, the GitHub row shows no unavailable caption, so the only
    // caption is Dropbox's.
    p.env.setGitHubClientID(u"Iv1.test"_s);
    p.model = p.env.makeModel();
    if (!unavailable)
        p.model->setDropboxState(state);
    p.show();

    // The GitHub row, then the Dropbox row.
    QCOMPARE(p.texts(), (QStringList{u"GitHub · Not signed in"_s, text}));
    // GitHub's "Sign In…" always comes first, followed by the Dropbox row's button when the state
    // has one.
    QCOMPARE(p.buttons(),
             (button.isEmpty() ? QStringList{u"Sign In…"_s} : QStringList{u"Sign In…"_s, button}));
    ElidedText *shown = p.text(text);
    QVERIFY(shown);
    QCOMPARE(shown->style(), style);
    const bool connected = state.kind() == DropboxState::Kind::connected;
    // A green check only beside a connected account, named or not.
    QCOMPARE(p.checks(), connected ? 1 : 0);
    if (state.kind() == DropboxState::Kind::failed)
        QCOMPARE(shown->maximumLines(), 3);
    if (state.kind() == DropboxState::Kind::disconnected)
        QCOMPARE(shown->suffix(), u" · Not signed in"_s);

    if (unavailable) {
        // The model's reason is shown both as the text's tooltip and as a caption the user can
        // select with the mouse.
        const QString reason = p.model->dropboxState().message();
        QVERIFY(!reason.isEmpty());
        QCOMPARE(shown->toolTip(), reason);
        QCOMPARE(p.captions(), QStringList{reason});
        auto *caption = p.visible<QLabel>().first();
        QVERIFY(caption->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    } else {
        QVERIFY(p.captions().isEmpty());
    }
    p.screenshot(u"dropbox-"_s + QString::fromUtf8(QTest::currentDataTag()));
}

void MainWindowTest::gitHubRow_data()
{
    QTest::addColumn<bool>("token");
    // With a token but no login, the row falls back to "GitHub" and still offers "Sign Out".
    QTest::addColumn<std::optional<QString>>("login");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("button");

    QTest::newRow("signed-in") << true << std::optional(u"octocat"_s) << u"octocat"_s << u"Sign Out"_s;
    QTest::newRow("token-without-login") << true << std::optional<QString>() << u"GitHub"_s << u"Sign Out"_s;
    QTest::newRow("signed-out") << false << std::optional<QString>() << u"GitHub · Not signed in"_s
                                << u"Sign In…"_s;
}

void MainWindowTest::gitHubRow()
{
    QFETCH(bool, token);
    QFETCH(std::optional<QString>, login);
    QFETCH(QString, text);
    QFETCH(QString, button);
    Panel p;
    p.env.setGitHubClientID(u"Iv1.test"_s);
    p.env.setDropboxAppKey(dropboxAppKey);
    if (token)
        storeGitHubToken(p.env);
    p.model = p.env.makeModel();
    // The login is set through test access after the model exists, and before the panel is shown.
    AppModelTestAccess::setGitHubLogin(*p.model, login);
    p.show();

    QCOMPARE(p.texts(), (QStringList{text, u"Dropbox · Not signed in"_s}));
    QCOMPARE(p.buttons(), (QStringList{button, u"Sign In…"_s}));
    QCOMPARE(p.checks(), token ? 1 : 0);
    if (token)
        QVERIFY(p.panel->findChild<AccountName *>()->isVisible());
    p.screenshot(u"github-"_s + QString::fromUtf8(QTest::currentDataTag()));

    // The login arriving later shows at once.
    if (token && !login) {
        AppModelTestAccess::setGitHubLogin(*p.model, u"mona"_s);
        QCOMPARE(p.texts().first(), u"mona"_s);
    }
}

void MainWindowTest::gitHubUnavailable_data()
{
    QTest::addColumn<bool>("clientID");
    QTest::addColumn<QString>("webHost"); // empty: a usable one
    QTest::addColumn<bool>("token");
    QTest::addColumn<bool>("shown");

    QTest::newRow("no client ID, signed out") << false << QString() << false << true;
    QTest::newRow("no client ID, token stored") << false << QString() << true << false;
    QTest::newRow("client ID") << true << QString() << false << false;
    QTest::newRow("client ID, unusable web host, signed out")
        << true << u"ftp://127.0.0.1/"_s << false << true;
}

void MainWindowTest::gitHubUnavailable()
{
    QFETCH(bool, clientID);
    QFETCH(QString, webHost);
    QFETCH(bool, token);
    QFETCH(bool, shown);
    Panel p;
    p.env.setDropboxAppKey(dropboxAppKey);
    if (clientID)
        p.env.setGitHubClientID(u"Iv1.test"_s);
    if (!webHost.isEmpty())
        p.env.setInfoValue(u"GitHubWebHost"_s, webHost);
    if (token)
        storeGitHubToken(p.env);
    p.model = p.env.makeModel();
    p.show();

    // The panel shows the message from the model's configuration as is.
    const auto message = p.model->configuration().gitHubSignInUnavailableMessage();
    if (shown) {
        QVERIFY(message && !message->isEmpty());
        QCOMPARE(p.captions(), QStringList{*message});
        // "Sign In…" still opens the sign-in window, which explains the same.
        p.click(u"gitHubSignIn"_s, u"Sign In…"_s);
        QCOMPARE(p.opened, QStringList{WindowRegistry::gitHubSignInWindow});
        p.screenshot(u"github-unavailable-"_s + QString::fromUtf8(QTest::currentDataTag()));
    } else {
        QVERIFY(p.captions().isEmpty());
    }
}

void MainWindowTest::gitHubButtons()
{
    Panel p;
    p.env.setGitHubClientID(u"Iv1.test"_s);
    p.env.setDropboxAppKey(dropboxAppKey);
    p.show();

    // "Sign In…" only opens the sign-in window.
    p.click(u"gitHubSignIn"_s, u"Sign In…"_s);
    QCOMPARE(p.opened, QStringList{WindowRegistry::gitHubSignInWindow});
    // The panel only asks for the window: no sign-in starts and no task runs.
    QCOMPARE(p.model->gitHubSignIn().kind(), GitHubSignIn::Kind::idle);
    QVERIFY(!p.model->signInTask());

    // A sign-in elsewhere, then "Sign Out".
    Panel signedIn;
    signedIn.env.setGitHubClientID(u"Iv1.test"_s);
    signedIn.env.setDropboxAppKey(dropboxAppKey);
    storeGitHubToken(signedIn.env);
    signedIn.show();
    AppModelTestAccess::setGitHubLogin(*signedIn.model, u"octocat"_s);
    QCOMPARE(signedIn.texts().first(), u"octocat"_s);
    signedIn.click(u"gitHubSignOut"_s, u"Sign Out"_s);
    QCOMPARE(signedIn.model->hasGitHubToken(), false);
    QCOMPARE(signedIn.model->gitHubLogin(), std::nullopt);
    QCOMPARE(signedIn.texts().first(), u"GitHub · Not signed in"_s);
    QCOMPARE(signedIn.buttons().first(), u"Sign In…"_s);
    // The stored token leaves the secret store after the click's handler returns, so its removal
    // is polled.
    QTRY_VERIFY(!signedIn.env.secrets()->items.contains(GitHubTokenProvider::tokenAccount()));
}

void MainWindowTest::dropboxButtons()
{
    // A fake Dropbox server serves both the API and content hosts. The web host is never
    // contacted, since the sign-in URL is only recorded in the environment's opened URLs.
    FakeDropboxServer server;
    QVERIFY(server.listen());
    Panel p;
    p.env.setDropboxAppKey(dropboxAppKey);
    p.env.setInfoValue(u"DropboxAPIHost"_s, server.apiUrl().toString());
    p.env.setInfoValue(u"DropboxContentHost"_s, server.contentUrl().toString());
    p.env.setInfoValue(u"DropboxWebHost"_s, u"https://www.dropbox.test/"_s);
    p.show();

    // Sign in, then cancel while waiting for the browser.
    p.click(u"dropboxSignIn"_s, u"Sign In…"_s);
    QCOMPARE(p.model->dropboxState(), DropboxState::connecting());
    // Signing in opens exactly one URL and puts the model in the connecting state.
    QCOMPARE(p.env.openedUrls().size(), 1);
    QCOMPARE(p.texts().last(), u"Waiting for Dropbox…"_s);
    p.screenshot(u"dropbox-waiting"_s);
    p.click(u"dropboxCancel"_s, u"Cancel"_s);
    QTRY_COMPARE(p.model->dropboxState(), DropboxState::disconnected());

    // A failed attempt offers to try again, which signs in anew; this time the browser approves.
    p.model->setDropboxState(DropboxState::failed(u"Dropbox sign-in failed."_s));
    p.click(u"dropboxTryAgain"_s, u"Try Again"_s);
    QCOMPARE(p.model->dropboxState(), DropboxState::connecting());
    QCOMPARE(p.env.openedUrls().size(), 2);
    // The fake server's OAuth approves the second opened URL and returns a redirect URL, which the
    // connection must accept.
    QVERIFY(p.model->dropbox()->handleRedirectURL(server.oauth().approve(p.env.openedUrls().last())));
    // The name comes from the fake server's account reply, so the state is polled until it
    // arrives.
    QTRY_COMPARE(p.model->dropboxState(), DropboxState::connected(u"Test User"_s));
    QCOMPARE(p.texts().last(), u"Test User"_s);
    QVERIFY(p.model->dropbox()->isConnected());

    // "Sign Out" unlinks and shows the account signed out at once.
    p.click(u"dropboxSignOut"_s, u"Sign Out"_s);
    QCOMPARE(p.model->dropboxState(), DropboxState::disconnected());
    QVERIFY(!p.model->dropbox()->isConnected());
    QCOMPARE(p.texts().last(), u"Dropbox · Not signed in"_s);
    // Signing out also sends one revocation to the server, polled because it finishes later.
    QTRY_COMPARE(server.oauth().revocationCount(), 1);
}

void MainWindowTest::longNameIsCutInTheMiddle()
{
    Panel p;
    p.env.setDropboxAppKey(dropboxAppKey);
    p.env.setGitHubClientID(u"Iv1.test"_s);
    p.model = p.env.makeModel();
    const QString name = u"Augusta Ada King, Countess of Lovelace and Keeper of Many Repositories"_s;
    p.model->setDropboxState(DropboxState::connected(name));
    p.show();
    // At 240 pixels the name cannot fit on one line beside the check mark and the button.
    p.panel->resize(240, p.panel->height());
    QCoreApplication::processEvents();

    ElidedText *text = p.text(name);
    QVERIFY(text);
    const QStringList lines = text->displayedLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY(text->isElided());
    // Middle elision: the shown line starts with the name's first four characters, ends with its
    // last four, and has "…" between.
    QVERIFY2(lines.first().startsWith(name.left(4)), qPrintable(lines.first()));
    QVERIFY2(lines.first().endsWith(name.right(4)), qPrintable(lines.first()));
    QVERIFY(lines.first().contains(u'…'));
    // The check and the button still fit beside it.
    QPushButton *signOut = p.button(u"dropboxSignOut"_s);
    QVERIFY(signOut);
    QVERIFY(signOut->geometry().right() <= p.panel->width());
    // The text's right edge may not pass the button's left edge, and the button stays inside the
    // panel.
    QVERIFY(text->mapTo(p.panel.get(), QPoint(text->width(), 0)).x() <= signOut->geometry().left());
    p.screenshot(u"dropbox-long-name"_s);
}

void MainWindowTest::buttonsNameTheirService_data()
{
    QTest::addColumn<bool>("gitHub");
    QTest::addColumn<DropboxState>("dropbox");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("accessibleName");
    // In each row, one button's object name, visible text and accessible name; the accessible name
    // adds the service, such as "Sign Out of GitHub" beside the visible "Sign Out".
    QTest::newRow("GitHub signed in") << true << DropboxState::disconnected() << u"gitHubSignOut"_s
                                      << u"Sign Out"_s << u"Sign Out of GitHub"_s;
    QTest::newRow("GitHub signed out") << false << DropboxState::disconnected() << u"gitHubSignIn"_s
                                       << u"Sign In…"_s << u"Sign In to GitHub…"_s;
    QTest::newRow("Dropbox signed in") << false << DropboxState::connected(u"Octo Cat"_s)
                                       << u"dropboxSignOut"_s << u"Sign Out"_s << u"Sign Out of Dropbox"_s;
    QTest::newRow("Dropbox signed out") << true << DropboxState::disconnected() << u"dropboxSignIn"_s
                                        << u"Sign In…"_s << u"Sign In to Dropbox…"_s;
    QTest::newRow("Dropbox failed") << true << DropboxState::failed(u"The browser was closed."_s)
                                    << u"dropboxTryAgain"_s << u"Try Again"_s
                                    << u"Try Signing In to Dropbox Again"_s;
    QTest::newRow("Dropbox connecting") << true << DropboxState::connecting() << u"dropboxCancel"_s
                                        << u"Cancel"_s << u"Cancel Signing In to Dropbox"_s;
}

void MainWindowTest::buttonsNameTheirService()
{
    QFETCH(bool, gitHub);
    QFETCH(DropboxState, dropbox);
    QFETCH(QString, button);
    QFETCH(QString, text);
    QFETCH(QString, accessibleName);
    Panel p;
    p.env.setGitHubClientID(u"Iv1.test"_s);
    p.env.setDropboxAppKey(dropboxAppKey);
    // The token is stored before the model is made, and the Dropbox state is set right after it.
    if (gitHub)
        storeGitHubToken(p.env);
    p.model = p.env.makeModel();
    p.model->setDropboxState(dropbox);
    p.show();

    QPushButton *found = p.button(button);
    QVERIFY(found);
    // The eye reads the short text beside the service's name; a screen reader hears the service.
    QCOMPARE(found->text(), text);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(found);
    QVERIFY(accessible);
    QCOMPARE(accessible->role(), QAccessible::Button);
    QCOMPARE(accessible->text(QAccessible::Name), accessibleName);
    // No two buttons shown at once sound alike.
    QSet<QString> names;
    for (auto *shown : p.visible<QPushButton>())
        names.insert(QAccessible::queryAccessibleInterface(shown)->text(QAccessible::Name));
    QCOMPARE(names.size(), p.visible<QPushButton>().size());
}

// Supplies main: it creates the application object the widgets need and runs every slot of
// MainWindowTest.
QTEST_MAIN(MainWindowTest)
#include "mainwindowtest.moc"
