/*
 * Drives AppModel's account features through Qt Test: GitHub device-flow sign-in, login refresh
 * and sign-out, the installation repository list, and Dropbox connection, all against fake GitHub
 * and Dropbox servers. Each test builds a fixture whose TestEnvironment points the configuration's
 * hosts at the fake server and holds the secrets, opened URLs, clock and recorded sleeps. The
 * fixture is set up before makeModel is called. The test then calls model methods and waits for
 * the returned tasks or futures. StateLog records every value each observed property passes
 * through, so a test can compare the whole sequence of states. Data-driven tests pick one kind of
 * trouble per row by a keyword string.
 */
#include "appmodel.h"
#include "appmodeltestaccess.h"
#include "dropboxconnection.h"
#include "fakedropboxoauth.h"
#include "fakedropboxserver.h"
#include "fakegithubserver.h"
#include "github/deviceflowerror.h"
#include "platform/keychainerror.h"
#include "testenvironment.h"
#include "waitforresult.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace arklet;
using namespace arklet::test;

namespace arklet {
// QTest prints a value whose QCOMPARE fails through a toString overload found next to its type,
// hence the arklet namespace. The returned string is heap-allocated, which both QTest::toString
// and qstrdup provide, and QTest frees it.
char *toString(const GitHubSignIn &state)
{
    switch (state.kind()) {
    case GitHubSignIn::Kind::waiting:
        return QTest::toString(u"waiting(%1)"_s.arg(state.deviceCode().userCode));
    case GitHubSignIn::Kind::signedIn:
        return QTest::toString(u"signedIn(%1)"_s.arg(state.login()));
    case GitHubSignIn::Kind::failed:
        return QTest::toString(u"failed(%1)"_s.arg(state.message()));
    case GitHubSignIn::Kind::idle:
        return qstrdup("idle");
    case GitHubSignIn::Kind::requestingCode:
        return qstrdup("requestingCode");
    }
    // Reached only if kind() holds a value outside the listed enumerators; it also gives the
    // function a return on every path.
    return qstrdup("?");
}

// A loaded list prints only its count, so a failing comparison of two long lists stays readable.
char *toString(const RepositoryList &list)
{
    switch (list.kind()) {
    case RepositoryList::Kind::loaded:
        return QTest::toString(u"loaded(%1 repositories)"_s.arg(list.repositories().size()));
    case RepositoryList::Kind::failed:
        return QTest::toString(u"failed(%1)"_s.arg(list.message()));
    case RepositoryList::Kind::idle:
        return qstrdup("idle");
    case RepositoryList::Kind::loading:
        return qstrdup("loading");
    case RepositoryList::Kind::noInstallations:
        return qstrdup("noInstallations");
    }
    return qstrdup("?");
}

} // namespace arklet

