/*
 * Exercises DropboxConnection end to end against an in-process fake Dropbox server with its OAuth
 * fake, an in-memory secret store, a clock the test sets, and a list that records every URL the
 * connection asks to open. init builds fresh fakes for each test, and connections are built
 * through environment(). A test plays the browser by approving or denying the recorded authorize
 * page with the OAuth fake and handing the resulting redirect to handleRedirectURL, then awaits
 * the connect task with waitForResult. Assertions check the result kind, the store's entries, the
 * fake's counts of exchanges, refreshes and revocations, and the requests recorded per route.
 */
#include "dropboxconnection.h"

#include "client/dropboxcallerror.h"
#include "client/dropboxclient.h"
#include "client/dropboxcredential.h"
#include "dropboxtransport.h"
#include "engines/chunkeduploader.h"
#include "engines/restoreerror.h"
#include "fakedropboxoauth.h"
#include "fakedropboxserver.h"
#include "memorysecretstore.h"
#include "platform/error.h"
#include "platform/keychainerror.h"
#include "testfiles.h"
#include "waitforresult.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using namespace arklet;
using namespace arklet::test;

using Result = DropboxConnection::AuthorizationResult;
using Failure = FakeDropboxServer::Failure;

namespace arklet {
// Lets QCOMPARE print AuthorizationResult values on a mismatch; QTest frees the returned text with
// delete[], so every branch returns a heap copy from qstrdup or QTest::toString.
char *toString(const DropboxConnection::AuthorizationResult &result)
{
    switch (result.kind()) {
    case Result::Kind::failed:
        return QTest::toString(u"failed(%1)"_s.arg(result.message()));
    case Result::Kind::connected:
        return qstrdup("connected");
    case Result::Kind::cancelled:
        return qstrdup("cancelled");
    }
    // Reached only for a kind value outside the three enumerators.
    return qstrdup("?");
}

// waitForResult's value is optional, so comparisons of result.value go through this overload; an
// empty value, which is what a task that threw leaves, prints "(no result)".
char *toString(const std::optional<DropboxConnection::AuthorizationResult> &result)
{
    return result ? toString(*result) : qstrdup("(no result)");
}
} // namespace arklet

namespace {
const QString appKey = u"test-app-key"_s;
// The key the credential is stored under; tests seed and inspect m_store->items with it.
const QString account = DropboxCredential::storeAccount();
} // namespace

class DropboxConnectionTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeDropboxServer> m_server;
    // Reset in cleanup only after outstanding replies finish, and before the server.
    std::unique_ptr<QNetworkAccessManager> m_network;
    // Shared because each environment hands the same store to its connection, so a later
    // connection restores what an earlier one saved.
    std::shared_ptr<MemorySecretStore> m_store;
    // Returned by the environment's clock; tests move it forward to make the stored access token
    // due.
    QDateTime m_now;
    // Every URL a connection asked to open, in order; last() is the newest sign-in page.
    QList<QUrl> m_opened;

    FakeDropboxOAuth &oauth() { return m_server->oauth(); }

    DropboxConnection::Environment environment()
    {
        DropboxConnection::Environment environment;
        environment.store = m_store;
        environment.network = m_network.get();
        environment.hosts.dropboxAPI = m_server->apiUrl();
        environment.hosts.dropboxContent = m_server->contentUrl();
        // This host is never contacted: the authorize page is only recorded, and
        // signInThroughTheFakePage moves its path and query onto the fake server.
        environment.hosts.dropboxWeb = QUrl(u"https://www.dropbox.test/"_s);
        // Reads m_now at call time, so advancing it also affects connections that already exist.
        environment.clock = [this] { return m_now; };
        environment.openUrl = [this](const QUrl &url) { m_opened.append(url); };
        return environment;
    }

    std::unique_ptr<DropboxConnection> makeConnection()
    {
        return std::make_unique<DropboxConnection>(environment());
    }

    // configure also restores a link found in the store, as storedLinkRestoresInFreshConnection
    // shows.
    std::unique_ptr<DropboxConnection> makeConfigured()
    {
        auto connection = makeConnection();
        connection->configure(appKey);
        return connection;
    }

    // nullopt when the store has no entry; otherwise whatever fromStoredText makes of the text.
    std::optional<DropboxCredential> storedCredential() const
    {
        const auto it = m_store->items.constFind(account);
        return it == m_store->items.constEnd() ? std::nullopt : DropboxCredential::fromStoredText(*it);
    }

    // Exact route match; OAuth routes are recorded with a leading slash ("/oauth2/token"), API
    // routes without ("users/get_current_account").
    int requestsTo(const QString &route) const
    {
        int count = 0;
        for (const auto &request : m_server->requests())
            count += request.route == route ? 1 : 0;
        return count;
    }

    // A thrown error becomes "(threw)" so it can never pass for the nullopt a failed lookup
    // yields.
    static std::optional<QString> displayName(DropboxConnection &connection)
    {
        auto result = waitForResult(connection.accountDisplayName());
        return result.value ? *result.value : std::optional<QString>(u"(threw)"_s);
    }

    // The whole browser round trip: the page the connection opened is approved and its redirect handed back.
    Result signIn(DropboxConnection &connection)
    {
        // connect records the page through openUrl before returning, so m_opened can be checked
        // before the task is awaited.
        auto task = connection.connect();
        if (m_opened.isEmpty())
            return Result::failed(u"no page opened"_s);
        // approve returns the redirect the browser would be sent to after the user agrees.
        if (!connection.handleRedirectURL(oauth().approve(m_opened.last())))
            return Result::failed(u"redirect refused"_s);
        // A task that threw becomes failed("threw") so the caller's QCOMPARE shows it.
        return waitForResult(std::move(task)).value.value_or(Result::failed(u"threw"_s));
    }

