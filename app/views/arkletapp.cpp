/*
 * Ties together the application delegate, the update service and a WindowRegistry. The constructor
 * gives the registry one content factory per window identifier, and each factory builds that
 * window's view over the delegate's model. Each created window gets the app icon, and only the
 * main window also gets the menu bar. Menu commands, delegate requests and the views' own requests
 * all open windows through openWindow and the registry.
 */
#include "arkletapp.h"

#include "appdelegate.h"
#include "appmodel.h"
#include "dialogs.h"
#include "downloadrequest.h"
#include "downloadview.h"
#include "externallinkbutton.h"
#include "githubsigninview.h"
#include "jobdetailview.h"
#include "mainview.h"
#include "newbackupsheet.h"
#include "resources.h"
#include "settingsview.h"
#include "updateservice.h"
#include "welcomeview.h"
#include "windowregistry.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>

using namespace Qt::StringLiterals;

namespace arklet {

ArkletApp::ArkletApp(AppDelegate &delegate, UpdateService &updates, std::shared_ptr<QSettings> defaults,
                     QObject *parent)
    : QObject(parent)
    , m_delegate(delegate)
    , m_updates(updates)
    , m_windows(std::make_unique<WindowRegistry>(std::move(defaults)))
{
    ensureViewResources();
    // The delegate decides whether closing the last window ends the process.
    QGuiApplication::setQuitOnLastWindowClosed(m_delegate.applicationShouldTerminateAfterLastWindowClosed());
    connect(m_windows.get(), &WindowRegistry::windowCreated, this,
            [this](const QString &identifier, QWidget *window) {
                window->setWindowIcon(Artwork::appIcon());
                // Menus are installed only on the main window; their application-wide shortcuts
                // still fire from the other windows.
                if (identifier == WindowRegistry::mainWindow)
                    installMenus(qobject_cast<QMainWindow *>(window));
            });
    connect(&m_delegate, &AppDelegate::activationRequested, this, &ArkletApp::activate);
    connect(&m_delegate, &AppDelegate::mainWindowRequested, this,
            [this] { openWindow(WindowRegistry::mainWindow); });

    // The windows' contents.
    m_windows->setContentFactory(WindowRegistry::downloadWindow,
                                 [this] { return new DownloadView(model()); });
    m_windows->setContentFactory(WindowRegistry::gitHubSignInWindow,
                                 [this] { return new GitHubSignInView(model()); });
    m_windows->setContentFactory(WindowRegistry::settingsWindow, [this] {
        // Views receive an open callback, so their buttons can open windows by identifier without
        // holding the registry.
        return new SettingsView(model(), [this](const QString &identifier) { openWindow(identifier); });
    });
    m_windows->setContentFactory(WindowRegistry::welcomeWindow, [this] { return new WelcomeView(model()); });
    m_windows->setContentFactory(WindowRegistry::mainWindow, [this] {
        const auto open = [this](const QString &identifier) { openWindow(identifier); };
        auto *view = new MainView(model(), open);
        // The main view builds job details and the new-backup sheet through these factories, and
        // each of them gets the same open callback.
        view->setDetailFactory([this, open](const BackupJob &job, std::function<void()> onEdit) -> QWidget * {
            return new JobDetailView(model(), job.id(), open, std::move(onEdit));
        });
        view->setSheetFactory([this, open](QWidget *parent, MainView::SheetRequest request) -> QDialog * {
            return new NewBackupSheet(model(), std::move(request.job), std::move(request.draft),
                                      std::move(request.onSave), open, parent);
        });
        return view;
    });
}

ArkletApp::~ArkletApp() = default;

AppModel &ArkletApp::model() const
{
    // The model belongs to the delegate; ArkletApp keeps no model of its own.
    return m_delegate.model();
}

void ArkletApp::openWindow(const QString &identifier)
{
    m_windows->open(identifier);
}

void ArkletApp::launch()
{
    openWindow(WindowRegistry::mainWindow);
}

void ArkletApp::activate()
{
    // Falls back in order: the active window, the registry's main window, the first visible
    // parentless top-level widget, and finally opening the main window.
    QWidget *front = QApplication::activeWindow();
    if (!front)
        front = m_windows->window(WindowRegistry::mainWindow);
    if (!front) {
        for (auto *widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && !widget->parentWidget()) {
                front = widget;
                break;
            }
        }
    }
    if (!front) {
        openWindow(WindowRegistry::mainWindow);
        return;
    }
    front->raise();
    front->activateWindow();
}