namespace {

// The fixture configures this ID; the "client" row of signInFailures makes the fake server expect
// another, so this one is refused.
const QString clientID = u"Iv1.test-client-id"_s;
// Secrets key under which the token provider keeps its JSON; storedToken's output goes here and
// savedAccessToken reads it back.
const QString tokenAccount = u"github-app-user-token"_s;
const QString dropboxAppKey = u"test-app-key"_s;
// Fixed clock that loadFailures hands to the environment so that token expiry times are measured
// from a known instant.
const QDateTime now(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
// Milliseconds that every QTRY wait allows before failing.
constexpr int taskTimeout = 10000;

QString isoDate(const QDateTime &date)
{
    // Converting to UTC first makes the stored expiry string independent of the input's time spec.
    return date.toUTC().toString(Qt::ISODate);
}

// The token as the token provider keeps it.
QString storedToken(const QString &accessToken, std::optional<QDateTime> expiresAt = std::nullopt,
                    std::optional<QString> refreshToken = std::nullopt,
                    std::optional<QDateTime> refreshExpiresAt = std::nullopt)
{
    // Each optional field is written only when given. For example, storedToken("ghu_x") produces
    // the compact text {"accessToken":"ghu_x"}.
    QJsonObject object{{u"accessToken"_s, accessToken}};
    if (expiresAt)
        object.insert(u"accessTokenExpiresAt"_s, isoDate(*expiresAt));
    if (refreshToken)
        object.insert(u"refreshToken"_s, *refreshToken);
    if (refreshExpiresAt)
        object.insert(u"refreshTokenExpiresAt"_s, isoDate(*refreshExpiresAt));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Every value each observed account property was set to, in order.
struct StateLog
{
    // Used as the receiver of every connection, so the logging lambdas are disconnected when the
    // StateLog is destroyed.
    QObject context;
    QList<GitHubSignIn> signIns;
    QList<RepositoryList> lists;
    QList<DropboxState> dropbox;
    QList<std::optional<QString>> logins;
    QList<bool> tokens;

    // Only changes emitted after construction are recorded, so tests create the log after the
    // setup steps they don't want to see in it. Each lambda reads the property through its getter
    // at the moment the signal fires.
    explicit StateLog(AppModel &model)
    {
        // Captured as a raw pointer: the model must outlive the log, which holds because tests
        // declare the model first.
        AppModel *m = &model;
        QObject::connect(m, &AppModel::gitHubSignInChanged, &context,
                         [this, m] { signIns.append(m->gitHubSignIn()); });
        QObject::connect(m, &AppModel::repositoriesChanged, &context,
                         [this, m] { lists.append(m->repositories()); });
        QObject::connect(m, &AppModel::dropboxStateChanged, &context,
                         [this, m] { dropbox.append(m->dropboxState()); });
        QObject::connect(m, &AppModel::gitHubLoginChanged, &context,
                         [this, m] { logins.append(m->gitHubLogin()); });
        QObject::connect(m, &AppModel::hasGitHubTokenChanged, &context,
                         [this, m] { tokens.append(m->hasGitHubToken()); });
    }
};

// A model whose GitHub hosts are one fake GitHub server.
struct GitHubFixture
{
    TestEnvironment env;
    FakeGitHubServer github;

    GitHubFixture()
    {
        // Every setting is made before makeModel, which each test calls only after configuring the
        // fixture.
        env.setGitHubClientID(clientID);
        // Web and API hosts share one fake server, so device-flow paths under /login and REST
        // paths under /user reach the same request log.
        env.setInfoValue(u"GitHubWebHost"_s, github.baseURL().toString());
        env.setInfoValue(u"GitHubAPIHost"_s, github.baseURL().toString());
        // Answer of the /user lookup; tests expect the login "octocat" from it.
        github.user = QJsonObject{{u"login"_s, u"octocat"_s}, {u"name"_s, u"Mona Lisa Octocat"_s}};
    }

    // A sign-in of an earlier launch whose access token GitHub accepts.
    void storeAcceptedToken(const QString &accessToken = u"ghu_stored"_s)
    {
        // Only the stored JSON plus the server's acceptance together make the token usable;
        // refreshOutcomes and loadFailures store tokens without the second step to get rejections.
        env.secrets()->items.insert(tokenAccount, storedToken(accessToken));
        github.acceptedTokens.append(accessToken);
    }

    std::optional<QString> savedAccessToken() const
    {
        const auto it = env.secrets()->items.constFind(tokenAccount);
        // nullopt means the token provider has deleted or never written the entry.
        if (it == env.secrets()->items.constEnd())
            return std::nullopt;
        // An entry that is not a JSON object yields an empty string here, not nullopt.
        return QJsonDocument::fromJson(it->toUtf8()).object().value(u"accessToken"_s).toString();
    }

    int requestsTo(const QString &path) const
    {
        int count = 0;
        for (const auto &request : github.requests)
            count += request.path == path ? 1 : 0;
        return count;
    }

    int restRequests() const
    {
        int count = 0;
        for (const auto &request : github.requests)
            count += request.path.startsWith(u"/user") ? 1 : 0;
        return count;
    }
};

// A model whose Dropbox hosts are the fake Dropbox server.
struct DropboxFixture
{
    TestEnvironment env;
    FakeDropboxServer server;

    DropboxFixture()
    {
        // qFail records the failure but does not leave the test function, so the test goes on and
        // fails at a later check.
        if (!server.listen())
            QTest::qFail("The fake Dropbox server could not listen.", __FILE__, __LINE__);
        env.setDropboxAppKey(dropboxAppKey);
        env.setInfoValue(u"DropboxAPIHost"_s, server.apiUrl().toString());
        env.setInfoValue(u"DropboxContentHost"_s, server.contentUrl().toString());
        // This host need not answer: tests never load the opened page, they only hand its URL to
        // the fake OAuth.
        env.setInfoValue(u"DropboxWebHost"_s, u"https://www.dropbox.test/"_s);
    }

    // The user approves the page the model opened; the browser's redirect comes back to the application.
    bool approveInBrowser(AppModel &model)
    {
        // False if the model opened no page. Otherwise the fake OAuth turns the latest opened page
        // into a redirect URL, and the result is whether the model's Dropbox handler accepted it.
        // Using the last URL makes retries approve the newest page.
        return !env.openedUrls().isEmpty()
            && model.dropbox()->handleRedirectURL(server.oauth().approve(env.openedUrls().last()));
    }
};

QList<QJsonObject> numberedRepositories(const QString &owner, int count, qint64 firstID)
{
    QList<QJsonObject> repositories;
    // IDs run from firstID upward and names are owner/repo-i. For owner "someone", count 3 and
    // firstID 100, this gives IDs 100 to 102 named someone/repo-0 to someone/repo-2. The third
    // argument alternates between 0 and 1.
    for (int i = 0; i < count; ++i)
        repositories.append(FakeGitHubServer::repository(firstID + i, u"%1/repo-%2"_s.arg(owner).arg(i),
                                                         i % 2, std::nullopt, std::nullopt));
    return repositories;
}

QStringList fullNames(const RepositoryList &list)
{
    QStringList names;
    // Order is kept so that whole lists can be compared, including the order across installations.
    for (const auto &repository : list.repositories())
        names.append(repository.fullName());
    return names;
}

} // namespace

// Qt Test runs each private slot as a test; a slot named X_data supplies the rows that X fetches
// with QFETCH.
class AppModelAccountsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // GitHub sign-in
    void wholeSignIn();
    void signInWithoutClientID();
    void signInWithUnusableHost_data();
    void signInWithUnusableHost();
    void secondSignInCancelsTheFirst();
    void closingTheWindowEndsThePollAtOnce();
    void signInFailures_data();
    void signInFailures();
    void signOutDuringSignIn();

    // Login refresh and sign-out
    void refreshWithoutToken();
    void refreshOutcomes_data();
    void refreshOutcomes();
    void signOutWhileTheLoginLoads();

    // Repository list
    void loadsAndReloads();
    void loadWithoutToken();
    void loadFailures_data();
    void loadFailures();
    void signOutWhileTheListLoads();

    // Dropbox
    void connectDropbox();
    void connectDropboxOutcomes_data();
    void connectDropboxOutcomes();
    void connectDropboxUnavailable();
    void dropboxWithUnusableHost_data();
    void dropboxWithUnusableHost();
    void dropboxSignOutWhileTheNameLoads();
};

void AppModelAccountsTest::wholeSignIn()
{
    GitHubFixture f;
    // Two pending answers before the token mean three polls and three recorded sleeps below.
    f.github.deviceFlow.pendingPolls = 2;
    // An earlier account's list is on show.
    f.storeAcceptedToken(u"ghu_earlier"_s);
    f.github.installations = {
        {7, FakeGitHubServer::account(u"someone"_s, u"User"_s), numberedRepositories(u"someone"_s, 3, 100)}};
    const auto model = f.env.makeModel();
    // A list for the earlier account is loaded first so the test can show that a new sign-in drops
    // it.
    QVERIFY(!waitForResult(model->loadRepositories(false)).error);
    QCOMPARE(model->repositories().kind(), RepositoryList::Kind::loaded);

    // Created after the load, so the log holds only what the sign-in changes.
    StateLog log(*model);
    model->startGitHubSignIn();
    const auto task = model->signInTask();
    QVERIFY(task);
    // The requestingCode state is set inside startGitHubSignIn, before any answer from the server.
    QCOMPARE(model->gitHubSignIn(), GitHubSignIn::requestingCode());
    // QTRY keeps the event loop running while it waits, which lets the task's network replies
    // arrive.
    QTRY_VERIFY_WITH_TIMEOUT(task->isFinished(), taskTimeout);

    QCOMPARE(f.github.userCodes.size(), 1);
    // Exactly three states: requestingCode, waiting with the code, then signedIn with the login
    // from /user.
    QCOMPARE(log.signIns.size(), 3);
    QCOMPARE(log.signIns.at(0), GitHubSignIn::requestingCode());
    QCOMPARE(log.signIns.at(1).kind(), GitHubSignIn::Kind::waiting);
    const DeviceCode code = log.signIns.at(1).deviceCode();
    QCOMPARE(code.userCode, f.github.userCodes.first());
    QCOMPARE(code.deviceCode, f.github.deviceCodes.first());
    // The verification address is resolved against the web host, here the fake server.
    QCOMPARE(code.verificationURI, f.github.baseURL().resolved(QUrl(u"login/device"_s)));
    QCOMPARE(log.signIns.at(2), GitHubSignIn::signedIn(u"octocat"_s));

    // Two pending answers, then the token: three polls, each after the code's interval.
    QCOMPARE(f.github.pollCount(), 3);
    // Each poll is preceded by a wait of the code's interval, 5 seconds here; the environment
    // records the wait instead of sleeping, unless setRealSleep is on.
    QCOMPARE(f.env.sleeps(), (QList<std::chrono::milliseconds>(3, std::chrono::seconds(5))));
    // The first token the fake server issues; it replaced the earlier one in the keyring.
    QCOMPARE(f.savedAccessToken(), u"ghu_test1"_s);
    // The login lookup made with the new token is the last request, which shows it came after the
    // token was saved.
    QCOMPARE(f.github.requests.last().path, u"/user"_s);
    QCOMPARE(f.github.requests.last().authorization, "Bearer ghu_test1");

    QCOMPARE(model->hasGitHubToken(), true);
    QCOMPARE(model->gitHubLogin(), u"octocat"_s);
    // The list goes to idle exactly once and is not reloaded for the new account.
    QCOMPARE(model->repositories(), RepositoryList::idle());
    QCOMPARE(log.lists, QList<RepositoryList>{RepositoryList::idle()});
    // The window clears the task, not the task itself.
    QCOMPARE(model->signInTask(), task);
}

void AppModelAccountsTest::signInWithoutClientID()
{
    GitHubFixture f;
    f.env.setGitHubClientID(std::nullopt);
    const auto model = f.env.makeModel();
    model->startGitHubSignIn();
    // The failure is set synchronously: no task is created and no request is sent.
    QCOMPARE(model->gitHubSignIn().kind(), GitHubSignIn::Kind::failed);
    QVERIFY(model->gitHubSignIn().message().startsWith(
        u"GitHub sign-in is unavailable: the GitHub App Client ID is not set."_s));
    // The sign-in message is taken from the configuration, so both texts match exactly.
    QCOMPARE(model->gitHubSignIn().message(), *model->configuration().gitHubSignInUnavailableMessage());
    QCOMPARE(model->signInTask(), nullptr);
    QVERIFY(f.github.requests.isEmpty());
}

void AppModelAccountsTest::signInWithUnusableHost_data()
{
    // key is the info setting that is overridden, value is the bad value given to it, and setting
    // is the name the message uses for that key.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("setting");
    QTest::newRow("web host not http")
        << u"GitHubWebHost"_s << QJsonValue(u"ftp://127.0.0.1/"_s) << u"GITHUB_WEB_HOST"_s;
    QTest::newRow("web host not an address")
        << u"GitHubWebHost"_s << QJsonValue(u"github dot com"_s) << u"GITHUB_WEB_HOST"_s;
    QTest::newRow("API host not http")
        << u"GitHubAPIHost"_s << QJsonValue(u"ftp://127.0.0.1/api"_s) << u"GITHUB_API_HOST"_s;
    // An http address still counts as unusable when it carries a query.
    QTest::newRow("API host with a query")
        << u"GitHubAPIHost"_s << QJsonValue(u"http://127.0.0.1/?page=1"_s) << u"GITHUB_API_HOST"_s;
}

void AppModelAccountsTest::signInWithUnusableHost()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(QString, setting);
    GitHubFixture f; // with a client ID
    f.env.setInfoValue(key, value);
    const auto model = f.env.makeModel();
    // An unusable host makes the configuration report no client ID, even though the fixture set
    // one.
    QCOMPARE(model->configuration().gitHubSignInClientID(), std::nullopt);

