/*
 * Tests the settings window's content: the Accounts tab with its GitHub and Dropbox sections and
 * the General tab with the cloud folder and download folder. The window is built over an AppModel
 * from a TestEnvironment. `Settings` owns the environment, the model and the view. It creates the
 * model lazily on the first `show` and a fresh view on every `show`. Its helpers read back what is
 * visible, ordering labels by their position on screen and checking the error line's red style.
 * `TestDialogs` queues folder-panel requests so a test answers them later, as a user would.
 * Screenshots are saved at named states along the way.
 */
#include "accountsettingsview.h"
#include "appmodel.h"
#include "appmodeltestaccess.h"
#include "busyindicator.h"
#include "client/dropboxcredential.h"
#include "dropboxconnection.h"
#include "fakedropboxoauth.h"
#include "fakedropboxserver.h"
#include "formsection.h"
#include "generalsettingsview.h"
#include "github/githubtokenprovider.h"
#include "linkstyle.h"
#include "screenshots.h"
#include "scripteddialogs.h"
#include "serviceicon.h"
#include "settingsview.h"
#include "styles.h"
#include "testenvironment.h"
#include "windowregistry.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkReply>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace arklet;
using namespace arklet::test;

namespace {

const QString testName = u"settingstest"_s;
// Setting an app key is what makes Dropbox available in the model; `dropboxSection` leaves it out
// for the unavailable row.
const QString dropboxAppKey = u"test-app-key"_s;
// Appears in the installation URL that `gitHubActions` expects.
const QString appSlug = u"arklet-backups"_s;

/// The dialogs seam, answering folder panels too.
class TestDialogs : public ScriptedDialogs
{
public:
    struct Folder
    {
        // A QPointer, so it reads as null if the parent widget is destroyed before the panel is
        // answered.
        QPointer<QWidget> parent;
        FolderPanel panel;
        std::function<void(std::optional<QString>)> done;
    };

    // Only records the request; nothing answers until the test calls `answerFolderPanel`.
    void chooseFolder(QWidget *parent, FolderPanel panel,
                      std::function<void(std::optional<QString>)> done) override
    {
        folderPanels.append({parent, std::move(panel), std::move(done)});
    }
    // Answers the oldest pending request; at least one must be queued.
    void answerFolderPanel(std::optional<QString> folder)
    {
        auto panel = folderPanels.takeFirst();
        panel.done(std::move(folder));
    }