private Q_SLOTS:
    void init();
    void cleanup();

    void beforeSetUp();
    void fullSignIn();
    void signInThroughTheFakePage();
    void storedLinkRestoresInFreshConnection();
    void unreadableStoredLink_data();
    void unreadableStoredLink();
    void configureOnlyOnce();
    void expiredAccessTokenIsRefreshed_data();
    void expiredAccessTokenIsRefreshed();
    void concurrentCallsShareOneRefresh();
    void revokedRefreshTokenNeedsNewSignIn();
    void refreshTrouble_data();
    void refreshTrouble();
    void refusedRedirectsChangeNothing_data();
    void refusedRedirectsChangeNothing();
    void redirectWithoutAnySignIn();
    void redirectAfterCancelResumesNothing();
    void twoConnectsInARow();
    void cancel();
    void unsuccessfulSignIns_data();
    void unsuccessfulSignIns();
    void storeFailureFailsSignIn();
    void unlink();
    void unlinkKeepsPendingSignIn();
    void accountName();
    void factories();
    void transfersOverTheLink();
    void revokedRefreshTokenAsksForSignInOnDownload();
};

void DropboxConnectionTest::init()
{
    m_server = std::make_unique<FakeDropboxServer>();
    // Without a listening fake every request would fail, so the test stops here.
    QVERIFY(m_server->listen());
    // The fake only accepts a client_id matching the key the connections are configured with.
    oauth().setAppKey(appKey);
    m_network = std::make_unique<QNetworkAccessManager>();
    m_store = std::make_shared<MemorySecretStore>();
    // A fixed UTC instant makes expiresAt comparisons exact.
    m_now = QDateTime(QDate(2026, 2, 1), QTime(9, 0, 0), Qt::UTC);
    m_opened.clear();
}

void DropboxConnectionTest::cleanup()
{
    // A sign-out revokes in the background; let it end before its network manager goes.
    QTRY_VERIFY(std::ranges::all_of(m_network->findChildren<QNetworkReply *>(), &QNetworkReply::isFinished));
    m_network.reset();
    m_server.reset();
}

// Unconfigured, every operation is inert: connect fails with a message and opens no page,
// redirects are refused, unlink leaves the store alone and no client exists.
void DropboxConnectionTest::beforeSetUp()
{
    auto connection = makeConnection();
    QVERIFY(!connection->isConfigured());
    const auto result = waitForResult(connection->connect());
    QCOMPARE(result.value, Result::failed(u"Dropbox is not configured."_s));
    QVERIFY(m_opened.isEmpty());
    // Even a well-formed redirect for the test key is refused.
    QVERIFY(!connection->handleRedirectURL(QUrl(u"db-test-app-key://2/token?code=c&state=s"_s)));
    connection->unlink();
    QCOMPARE(m_store->deleteCount, 0);
    QVERIFY(!connection->isConnected());
    QVERIFY(!connection->authorizedClient());
    QCOMPARE(displayName(*connection), std::optional<QString>());
}

