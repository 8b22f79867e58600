/*
 * Drives the whole application through one user journey against fake GitHub and Dropbox servers,
 * working the windows as a user would: welcome, two sign-ins, a new backup, a sync, a download,
 * unpacking a bundle file and a second launch. Qt Test runs the private slots in declaration
 * order, and each step uses the launch, accounts and backup the one before left, which is why most
 * steps begin by checking m_launch. Helpers find buttons, line edits and list rows among the
 * visible top-level windows. visibleTexts flattens everything shown into one string, which both
 * matches expected texts and is printed when a step fails.
 */
#include "appdelegate.h"
#include "appenvironment.h"
#include "appmodel.h"
#include "arkletapp.h"
#include "client/dropboxcredential.h"
#include "elidedtext.h"
#include "fakedropboxoauth.h"
#include "fakedropboxserver.h"
#include "fakeservices.h"
#include "github/githubtokenprovider.h"
#include "noupdateservice.h"
#include "platform/appbundle.h"
#include "platform/secretstore.h"
#include "screenshots.h"
#include "scripteddialogs.h"
#include "testfiles.h"
#include "testgit.h"
#include "windowregistry.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>
#include <memory>

using namespace Qt::StringLiterals;

// Clicks the button with this text once it shows, and ends the test function when it never does.
#define CLICK(...)                                                                                           \
    do {                                                                                                     \
        click(__VA_ARGS__);                                                                                  \
        if (QTest::currentTestFailed())                                                                      \
            return;                                                                                          \
    } while (false)

// Waits until the condition holds; a failure the windows show ends the wait at once. Either way a failed
// step prints what is on screen.
#define WAIT_FOR(condition)                                                                                  \
    do {                                                                                                     \
        QTRY_VERIFY2_WITH_TIMEOUT((condition) || failureShown(), qPrintable(state()), timeout);              \
        QVERIFY2(condition, qPrintable(state()));                                                            \
    } while (false)

namespace arklet {

namespace {

// In milliseconds: 60 seconds, used by WAIT_FOR and click.
constexpr int timeout = 60000;

QList<QWidget *> visibleWindows()
{
    QList<QWidget *> windows;
    for (auto *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible())
            windows.append(widget);
    }
    return windows;
}

/// The rows of a list as a screen reader reads them, one level of children included.
QStringList rowTexts(const QAbstractItemModel *model, const QModelIndex &parent)
{
    // Returns nothing for a view without a model.
    QStringList texts;
    if (!model)
        return texts;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        // The accessible text wins over the display text, so rows are matched by the words a
        // screen reader would speak.
        QString text = index.data(Qt::AccessibleTextRole).toString();
        if (text.isEmpty())
            text = index.data(Qt::DisplayRole).toString();
        // Each row is wrapped in braces; a row "octo-cat/website, Saved · …" becomes
        // "{octo-cat/website, Saved · …}", so a check for "{octo-cat/website, Saved ·" matches
        // only from the start of a row.
        if (!text.isEmpty())
            texts.append(u'{' + text.simplified() + u'}');
        // Only children of top-level rows are read; the recursive call gets a valid parent and so
        // goes no deeper.
        if (!parent.isValid())
            texts.append(rowTexts(model, index));
    }
    return texts;
}