void ArkletApp::installMenus(QMainWindow *window)
{
    if (!window)
        return;
    auto *bar = window->menuBar();
    // The commands work from every window, as the application's menu does.
    const auto command = [](QMenu *menu, const QString &text, const QKeySequence &shortcut = {}) {
        auto *action = menu->addAction(text);
        action->setShortcut(shortcut);
        // With ApplicationShortcut, Ctrl+Q or Ctrl+W fires from any window, even though the
        // actions live on the main window's menu bar.
        action->setShortcutContext(Qt::ApplicationShortcut);
        return action;
    };

    auto *app = bar->addMenu(tr("Arklet"));
    connect(command(app, tr("About Arklet")), &QAction::triggered, this, &ArkletApp::showAbout);
    if (m_updates.isAvailable()) {
        connect(command(app, tr("Check for Updates…")), &QAction::triggered, this,
                [this] { m_updates.checkForUpdates(); });
    }
    app->addSeparator();
    connect(command(app, tr("Settings…"), QKeySequence(u"Ctrl+,"_s)), &QAction::triggered, this,
            [this] { openWindow(WindowRegistry::settingsWindow); });
    app->addSeparator();
    connect(command(app, tr("Quit Arklet"), QKeySequence(u"Ctrl+Q"_s)), &QAction::triggered, this,
            &ArkletApp::quit);

    auto *file = bar->addMenu(tr("File"));
    auto *unpack = command(file, tr("Unpack Backup File…"));
    const auto updateUnpack = [this, unpack] {
        // Unpack is enabled only while no download is running, and is re-evaluated on every
        // download status change.
        unpack->setEnabled(model().downloadStatus().kind() != DownloadStatus::Kind::running);
    };
    updateUnpack();
    // The action is the connection's context, so the connection ends when the action is destroyed.
    connect(&model(), &AppModel::downloadStatusChanged, unpack, updateUnpack);
    connect(unpack, &QAction::triggered, this, &ArkletApp::showUnpackPanel);
    file->addSeparator();
    connect(command(file, tr("Close Window"), QKeySequence(u"Ctrl+W"_s)), &QAction::triggered, this,
            &ArkletApp::closeFrontWindow);

    auto *help = bar->addMenu(tr("Help"));
    connect(command(help, tr("Welcome to Arklet")), &QAction::triggered, this,
            [this] { openWindow(WindowRegistry::welcomeWindow); });
    help->addSeparator();
    for (const auto link : AppLink::allCases()) {
        help->addAction(ExternalLinkButton::makeAction(link, help));
        // A separator after LearnMore splits the help links into two groups.
        if (link == AppLink::LearnMore)
            help->addSeparator();
    }
}

void ArkletApp::showAbout()
{
    MessageDialog dialog;
    dialog.title = tr("About Arklet");
    dialog.text = tr("Arklet %1").arg(QCoreApplication::applicationVersion());
    dialog.informativeText = tr("Keeps off-site copies of your GitHub repositories in your Dropbox.");
    dialog.buttons = {tr("OK")};
    Dialogs::showMessage(m_windows->window(WindowRegistry::mainWindow), dialog);
}

void ArkletApp::closeFrontWindow()
{
    // Closes only the active window; when none is active, nothing happens.
    if (auto *window = QApplication::activeWindow())
        window->close();
}

void ArkletApp::quit()
{
    // Closing first lets the main window keep its frame.
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

void ArkletApp::showUnpackPanel()
{
    OpenFilePanel panel;
    panel.title = tr("Unpack Backup File");
    panel.acceptLabel = tr("Choose Bundle");
    panel.nameFilters = {tr("Git Bundles (*.bundle)")};
    // Its own window, not a sheet of the main window.
    QPointer self(this);
    // The QPointer becomes null if this object is destroyed before the panel completes, and the
    // callback then does nothing.
    Dialogs::chooseFile(nullptr, panel, [self](std::optional<QString> path) {
        if (self)
            self->unpackChosenFile(path);
    });
}

void ArkletApp::unpackChosenFile(const std::optional<QString> &path)
{
    // A cancelled panel (no path) or an empty path does nothing.
    if (!path || path->isEmpty())
        return;
    model().requestDownload(DownloadRequest::repository(RestoreSource::file(*path)));
    // The request is made before the window opens, so the download window starts out showing this
    // bundle's download.
    openWindow(WindowRegistry::downloadWindow);
}

} // namespace arklet