    QList<Folder> folderPanels;
};

void storeGitHubToken(TestEnvironment &env)
{
    // Puts a JSON token record straight into the fake secret store under the provider's account,
    // so the model built afterwards starts signed in.
    env.secrets()->items.insert(GitHubTokenProvider::tokenAccount(), uR"({"accessToken":"ghu_stored"})"_s);
}

QByteArray settingsJson(const QString &cloudFolder, const std::optional<QString> &downloadFolder = {})
{
    QJsonObject object{{u"cloudFolder"_s, cloudFolder}};
    if (downloadFolder)
        object.insert(u"downloadDirectory"_s,
                      QUrl::fromLocalFile(*downloadFolder).toString(QUrl::FullyEncoded));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

/// What "settings.json" holds now; an empty object when it is missing or unreadable.
QJsonObject storedSettings(const TestEnvironment &env)
{
    QFile file(env.settingsFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Unparsable content gives a null document, whose object is also empty.
    return QJsonDocument::fromJson(file.readAll()).object();
}

/// Whether `widget` shows its text in `style`.
bool hasStyle(const QWidget *widget, TextStyle style)
{
    // The expected colour is derived from the parent's palette, so the widget must have a parent.
    const QPalette base = widget->parentWidget()->palette();
    return widget->palette().color(QPalette::WindowText) == Styles::color(style, base);
}

/// One settings window's content over a test model.
struct Settings
{
    TestEnvironment env;
    std::unique_ptr<AppModel> model;
    QStringList opened;
    std::unique_ptr<SettingsView> view;

    // The view goes first because it uses the model. Pending events then run while the model still
    // exists. The wait of up to 5 seconds for network replies ignores its result, so a slow reply
    // does not fail a test from the destructor.
    ~Settings()
    {
        view.reset();
        // Let requests under way end before the model goes.
        QCoreApplication::processEvents();
        (void)QTest::qWaitFor([this] { return env.network()->findChildren<QNetworkReply *>().isEmpty(); },
                              5000);
    }

    SettingsView &show(int tab = 0)
    {
        // The model is made only once, so a second `show` gives a new view over the same model and
        // settings.
        if (!model)
            model = env.makeModel();
        // Window ids the view asks to open are recorded in `opened` instead of opening anything.
        view = std::make_unique<SettingsView>(*model, [this](const QString &id) { opened.append(id); });
        view->tabs()->setCurrentIndex(tab);
        view->show();
        if (!QTest::qWaitForWindowExposed(view.get()))
            QTest::qFail("The settings window did not show.", __FILE__, __LINE__);
        return *view;
    }

    template <typename T> QList<T *> visible(const QWidget *within) const
    {
        QList<T *> shown;
        for (auto *widget : within->findChildren<T *>()) {
            // Visibility relative to the window, so widgets hidden inside a section are skipped.
            if (widget->isVisibleTo(view.get()))
                shown.append(widget);
        }
        return shown;
    }

    QWidget *section(const QString &name) const { return view->findChild<QWidget *>(name); }

    /// The texts a section shows, top to bottom, its header and row labels included.
    QStringList texts(const QString &sectionName) const
    {
        // Sorted by each label's top-left corner in window coordinates, row first and then left to
        // right. A header at y 0 therefore precedes "Account" at y 30. `stable_sort` keeps the
        // `findChildren` order for labels at the same point.
        auto labels = visible<QLabel>(section(sectionName));
        std::stable_sort(labels.begin(), labels.end(), [this](QLabel *a, QLabel *b) {
            const QPoint pa = a->mapTo(view.get(), QPoint());
            const QPoint pb = b->mapTo(view.get(), QPoint());
            return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
        });
        QStringList result;
        for (auto *label : labels)
            result.append(label->text());
        return result;
    }

    QStringList buttons(const QString &sectionName) const
    {
        QStringList result;
        // Buttons keep `findChildren` order; they are not sorted by position.
        for (auto *button : visible<QPushButton>(section(sectionName)))
            result.append(button->text());
        return result;
    }

    QPushButton *button(const QString &name) const
    {
        auto *found = view->findChild<QPushButton *>(name);
        // A hidden button counts as absent, so `click` fails with the button's name.
        return found && found->isVisibleTo(view.get()) ? found : nullptr;
    }

    void click(const QString &name, const QString &text) const
    {
        // Checks text and enabled state before clicking, so a wrong state fails with a clear
        // message rather than a silent no-op click.
        QPushButton *found = button(name);
        QVERIFY2(found, qPrintable(u"no button "_s + name));
        QCOMPARE(found->text(), text);
        QVERIFY(found->isEnabled());
        QTest::mouseClick(found, Qt::LeftButton);
    }

    GeneralSettingsView *general() const { return view->general(); }
    QLineEdit *field() const { return view->findChild<QLineEdit *>(u"cloudFolder"_s); }
    QPushButton *save() const { return view->findChild<QPushButton *>(u"saveCloudFolder"_s); }
    QLabel *downloadFolder() const { return view->findChild<QLabel *>(u"downloadFolder"_s); }

    /// The red line under the general rows; empty when none shows.
    QString errorLine() const
    {
        auto *label = view->findChild<QLabel *>(u"settingsError"_s);
        if (!label || !label->isVisibleTo(view.get()))
            return {};
        // The "(not red)" prefix makes a comparison with the expected text fail and show why.
        if (!hasStyle(label, TextStyle::red))
            return u"(not red) "_s + label->text();
        return label->text();
    }

    void type(const QString &text) const
    {
        // Selecting all first makes the typed text replace the field's content; the comparison
        // confirms the field took it unchanged.
        field()->selectAll();
        QTest::keyClicks(field(), text);
        QCOMPARE(field()->text(), text);
    }

    void screenshot(const QString &state) const { saveScreenshot(view.get(), testName, state); }
};

} // namespace

class SettingsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tabs();
    void gitHubSection_data();
    void gitHubSection();
    void gitHubActions();
    void dropboxSection_data();
    void dropboxSection();
    void dropboxSignInCancelAndSignOut();
    void cloudFolderIsNormalizedOnSave_data();
    void cloudFolderIsNormalizedOnSave();
    void rejectedFolderKeepsTheSettings();
    void returnWithTheStoredFolderDoesNothing();
    void unwritableSettings_data();
    void unwritableSettings();
    void loadErrorShowsUntilASaveSucceeds();
    void fieldStartsFromTheStoredFolderWhenShown();
    void downloadFolder();
    void downloadFolderChosenAgainIsSaved();
    void missingDownloadFolderShowsDownloads();
    void longDownloadFolderIsCutInTheMiddle();
};

// With no settings file the cloud folder shows "/Backups" and the download folder defaults to the
// environment's Downloads folder.
void SettingsTest::tabs()
{
    Settings s;
    s.env.setDropboxAppKey(dropboxAppKey);
    SettingsView &view = s.show();
    QCOMPARE(view.size(), QSize(500, 360));
    QCOMPARE(view.tabs()->count(), 2);
    QCOMPARE(view.tabs()->tabText(0), u"Accounts"_s);
    QCOMPARE(view.tabs()->tabText(1), u"General"_s);
    QVERIFY(!view.tabs()->tabIcon(0).isNull());
    QVERIFY(!view.tabs()->tabIcon(1).isNull());
    QCOMPARE(view.tabs()->widget(0), view.accounts());
    QCOMPARE(view.tabs()->widget(1), view.general());
    QCOMPARE(view.tabs()->currentIndex(), 0);

    // Each section's header: the service's picture, then its name.
    QCOMPARE(s.texts(u"gitHubSection"_s).first(), u"GitHub"_s);
    QCOMPARE(s.texts(u"dropboxSection"_s).first(), u"Dropbox"_s);
    QCOMPARE(s.section(u"gitHubSection"_s)->findChildren<ServiceIcon *>().size(), 1);
    QCOMPARE(s.section(u"gitHubSection"_s)->findChild<ServiceIcon *>()->service(),
             ServiceIcon::Service::gitHub);
    QCOMPARE(s.section(u"gitHubSection"_s)->findChild<ServiceIcon *>()->iconSize(), 16.0);
    QCOMPARE(s.section(u"dropboxSection"_s)->findChild<ServiceIcon *>()->service(),
             ServiceIcon::Service::dropbox);
    s.screenshot(u"accounts-signed-out"_s);

    view.tabs()->setCurrentIndex(1);
    QVERIFY(s.field()->isVisible());
    QCOMPARE(s.field()->text(), u"/Backups"_s);
    QCOMPARE(s.downloadFolder()->toolTip(), s.env.downloadsFolder());
    QCOMPARE(s.errorLine(), QString());
    s.screenshot(u"general"_s);
}

void SettingsTest::gitHubSection_data()
{
    // `token` stores a GitHub token, `login` is the known login and `slug` configures the app
    // slug; without a slug there is no install button.
    QTest::addColumn<bool>("token");
    QTest::addColumn<std::optional<QString>>("login");
    QTest::addColumn<bool>("slug");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("buttons");

    QTest::newRow("signed-out") << false << std::optional<QString>() << true
                                << QStringList{u"GitHub"_s, u"Account"_s, u"Not signed in"_s}
                                << QStringList{u"Sign In…"_s};
    QTest::newRow("signed-in") << true << std::optional(u"octocat"_s) << true
                               << QStringList{u"GitHub"_s, u"Account"_s, u"octocat"_s}
                               << QStringList{u"Add Account or Repositories…"_s, u"Sign Out"_s};
    QTest::newRow("token-without-login")
        << true << std::optional<QString>() << true << QStringList{u"GitHub"_s, u"Account"_s, u"Signed in"_s}
        << QStringList{u"Add Account or Repositories…"_s, u"Sign Out"_s};
    QTest::newRow("no-app-slug") << true << std::optional(u"octocat"_s) << false
                                 << QStringList{u"GitHub"_s, u"Account"_s, u"octocat"_s}
                                 << QStringList{u"Sign Out"_s};
}

void SettingsTest::gitHubSection()
{
    QFETCH(bool, token);
    QFETCH(std::optional<QString>, login);
    QFETCH(bool, slug);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, buttons);
    Settings s;
    s.env.setGitHubClientID(u"Iv1.test"_s);
    s.env.setDropboxAppKey(dropboxAppKey);
    if (slug)
        s.env.setGitHubAppSlug(appSlug);
    if (token)
        storeGitHubToken(s.env);
    s.model = s.env.makeModel();
    // The login is set on the model after it is built and before the view exists, so the view must
    // read it when shown.
    AppModelTestAccess::setGitHubLogin(*s.model, login);
    s.show();