/// Every text on screen, window by window: what a failure prints, so it carries the window's own words.
QString visibleTexts()
{
    QStringList lines;
    for (auto *window : visibleWindows()) {
        QStringList texts;
        for (auto *widget : window->findChildren<QWidget *>()) {
            if (!widget->isVisibleTo(window))
                continue;
            QString text;
            // A view contributes its rows and nothing else.
            if (auto *view = qobject_cast<QAbstractItemView *>(widget)) {
                texts.append(rowTexts(view->model(), {}));
                continue;
            }
            if (auto *label = qobject_cast<QLabel *>(widget))
                text = label->text();
            else if (auto *button = qobject_cast<QAbstractButton *>(widget))
                text = u'[' + button->text() + u']';
            else if (auto *elided = qobject_cast<ElidedText *>(widget))
                text = elided->fullText();
            else if (auto *edit = qobject_cast<QLineEdit *>(widget))
                text = u'<' + edit->text() + u'>';
            else if (const QVariant property = widget->property("text"); property.canConvert<QString>())
                text = property.toString();
            // Skips blank texts and buttons with no text, which would show as "[]".
            if (!text.trimmed().isEmpty() && text != u"[]"_s)
                texts.append(text.simplified());
        }
        // Texts are joined with " | ", which is the shape signedIn() builds on: a name label
        // followed by its button gives "| octo-cat | [Sign Out]".
        lines.append(u"Window \"%1\": %2"_s.arg(window->windowTitle(), texts.join(u" | "_s)));
    }
    return u"\nOn screen:\n"_s + lines.join(u'\n');
}

/// The visible, enabled buttons with this text in the open windows, in the order they were made.
QList<QAbstractButton *> buttons(const QString &text)
{
    QList<QAbstractButton *> found;
    for (auto *window : visibleWindows()) {
        for (auto *button : window->findChildren<QAbstractButton *>()) {
            // Mnemonic markers are removed, so "&Continue" matches "Continue".
            if (button->isVisibleTo(window) && button->isEnabled() && button->text().remove(u'&') == text)
                found.append(button);
        }
    }
    return found;
}

bool onScreen(const QString &text)
{
    // A plain substring test over the whole flattened text, window titles and line-edit contents
    // included.
    return visibleTexts().contains(text);
}

/// An account of the accounts panel: its name, then its "Sign Out" button.
QString signedIn(const QString &name)
{
    return u"| "_s + name + u" | [Sign Out]"_s;
}

/// The visible line edit in the open windows with this placeholder.
QLineEdit *lineEdit(const QString &placeholder)
{
    // Returns the first match, or nullptr when none shows; WAIT_FOR loops on that null.
    for (auto *window : visibleWindows()) {
        for (auto *edit : window->findChildren<QLineEdit *>()) {
            if (edit->isVisibleTo(window) && edit->placeholderText() == placeholder)
                return edit;
        }
    }
    return nullptr;
}

} // namespace

/// One launch of the application as main() wires it, over the real environment of this process (its
/// keyring, settings and folders), with the service hosts of the bundle pointed at the fakes.
struct Launch
{
    // The members are initialised in declaration order (defaults, delegate, app), and app takes
    // both the others, so that order must stay. The constructor then runs the launch hooks in
    // sequence: will-finish, launch, did-finish.
    Launch(const AppBundle &bundle, AppEnvironment environment, UpdateService &updates)
        : defaults(environment.userDefaults(bundle.identifier()))
        , delegate(bundle, std::move(environment), updates)
        , app(delegate, updates, defaults)
    {
        delegate.applicationWillFinishLaunching(nullptr);
        app.launch();
        delegate.applicationDidFinishLaunching();
    }

    std::shared_ptr<QSettings> defaults;
    AppDelegate delegate;
    ArkletApp app;
};

class MainRoadTest : public QObject
{
    Q_OBJECT

private:
    // Holds the app bundle, data, config, tmp, Downloads, the source work trees under work/ and
    // the bare sources under github/.
    QTemporaryDir m_root;
    std::unique_ptr<test::FakeServices> m_fakes;
    test::ScriptedDialogs m_dialogs;
    // URLs the application asked the browser to open, recorded by the openUrl hook instead of
    // opening them.
    QList<QUrl> m_opened;
    NoUpdateService m_updates;
    // Reset to close the application and recreated for the second launch; window() returns nullptr
    // while it is empty.
    std::unique_ptr<Launch> m_launch;

    // One of its own per run: the keyring outlives the test's folders.
    const QString m_identifier = u"org.arklet.tests.mainroad."_s + QUuid::createUuid().toString(QUuid::Id128);

