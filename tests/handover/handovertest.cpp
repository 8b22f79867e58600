#include "builtarklet.h"
#include "client/dropboxcredential.h"
#include "fakedropboxoauth.h"
#include "fakedropboxserver.h"
#include "platform/keychainsecretstore.h"
#include "screenshots.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTest>
#include <QUrlQuery>
#include <memory>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

const QString appKey = u"test-app-key"_s;

using test::AtSpiClient;
using test::BuiltArklet;

} // namespace

/// Two built arklet processes on an X display of the test's own: the first is driven through its accessible
/// windows, a second one started with the Dropbox redirect hands it over, as the desktop does.
class HandOverTest : public QObject
{
    Q_OBJECT

private:
    BuiltArklet m_arklet{u"org.arklet.tests.handover."_s};
    std::unique_ptr<test::FakeDropboxServer> m_dropbox;
    std::unique_ptr<KeychainSecretStore> m_secrets;

    std::optional<QString> storedLink() const { return m_secrets->read(DropboxCredential::storeAccount()); }

    QList<AtSpiClient::Element> showing() const { return m_arklet.showing(); }

    /// The element of the Dropbox row of the accounts panel with this role and name: on the line of the row's
    /// text, as the eye finds it.
    std::optional<test::AtSpiClient::Element> dropboxRow(const QString &rowText, const QString &role,
                                                         const QString &name) const
    {
        const auto elements = showing();
        const auto text = AtSpiClient::find(elements, {}, rowText);
        if (!text)
            return std::nullopt;
        const QRect line = m_arklet.accessibility().extents(*text);
        for (const auto &element : elements) {
            if (element.role != role || element.name != name)
                continue;
            const QRect place = m_arklet.accessibility().extents(element);
            if (!line.isEmpty() && !place.isEmpty() && place.top() < line.bottom()
                && line.top() < place.bottom())
                return element;
        }
        return std::nullopt;
    }

    /// Waits until `element` finds what it looks for, then presses it.
    template <typename Find> void press(const QString &what, Find element)
    {
        std::optional<AtSpiClient::Element> found;
        WAIT_FOR((found = element()), what);
        QVERIFY2(m_arklet.accessibility().press(*found),
                 qPrintable(u"Pressing %1 failed.%2"_s.arg(what, m_arklet.state())));
    }

    /// A picture of a window of the first process from the display, once its drawing has settled.
    void screenshot(const QString &name, const QString &title = u"Arklet"_s)
    {
        QVERIFY2(m_arklet.savePicture(title, u"handovertest"_s, name),
                 qPrintable(u"No still picture of \"%1\".%2"_s.arg(title, m_arklet.state())));
    }

    /// Starts a second process with `argument`, as the desktop does for a link, and waits for it to end.
    void startSecond(const QString &argument)
    {
        QProcess second;
        m_arklet.prepare(second);
        second.start(m_arklet.executable(), {argument});
        QVERIFY2(second.waitForStarted(BuiltArklet::timeout), qPrintable(second.errorString()));
        WAIT_FOR(second.state() == QProcess::NotRunning, u"the second process to end"_s);
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(m_arklet.process().state() == QProcess::Running, "The first process ended.");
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
        m_dropbox = std::make_unique<test::FakeDropboxServer>();
        m_dropbox->setAccountDisplayName(u"Octo Cat"_s);
        m_dropbox->oauth().setAppKey(appKey);
        QVERIFY(m_dropbox->listen());

        const QString nowhere = u"http://127.0.0.1:1/"_s;
        const QJsonObject services{
            {u"GitHubClientID"_s, u"Iv1.handover"_s},
            {u"GitHubAppSlug"_s, u"arklet-test"_s},
            {u"DropboxAppKey"_s, appKey},
            {u"GitHubWebHost"_s, nowhere},
            {u"GitHubAPIHost"_s, nowhere},
            {u"DropboxAPIHost"_s, m_dropbox->apiUrl().toString()},
            {u"DropboxContentHost"_s, m_dropbox->contentUrl().toString()},
            {u"DropboxWebHost"_s, m_dropbox->apiUrl().toString()},
        };
        QString error;
        QVERIFY2(m_arklet.setUp(QStringLiteral(ARKLET_EXECUTABLE), services, {1280, 1024}, &error),
                 qPrintable(error));
        m_secrets = std::make_unique<KeychainSecretStore>(m_arklet.identifier());
        QVERIFY(!storedLink());
        QVERIFY2(m_arklet.start(&error), qPrintable(error));
    }

    void cleanupTestCase()
    {
        m_arklet.stop();
        // The sign-in's tokens leave the keyring with the test.
        if (m_secrets)
            m_secrets->remove(DropboxCredential::storeAccount());
    }

    void firstStartOffersTheDropboxSignIn()
    {
        // The welcome window comes first on a first start.
        WAIT_FOR(AtSpiClient::find(showing(), u"push button"_s, u"Continue"_s), u"the welcome window"_s);
        screenshot(u"0-welcome"_s, u"Welcome to Arklet"_s);
        press(u"\"Continue\""_s,
              [this] { return AtSpiClient::find(showing(), u"push button"_s, u"Continue"_s); });
        WAIT_FOR(!AtSpiClient::find(showing(), {}, u"Welcome to Arklet"_s), u"the welcome window to close"_s);
        WAIT_FOR(dropboxRow(u"Dropbox · Not signed in"_s, u"push button"_s, u"Sign In to Dropbox…"_s),
                 u"Dropbox's \"Sign In…\""_s);
        screenshot(u"1-signed-out"_s);
    }

    void connectOpensTheAuthorizationPage()
    {
        press(u"Dropbox's \"Sign In…\""_s, [this] {
            return dropboxRow(u"Dropbox · Not signed in"_s, u"push button"_s, u"Sign In to Dropbox…"_s);
        });
        WAIT_FOR(!m_arklet.openedPages().isEmpty(), u"a page in the browser"_s);
        QCOMPARE(m_arklet.openedPages().size(), 1);
        const QUrl page(m_arklet.openedPages().constFirst(), QUrl::StrictMode);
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
            QFAIL(qPrintable(u"The sign-in no longer waits."_s + m_arklet.state()));
        QVERIFY(!storedLink());
        QCOMPARE(m_dropbox->oauth().exchangeCount(), 0);
        QCOMPARE(m_arklet.openedPages().size(), 1);
        screenshot(u"2-waiting-after-"_s + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
    }

    void redirectFromASecondProcessSignsIn()
    {
        QCOMPARE(m_arklet.openedPages().size(), 1);
        // The browser: the page approves at once and sends its redirect; its Location as sent.
        QNetworkAccessManager network;
        QNetworkRequest request{QUrl(m_arklet.openedPages().constFirst())};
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
        QVERIFY(m_arklet.process().state() == QProcess::Running);
    }

    void quitEndsTheFirstProcess()
    {
        // The menu's command, reached without opening the menu, as a screen reader does.
        const auto quit = AtSpiClient::find(m_arklet.all(), u"menu item"_s, u"Quit Arklet"_s);
        QVERIFY2(quit, qPrintable(u"No \"Quit Arklet\"."_s + m_arklet.state()));
        QVERIFY(m_arklet.accessibility().press(*quit));
        WAIT_FOR(m_arklet.process().state() == QProcess::NotRunning, u"the first process to end"_s);
        QCOMPARE(m_arklet.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_arklet.process().exitCode(), 0);
    }
};

} // namespace arklet

QTEST_GUILESS_MAIN(arklet::HandOverTest)
#include "handovertest.moc"