    QCOMPARE(s.texts(u"gitHubSection"_s), texts);
    QCOMPARE(s.buttons(u"gitHubSection"_s), buttons);
    auto *account = s.view->findChild<QLabel *>(u"gitHubAccount"_s);
    // The account line is primary when a token exists and secondary when signed out.
    QVERIFY(hasStyle(account, token ? TextStyle::primary : TextStyle::secondary));
    if (auto *link = s.button(u"gitHubInstall"_s))
        QVERIFY(LinkStyle::isApplied(link));
    s.screenshot(u"accounts-github-"_s + QString::fromUtf8(QTest::currentDataTag()));

    // A login that arrives later shows at once.
    if (token && !login) {
        AppModelTestAccess::setGitHubLogin(*s.model, u"mona"_s);
        QCOMPARE(account->text(), u"mona"_s);
    }
}

void SettingsTest::gitHubActions()
{
    Settings s;
    s.env.setGitHubClientID(u"Iv1.test"_s);
    s.env.setDropboxAppKey(dropboxAppKey);
    s.env.setGitHubAppSlug(appSlug);
    storeGitHubToken(s.env);
    s.model = s.env.makeModel();
    AppModelTestAccess::setGitHubLogin(*s.model, u"octocat"_s);
    s.show();

    // The link opens the App's installation page on the GitHub web host.
    s.click(u"gitHubInstall"_s, u"Add Account or Repositories…"_s);
    // The host is the test environment's GitHub web host; the path is built from `appSlug`.
    QCOMPARE(s.env.openedUrls(),
             QList<QUrl>{QUrl(u"http://127.0.0.1:9/apps/arklet-backups/installations/new"_s)});

    // "Sign Out" signs out at once; the stored token goes by a task of its own.
    s.click(u"gitHubSignOut"_s, u"Sign Out"_s);
    // The model drops the token at once, while removing the stored secret finishes later, hence
    // `QTRY_VERIFY` below.
    QVERIFY(!s.model->hasGitHubToken());
    QCOMPARE(s.texts(u"gitHubSection"_s), (QStringList{u"GitHub"_s, u"Account"_s, u"Not signed in"_s}));
    QCOMPARE(s.buttons(u"gitHubSection"_s), QStringList{u"Sign In…"_s});
    QTRY_VERIFY(!s.env.secrets()->items.contains(GitHubTokenProvider::tokenAccount()));

    // "Sign In…" only opens the sign-in window, which starts the sign-in itself.
    s.click(u"gitHubSignIn"_s, u"Sign In…"_s);
    QCOMPARE(s.opened, QStringList{WindowRegistry::gitHubSignInWindow});
    // No sign-in task exists afterwards, so the settings view itself never starts one.
    QVERIFY(!s.model->signInTask());
}