    QString path(const QString &name) const { return m_root.filePath(name); }
    // "octo-cat/website" maps to <root>/github/octo-cat/website.git.
    QString source(const QString &fullName) const { return path(u"github/"_s + fullName + u".git"_s); }

    AppBundle bundle() const { return AppBundle(path(u"Arklet"_s)); }

    /// The real environment, with the browser seam recorded and small upload limits.
    AppEnvironment environment()
    {
        // The limits decide the upload path. Files over 64 KiB go up in 32 KiB chunks, so the 300
        // KiB of random, incompressible data in large-assets needs an upload session, while
        // website's 1 KiB goes up in a single request.
        auto environment = AppEnvironment::system(bundle());
        environment.openUrl = [this](const QUrl &url) { m_opened.append(url); };
        environment.temporaryFolder = path(u"tmp"_s);
        environment.downloadsFolder = path(u"Downloads"_s);
        environment.uploadSingleRequestLimit = 64 * 1024;
        environment.uploadChunkSize = 32 * 1024;
        return environment;
    }

    /// What a failed step prints: the open windows' texts and the messages shown through the dialog seam.
    QString state() const
    {
        QString text = visibleTexts();
        for (const auto &message : m_dialogs.messages)
            text += u"\nMessage \"%1\": %2 %3"_s.arg(message.dialog.title, message.dialog.text,
                                                     message.dialog.informativeText);
        return text;
    }

    /// An error on screen or a message through the dialog seam: the step cannot go on.
    bool failureShown() const
    {
        const QString texts = visibleTexts();
        // Any message at all through the dialog seam counts as a failure, as do the words "Failed"
        // and "Couldn’t" (with a typographic apostrophe) anywhere on screen.
        return !m_dialogs.messages.isEmpty() || texts.contains(u"Failed"_s) || texts.contains(u"Couldn’t"_s);
    }

    void screenshot(const QString &state)
    {
        for (auto *window : visibleWindows())
            test::saveScreenshot(window, u"mainroadtest"_s, state + u'-' + window->windowTitle());
    }

    void click(const QString &text, int index = 0)
    {
        // The wait ends early when a failure shows; the second check then fails with the screen
        // state. The list is fetched again for each step, so a button recreated in between is
        // still found.
        QTRY_VERIFY2_WITH_TIMEOUT(buttons(text).size() > index || failureShown(),
                                  qPrintable(u"No button \"%1\".%2"_s.arg(text, state())), timeout);
        QVERIFY2(buttons(text).size() > index, qPrintable(u"No button \"%1\".%2"_s.arg(text, state())));
        // With several matching buttons, index picks one in the order buttons() returns; index 0
        // is the first.
        QTest::mouseClick(buttons(text).at(index), Qt::LeftButton);
    }

    QWidget *window(const QString &identifier) const
    {
        return m_launch ? m_launch->app.windows().window(identifier) : nullptr;
    }

    /// The visible list in the open windows that has a row whose text contains `text`, and that row.
    static std::pair<QAbstractItemView *, QModelIndex> row(const QString &text)
    {
        // Only top-level rows are searched, matched by a substring of their display text, and the
        // first match in window and view order wins.
        for (auto *window : visibleWindows()) {
            for (auto *view : window->findChildren<QAbstractItemView *>()) {
                if (!view->isVisibleTo(window) || !view->model())
                    continue;
                for (int row = 0; row < view->model()->rowCount(); ++row) {
                    const QModelIndex index = view->model()->index(row, 0);
                    if (index.data(Qt::DisplayRole).toString().contains(text))
                        return {view, index};
                }
            }
        }
        return {nullptr, {}};
    }