    model->startGitHubSignIn();
    // As without a client ID: the configuration's sentence, naming the setting to fix.
    QCOMPARE(model->gitHubSignIn().kind(), GitHubSignIn::Kind::failed);
    QCOMPARE(model->gitHubSignIn().message(), *model->configuration().gitHubSignInUnavailableMessage());
    // The curly quotes are part of the expected message. QVERIFY2 prints the actual message when
    // the check fails.
    QVERIFY2(model->gitHubSignIn().message().startsWith(u"GitHub sign-in is unavailable: “%1” in %2 is not a "
                                                        u"usable address"_s.arg(value.toString(), setting)),
             qPrintable(model->gitHubSignIn().message()));
    QCOMPARE(model->signInTask(), nullptr);
    QVERIFY(f.github.requests.isEmpty());
    QVERIFY(f.env.openedUrls().isEmpty());
}

void AppModelAccountsTest::secondSignInCancelsTheFirst()
{
    GitHubFixture f;
    const auto model = f.env.makeModel();
    StateLog log(*model);

    model->startGitHubSignIn();
    const auto first = model->signInTask();
    // Starting again cancels the first task and replaces it as the model's sign-in task.
    model->startGitHubSignIn();
    const auto second = model->signInTask();
    QVERIFY(first && second && first != second);
    QVERIFY(first->isCancelled());
    QVERIFY(!second->isCancelled());
    QCOMPARE(model->gitHubSignIn(), GitHubSignIn::requestingCode());

    QTRY_VERIFY_WITH_TIMEOUT(first->isFinished() && second->isFinished(), taskTimeout);
    // Both asked for a code; only the second one's code was shown and polled for.
    QCOMPARE(f.github.deviceCodes.size(), 2);
    QCOMPARE(log.signIns.size(), 3);
    QCOMPARE(log.signIns.at(0), GitHubSignIn::requestingCode());
    QCOMPARE(log.signIns.at(1).kind(), GitHubSignIn::Kind::waiting);
    QCOMPARE(log.signIns.at(2), GitHubSignIn::signedIn(u"octocat"_s));
    const QString shownCode = log.signIns.at(1).deviceCode().deviceCode;
    // Every poll for the token carried the second task's device code, so the cancelled first one
    // never polled.
    for (const auto &request : std::as_const(f.github.requests)) {
        if (request.path == u"/login/oauth/access_token")
            QCOMPARE(request.form.queryItemValue(u"device_code"_s), shownCode);
    }
    // One poll: the second task's code was granted on the first try.
    QCOMPARE(f.github.pollCount(), 1);
    QCOMPARE(model->signInTask(), second);
}