void DropboxConnectionTest::fullSignIn()
{
    auto connection = makeConfigured();
    QVERIFY(connection->isConfigured());
    QVERIFY(!connection->isConnected());

    auto task = connection->connect();
    QCOMPARE(m_opened.size(), 1);
    const QUrl page = m_opened.first();
    QCOMPARE(page.host(), u"www.dropbox.test"_s);
    QCOMPARE(page.path(), u"/oauth2/authorize"_s);
    const QUrlQuery query(page);
    // FullyDecoded because the space-separated scope list is percent-encoded in the page URL.
    QCOMPARE(query.queryItemValue(u"scope"_s, QUrl::FullyDecoded),
             u"account_info.read files.metadata.read files.content.write files.content.read"_s);
    QCOMPARE(query.queryItemValue(u"token_access_type"_s), u"offline"_s);
    // The scheme is "db-" followed by the app key: "test-app-key" gives "db-test-app-key".
    QCOMPARE(query.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded), u"db-test-app-key://2/token"_s);

    const QUrl redirect = oauth().approve(page);
    QVERIFY(QUrlQuery(redirect).hasQueryItem(u"code"_s));
    QVERIFY(connection->handleRedirectURL(redirect));
    QCOMPARE(waitForResult(std::move(task)).value, Result::connected());
    QVERIFY(connection->isConnected());
    QCOMPARE(oauth().exchangeCount(), 1);

    // The exchange proved the verifier; the credential went to the store, under its own account.
    QCOMPARE(requestsTo(u"/oauth2/token"_s), 1);
    QCOMPARE(m_store->items.keys(), QStringList{account});
    const auto stored = storedCredential();
    QVERIFY(stored);
    QCOMPARE(stored->accessToken, oauth().accessToken());
    QVERIFY(stored->refreshToken && oauth().refreshTokens().contains(*stored->refreshToken));
    // m_now has not moved since init, so this is the sign-in instant plus the 14400 seconds the
    // fake grants.
    QCOMPARE(stored->expiresAt, m_now.addSecs(14400));
    QCOMPARE(stored->accountId, u"dbid:AAFakeAccount0000000000000000000000"_s);

    // Without this the fake answers "Test User", as storedLinkRestoresInFreshConnection expects.
    m_server->setAccountDisplayName(u"Ada Lovelace"_s);
    QCOMPARE(displayName(*connection), std::optional<QString>(u"Ada Lovelace"_s));

    // The same redirect a second time is no longer a sign-in of ours.
    QVERIFY(!connection->handleRedirectURL(redirect));
    QCOMPARE(oauth().exchangeCount(), 1);
}

void DropboxConnectionTest::signInThroughTheFakePage()
{
    // The fake's page, as a browser in a local trial sees it: it approves and redirects to our scheme.
    auto connection = makeConfigured();
    auto task = connection->connect();
    // The fake server serves the authorize page itself, so the recorded page's path and query are
    // moved onto its API URL.
    QUrl page = m_server->apiUrl();
    page.setPath(m_opened.last().path());
    page.setQuery(m_opened.last().query());
    QNetworkRequest request(page);
    // Manual policy keeps the 302 as the answer, so its Location header can be read.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(m_network->get(request));
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 302);
    const QUrl redirect = QUrl::fromEncoded(reply->rawHeader("Location"));
    QCOMPARE(redirect.scheme(), u"db-test-app-key"_s);
    QVERIFY(connection->handleRedirectURL(redirect));
    QCOMPARE(waitForResult(std::move(task)).value, Result::connected());
}

void DropboxConnectionTest::storedLinkRestoresInFreshConnection()
{
    {
        // Scoped so the first connection is gone before the fresh one exists; only the stored
        // credential links them.
        auto first = makeConfigured();
        QCOMPARE(signIn(*first), Result::connected());
    }
    // Cleared so the emptiness check below covers only the fresh connection.
    m_server->clearRequests();
    auto fresh = makeConnection();
    QVERIFY(!fresh->isConnected());
    fresh->configure(appKey);
    QVERIFY(fresh->isConnected()); // without asking the network
    QVERIFY(m_server->requests().isEmpty());
    // The stored access token still works: no exchange beyond the first sign-in's and no refresh.
    QCOMPARE(displayName(*fresh), std::optional<QString>(u"Test User"_s));
    QCOMPARE(oauth().exchangeCount(), 1);
    QCOMPARE(oauth().refreshCount(), 0);
}

// Two ways a stored link can be unreadable: text that does not parse, or a store whose every
// operation throws.
void DropboxConnectionTest::unreadableStoredLink_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("readFails");
    QTest::newRow("not a credential") << u"garbage"_s << false;
    // Valid credential text holding only an access token, so here only the throwing store makes it
    // unreadable.
    QTest::newRow("keyring error") << DropboxCredential{u"at"_s, {}, {}, {}, {}, {}}.toStoredText() << true;
}

void DropboxConnectionTest::unreadableStoredLink()
{
    QFETCH(QString, stored);
    QFETCH(bool, readFails);
    m_store->items.insert(account, stored);
    if (readFails)
        m_store->beforeOperation = [](const QString &) { throw KeychainError(3, u"locked"_s); };
    auto connection = makeConfigured();
    QVERIFY(connection->isConfigured());
    QVERIFY(!connection->isConnected());
    // The test only writes the entry before the connection exists, so an equal value means the
    // connection did not delete or overwrite it.
    QCOMPARE(m_store->items.value(account), stored); // left for a later launch or a new sign-in
}