void SettingsTest::dropboxSection_data()
{
    QTest::addColumn<DropboxState>("state");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("message");
    QTest::addColumn<TextStyle>("style");
    QTest::addColumn<QStringList>("buttons");

    // "(configuration)" marks the unavailable row. Its real message is only known once the model
    // exists, and the test swaps it in.
    QTest::newRow("unavailable") << DropboxState() << QStringList{u"Dropbox"_s} << u"(configuration)"_s
                                 << TextStyle::secondary << QStringList{};
    QTest::newRow("connected") << DropboxState::connected(u"Mona Lisa Octocat"_s)
                               << QStringList{u"Dropbox"_s, u"Account"_s, u"Mona Lisa Octocat"_s} << QString()
                               << TextStyle::primary << QStringList{u"Sign Out"_s};
    QTest::newRow("connected-without-name")
        << DropboxState::connected() << QStringList{u"Dropbox"_s, u"Account"_s, u"Signed in"_s} << QString()
        << TextStyle::primary << QStringList{u"Sign Out"_s};
    QTest::newRow("failed") << DropboxState::failed(u"Dropbox sign-in failed: access_denied."_s)
                            << QStringList{u"Dropbox"_s} << u"Dropbox sign-in failed: access_denied."_s
                            << TextStyle::red << QStringList{u"Sign In…"_s};
    QTest::newRow("disconnected") << DropboxState::disconnected() << QStringList{u"Dropbox"_s}
                                  << u"Not signed in"_s << TextStyle::secondary << QStringList{u"Sign In…"_s};
    QTest::newRow("connecting") << DropboxState::connecting()
                                << QStringList{u"Dropbox"_s, u"Waiting for Dropbox…"_s} << QString()
                                << TextStyle::primary << QStringList{u"Cancel"_s};
}

void SettingsTest::dropboxSection()
{
    QFETCH(DropboxState, state);
    QFETCH(QStringList, texts);
    QFETCH(QString, message);
    QFETCH(TextStyle, style);
    QFETCH(QStringList, buttons);
    Settings s;
    const bool unavailable = message == u"(configuration)"_s;
    if (!unavailable)
        s.env.setDropboxAppKey(dropboxAppKey);
    s.model = s.env.makeModel();
    if (unavailable) {
        // With no app key the model derives an unavailable state whose message explains the
        // missing configuration.
        message = s.model->configuration().dropboxUnavailableMessage().value_or(QString());
        QVERIFY(!message.isEmpty());
        QCOMPARE(s.model->dropboxState(), DropboxState::unavailable(message));
    } else {
        s.model->setDropboxState(state);
    }
    s.show();

    // Any message sits below the header and rows, so it is expected last.
    if (!message.isEmpty())
        texts.append(message);
    QCOMPARE(s.texts(u"dropboxSection"_s), texts);
    QCOMPARE(s.buttons(u"dropboxSection"_s), buttons);
    const auto *shown = !message.isEmpty() ? s.view->findChild<QLabel *>(u"dropboxMessage"_s)
                                           : s.view->findChild<QLabel *>(u"dropboxAccount"_s);
    // The connecting row has neither message nor account label, so there is no style to check.
    if (state.kind() != DropboxState::Kind::connecting)
        QVERIFY(hasStyle(shown, style));
    // The small spinning indicator, turning while it shows.
    auto *progress = s.view->findChild<BusyIndicator *>(u"dropboxProgress"_s);
    QVERIFY(progress);
    // The spinner shows and animates only while connecting.
    QCOMPARE(progress->isVisibleTo(s.view.get()), state.kind() == DropboxState::Kind::connecting);
    QCOMPARE(progress->isAnimating(), state.kind() == DropboxState::Kind::connecting);
    s.screenshot(u"accounts-dropbox-"_s + QString::fromUtf8(QTest::currentDataTag()));

    // The section follows the state.
    if (!unavailable) {
        s.model->setDropboxState(DropboxState::connected(u"Later"_s));
        QCOMPARE(s.texts(u"dropboxSection"_s), (QStringList{u"Dropbox"_s, u"Account"_s, u"Later"_s}));
        QCOMPARE(s.buttons(u"dropboxSection"_s), QStringList{u"Sign Out"_s});
    }
}

