#include "atspiclient.h"
#include "client/dropboxcredential.h"
#include "fakedropboxoauth.h"
#include "fakedropboxserver.h"
#include "platform/keychainsecretstore.h"
#include "screenshots.h"
#include "testfiles.h"
#include "virtualdisplay.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <QUuid>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

// Generous: the sanitizer build starts slowly, and the windows are read element by element over the bus.
constexpr int timeout = 90000;

const QString appKey = u"test-app-key"_s;

/// An element on screen with this role and name; the first of them in the windows' order.
std::optional<test::AtSpiClient::Element> find(const QList<test::AtSpiClient::Element> &elements,
                                               const QString &role, const QString &name)
{
    for (const auto &element : elements) {
        if ((role.isEmpty() || element.role == role) && element.name == name)
            return element;
    }
    return std::nullopt;
}

/// Polls until `condition` holds or the time is up. Unlike QTRY_*, counts the time the checks take too:
/// each reads the windows over the bus, which is slow in a sanitizer build.
bool waitUntil(const std::function<bool()> &condition, int timeoutMs = timeout)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
    return true;
}

} // namespace

// Waits for the condition; a failure says what was awaited and what the first process shows.
#define WAIT_FOR(condition, what)                                                                            \
    do {                                                                                                     \
        if (!waitUntil([&] { return bool(condition); }))                                                     \
            QFAIL(qPrintable(u"Waited in vain: "_s + (what) + state()));                                     \
    } while (false)