    static QAction *menuCommand(QWidget *mainWindow, const QString &menuTitle, const QString &text)
    {
        auto *window = qobject_cast<QMainWindow *>(mainWindow);
        // A widget that is not a main window, or nullptr, gives an empty menu list and so a
        // nullptr result.
        for (auto *menu : window ? window->menuBar()->actions() : QList<QAction *>()) {
            if (menu->text().remove(u'&') != menuTitle || !menu->menu())
                continue;
            for (auto *action : menu->menu()->actions()) {
                if (action->text().remove(u'&') == text)
                    return action;
            }
        }
        return nullptr;
    }

    /// Branch name → commit and tag name → object of a repository; a clone's remote branches count as its
    /// branches.
    static QMap<QString, QString> refs(const QString &repository)
    {
        // A line such as "<object> refs/remotes/origin/develop" becomes "branch develop"; 11, 20
        // and 10 are the lengths of the prefixes removed. origin/HEAD is skipped because it only
        // points at another branch. A working clone and its bare source therefore compare equal
        // when their branches and tags match.
        QMap<QString, QString> refs;
        const QString lines
            = test::git(repository, {u"for-each-ref"_s, u"--format=%(objectname) %(refname)"_s});
        for (const QString &line : lines.split(u'\n', Qt::SkipEmptyParts)) {
            const QString object = line.section(u' ', 0, 0);
            const QString name = line.section(u' ', 1);
            if (name.startsWith(u"refs/heads/"_s))
                refs.insert(u"branch "_s + name.mid(11), object);
            else if (name.startsWith(u"refs/remotes/origin/"_s) && !name.endsWith(u"/HEAD"_s))
                refs.insert(u"branch "_s + name.mid(20), object);
            else if (name.startsWith(u"refs/tags/"_s))
                refs.insert(u"tag "_s + name.mid(10), object);
        }
        return refs;
    }

    /// A bare repository on the fake GitHub with commits on two branches and two tags.
    void makeSource(const QString &fullName, qsizetype randomBytes)
    {
        // Commits are made in a work tree under work/, and its bare clone under github/ is what
        // the fakes serve.
        const QString work = path(u"work/"_s + fullName);
        QVERIFY(QDir().mkpath(work));
        test::git(work, {u"init"_s, u"--quiet"_s, u"--initial-branch=main"_s});
        test::commitFile(work, u"README.md"_s, "# " + fullName.toUtf8() + '\n', u"First commit"_s);
        test::git(work, {u"tag"_s, u"v1.0"_s});
        // fillRange writes size / 4 words; the sizes initTestCase passes (1024, 300 KiB and 16)
        // are multiples of four, so every byte gets random data.
        QByteArray content(randomBytes, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(content.data()),
                                              content.size() / sizeof(quint32));
        test::commitFile(work, u"data.bin"_s, content, u"Add data"_s);
        // v1.0 is a lightweight tag and v2.0 an annotated one, so refs() records the commit for
        // one and a tag object for the other.
        test::git(work, {u"tag"_s, u"-a"_s, u"v2.0"_s, u"-m"_s, u"Second release"_s});
        // develop branches off after v2.0, so main ends with two commits and develop with three.
        test::git(work, {u"checkout"_s, u"--quiet"_s, u"-b"_s, u"develop"_s});
        test::commitFile(work, u"notes.txt"_s, "Work in progress\n", u"Start develop"_s);
        // A bare clone keeps the work tree's branches as its own branches, together with the tags.
        test::git(path(u"work"_s), {u"clone"_s, u"--quiet"_s, u"--bare"_s, work, source(fullName)});
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        for (const auto &folder : {u"Arklet/bin"_s, u"data"_s, u"config"_s, u"tmp"_s, u"Downloads"_s})
            QVERIFY(QDir(m_root.path()).mkpath(folder));
        // Settings and stores of this test alone; the keyring is the session's own.
        qputenv("XDG_DATA_HOME", path(u"data"_s).toLocal8Bit());
        // Set before any Launch is made, so the application's settings and stores land under the
        // test root.
        qputenv("XDG_CONFIG_HOME", path(u"config"_s).toLocal8Bit());

        m_fakes = std::make_unique<test::FakeServices>();
        QVERIFY(m_fakes->start());
        // A one-second interval and one pending poll make the device flow answer "pending" once
        // and then succeed.
        m_fakes->github().deviceFlow.interval = 1;
        m_fakes->github().deviceFlow.pendingPolls = 1;
        m_fakes->github().user = QJsonObject{{u"login"_s, u"octo-cat"_s}, {u"id"_s, 1}};
        m_fakes->dropbox().setAccountDisplayName(u"Octo Cat"_s);

        // A small repository, one whose bundle goes up in an upload session, and one left out.
        const QList<std::pair<QString, qsizetype>> sources{{u"octo-cat/website"_s, 1024},
                                                           {u"octo-cat/large-assets"_s, 300 * 1024},
                                                           {u"octo-cat/notes"_s, 16}};
        QList<QJsonObject> repositories;
        // Incremented before use, so the repositories get ids 101 to 103.
        qint64 id = 100;
        for (const auto &[fullName, size] : sources) {
            makeSource(fullName, size);
            repositories.append(m_fakes->serve(++id, fullName, source(fullName), true));
        }
        // A single installation, on the octo-cat user account, holds all three repositories.
        m_fakes->github().installations
            = {{1, test::FakeGitHubServer::account(u"octo-cat"_s, u"User"_s), repositories}};

        QJsonObject info = m_fakes->bundleInfo();
        // The per-run identifier keeps the settings and keyring entries of this run apart from any
        // other run.
        info.insert(u"BundleIdentifier"_s, m_identifier);
        info.insert(u"BundleName"_s, u"Arklet"_s);
        test::writeFile(path(u"Arklet/Info.json"_s), QJsonDocument(info).toJson());
    }