void SettingsTest::dropboxSignInCancelAndSignOut()
{
    FakeDropboxServer server;
    QVERIFY(server.listen());
    server.setAccountDisplayName(u"Test User"_s);
    Settings s;
    s.env.setDropboxAppKey(dropboxAppKey);
    // The API and content hosts point at the fake server. The web host is never contacted, because
    // opened URLs are only recorded.
    s.env.setInfoValue(u"DropboxAPIHost"_s, server.apiUrl().toString());
    s.env.setInfoValue(u"DropboxContentHost"_s, server.contentUrl().toString());
    s.env.setInfoValue(u"DropboxWebHost"_s, u"https://www.dropbox.test/"_s);
    s.show();
    const QString section = u"dropboxSection"_s;

    // Sign in, then cancel while waiting for the browser.
    s.click(u"dropboxSignIn"_s, u"Sign In…"_s);
    QCOMPARE(s.model->dropboxState(), DropboxState::connecting());
    QCOMPARE(s.env.openedUrls().size(), 1);
    QCOMPARE(s.texts(section), (QStringList{u"Dropbox"_s, u"Waiting for Dropbox…"_s}));
    s.screenshot(u"accounts-dropbox-waiting"_s);
    s.click(u"dropboxCancel"_s, u"Cancel"_s);
    QTRY_COMPARE(s.model->dropboxState(), DropboxState::disconnected());
    QCOMPARE(s.texts(section), (QStringList{u"Dropbox"_s, u"Not signed in"_s}));
    QCOMPARE(s.buttons(section), QStringList{u"Sign In…"_s});

    // A new sign-in that the browser approves shows the account's name.
    s.click(u"dropboxSignIn"_s, u"Sign In…"_s);
    QCOMPARE(s.env.openedUrls().size(), 2);
    // `approve` turns the recorded authorization URL into the redirect the browser would send;
    // `handleRedirectURL` must accept it.
    QVERIFY(s.model->dropbox()->handleRedirectURL(server.oauth().approve(s.env.openedUrls().last())));
    QTRY_COMPARE(s.model->dropboxState(), DropboxState::connected(u"Test User"_s));
    QCOMPARE(s.texts(section), (QStringList{u"Dropbox"_s, u"Account"_s, u"Test User"_s}));

    // "Sign Out" unlinks and shows the account signed out at once.
    s.click(u"dropboxSignOut"_s, u"Sign Out"_s);
    QCOMPARE(s.model->dropboxState(), DropboxState::disconnected());
    QVERIFY(!s.model->dropbox()->isConnected());
    QCOMPARE(s.texts(section), (QStringList{u"Dropbox"_s, u"Not signed in"_s}));
    // Revocation reaches the server asynchronously, hence the retrying comparison; the stored
    // credential must be gone as well.
    QTRY_COMPARE(server.oauth().revocationCount(), 1);
    QVERIFY(!s.env.secrets()->items.contains(DropboxCredential::storeAccount()));
}

void SettingsTest::cloudFolderIsNormalizedOnSave_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");

    // The data trims at setup time, so the second row types "Archive//2026/". The saved path gains
    // a leading slash and loses repeated and trailing slashes. The root stays "/".
    QTest::newRow("stored folder without its slash") << u"Backups"_s << u"/Backups"_s;
    QTest::newRow("nested with slashes around") << u"  Archive//2026/ "_s.trimmed() << u"/Archive/2026"_s;
    QTest::newRow("the root") << u"/"_s << u"/"_s;
}

void SettingsTest::cloudFolderIsNormalizedOnSave()
{
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    Settings s;
    s.env.writeSettingsFile(settingsJson(u"/Backups"_s));
    s.show(1);
    QCOMPARE(s.field()->text(), u"/Backups"_s);
    // Save is disabled while the field equals the stored folder.
    QVERIFY(!s.save()->isEnabled());

    s.type(typed);
    QVERIFY(s.save()->isEnabled());
    s.screenshot(u"general-edited"_s);
    QTest::mouseClick(s.save(), Qt::LeftButton);

    // Model, file and field all hold the normalized path after the save.
    QCOMPARE(s.model->settings().cloudFolder, saved);
    QCOMPARE(storedSettings(s.env).value(u"cloudFolder"_s).toString(), saved);
    QCOMPARE(s.field()->text(), saved);
    QVERIFY(!s.save()->isEnabled());
    QCOMPARE(s.errorLine(), QString());

    // Return saves the same way.
    s.type(u"Photos/"_s);
    QTest::keyClick(s.field(), Qt::Key_Return);
    QCOMPARE(s.model->settings().cloudFolder, u"/Photos"_s);
    QCOMPARE(s.field()->text(), u"/Photos"_s);
    QVERIFY(!s.save()->isEnabled());
}