// A second configure is ignored: the page still carries the first key, and a redirect with the
// other key's scheme is refused.
void DropboxConnectionTest::configureOnlyOnce()
{
    auto connection = makeConfigured();
    connection->configure(u"other-key"_s);
    auto task = connection->connect();
    QCOMPARE(QUrlQuery(m_opened.last()).queryItemValue(u"client_id"_s), appKey);
    QVERIFY(!connection->handleRedirectURL(QUrl(u"db-other-key://2/token?code=c"_s)));
    // Cancelled so the pending task ends with a known result.
    connection->cancelPendingAuthorization();
    QCOMPARE(waitForResult(std::move(task)).value, Result::cancelled());
}

void DropboxConnectionTest::expiredAccessTokenIsRefreshed_data()
{
    // Seconds after sign-in; the fake grants 14400.
    QTest::addColumn<qint64>("secondsLater");
    // Expected number of 401 answers on users/get_current_account before the call succeeds.
    QTest::addColumn<int>("rejectedCalls");
    // Known to be due by the clock: renewed before the call goes out.
    QTest::newRow("past expiry") << qint64(14400 + 60) << 0;
    // 100 seconds before expiry, which the connection treats as due.
    QTest::newRow("within the margin") << qint64(14400 - 100) << 0;
    // Dropbox ends it earlier than the clock says: renewed once after the expired-token answer.
    QTest::newRow("expired answer") << qint64(60) << 1;
}

void DropboxConnectionTest::expiredAccessTokenIsRefreshed()
{
    QFETCH(qint64, secondsLater);
    QFETCH(int, rejectedCalls);
    auto connection = makeConfigured();
    QCOMPARE(signIn(*connection), Result::connected());
    const QString firstToken = oauth().accessToken();
    const QString refreshToken = *storedCredential()->refreshToken;
    m_now = m_now.addSecs(secondsLater);
    // The fake rejects the old token in every row; only the clock decides whether the connection
    // knows before sending.
    oauth().expireAccessToken();
    // Cleared so the request count below covers only this call.
    m_server->clearRequests();

    // This local name hides the namespace-level account, but storedCredential still reads under
    // the namespace-level key.
    const auto account = waitForResult(connection->authorizedClient()->currentAccount());
    QVERIFY(account.value);
    QCOMPARE(oauth().refreshCount(), 1);
    int rejected = 0;
    for (const auto &request : m_server->requests())
        rejected += request.route == "users/get_current_account"_L1 && request.status == 401 ? 1 : 0;
    QCOMPARE(rejected, rejectedCalls);

    // The renewed token is kept, with the refresh token it came from.
    const auto stored = storedCredential();
    QVERIFY(stored);
    QVERIFY(stored->accessToken != firstToken);
    QCOMPARE(stored->accessToken, oauth().accessToken());
    QCOMPARE(stored->refreshToken, refreshToken);
    // Counted from the advanced clock: in the "past expiry" row, sign-in time plus 14460 plus
    // 14400.
    QCOMPARE(stored->expiresAt, m_now.addSecs(14400));
}

void DropboxConnectionTest::concurrentCallsShareOneRefresh()
{
    auto connection = makeConfigured();
    QCOMPARE(signIn(*connection), Result::connected());
    // 20000 exceeds the 14400-second lifetime, so the clock already says the token is due.
    m_now = m_now.addSecs(20000);
    oauth().expireAccessToken();
    const auto client = connection->authorizedClient();
    // Both calls start before either is awaited, so both find the token due; one refresh shows the
    // second waited on the first's renewal.
    auto first = client->currentAccount();
    auto second = client->currentAccount();
    QVERIFY(waitForResult(std::move(first)).value);
    QVERIFY(waitForResult(std::move(second)).value);
    QCOMPARE(oauth().refreshCount(), 1);
}

void DropboxConnectionTest::revokedRefreshTokenNeedsNewSignIn()
{
    auto connection = makeConfigured();
    QCOMPARE(signIn(*connection), Result::connected());
    const auto before = m_store->items.value(account);
    // With no usable refresh token and a rejected access token, renewal cannot succeed.
    oauth().revokeRefreshTokens();
    oauth().expireAccessToken();

    const auto call = waitForResult(connection->authorizedClient()->currentAccount());
    const auto error = call.errorAs<DropboxCallError>();
    QVERIFY(error);
    // The kind the transport turns into "sign in to Dropbox again".
    QCOMPARE(error->kind(), DropboxCallError::Kind::clientError);
    QCOMPARE(error->clientFailure(), DropboxCallError::ClientFailure::oauth);
    // The error names the API route that needed the token, not the token route.
    QCOMPARE(error->route(), u"users/get_current_account"_s);
    // The failure reaches displayName as nullopt, not as a thrown error.
    QCOMPARE(displayName(*connection), std::optional<QString>());
    // Nothing is thrown away behind the user's back: the link stays until they sign in again or out.
    QVERIFY(connection->isConnected());
    QCOMPARE(m_store->items.value(account), before);
}