    void cleanupTestCase()
    {
        // The application closes before its tokens are removed from the keyring.
        m_launch.reset();
        // The sign-ins' tokens leave the keyring with the test.
        const auto secrets = AppEnvironment::system(bundle()).secretStore(m_identifier);
        secrets->remove(GitHubTokenProvider::tokenAccount());
        secrets->remove(DropboxCredential::storeAccount());
    }

    void firstLaunchShowsTheWelcomeWindow()
    {
        m_launch = std::make_unique<Launch>(bundle(), environment(), m_updates);
        WAIT_FOR(onScreen(u"Welcome to Arklet"_s));
        screenshot(u"1-welcome"_s);
        // Continue dismisses the welcome window, and the next wait requires its text to be gone.
        CLICK(u"Continue"_s);
        WAIT_FOR(!onScreen(u"Welcome to Arklet"_s));
        screenshot(u"1-main"_s);
    }

    void signInToGitHub()
    {
        QVERIFY(m_launch);
        // The accounts panel lists GitHub before Dropbox.
        CLICK(u"Sign In…"_s, 0);
        WAIT_FOR(onScreen(u"Sign In to GitHub"_s));
        screenshot(u"2-github-sign-in"_s);
        CLICK(u"Get Code"_s);
        // The fake may approve quickly, so the code screen can be skipped straight to the
        // signed-in text.
        WAIT_FOR(onScreen(u"Enter this code on GitHub"_s) || onScreen(u"Signed in as"_s));
        screenshot(u"2-github-code"_s);
        WAIT_FOR(onScreen(u"Signed in as octo-cat"_s));
        screenshot(u"2-github-signed-in"_s);
        CLICK(u"Done"_s);
        // The sign-in window may have been destroyed or only hidden; either counts as closed.
        WAIT_FOR(!window(WindowRegistry::gitHubSignInWindow)
                 || !window(WindowRegistry::gitHubSignInWindow)->isVisible());
        WAIT_FOR(onScreen(signedIn(u"octo-cat"_s)));
        screenshot(u"2-main"_s);
    }