void SettingsTest::rejectedFolderKeepsTheSettings()
{
    Settings s;
    s.env.writeSettingsFile(settingsJson(u"/Backups"_s));
    s.show(1);
    // Counts `settingsChanged` emissions; the rejected save must emit none.
    QSignalSpy changed(s.model.get(), &AppModel::settingsChanged);

    s.type(u"Backups/../Secrets"_s);
    QTest::mouseClick(s.save(), Qt::LeftButton);
    QString expected;
    // The expected message comes from the normalizer's own exception, so the test does not copy
    // its wording.
    try {
        BackupDestination::normalizedFolderPath(u"Backups/../Secrets"_s);
    } catch (const BackupDestinationError &error) {
        expected = error.description();
    }
    QVERIFY(expected.startsWith(u"Folder “Backups/../Secrets”"_s));
    QCOMPARE(s.errorLine(), expected);
    QCOMPARE(s.general()->saveError(), std::optional(expected));
    // The field keeps the rejected text for correction, while model and file keep "/Backups".
    QCOMPARE(s.field()->text(), u"Backups/../Secrets"_s);
    QCOMPARE(s.model->settings().cloudFolder, u"/Backups"_s);
    QCOMPARE(storedSettings(s.env).value(u"cloudFolder"_s).toString(), u"/Backups"_s);
    QCOMPARE(changed.size(), 0);
    s.screenshot(u"general-rejected-folder"_s);

    // A good folder then clears the red line.
    s.type(u"Safe"_s);
    QTest::keyClick(s.field(), Qt::Key_Return);
    QCOMPARE(s.model->settings().cloudFolder, u"/Safe"_s);
    QCOMPARE(s.errorLine(), QString());
}

void SettingsTest::returnWithTheStoredFolderDoesNothing()
{
    Settings s;
    s.env.writeSettingsFile(settingsJson(u"/Backups"_s));
    s.show(1);
    // An earlier rejection leaves its red line.
    s.type(u".."_s);
    QTest::keyClick(s.field(), Qt::Key_Return);
    const QString rejection = s.errorLine();
    QVERIFY(!rejection.isEmpty());

    // Back to the stored folder: Return neither saves nor clears anything.
    QFile::remove(s.env.settingsFile());
    QSignalSpy changed(s.model.get(), &AppModel::settingsChanged);
    s.type(u"/Backups"_s);
    // Typing the stored folder turns the edit into no change, so Save disables and Return is
    // ignored.
    QVERIFY(!s.save()->isEnabled());
    QTest::keyClick(s.field(), Qt::Key_Return);
    QVERIFY(!QFile::exists(s.env.settingsFile()));
    QCOMPARE(changed.size(), 0);
    QCOMPARE(s.errorLine(), rejection);
}

void SettingsTest::unwritableSettings_data()
{
    QTest::addColumn<bool>("storeFolderUnavailable");

    QTest::newRow("no store folder") << true;
    QTest::newRow("settings file cannot be replaced") << false;
}

void SettingsTest::unwritableSettings()
{
    QFETCH(bool, storeFolderUnavailable);
    Settings s;
    // A real folder for the download panel to return.
    const QString chosenFolder = QDir(s.env.root()).filePath(u"Chosen"_s);
    QVERIFY(QDir().mkpath(chosenFolder));
    if (storeFolderUnavailable) {
        // Either no store folder at all, or a settings file that cannot be replaced; both must
        // make saving fail.
        s.env.setStoreFolderUnavailable(true);
    } else {
        s.env.writeSettingsFile(settingsJson(u"/Archive"_s));
    }
    s.model = s.env.makeModel();
    // Captured after loading so later checks can show that the settings never changed.
    const BackupSettings before = s.model->settings();
    if (!storeFolderUnavailable) {
        // A folder where the file belongs: the atomic replace fails.
        QVERIFY(QFile::remove(s.env.settingsFile()));
        // A folder at the settings file's path makes the atomic replace fail.
        QVERIFY(QDir().mkpath(s.env.settingsFile() + u"/inside"_s));
    }
    TestDialogs dialogs;
    s.show(1);

    // The folder field.
    s.type(u"Photos"_s);
    QTest::mouseClick(s.save(), Qt::LeftButton);
    QCOMPARE(s.model->settings(), before);
    QCOMPARE(s.field()->text(), u"Photos"_s);
    QVERIFY(s.save()->isEnabled());
    const QString shown = s.errorLine();
    QVERIFY2(shown.startsWith(u"Settings could not be saved: "_s), qPrintable(shown));
    // The model's own description of the failure, after the prefix.
    BackupSettings attempt = before;
    attempt.cloudFolder = u"/Photos"_s;
    QString description;
    try {
        // Calling the model directly yields its own failure text, which the view must show after
        // its prefix.
        s.model->saveSettings(attempt);
    } catch (const Error &error) {
        description = error.description();
    }
    QVERIFY(!description.isEmpty());
    QCOMPARE(shown, u"Settings could not be saved: "_s + description);
    QCOMPARE(s.general()->saveError(), std::optional(shown));
    s.screenshot(u"general-unwritable-"_s + (storeFolderUnavailable ? u"no-folder"_s : u"file"_s));

    // The download folder fails the same way.
    QTest::mouseClick(s.view->findChild<QPushButton *>(u"chooseDownloadFolder"_s), Qt::LeftButton);
    QCOMPARE(dialogs.folderPanels.size(), 1);
    dialogs.answerFolderPanel(chosenFolder);
    QCOMPARE(s.model->settings(), before);
    QVERIFY(s.errorLine().startsWith(u"Settings could not be saved: "_s));
    // The tooltip still shows the default Downloads folder, since the chosen folder was never
    // saved.
    QCOMPARE(s.downloadFolder()->toolTip(), s.env.downloadsFolder());

    if (!storeFolderUnavailable) {
        // Once the file can be written again, a save succeeds and clears the red line.
        QVERIFY(QDir(s.env.settingsFile()).removeRecursively());
        QTest::keyClick(s.field(), Qt::Key_Return);
        QCOMPARE(s.model->settings().cloudFolder, u"/Photos"_s);
        QCOMPARE(storedSettings(s.env).value(u"cloudFolder"_s).toString(), u"/Photos"_s);
        QCOMPARE(s.errorLine(), QString());
        QCOMPARE(s.general()->saveError(), std::nullopt);
    }
}