void DropboxConnectionTest::refreshTrouble_data()
{
    QTest::addColumn<bool>("expired");
    QTest::addColumn<Failure>("failure");
    // A DropboxCallError::Kind as int, or -1.
    QTest::addColumn<int>("kind");
    // -1: the call succeeds with the token that still works.
    QTest::newRow("early renewal, server error") << false << Failure::serverError(503) << -1;
    QTest::newRow("early renewal, refused")
        << false << Failure::httpStatus(400, R"({"error":"invalid_grant"})", "application/json") << -1;
    // Clock past expiry and token rejected: the failed renewal becomes the call's error, with a
    // kind that follows the failure.
    QTest::newRow("expired, server error")
        << true << Failure::serverError(503) << int(DropboxCallError::Kind::internalServerError);
    QTest::newRow("expired, rate limited")
        << true << Failure::rateLimit(false) << int(DropboxCallError::Kind::rateLimit);
    // Status 200 but a truncated JSON body.
    QTest::newRow("expired, unreadable answer") << true << Failure::httpStatus(200, "{", "application/json")
                                                << int(DropboxCallError::Kind::serializationError);
}

void DropboxConnectionTest::refreshTrouble()
{
    QFETCH(bool, expired);
    QFETCH(Failure, failure);
    QFETCH(int, kind);
    auto connection = makeConfigured();
    QCOMPARE(signIn(*connection), Result::connected());
    const QString before = m_store->items.value(account);
    m_now = m_now.addSecs(expired ? 14400 + 10 : 14400 - 10);
    if (expired)
        oauth().expireAccessToken();
    // The upcoming token request gets the row's failure.
    m_server->failNext(u"/oauth2/token"_s, failure);

    const auto call = waitForResult(connection->authorizedClient()->currentAccount());
    if (kind < 0) {
        QVERIFY(call.value);
    } else {
        // Trouble at Dropbox is no reason to sign in again.
        const auto error = call.errorAs<DropboxCallError>();
        QVERIFY(error);
        QCOMPARE(int(error->kind()), kind);
    }
    // In every row the credential is neither replaced nor removed.
    QCOMPARE(m_store->items.value(account), before);
    QVERIFY(connection->isConnected());
}

// Each row spoils one part of an otherwise genuine redirect.
void DropboxConnectionTest::refusedRedirectsChangeNothing_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("wrong state") << u"state"_s;
    QTest::newRow("missing state") << u"no state"_s;
    QTest::newRow("foreign scheme") << u"scheme"_s;
    QTest::newRow("other app key") << u"key"_s;
}

void DropboxConnectionTest::refusedRedirectsChangeNothing()
{
    QFETCH(QString, change);
    auto connection = makeConfigured();
    auto task = connection->connect();
    // Kept unchanged to prove the sign-in survives the refused one.
    const QUrl genuine = oauth().approve(m_opened.last());
    QUrl forged = genuine;
    QUrlQuery query(genuine);
    if (change == "state"_L1) {
        query.removeAllQueryItems(u"state"_s);
        query.addQueryItem(u"state"_s, u"attacker"_s);
    } else if (change == "no state"_L1) {
        query.removeAllQueryItems(u"state"_s);
    } else if (change == "scheme"_L1) {
        forged.setScheme(u"https"_s);
    } else {
        // Scheme of a different app key, query untouched.
        forged.setScheme(u"db-other-key"_s);
    }
    // In the two scheme rows the query is copied back unchanged.
    forged.setQuery(query);

    QVERIFY(!connection->handleRedirectURL(forged));
    // Gives any request the connection might have started a chance to reach the fake before the
    // counts are read.
    QCoreApplication::processEvents();
    QVERIFY(!connection->isConnected());
    QVERIFY(m_store->items.isEmpty());
    QCOMPARE(oauth().exchangeCount(), 0);
    QCOMPARE(requestsTo(u"/oauth2/token"_s), 0);

    // The sign-in still waits, and its own redirect still works.
    QVERIFY(connection->handleRedirectURL(genuine));
    QCOMPARE(waitForResult(std::move(task)).value, Result::connected());
}