void AppModelAccountsTest::closingTheWindowEndsThePollAtOnce()
{
    GitHubFixture f;
    // Real sleeping makes the 600-second interval an actual wait, so this test only passes if
    // cancelling cuts the sleep short.
    f.env.setRealSleep(true);
    // The user never confirms, and GitHub asks for ten minutes between polls.
    f.github.deviceFlow.interval = 600;
    f.github.deviceFlow.action = FakeGitHubServer::UserAction::never;
    const auto model = f.env.makeModel();
    StateLog log(*model);

    model->startGitHubSignIn();
    const auto task = model->signInTask();
    QTRY_COMPARE_WITH_TIMEOUT(model->gitHubSignIn().kind(), GitHubSignIn::Kind::waiting, taskTimeout);

    // What the sign-in window does when it is closed.
    model->signInTask()->cancel();
    model->setSignInTask(nullptr);
    model->setGitHubSignIn(GitHubSignIn::idle());

    // Far sooner than the ten minutes the poll would otherwise sleep.
    QTRY_VERIFY_WITH_TIMEOUT(task->isFinished(), taskTimeout);
    QCOMPARE(model->gitHubSignIn(), GitHubSignIn::idle());
    // Three states: requestingCode, waiting, and the idle set by the test itself.
    QCOMPARE(log.signIns.size(), 3);
    QCOMPARE(log.signIns.last(), GitHubSignIn::idle());
    // No poll was made, because the cancel arrived during the sleep before the first one.
    QCOMPARE(f.github.pollCount(), 0);
    QCOMPARE(f.savedAccessToken(), std::nullopt);
    QCOMPARE(model->hasGitHubToken(), false);
}

void AppModelAccountsTest::signInFailures_data()
{
    // trouble picks the fault to inject, message is the expected failure text, and tokenSaved says
    // whether the token reached the keyring before the failure.
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("tokenSaved");

    // Only in this row is a token issued and saved; the failure comes later, at the login lookup.
    QTest::newRow("user lookup fails") << u"user 502"_s << u"GitHub answered with HTTP 502."_s << true;
    QTest::newRow("user declines on GitHub")
        << u"deny"_s << DeviceFlowError::accessDenied().description() << false;
    QTest::newRow("unknown client ID")
        << u"client"_s << DeviceFlowError::invalidClient().description() << false;
    QTest::newRow("code request fails") << u"code 500"_s << u"GitHub answered with HTTP 500."_s << false;
    QTest::newRow("keyring refuses the token")
        << u"keyring"_s << KeychainError(2, u"The keyring is locked."_s).description() << false;
}