/// Two built arklet processes on an X display of the test's own: the first is driven through its accessible
/// windows, a second one started with the Dropbox redirect hands it over, as the desktop does.
class HandOverTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_root;
    // Apart, with a short name: the hand-over socket's path must stay within the 107 bytes a socket takes.
    QTemporaryDir m_runtime{QDir::tempPath() + u"/rt-XXXXXX"_s};
    test::VirtualDisplay m_display;
    std::unique_ptr<test::FakeDropboxServer> m_dropbox;
    test::AtSpiClient m_atspi;
    std::unique_ptr<KeychainSecretStore> m_secrets;
    QProcess m_first;
    QString m_firstOnBus;
    // One of its own per run: the keyring outlives the test's folders.
    const QString m_identifier
        = u"org.arklet.tests.handover."_s + QUuid::createUuid().toString(QUuid::Id128).left(12);

    QString path(const QString &name) const { return m_root.filePath(name); }
    QString executable() const { return path(u"Arklet/bin/arklet"_s); }

    /// What both processes start with: a home of their own, the test's display and session bus (with its
    /// keyring), their windows open to accessibility, and the stand-in browser.
    QProcessEnvironment environment() const
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, path(u"home"_s));
        env.insert(u"XDG_CONFIG_HOME"_s, path(u"config"_s));
        env.insert(u"XDG_DATA_HOME"_s, path(u"data"_s));
        env.insert(u"XDG_CACHE_HOME"_s, path(u"cache"_s));
        env.insert(u"XDG_RUNTIME_DIR"_s, m_runtime.path());
        env.insert(u"TMPDIR"_s, path(u"tmp"_s));
        env.insert(u"DISPLAY"_s, m_display.name());
        env.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
        env.insert(u"QT_LINUX_ACCESSIBILITY_ALWAYS_ON"_s, u"1"_s);
        // Without xdg-open, Qt opens pages with the browser these name.
        env.insert(u"BROWSER"_s, path(u"browser.sh"_s));
        env.insert(u"DEFAULT_BROWSER"_s, path(u"browser.sh"_s));
        env.remove(u"XDG_CURRENT_DESKTOP"_s);
        env.remove(u"DESKTOP_SESSION"_s);
        // libxkbcommon-x11 gives strndup a name without an end, which the strict string checks of a
        // sanitizer build take for an overflow; every other check stays.
        if (env.contains(u"ASAN_OPTIONS"_s))
            env.insert(u"ASAN_OPTIONS"_s, env.value(u"ASAN_OPTIONS"_s) + u":strict_string_checks=0"_s);
        return env;
    }

    /// Prepares a process of the bundle; it dies with the test, however the test ends.
    void prepare(QProcess &process) const
    {
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }

    /// The pages the stand-in browser was asked to open, in order.
    QStringList openedPages() const
    {
        QFile file(path(u"opened.txt"_s));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    std::optional<QString> storedLink() const { return m_secrets->read(DropboxCredential::storeAccount()); }

    QList<test::AtSpiClient::Element> showing() const
    {
        return m_firstOnBus.isEmpty() ? QList<test::AtSpiClient::Element>() : m_atspi.showing(m_firstOnBus);
    }

    /// What the first process shows, for a failed step.
    QString state() const
    {
        QStringList lines;
        for (const auto &element : showing())
            lines.append(element.describe());
        return u"\nThe first process shows:\n"_s + lines.join(u'\n');
    }

    /// The element of the Dropbox row of the accounts panel with this role and name: on the line of the row's
    /// text, as the eye finds it.
    std::optional<test::AtSpiClient::Element> dropboxRow(const QString &rowText, const QString &role,
                                                         const QString &name) const
    {
        const auto elements = showing();
        const auto text = find(elements, {}, rowText);
        if (!text)
            return std::nullopt;
        const QRect line = m_atspi.extents(*text);
        for (const auto &element : elements) {
            if (element.role != role || element.name != name)
                continue;
            const QRect place = m_atspi.extents(element);
            if (!line.isEmpty() && !place.isEmpty() && place.top() < line.bottom()
                && line.top() < place.bottom())
                return element;
        }
        return std::nullopt;
    }

    /// Waits until `element` finds what it looks for, then presses it.
    template <typename Find> void press(const QString &what, Find element)
    {
        std::optional<test::AtSpiClient::Element> found;
        WAIT_FOR((found = element()), what);
        QVERIFY2(m_atspi.press(*found), qPrintable(u"Pressing %1 failed.%2"_s.arg(what, state())));
    }

    /// A picture of a window of the first process from the display, once its drawing has settled.
    void screenshot(const QString &name, const QString &title = u"Arklet"_s)
    {
        std::optional<test::AtSpiClient::Element> window;
        for (const auto &element : showing()) {
            if (element.depth == 0 && element.name == title)
                window = element;
        }
        QVERIFY2(window, qPrintable(u"No window \"%1\".%2"_s.arg(title, state())));
        const QRect area = m_atspi.extents(*window);
        QVERIFY(!area.isEmpty());
        QImage previous;
        QImage image;
        WAIT_FOR((previous = image, image = m_display.grab(area), !image.isNull() && image == previous),
                 u"a still picture of "_s + title);
        QVERIFY(test::saveScreenshot(image, u"handovertest"_s, name));
    }

    /// Starts a second process with `argument`, as the desktop does for a link, and waits for it to end.
    void startSecond(const QString &argument)
    {
        QProcess second;
        prepare(second);
        second.start(executable(), {argument});
        QVERIFY2(second.waitForStarted(timeout), qPrintable(second.errorString()));
        WAIT_FOR(second.state() == QProcess::NotRunning, u"the second process to end"_s);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(m_first.state() == QProcess::Running, "The first process ended.");
    }

    /// The first process as the user sees it after a sign-in started: waiting for the browser.
    bool waitingForDropbox() const
    {
        return dropboxRow(u"Waiting for Dropbox…"_s, u"push button"_s, u"Cancel Signing In to Dropbox"_s)
            .has_value();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        QString error;
        QVERIFY2(m_display.start(timeout, &error), qPrintable(error));
        QVERIFY(m_runtime.isValid());
        for (const auto &folder : {u"Arklet/bin"_s, u"home"_s, u"config"_s, u"data"_s, u"cache"_s, u"tmp"_s})
            QVERIFY(QDir(m_root.path()).mkpath(folder));
        QVERIFY(QFile::setPermissions(
            m_runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

        m_dropbox = std::make_unique<test::FakeDropboxServer>();
        m_dropbox->setAccountDisplayName(u"Octo Cat"_s);
        m_dropbox->oauth().setAppKey(appKey);
        QVERIFY(m_dropbox->listen());

        // A bundle of its own: a copy of the executable, with the fake's hosts beside its bin folder.
        QVERIFY(QFile::copy(QStringLiteral(ARKLET_EXECUTABLE), executable()));
        const QString nowhere = u"http://127.0.0.1:1/"_s;
        const QJsonObject info{
            {u"BundleIdentifier"_s, m_identifier},
            {u"BundleName"_s, u"Arklet"_s},
            {u"BundleVersion"_s, u"0.0"_s},
            {u"GitHubClientID"_s, u"Iv1.handover"_s},
            {u"GitHubAppSlug"_s, u"arklet-test"_s},
            {u"DropboxAppKey"_s, appKey},
            {u"GitHubWebHost"_s, nowhere},
            {u"GitHubAPIHost"_s, nowhere},
            {u"DropboxAPIHost"_s, m_dropbox->apiUrl().toString()},
            {u"DropboxContentHost"_s, m_dropbox->contentUrl().toString()},
            {u"DropboxWebHost"_s, m_dropbox->apiUrl().toString()},
            {u"UpdateFeedURL"_s, QString()},
        };
        test::writeFile(path(u"Arklet/Info.json"_s), QJsonDocument(info).toJson());

        // The browser only notes the page; the test answers it.
        test::writeFile(path(u"browser.sh"_s),
                        "#!/bin/sh\nprintf '%s\\n' \"$1\" >>'" + path(u"opened.txt"_s).toUtf8() + "'\n");
        QVERIFY(QFile::setPermissions(path(u"browser.sh"_s), QFileDevice::ReadOwner | QFileDevice::ExeOwner));

        QVERIFY2(m_atspi.connect(&error), qPrintable(error));
        m_secrets = std::make_unique<KeychainSecretStore>(m_identifier);
        QVERIFY(!storedLink());

        prepare(m_first);
        m_first.start(executable(), {});
        QVERIFY2(m_first.waitForStarted(timeout), qPrintable(m_first.errorString()));
        // The socket later starts hand their argument to.
        const QString socket = m_runtime.filePath(u"%1.%2.socket"_s.arg(m_identifier).arg(geteuid()));
        QVERIFY2(waitUntil([&] { return QFileInfo::exists(socket) || m_first.state() != QProcess::Running; }),
                 "The first process never listened for later starts.");
        QVERIFY2(QFileInfo::exists(socket), "The first process ended.");
        std::optional<QString> onBus;
        QVERIFY2(waitUntil([&] {
                     return m_first.state() != QProcess::Running
                         || (onBus = m_atspi.application(m_first.processId())).has_value();
                 }),
                 "The first process never showed its windows to accessibility.");
        QVERIFY2(onBus, "The first process ended.");
        m_firstOnBus = *onBus;
    }

    void cleanupTestCase()
    {
        if (m_first.state() != QProcess::NotRunning) {
            m_first.terminate();
            if (!m_first.waitForFinished(timeout))
                m_first.kill();
            m_first.waitForFinished(timeout);
        }
        // The sign-in's tokens leave the keyring with the test.
        if (m_secrets)
            m_secrets->remove(DropboxCredential::storeAccount());
    }

    void firstStartOffersTheDropboxSignIn()
    {
        // The welcome window comes first on a first start.
        WAIT_FOR(find(showing(), u"push button"_s, u"Continue"_s), u"the welcome window"_s);
        screenshot(u"0-welcome"_s, u"Welcome to Arklet"_s);
        press(u"\"Continue\""_s, [this] { return find(showing(), u"push button"_s, u"Continue"_s); });
        WAIT_FOR(!find(showing(), {}, u"Welcome to Arklet"_s), u"the welcome window to close"_s);
        WAIT_FOR(dropboxRow(u"Dropbox · Not signed in"_s, u"push button"_s, u"Sign In to Dropbox…"_s),
                 u"Dropbox's \"Sign In…\""_s);
        screenshot(u"1-signed-out"_s);
    }

    void connectOpensTheAuthorizationPage()
    {
        press(u"Dropbox's \"Sign In…\""_s, [this] {
            return dropboxRow(u"Dropbox · Not signed in"_s, u"push button"_s, u"Sign In to Dropbox…"_s);
        });
        WAIT_FOR(!openedPages().isEmpty(), u"a page in the browser"_s);
        QCOMPARE(openedPages().size(), 1);
        const QUrl page(openedPages().constFirst(), QUrl::StrictMode);
        QVERIFY(page.isValid());
        QCOMPARE(page.adjusted(QUrl::RemoveQuery | QUrl::RemovePath),
                 m_dropbox->apiUrl().adjusted(QUrl::RemovePath));
        QCOMPARE(page.path(), u"/oauth2/authorize"_s);
        const QUrlQuery query(page);
        QCOMPARE(query.queryItemValue(u"client_id"_s), appKey);
        QVERIFY(query.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded)
                    .startsWith(u"db-"_s + appKey + u"://"_s));
        WAIT_FOR(waitingForDropbox(), u"\"Waiting for Dropbox…\""_s);
        screenshot(u"2-waiting"_s);
    }

    void textThatIsNoURLChangesNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("words") << u"just some words"_s;
        QTest::newRow("broken URL") << u"http://exa mple.org/%zz"_s;
        QTest::newRow("redirect without its scheme") << u"//2/token?code=c&state=s"_s;
    }

    void textThatIsNoURLChangesNothing()
    {
        QFETCH(QString, text);
        startSecond(text);
        if (QTest::currentTestFailed())
            return;
        // The sign-in still waits for its redirect, and nothing reached Dropbox or the keyring.
        if (!waitingForDropbox())
            QFAIL(qPrintable(u"The sign-in no longer waits."_s + state()));
        QVERIFY(!storedLink());
        QCOMPARE(m_dropbox->oauth().exchangeCount(), 0);
        QCOMPARE(openedPages().size(), 1);
        screenshot(u"2-waiting-after-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    }

    void redirectFromASecondProcessSignsIn()
    {
        QCOMPARE(openedPages().size(), 1);
        // The browser: the page approves at once and sends its redirect; its Location as sent.
        QNetworkAccessManager network;
        QNetworkRequest request{QUrl(openedPages().constFirst())};
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        WAIT_FOR(reply->isFinished(), u"the authorization page"_s);
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
        const QString redirect = QString::fromUtf8(reply->rawHeader("Location"));
        QVERIFY(redirect.startsWith(u"db-"_s + appKey + u"://"_s));

        startSecond(redirect);
        if (QTest::currentTestFailed())
            return;
        WAIT_FOR(dropboxRow(u"Octo Cat"_s, u"push button"_s, u"Sign Out of Dropbox"_s),
                 u"the signed-in account"_s);
        QVERIFY(!waitingForDropbox());
        screenshot(u"3-signed-in"_s);

        // The link in the keyring is the one the fake issued for this sign-in.
        const auto stored = storedLink();
        QVERIFY(stored);
        const auto credential = DropboxCredential::fromStoredText(*stored);
        QVERIFY(credential);
        QVERIFY(credential->accessToken == m_dropbox->oauth().accessToken());
        QCOMPARE(m_dropbox->oauth().exchangeCount(), 1);
        QVERIFY(m_first.state() == QProcess::Running);
    }

    void quitEndsTheFirstProcess()
    {
        // The menu's command, reached without opening the menu, as a screen reader does.
        const auto quit = find(m_atspi.all(m_firstOnBus), u"menu item"_s, u"Quit Arklet"_s);
        QVERIFY2(quit, qPrintable(u"No \"Quit Arklet\"."_s + state()));
        QVERIFY(m_atspi.press(*quit));
        WAIT_FOR(m_first.state() == QProcess::NotRunning, u"the first process to end"_s);
        QCOMPARE(m_first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_first.exitCode(), 0);
    }
};

} // namespace arklet

QTEST_GUILESS_MAIN(arklet::HandOverTest)
#include "handovertest.moc"