    void signInToDropbox()
    {
        QVERIFY(m_launch);
        // Cleared so that the last URL opened is the Dropbox authorisation page.
        m_opened.clear();
        // GitHub's button now reads "Sign Out"; Dropbox's "Sign In…" is the one left.
        CLICK(u"Sign In…"_s, 0);
        QTRY_VERIFY2_WITH_TIMEOUT(!m_opened.isEmpty(), qPrintable(u"No page opened."_s + state()), timeout);
        screenshot(u"3-dropbox-waiting"_s);
        // The browser: the fake's page approves, and the desktop hands its redirect to the running Arklet.
        const QUrl redirect = m_fakes->dropbox().oauth().approve(m_opened.last());
        QCOMPARE(redirect.scheme(), u"db-test-app-key"_s);
        m_launch->delegate.handleGetURL(redirect.toString(QUrl::FullyEncoded));
        WAIT_FOR(onScreen(signedIn(u"Octo Cat"_s)));
        screenshot(u"3-main"_s);
    }

    void newBackupOfTwoRepositories()
    {
        QVERIFY(m_launch);
        CLICK(u"New Backup"_s);
        QLineEdit *name = nullptr;
        // The assignment inside the wait keeps the line edit that was found.
        WAIT_FOR((name = lineEdit(u"e.g. Quorvane Products"_s)));
        QTest::keyClicks(name, u"Products"_s);
        screenshot(u"4-destination"_s);
        CLICK(u"Next"_s);

        for (const QString &fullName : {u"octo-cat/website"_s, u"octo-cat/large-assets"_s}) {
            QLineEdit *search = nullptr;
            WAIT_FOR((search = lineEdit(u"Search repositories"_s)));
            // Selecting all first makes the typed name replace the previous search.
            QTest::keySequence(search, QKeySequence::SelectAll);
            QTest::keyClicks(search, fullName.section(u'/', 1));
            // Waits for the filter to show the wanted repository and hide octo-cat/notes, so the
            // click lands on the right row.
            QTRY_VERIFY2_WITH_TIMEOUT(row(fullName).first && !row(u"octo-cat/notes"_s).first,
                                      qPrintable(u"Searching for %1.%2"_s.arg(fullName, state())), timeout);
            const auto [view, index] = row(fullName);
            QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
            // Reads the tick through the index kept from before the click.
            QTRY_VERIFY2_WITH_TIMEOUT(index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked,
                                      qPrintable(u"%1 is not ticked.%2"_s.arg(fullName, state())), timeout);
        }
        WAIT_FOR(onScreen(u"2 selected"_s));
        screenshot(u"4-repositories"_s);
        CLICK(u"Save Backup"_s);
        WAIT_FOR(!lineEdit(u"Search repositories"_s));
        WAIT_FOR(row(u"Products"_s).first);
        screenshot(u"4-main"_s);
    }