void AppModelAccountsTest::signInFailures()
{
    QFETCH(QString, trouble);
    QFETCH(QString, message);
    QFETCH(bool, tokenSaved);
    GitHubFixture f;
    if (trouble == u"user 502")
        f.github.failingPaths.insert(u"/user"_s, 502);
    else if (trouble == u"deny")
        f.github.deviceFlow.action = FakeGitHubServer::UserAction::deny;
    else if (trouble == u"client")
        f.github.deviceFlow.clientID = u"Iv1.another-app"_s;
    else if (trouble == u"code 500")
        f.github.failingPaths.insert(u"/login/device/code"_s, 500);
    else if (trouble == u"keyring")
        f.env.secrets()->beforeOperation = [](const QString &operation) {
            if (operation == u"write")
                throw KeychainError(2, u"The keyring is locked."_s);
        };
    const auto model = f.env.makeModel();
    StateLog log(*model);

    model->startGitHubSignIn();
    const auto task = model->signInTask();
    QTRY_VERIFY_WITH_TIMEOUT(task->isFinished(), taskTimeout);

    QCOMPARE(model->gitHubSignIn(), GitHubSignIn::failed(message));
    // Even when the code request itself fails, requestingCode is shown first.
    QCOMPARE(log.signIns.first(), GitHubSignIn::requestingCode());
    QCOMPARE(log.signIns.last(), GitHubSignIn::failed(message));
    // What was done before the failure stays done.
    QCOMPARE(f.savedAccessToken().has_value(), tokenSaved);
    QCOMPARE(model->hasGitHubToken(), tokenSaved);
    QCOMPARE(model->repositories(), RepositoryList::idle());
    // No login is set, even in the row where a token was saved, since the lookup failed.
    QCOMPARE(model->gitHubLogin(), std::nullopt);
}

void AppModelAccountsTest::signOutDuringSignIn()
{
    GitHubFixture f;
    // Three pending polls keep the sign-in running long enough for the sign-out to land in the
    // middle.
    f.github.deviceFlow.pendingPolls = 3;
    f.storeAcceptedToken(u"ghu_earlier"_s);
    const auto model = f.env.makeModel();
    QVERIFY(!waitForResult(model->refreshGitHubLogin()).error);
    QCOMPARE(model->gitHubLogin(), u"octocat"_s);

    // The user signs out as soon as the code is on screen.
    std::optional<GitHubSignIn> afterSignOut;
    QObject context;
    QObject::connect(model.get(), &AppModel::gitHubSignInChanged, &context, [&] {
        // The flag limits this to the first waiting state, because signing out changes the sign-in
        // state again and re-enters this handler.
        if (model->gitHubSignIn().kind() == GitHubSignIn::Kind::waiting && !afterSignOut) {
            model->signOutOfGitHub();
            afterSignOut = model->gitHubSignIn();
        }
    });
    model->startGitHubSignIn();
    const auto task = model->signInTask();
    QTRY_VERIFY_WITH_TIMEOUT(afterSignOut.has_value(), taskTimeout);
    // Signing out resets the shown sign-in to idle and clears the earlier token and login, but it
    // neither cancels nor drops the running task.
    QCOMPARE(*afterSignOut, GitHubSignIn::idle());
    QCOMPARE(model->hasGitHubToken(), false);
    QCOMPARE(model->gitHubLogin(), std::nullopt);
    QVERIFY(!task->isCancelled());
    QCOMPARE(model->signInTask(), task);

    // The sign-in goes on and ends as usual.
    QTRY_VERIFY_WITH_TIMEOUT(task->isFinished(), taskTimeout);
    // The task still finishes, shows signedIn and saves its own token, so it does not depend on
    // the token that was cleared.
    QCOMPARE(model->gitHubSignIn(), GitHubSignIn::signedIn(u"octocat"_s));
    QCOMPARE(model->hasGitHubToken(), true);
    QCOMPARE(f.savedAccessToken(), u"ghu_test1"_s);
}

void AppModelAccountsTest::refreshWithoutToken()
{
    GitHubFixture f;
    const auto model = f.env.makeModel();
    StateLog log(*model);
    // Without a stored token, refreshing sends no request and emits no change.
    QVERIFY(!waitForResult(model->refreshGitHubLogin()).error);
    QVERIFY(f.github.requests.isEmpty());
    QCOMPARE(model->gitHubLogin(), std::nullopt);
    QVERIFY(log.logins.isEmpty() && log.signIns.isEmpty() && log.tokens.isEmpty());
}

void AppModelAccountsTest::refreshOutcomes_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<std::optional<QString>>("login");
    // login is the login expected afterwards; signedOut says whether the stored token was deleted.
    QTest::addColumn<bool>("signedOut");

    // Only a rejection that renewal can't recover from signs out; unreachable, error and
    // unreadable answers keep the token.
    QTest::newRow("accepted") << u"accepted"_s << std::optional(u"octocat"_s) << false;
    QTest::newRow("unreachable") << u"unreachable"_s << std::optional<QString>() << false;
    QTest::newRow("server error") << u"500"_s << std::optional<QString>() << false;
    QTest::newRow("unreadable answer") << u"no login"_s << std::optional<QString>() << false;
    QTest::newRow("rejected, renewal refused") << u"rejected"_s << std::optional<QString>() << true;
}

void AppModelAccountsTest::refreshOutcomes()
{
    QFETCH(QString, server);
    QFETCH(std::optional<QString>, login);
    QFETCH(bool, signedOut);
    GitHubFixture f;
    if (server == u"rejected") {
        // GitHub no longer knows either token.
        f.env.secrets()->items.insert(tokenAccount,
                                      storedToken(u"ghu_revoked"_s, std::nullopt, u"ghr_revoked"_s));
    } else {
        f.storeAcceptedToken();
    }
    if (server == u"unreachable") {
        // A local port expected to have no listener, so connections fail instead of being
        // answered.
        f.env.setInfoValue(u"GitHubWebHost"_s, u"http://127.0.0.1:9/"_s);
        f.env.setInfoValue(u"GitHubAPIHost"_s, u"http://127.0.0.1:9/"_s);
    } else if (server == u"500") {
        f.github.failingPaths.insert(u"/user"_s, 500);
    } else if (server == u"no login") {
        // A user answer without a login field.
        f.github.user = QJsonObject{{u"name"_s, u"Nobody"_s}};
    }
    const auto model = f.env.makeModel();
    // The token is present from the start, read from the secrets the fixture filled.
    QCOMPARE(model->hasGitHubToken(), true);
    StateLog log(*model);

    QVERIFY(!waitForResult(model->refreshGitHubLogin()).error);
    QCOMPARE(model->gitHubLogin(), login);
    QCOMPARE(model->hasGitHubToken(), !signedOut);
    QCOMPARE(f.env.secrets()->items.contains(tokenAccount), !signedOut);
    if (signedOut) {
        // The only logged token change is from true to false.
        QCOMPARE(log.tokens, QList<bool>{false});
    } else if (!login) {
        // Nothing shown, nothing changed.
        QVERIFY(log.logins.isEmpty() && log.signIns.isEmpty() && log.tokens.isEmpty() && log.lists.isEmpty());
    }
}