void DropboxConnectionTest::redirectWithoutAnySignIn()
{
    auto connection = makeConfigured();
    auto other = makeConfigured();
    // This redirect's state belongs to the other connection, so the first one must refuse it.
    auto task = other->connect(); // a sign-in of another connection: its redirect is not ours
    const QUrl redirect = oauth().approve(m_opened.last());
    QVERIFY(!connection->handleRedirectURL(redirect));
    // Refused too: a made-up state matches no pending sign-in.
    QVERIFY(!connection->handleRedirectURL(QUrl(u"db-test-app-key://2/token?code=abc&state=xyz"_s)));
    QCoreApplication::processEvents();
    QVERIFY(!connection->isConnected());
    QVERIFY(m_store->items.isEmpty());
    QCOMPARE(requestsTo(u"/oauth2/token"_s), 0);
    // Cancelled so the other connection's task ends.
    other->cancelPendingAuthorization();
    QCOMPARE(waitForResult(std::move(task)).value, Result::cancelled());
}

void DropboxConnectionTest::redirectAfterCancelResumesNothing()
{
    auto connection = makeConfigured();
    auto task = connection->connect();
    connection->cancelPendingAuthorization();
    QCOMPARE(waitForResult(std::move(task)).value, Result::cancelled());

    // The user finished in the browser anyway: Dropbox's answer is kept, though nobody waits for it.
    QVERIFY(connection->handleRedirectURL(oauth().approve(m_opened.last())));
    QTRY_VERIFY(connection->isConnected());
    QVERIFY(storedCredential());
}

void DropboxConnectionTest::twoConnectsInARow()
{
    auto connection = makeConfigured();
    auto first = connection->connect();
    // Opens a second page and ends the first sign-in as cancelled.
    auto second = connection->connect();
    QCOMPARE(m_opened.size(), 2);
    QCOMPARE(waitForResult(std::move(first)).value, Result::cancelled());

    // Only the newer sign-in's redirect counts.
    QVERIFY(!connection->handleRedirectURL(oauth().approve(m_opened.first())));
    QVERIFY(connection->handleRedirectURL(oauth().approve(m_opened.last())));
    QCOMPARE(waitForResult(std::move(second)).value, Result::connected());
    QCOMPARE(oauth().exchangeCount(), 1);
}

void DropboxConnectionTest::cancel()
{
    auto connection = makeConfigured();
    connection->cancelPendingAuthorization(); // nothing waits: nothing happens
    QVERIFY(!connection->isConnected());

    auto task = connection->connect();
    connection->cancelPendingAuthorization();
    // A second cancel of the same sign-in changes nothing.
    connection->cancelPendingAuthorization();
    QCOMPARE(waitForResult(std::move(task)).value, Result::cancelled());

    // A later sign-in works as usual.
    QCOMPARE(signIn(*connection), Result::connected());
}

void DropboxConnectionTest::unsuccessfulSignIns_data()
{
    // "deny" uses the fake's deny page; "exchange ..." approves and then spoils the token request;
    // anything else is the redirect's own query.
    QTest::addColumn<QString>("answer");
    QTest::addColumn<Result>("expected");
    QTest::newRow("user declined") << u"deny"_s << Result::cancelled();
    QTest::newRow("error with description")
        << u"error=invalid_scope&error_description=Bad%20scope"_s << Result::failed(u"Bad scope"_s);
    QTest::newRow("error without description")
        << u"error=server_error"_s << Result::failed(u"Dropbox sign-in failed."_s);
    QTest::newRow("neither code nor error") << u""_s << Result::failed(u"Dropbox sign-in failed."_s);
    QTest::newRow("exchange refused") << u"exchange refused"_s << Result::failed(u"The code has expired."_s);
    QTest::newRow("exchange server error")
        << u"exchange 503"_s << Result::failed(u"Dropbox sign-in failed."_s);
    QTest::newRow("exchange unreachable")
        << u"exchange dropped"_s << Result::failed(u"Dropbox sign-in failed."_s);
}