void SettingsTest::loadErrorShowsUntilASaveSucceeds()
{
    Settings s;
    // Invalid JSON makes loading fail; the model keeps its defaults and records a load error.
    s.env.writeSettingsFile("{ not json");
    s.model = s.env.makeModel();
    const auto loadError = s.model->settingsLoadError();
    QVERIFY(loadError && loadError->startsWith(u"Settings could not be read: "_s));
    s.show(1);
    QCOMPARE(s.field()->text(), u"/Backups"_s);
    QCOMPARE(s.errorLine(), *loadError);
    s.screenshot(u"general-load-error"_s);

    // This tab's own error shows instead.
    s.type(u"a/./b"_s);
    QTest::keyClick(s.field(), Qt::Key_Return);
    QVERIFY(s.errorLine().startsWith(u"Folder “a/./b”"_s));

    // A successful save clears both.
    s.type(u"Backups/Mine"_s);
    QTest::keyClick(s.field(), Qt::Key_Return);
    // Only a successful save clears the load error.
    QCOMPARE(s.model->settingsLoadError(), std::nullopt);
    QCOMPARE(s.errorLine(), QString());
    QCOMPARE(storedSettings(s.env).value(u"cloudFolder"_s).toString(), u"/Backups/Mine"_s);
}

void SettingsTest::fieldStartsFromTheStoredFolderWhenShown()
{
    Settings s;
    s.env.writeSettingsFile(settingsJson(u"/Backups"_s));
    s.show(1);
    s.type(u"Unsaved"_s);
    QVERIFY(s.save()->isEnabled());

    // Leaving the tab and coming back drops the unsaved edit.
    s.view->tabs()->setCurrentIndex(0);
    s.view->tabs()->setCurrentIndex(1);
    QCOMPARE(s.field()->text(), u"/Backups"_s);
    QVERIFY(!s.save()->isEnabled());

    // So does a new window's content.
    s.type(u"Unsaved again"_s);
    // `show` builds a new view over the same model, which also starts from the stored folder.
    s.show(1);
    QCOMPARE(s.field()->text(), u"/Backups"_s);
}

void SettingsTest::downloadFolder()
{
    Settings s;
    TestDialogs dialogs;
    const QString chosen = QDir(s.env.root()).filePath(u"My Repositories/Résumé"_s);
    QVERIFY(QDir().mkpath(chosen));
    s.show(1);
    QCOMPARE(s.downloadFolder()->toolTip(), s.env.downloadsFolder());
    // The whole path shows where it fits; the temporary folder's length decides.
    const QString shown = s.downloadFolder()->text();
    // The label may be shortened with an ellipsis, depending on the temporary root's length, but
    // it keeps the final "/Downloads".
    QVERIFY2(shown == s.env.downloadsFolder() || (shown.contains(u'…') && shown.endsWith(u"/Downloads"_s)),
             qPrintable(shown));

    // "Choose…" opens the folder panel at the current folder.
    QTest::mouseClick(s.view->findChild<QPushButton *>(u"chooseDownloadFolder"_s), Qt::LeftButton);
    QCOMPARE(dialogs.folderPanels.size(), 1);
    // The panel opens at the folder currently shown, with the General view as its parent.
    QCOMPARE(dialogs.folderPanels.first().panel.startFolder, s.env.downloadsFolder());
    QCOMPARE(dialogs.folderPanels.first().parent, s.general());

    // Cancelling saves nothing.
    dialogs.answerFolderPanel(std::nullopt);
    // No settings file existed, so its absence shows that cancelling wrote nothing.
    QVERIFY(!QFile::exists(s.env.settingsFile()));

    QTest::mouseClick(s.view->findChild<QPushButton *>(u"chooseDownloadFolder"_s), Qt::LeftButton);
    dialogs.answerFolderPanel(chosen);
    // Choosing a folder changes only `downloadDirectory`; the cloud folder keeps its default.
    QCOMPARE(s.model->settings().downloadDirectory, std::optional(QUrl::fromLocalFile(chosen)));
    QCOMPARE(s.model->settings().cloudFolder, u"/Backups"_s);
    QCOMPARE(QUrl(storedSettings(s.env).value(u"downloadDirectory"_s).toString()),
             QUrl::fromLocalFile(chosen));
    // A plain path, not percent-encoded.
    QCOMPARE(s.downloadFolder()->toolTip(), chosen);
    QCOMPARE(s.errorLine(), QString());
    s.screenshot(u"general-download-folder"_s);

    // The next panel starts there.
    QTest::mouseClick(s.view->findChild<QPushButton *>(u"chooseDownloadFolder"_s), Qt::LeftButton);
    // `first()` is this new request, because each earlier request was taken off the queue when
    // answered.
    QCOMPARE(dialogs.folderPanels.first().panel.startFolder, chosen);
    dialogs.answerFolderPanel(std::nullopt);
}