    void syncNow()
    {
        QVERIFY(m_launch);
        // The backup row must be selected before Sync Now acts on it.
        const auto [list, backup] = row(u"Products"_s);
        QVERIFY2(list, qPrintable(state()));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(backup).center());
        CLICK(u"Sync Now"_s);
        WAIT_FOR(onScreen(u"octo-cat/website, Saved to"_s) && onScreen(u"octo-cat/large-assets, Saved to"_s));
        screenshot(u"5-synced"_s);
        // The run history lists the run with both repositories saved.
        WAIT_FOR(onScreen(u"{octo-cat/website, Saved ·"_s) && onScreen(u"{octo-cat/large-assets, Saved ·"_s));
        // The larger bundle went up in an upload session.
        bool session = false;
        for (const auto &request : m_fakes->dropbox().requests())
            session = session || request.route.contains(u"upload_session/finish"_s);
        QVERIFY(session);
        // One file for each of the two repositories in the backup; octo-cat/notes was never
        // selected.
        QCOMPARE(m_fakes->dropbox().filePaths().size(), 2);
    }

    void downloadTheWholeBackup()
    {
        QVERIFY(m_launch);
        // "Download…" opens the dialog; its own "Download" button starts the work.
        CLICK(u"Download…"_s);
        WAIT_FOR(onScreen(u"Download Backup"_s));
        screenshot(u"6-download"_s);
        CLICK(u"Download"_s);
        WAIT_FOR(onScreen(u"Downloaded 2 repositories to"_s));
        screenshot(u"6-downloaded"_s);

        QStringList restored;
        // Listed by name, one folder for each restored repository.
        for (const QFileInfo &folder :
             QDir(path(u"Downloads"_s)).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            restored.append(folder.absoluteFilePath());
        QCOMPARE(restored.size(), 2);
        for (const QString &fullName : {u"octo-cat/large-assets"_s, u"octo-cat/website"_s}) {
            const QString folder
                = *std::find_if(restored.cbegin(), restored.cend(), [&](const QString &path) {
                      return QFileInfo(path).fileName().startsWith(fullName.section(u'/', 1));
                  });
            // The download must be a working clone, not a bare repository.
            QCOMPARE(test::git(folder, {u"rev-parse"_s, u"--is-bare-repository"_s}).trimmed(), u"false"_s);
            QCOMPARE(refs(folder), refs(source(fullName)));
        }
    }

    void unpackABundleFile()
    {
        QVERIFY(m_launch);
        const QString bundleFile = path(u"notes.bundle"_s);
        // notes is not in the backup, so a bundle of all its refs is the only way its contents can
        // reach Downloads.
        test::git(source(u"octo-cat/notes"_s), {u"bundle"_s, u"create"_s, bundleFile, u"--all"_s});
        QAction *unpack
            = menuCommand(window(WindowRegistry::mainWindow), u"File"_s, u"Unpack Backup File…"_s);
        QVERIFY2(unpack, "No \"Unpack Backup File…\" in the File menu.");
        unpack->trigger();
        // The file dialog goes through the scripted seam and is answered with the bundle path.
        WAIT_FOR(!m_dialogs.filePanels.isEmpty());
        m_dialogs.answerFilePanel(bundleFile);
        WAIT_FOR(onScreen(u"From file: notes.bundle"_s));
        screenshot(u"7-unpack"_s);
        CLICK(u"Download"_s);
        WAIT_FOR(onScreen(u"Downloaded to "_s));
        screenshot(u"7-unpacked"_s);
        // Only the unpacked notes folder matches; the two repositories downloaded earlier have
        // other names.
        const auto folders = QDir(path(u"Downloads"_s)).entryInfoList({u"notes*"_s}, QDir::Dirs);
        QCOMPARE(folders.size(), 1);
        QCOMPARE(refs(folders.first().absoluteFilePath()), refs(source(u"octo-cat/notes"_s)));
    }

    void secondLaunchKeepsEverything()
    {
        QVERIFY(m_launch);
        // Destroying the launch closes the windows, and the wait checks that none are left before
        // starting again.
        m_launch.reset();
        WAIT_FOR(visibleWindows().isEmpty());
        m_launch = std::make_unique<Launch>(bundle(), environment(), m_updates);
        // The welcome window may or may not show on a second launch; it is dismissed only when it
        // does.
        if (buttons(u"Continue"_s).size() == 1)
            CLICK(u"Continue"_s);
        WAIT_FOR(row(u"Products"_s).first);
        // Both accounts must come back from the stored settings and keyring without signing in
        // again.
        WAIT_FOR(onScreen(signedIn(u"octo-cat"_s)) && onScreen(signedIn(u"Octo Cat"_s)));
        const auto [list, backup] = row(u"Products"_s);
        // Selecting the backup brings up its run history, which must still list both saved
        // repositories.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(backup).center());
        WAIT_FOR(onScreen(u"{octo-cat/website, Saved ·"_s) && onScreen(u"{octo-cat/large-assets, Saved ·"_s));
        screenshot(u"8-second-launch"_s);
    }
};

} // namespace arklet

// Creates a full application object, which the widgets under test need.
QTEST_MAIN(arklet::MainRoadTest)
#include "mainroadtest.moc"