void AppModelAccountsTest::signOutWhileTheLoginLoads()
{
    GitHubFixture f;
    f.storeAcceptedToken();
    const auto model = f.env.makeModel();
    auto refresh = model->refreshGitHubLogin();
    // Not ready yet: the /user request is still in flight.
    QVERIFY(!refresh.isReady());
    model->signOutOfGitHub();
    // Signing out deletes the stored token at once, before the lookup answers.
    QCOMPARE(f.savedAccessToken(), std::nullopt);

    // GitHub still answers for the old token, but nobody is signed in any more.
    QVERIFY(!waitForResult(std::move(refresh)).error);
    // The lookup still went out, exactly once.
    QCOMPARE(f.requestsTo(u"/user"_s), 1);
    // The late answer for the old token is ignored, so no login appears.
    QCOMPARE(model->gitHubLogin(), std::nullopt);
    QCOMPARE(model->hasGitHubToken(), false);
}

void AppModelAccountsTest::loadsAndReloads()
{
    GitHubFixture f;
    f.storeAcceptedToken();
    // More than one page for the first installation.
    const auto mine = numberedRepositories(u"octocat"_s, 130, 1000);
    const auto org = numberedRepositories(u"Octo-Org"_s, 2, 5000);
    f.github.installations = {{11, FakeGitHubServer::account(u"octocat"_s, u"User"_s), mine},
                              {22, FakeGitHubServer::account(u"Octo-Org"_s, u"Organization"_s), org}};
    QStringList expected;
    // Expected order: installations in server order, then each installation's repositories in
    // order.
    for (const auto &repository : mine + org)
        expected.append(repository.value(u"full_name"_s).toString());
    const auto model = f.env.makeModel();
    StateLog log(*model);

    auto load = model->loadRepositories(false);
    // loading is set synchronously, before any answer.
    QCOMPARE(model->repositories(), RepositoryList::loading());
    // While it loads, any further call does nothing.
    auto again = model->loadRepositories(true);
    // A call made while a load runs returns an already-ready result, even when forced.
    QVERIFY(again.isReady());
    QVERIFY(!waitForResult(std::move(load)).error);
    QCOMPARE(model->repositories().kind(), RepositoryList::Kind::loaded);
    QCOMPARE(fullNames(model->repositories()), expected);
    // Index 130 is the first organisation repository, since the user's own run from 0 to 129.
    QCOMPARE(model->repositories().repositories().at(130).owner().kind, RepositoryOwner::Kind::organization);
    const int oneLoad = f.restRequests();
    QCOMPARE(oneLoad, 4); // installations, two pages, the organization's page
    // Two list changes: loading, then loaded.
    QCOMPARE(log.lists.size(), 2);

    // Loaded and not forced: nothing is asked.
    f.github.installations[1].repositories.removeLast();
    QVERIFY(!waitForResult(model->loadRepositories(false)).error);
    QCOMPARE(f.restRequests(), oneLoad);
    QCOMPARE(log.lists.size(), 2);

    // Forced: loaded again, with what GitHub says now.
    QVERIFY(!waitForResult(model->loadRepositories(true)).error);
    // A forced load repeats the same four requests.
    QCOMPARE(f.restRequests(), 2 * oneLoad);
    expected.removeLast();
    QCOMPARE(fullNames(model->repositories()), expected);
    // A forced reload goes through loading again, as the third logged state.
    QCOMPARE(log.lists.at(2), RepositoryList::loading());
}

void AppModelAccountsTest::loadWithoutToken()
{
    GitHubFixture f;
    const auto model = f.env.makeModel();
    QVERIFY(!waitForResult(model->loadRepositories(false)).error);
    // A missing token becomes a failed list with this message, and no request is sent.
    QCOMPARE(model->repositories(), RepositoryList::failed(u"Sign in to GitHub to see your repositories."_s));
    QVERIFY(f.github.requests.isEmpty());
    // Failed is not loaded: the next call tries again, and still finds no token.
    QVERIFY(!waitForResult(model->loadRepositories(false)).error);
    QCOMPARE(model->repositories(), RepositoryList::failed(u"Sign in to GitHub to see your repositories."_s));
}

void AppModelAccountsTest::loadFailures_data()
{
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<RepositoryList>("expected");
    QTest::addColumn<bool>("signedOut");

    // expected is the list state after the load; signedOut says whether the stored token was
    // deleted.
    QTest::newRow("token rejected, renewal refused")
        << u"rejected"_s
        << RepositoryList::failed(u"GitHub rejected the saved sign-in. Sign in to GitHub again."_s) << true;
    QTest::newRow("sign-in expired") << u"expired"_s << RepositoryList::failed(u"Sign in to GitHub again."_s)
                                     << true;
    // No installations is a state of its own, not a failure, and keeps the token.
    QTest::newRow("no installations") << u"none"_s << RepositoryList::noInstallations() << false;
    QTest::newRow("server error") << u"500"_s << RepositoryList::failed(u"GitHub answered with HTTP 500."_s)
                                  << false;
}