void DropboxConnectionTest::unsuccessfulSignIns()
{
    QFETCH(QString, answer);
    QFETCH(Result, expected);
    auto connection = makeConfigured();
    auto task = connection->connect();
    const QUrl page = m_opened.last();
    // The genuine state, so in hand-built redirects only the answer decides the outcome.
    const QString state = QUrlQuery(page).queryItemValue(u"state"_s);
    QUrl redirect;
    if (answer == "deny"_L1) {
        redirect = oauth().deny(page);
    } else if (answer.startsWith("exchange"_L1)) {
        const QString route = u"/oauth2/token"_s;
        if (answer.endsWith("refused"_L1)) {
            m_server->failNext(route,
                               Failure::httpStatus(
                                   400,
                                   R"({"error":"invalid_grant","error_description":"The code has expired."})",
                                   "application/json"));
        } else if (answer.endsWith("503"_L1)) {
            m_server->failNext(route, Failure::serverError(503));
        } else {
            // Three drops cover the resend noted beside it, so the exchange never reaches the
            // fake.
            m_server->failNext(route, Failure::modifier(Failure::Kind::dropRequest), 3); // Qt resends once
        }
        redirect = oauth().approve(page);
    } else {
        redirect = QUrl(u"db-test-app-key://2/token?"_s + answer + (answer.isEmpty() ? u""_s : u"&"_s)
                        + u"state="_s + state);
    }
    QVERIFY(connection->handleRedirectURL(redirect));
    const auto result = waitForResult(std::move(task));
    // A thrown task fails with its description instead of a bare comparison with an empty value.
    if (result.error)
        QFAIL(qPrintable(describeCurrentException(result.error)));
    QCOMPARE(result.value, expected);
    QVERIFY(!connection->isConnected());
    QVERIFY(m_store->items.isEmpty());
}

void DropboxConnectionTest::storeFailureFailsSignIn()
{
    // Only writes throw, so configure can read the store while saving the new credential fails.
    m_store->beforeOperation = [](const QString &operation) {
        if (operation == "write"_L1)
            throw KeychainError(2, u"The keyring is locked."_s);
    };
    auto connection = makeConfigured();
    // The sign-in fails with the keychain error's own description.
    QCOMPARE(signIn(*connection),
             Result::failed(KeychainError(2, u"The keyring is locked."_s).description()));
    QVERIFY(!connection->isConnected());
}

void DropboxConnectionTest::unlink()
{
    auto connection = makeConfigured();
    QCOMPARE(signIn(*connection), Result::connected());
    // Kept to show that a client obtained before unlink stops working.
    const auto client = connection->authorizedClient();
    QVERIFY(client);

    connection->unlink();
    QVERIFY(!connection->isConnected());
    QVERIFY(!connection->authorizedClient());
    QVERIFY(m_store->items.isEmpty());
    // Revocation runs in the background, so the count is polled.
    QTRY_COMPARE(oauth().revocationCount(), 1);
    QVERIFY(oauth().refreshTokens().isEmpty()); // the refresh token died with it
    QCOMPARE(displayName(*connection), std::optional<QString>());

    // A transfer that still holds the old client gets no token any more.
    const auto call = waitForResult(client->currentAccount());
    const auto error = call.errorAs<DropboxCallError>();
    QVERIFY(error);
    QCOMPARE(error->clientFailure(), DropboxCallError::ClientFailure::oauth);

    // Unlinking when unlinked only clears the store again.
    connection->unlink();
    QVERIFY(!connection->isConnected());

    // A fresh connection finds nothing to restore.
    auto fresh = makeConfigured();
    QVERIFY(!fresh->isConnected());
}

// unlink drops the current link but leaves a pending sign-in alive; its redirect still completes
// and stores a new credential.
void DropboxConnectionTest::unlinkKeepsPendingSignIn()
{
    auto connection = makeConfigured();
    QCOMPARE(signIn(*connection), Result::connected());
    auto task = connection->connect();
    connection->unlink();
    QVERIFY(!connection->isConnected());
    QVERIFY(connection->handleRedirectURL(oauth().approve(m_opened.last())));
    QCOMPARE(waitForResult(std::move(task)).value, Result::connected());
    QVERIFY(connection->isConnected());
    QVERIFY(storedCredential());
}

void DropboxConnectionTest::accountName()
{
    auto connection = makeConfigured();
    QCOMPARE(displayName(*connection), std::optional<QString>());
    QCOMPARE(signIn(*connection), Result::connected());
    m_server->setAccountDisplayName(u"Grace Hopper"_s);
    QCOMPARE(displayName(*connection), std::optional<QString>(u"Grace Hopper"_s));

    // Server errors and malformed answers both give nullopt, never a thrown error.
    m_server->failNext(u"users/get_current_account"_s, Failure::serverError(500));
    QCOMPARE(displayName(*connection), std::optional<QString>());
    m_server->failNext(u"users/get_current_account"_s, Failure::modifier(Failure::Kind::malformedAnswer));
    QCOMPARE(displayName(*connection), std::optional<QString>());
}