void SettingsTest::downloadFolderChosenAgainIsSaved()
{
    Settings s;
    TestDialogs dialogs;
    const QString chosen = QDir(s.env.root()).filePath(u"Chosen"_s);
    QVERIFY(QDir().mkpath(chosen));
    s.env.writeSettingsFile(settingsJson(u"/Backups"_s, chosen));
    s.show(1);
    QCOMPARE(s.downloadFolder()->toolTip(), chosen);

    // Choosing the same folder again still writes the settings.
    QVERIFY(QFile::remove(s.env.settingsFile()));
    QTest::mouseClick(s.view->findChild<QPushButton *>(u"chooseDownloadFolder"_s), Qt::LeftButton);
    dialogs.answerFolderPanel(chosen);
    QCOMPARE(QUrl(storedSettings(s.env).value(u"downloadDirectory"_s).toString()),
             QUrl::fromLocalFile(chosen));

    // So does choosing the Downloads folder that shows only by default.
    Settings fresh;
    fresh.show(1);
    QTest::mouseClick(fresh.view->findChild<QPushButton *>(u"chooseDownloadFolder"_s), Qt::LeftButton);
    // Choosing the default Downloads folder explicitly stores it, even though it was already shown
    // as the default.
    dialogs.answerFolderPanel(fresh.env.downloadsFolder());
    QCOMPARE(fresh.model->settings().downloadDirectory,
             std::optional(QUrl::fromLocalFile(fresh.env.downloadsFolder())));
    QVERIFY(QFile::exists(fresh.env.settingsFile()));
}

void SettingsTest::missingDownloadFolderShowsDownloads()
{
    Settings s;
    const QString gone = QDir(s.env.root()).filePath(u"Gone"_s);
    QVERIFY(QDir().mkpath(gone));
    s.env.writeSettingsFile(settingsJson(u"/Backups"_s, gone));
    QVERIFY(QDir(gone).removeRecursively());
    s.show(1);
    // A stored folder that no longer exists shows the Downloads folder, while the model still
    // keeps the stored URL.
    QCOMPARE(s.downloadFolder()->toolTip(), s.env.downloadsFolder());
    QCOMPARE(s.model->settings().downloadDirectory, std::optional(QUrl::fromLocalFile(gone)));
    s.screenshot(u"general-missing-download-folder"_s);

    // A folder that goes while the window is closed shows as gone when it opens again.
    const QString later = QDir(s.env.root()).filePath(u"Later"_s);
    QVERIFY(QDir().mkpath(later));
    BackupSettings settings = s.model->settings();
    settings.downloadDirectory = QUrl::fromLocalFile(later);
    s.model->saveSettings(settings);
    QCOMPARE(s.downloadFolder()->toolTip(), later);
    s.view->hide();
    QVERIFY(QDir(later).removeRecursively());
    // Showing the view again checks the folder anew, so one removed while hidden shows as gone.
    s.view->show();
    QCOMPARE(s.downloadFolder()->toolTip(), s.env.downloadsFolder());
}

void SettingsTest::longDownloadFolderIsCutInTheMiddle()
{
    Settings s;
    const QString deep
        = QDir(s.env.root())
              .filePath(
                  u"a rather long folder name/with another long folder inside it/and yet one more level/Downloads here"_s);
    QVERIFY(QDir().mkpath(deep));
    s.env.writeSettingsFile(settingsJson(u"/Backups"_s, deep));
    s.show(1);
    QLabel *label = s.downloadFolder();
    QCOMPARE(label->toolTip(), deep);
    const QString shown = label->text();
    QVERIFY2(shown.contains(u'…'), qPrintable(shown));
    // Elided in the middle: the start of the path and its last word both remain, on one line.
    QVERIFY2(shown.startsWith(deep.left(5)), qPrintable(shown));
    QVERIFY2(shown.endsWith(u"here"_s), qPrintable(shown));
    QVERIFY(!shown.contains(u'\n'));
    // The row keeps "Choose…" inside the window.
    auto *choose = s.view->findChild<QPushButton *>(u"chooseDownloadFolder"_s);
    // The row must keep the Choose button's right edge inside the window's width.
    QVERIFY(choose->mapTo(s.view.get(), QPoint(choose->width(), 0)).x() <= s.view->width());
    s.screenshot(u"general-long-download-folder"_s);
}

// Creates the application object and runs every slot of `SettingsTest`.
QTEST_MAIN(SettingsTest)
#include "settingstest.moc"