void AppModelAccountsTest::loadFailures()
{
    QFETCH(QString, trouble);
    QFETCH(RepositoryList, expected);
    QFETCH(bool, signedOut);
    GitHubFixture f;
    // A fixed clock makes the expiry times below lie in the past for certain.
    f.env.setNow(now);
    f.github.installations = {
        {11, FakeGitHubServer::account(u"octocat"_s, u"User"_s), numberedRepositories(u"octocat"_s, 2, 1)}};
    if (trouble == u"rejected") {
        f.env.secrets()->items.insert(tokenAccount,
                                      storedToken(u"ghu_revoked"_s, std::nullopt, u"ghr_revoked"_s));
    } else if (trouble == u"expired") {
        // Both tokens ran out while the application was closed.
        f.env.secrets()->items.insert(
            tokenAccount, storedToken(u"ghu_old"_s, now.addSecs(-3600), u"ghr_old"_s, now.addSecs(-60)));
    } else {
        f.storeAcceptedToken();
        if (trouble == u"none")
            f.github.installations.clear();
        else
            f.github.failingPaths.insert(u"/user/installations"_s, 500);
    }
    const auto model = f.env.makeModel();
    StateLog log(*model);

    QVERIFY(!waitForResult(model->loadRepositories(false)).error);
    QCOMPARE(model->repositories(), expected);
    // Even a failing load shows loading first.
    QCOMPARE(log.lists.first(), RepositoryList::loading());
    QCOMPARE(model->hasGitHubToken(), !signedOut);
    QCOMPARE(f.env.secrets()->items.contains(tokenAccount), !signedOut);
    // Load failures are reported in the list only, never through the sign-in state.
    QCOMPARE(model->gitHubSignIn(), GitHubSignIn::idle());

    // Any state but loaded lets the next call load again.
    const int before = f.restRequests();
    QVERIFY(!waitForResult(model->loadRepositories(false)).error);
    // After a sign-out the next load finds no token and asks nothing; in every other case it tries
    // GitHub again.
    QCOMPARE(f.restRequests() > before, !signedOut);
}

void AppModelAccountsTest::signOutWhileTheListLoads()
{
    GitHubFixture f;
    f.storeAcceptedToken();
    f.github.installations = {
        {11, FakeGitHubServer::account(u"octocat"_s, u"User"_s), numberedRepositories(u"octocat"_s, 2, 1)}};
    const auto model = f.env.makeModel();
    auto load = model->loadRepositories(false);
    QCOMPARE(model->repositories(), RepositoryList::loading());
    model->signOutOfGitHub();
    // Signing out resets the list to idle at once.
    QCOMPARE(model->repositories(), RepositoryList::idle());

    // The list that arrives belongs to nobody now.
    QVERIFY(!waitForResult(std::move(load)).error);
    // The list that arrives afterwards is dropped, not shown.
    QCOMPARE(model->repositories(), RepositoryList::idle());
    QCOMPARE(model->hasGitHubToken(), false);
}

void AppModelAccountsTest::connectDropbox()
{
    DropboxFixture f;
    f.server.setAccountDisplayName(u"Ada Lovelace"_s);
    const auto model = f.env.makeModel();
    // With an app key and no stored link, the model starts out disconnected.
    QCOMPARE(model->dropboxState(), DropboxState::disconnected());
    StateLog log(*model);

    auto task = model->connectDropbox();
    // connecting is set and the sign-in page opened before the call returns.
    QCOMPARE(model->dropboxState(), DropboxState::connecting());
    QCOMPARE(f.env.openedUrls().size(), 1);
    // A second sign-in while one is under way does nothing.
    auto again = model->connectDropbox();
    QVERIFY(again.isReady());
    QCOMPARE(f.env.openedUrls().size(), 1);

    QVERIFY(f.approveInBrowser(*model));
    QVERIFY(!waitForResult(std::move(task)).error);
    // Linking first shows connected without a name; the display name follows once it has been
    // fetched.
    QCOMPARE(log.dropbox,
             (QList<DropboxState>{DropboxState::connecting(), DropboxState::connected(),
                                  DropboxState::connected(u"Ada Lovelace"_s)}));
    QVERIFY(model->dropbox()->isConnected());

    // Connected: nothing happens.
    auto connected = model->connectDropbox();
    QVERIFY(connected.isReady());
    QCOMPARE(f.env.openedUrls().size(), 1);
    QCOMPARE(log.dropbox.size(), 3);
}

void AppModelAccountsTest::connectDropboxOutcomes_data()
{
    QTest::addColumn<QString>("outcome");
    // outcome is a keyword for how the attempt ends; expected is the resulting Dropbox state.
    QTest::addColumn<DropboxState>("expected");

    QTest::newRow("cancelled in the application") << u"cancel"_s << DropboxState::disconnected();
    QTest::newRow("declined in the browser") << u"deny"_s << DropboxState::disconnected();
    // The failure message is the server's error_description.
    QTest::newRow("code exchange refused")
        << u"refused"_s << DropboxState::failed(u"The code has expired."_s);
    // A server error gives a generic message instead of the server's text.
    QTest::newRow("Dropbox unreachable") << u"503"_s << DropboxState::failed(u"Dropbox sign-in failed."_s);
}