// Factories return nothing until the connection is configured and linked, then build a new
// transport for each call, holding the current authorized client.
void DropboxConnectionTest::factories()
{
    auto connection = makeConnection();
    QVERIFY(!connection->makeUploader());
    QVERIFY(!connection->makeDownloader());
    connection->configure(appKey);
    QVERIFY(!connection->makeUploader());
    QVERIFY(!connection->makeDownloader());

    QCOMPARE(signIn(*connection), Result::connected());
    const auto uploader = std::dynamic_pointer_cast<ChunkedUploader>(connection->makeUploader());
    QVERIFY(uploader);
    // The values used when the environment leaves the limits unset.
    QCOMPARE(uploader->singleRequestLimit(), 157286400);
    QCOMPARE(uploader->chunkSize(), 8388608);
    auto small = environment();
    small.singleRequestLimit = 64 * 1024;
    small.chunkSize = 16 * 1024;
    // Never signed in itself: it shares m_store, so configure restores the credential the other
    // connection saved.
    DropboxConnection limited(std::move(small));
    limited.configure(appKey);
    const auto smallUploader = std::dynamic_pointer_cast<ChunkedUploader>(limited.makeUploader());
    QVERIFY(smallUploader);
    QCOMPARE(smallUploader->singleRequestLimit(), 64 * 1024);
    QCOMPARE(smallUploader->chunkSize(), 16 * 1024);
    const auto uploadTransport = std::dynamic_pointer_cast<DropboxTransport>(uploader->transport());
    QVERIFY(uploadTransport);
    QCOMPARE(uploadTransport->client(), connection->authorizedClient());
    const auto downloader = std::dynamic_pointer_cast<DropboxTransport>(connection->makeDownloader());
    QVERIFY(downloader);
    QCOMPARE(downloader->client(), connection->authorizedClient());
    // A new object for every run.
    QVERIFY(connection->makeUploader() != connection->makeUploader());
    QVERIFY(connection->makeDownloader() != connection->makeDownloader());

    connection->unlink();
    QVERIFY(!connection->makeUploader());
    QVERIFY(!connection->makeDownloader());
    QTRY_COMPARE(oauth().revocationCount(), 1);
    // What a run already holds stays its own.
    QCOMPARE(downloader->client(), uploadTransport->client());
}

void DropboxConnectionTest::transfersOverTheLink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto connection = makeConfigured();
    QCOMPARE(signIn(*connection), Result::connected());
    // Both runs hit the expired token; a single refresh at the end shows the download used the
    // token the upload renewed.
    m_now = m_now.addSecs(20000); // the sign-in's token has run out: the transfers renew it
    oauth().expireAccessToken();

    const QByteArray content = randomBytes(100000, 7);
    const QString local = writeFile(dir.filePath(u"repo.bundle"_s), content);
    const auto receipt = waitForResult(connection->makeUploader()->upload(local, u"/Backups/repo.bundle"_s));
    QVERIFY(receipt.value);
    QCOMPARE(receipt.value->byteCount, content.size());
    QCOMPARE(m_server->fileContent(u"/Backups/repo.bundle"_s), content);

    const QString destination = dir.filePath(u"download.bundle"_s);
    // Filled by the piece callback; compared below with the file's content.
    QByteArray seen; // every byte of the file, once
    const auto downloaded = waitForResult(connection->makeDownloader()->download(
        u"/Backups/repo.bundle"_s, destination,
        [](qint64, std::optional<qint64>) -> QCoro::Task<> { co_return; },
        [&seen](QByteArrayView piece) { seen += piece; }));
    QVERIFY(downloaded.value);
    QCOMPARE(readFile(destination), content);
    QCOMPARE(seen, content);
    QCOMPARE(oauth().refreshCount(), 1);
}

// A failed renewal during a download surfaces as a RestoreError that asks the user to reconnect to
// Dropbox.
void DropboxConnectionTest::revokedRefreshTokenAsksForSignInOnDownload()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto connection = makeConfigured();
    QCOMPARE(signIn(*connection), Result::connected());
    // The file exists, so the download can only fail on the token.
    m_server->putFile(u"/Backups/repo.bundle"_s, "bundle");
    oauth().revokeRefreshTokens();
    oauth().expireAccessToken();

    const auto downloaded = waitForResult(connection->makeDownloader()->download(
        u"/Backups/repo.bundle"_s, dir.filePath(u"download.bundle"_s),
        [](qint64, std::optional<qint64>) -> QCoro::Task<> { co_return; }, {}));
    const auto error = downloaded.errorAs<RestoreError>();
    QVERIFY(error);
    QVERIFY(error->needsDropboxReconnect());
    QCOMPARE(error->description(), u"Sign in to Dropbox again, then try again."_s);
}

// Runs the tests under a QCoreApplication; the moc include is needed because the Q_OBJECT class is
// declared in this file.
QTEST_GUILESS_MAIN(DropboxConnectionTest)
#include "dropboxconnectiontest.moc"