void AppModelAccountsTest::connectDropboxOutcomes()
{
    QFETCH(QString, outcome);
    QFETCH(DropboxState, expected);
    DropboxFixture f;
    const auto model = f.env.makeModel();
    StateLog log(*model);

    auto task = model->connectDropbox();
    // The sign-in page the model opened; the deny row redirects from it.
    const QUrl page = f.env.openedUrls().last();
    if (outcome == u"cancel") {
        model->dropbox()->cancelPendingAuthorization();
    } else if (outcome == u"deny") {
        QVERIFY(model->dropbox()->handleRedirectURL(f.server.oauth().deny(page)));
    } else {
        // failNext fails only the next token exchange, so the retry below can succeed.
        f.server.failNext(u"/oauth2/token"_s,
                          outcome == u"refused" ? FakeDropboxServer::Failure::httpStatus(
                              400, R"({"error":"invalid_grant","error_description":"The code has expired."})",
                              "application/json")
                                                : FakeDropboxServer::Failure::serverError(503));
        QVERIFY(f.approveInBrowser(*model));
    }
    QVERIFY(!waitForResult(std::move(task)).error);
    QCOMPARE(model->dropboxState(), expected);
    // Exactly two states per attempt: connecting, then the outcome.
    QCOMPARE(log.dropbox, (QList<DropboxState>{DropboxState::connecting(), expected}));
    QVERIFY(!model->dropbox()->isConnected());

    // The next attempt starts afresh and can succeed.
    auto retry = model->connectDropbox();
    QCOMPARE(model->dropboxState(), DropboxState::connecting());
    QCOMPARE(f.env.openedUrls().size(), 2);
    QVERIFY(f.approveInBrowser(*model));
    QVERIFY(!waitForResult(std::move(retry)).error);
    // "Test User" is the name the fake server reports here, since this test sets none.
    QCOMPARE(model->dropboxState(), DropboxState::connected(u"Test User"_s));
}

void AppModelAccountsTest::connectDropboxUnavailable()
{
    DropboxFixture f;
    f.env.setDropboxAppKey(std::nullopt);
    const auto model = f.env.makeModel();
    // Without an app key the state is unavailable from the start.
    const DropboxState unavailable = model->dropboxState();
    QCOMPARE(unavailable.kind(), DropboxState::Kind::unavailable);
    // Connecting then does nothing: the state stays the same and no page opens.
    QVERIFY(!waitForResult(model->connectDropbox()).error);
    QCOMPARE(model->dropboxState(), unavailable);
    QVERIFY(f.env.openedUrls().isEmpty());
}

void AppModelAccountsTest::dropboxWithUnusableHost_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("setting");
    // written is how the bad value appears in the message; in the last row a JSON number is
    // refused and shown as its digits.
    QTest::addColumn<QString>("written");
    QTest::newRow("web host not http") << u"DropboxWebHost"_s << QJsonValue(u"ftp://127.0.0.1/"_s)
                                       << u"DROPBOX_WEB_HOST"_s << u"ftp://127.0.0.1/"_s;
    QTest::newRow("API host not an address")
        << u"DropboxAPIHost"_s << QJsonValue(u"dropbox api"_s) << u"DROPBOX_API_HOST"_s << u"dropbox api"_s;
    QTest::newRow("content host a number")
        << u"DropboxContentHost"_s << QJsonValue(8080) << u"DROPBOX_CONTENT_HOST"_s << u"8080"_s;
}

void AppModelAccountsTest::dropboxWithUnusableHost()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);
    QFETCH(QString, setting);
    QFETCH(QString, written);
    DropboxFixture f; // with an app key
    // A link stored at an earlier launch doesn't make Dropbox available once a host is unusable.
    f.env.storeDropboxLink(u"earlier-access-token"_s); // linked at an earlier launch
    f.env.setInfoValue(key, value);
    const auto model = f.env.makeModel();

    // As without an app key: unavailable with the configuration's sentence, which names the setting.
    const DropboxState state = model->dropboxState();
    QCOMPARE(state.kind(), DropboxState::Kind::unavailable);
    QCOMPARE(state.message(), *model->configuration().dropboxUnavailableMessage());
    QVERIFY2(state.message().startsWith(
                 u"Dropbox is unavailable: “%1” in %2 is not a usable address"_s.arg(written, setting)),
             qPrintable(state.message()));
    QCOMPARE(model->dropbox()->isConfigured(), false);
    // Syncing is blocked with the same message for any folder ID, here a random one.
    QCOMPARE(model->syncBlockReason(QUuid::createUuid()), std::optional(state.message()));

    // No sign-in page is opened, and nothing reaches any Dropbox host.
    QVERIFY(!waitForResult(model->connectDropbox()).error);
    QCOMPARE(model->dropboxState(), state);
    QVERIFY(f.env.openedUrls().isEmpty());
    // Not even the fake server's hosts were contacted.
    QVERIFY(f.server.requests().isEmpty());
}

void AppModelAccountsTest::dropboxSignOutWhileTheNameLoads()
{
    DropboxFixture f;
    const auto model = f.env.makeModel();
    // The user signs out of Dropbox the moment the link is made, before its name has arrived.
    QObject context;
    QObject::connect(model.get(), &AppModel::dropboxStateChanged, &context, [&] {
        // Reacts only to connected without a name, the moment the link is made.
        if (model->dropboxState() != DropboxState::connected())
            return;
        // The state the window sets after signing out (the unlink itself is the connection's affair).
        QTimer::singleShot(0, &context, [&] { model->setDropboxState(DropboxState::disconnected()); });
    });
    StateLog log(*model);

    auto task = model->connectDropbox();
    QVERIFY(f.approveInBrowser(*model));
    QVERIFY(!waitForResult(std::move(task)).error);
    // The name that arrives later is never shown once the state is disconnected.
    QCOMPARE(log.dropbox,
             (QList<DropboxState>{DropboxState::connecting(), DropboxState::connected(),
                                  DropboxState::disconnected()}));
    QCOMPARE(model->dropboxState(), DropboxState::disconnected());
}

// Runs the tests with a QCoreApplication, without GUI; the moc include is needed because the
// Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(AppModelAccountsTest)
#include "appmodelaccountstest.moc"
