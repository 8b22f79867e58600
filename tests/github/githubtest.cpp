/*
 * Tests GitHubAPI: its error texts, user decoding, the headers of each request, status handling, a
 * single token renewal after 401, parsing of the Link header, repository listing across
 * installations and pages, and refusal to send the token anywhere but the REST host. Most tests
 * build a Fixture, which shares a ScriptedTokens source and a ScriptedHTTPClient with each
 * GitHubAPI it makes, queue answers, then read back the recorded requests. The HTTP tests instead
 * pair NetworkHTTPClient with FakeGitHubServer or RecordingHttpServer. waitForResult runs each
 * coroutine task to its end, and outcome turns a failure into comparable text.
 */
#include "fakegithubserver.h"
#include "github/githubaccesstokenproviding.h"
#include "github/githubapi.h"
#include "github/githubapierror.h"
#include "github/githubautherror.h"
#include "github/githubtokenprovider.h"
#include "memorysecretstore.h"
#include "platform/keychainerror.h"
#include "platform/networkhttpclient.h"
#include "recordinghttpserver.h"
#include "scriptedhttpclient.h"
#include "waitforresult.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTest>
#include <QUrlQuery>

using namespace Qt::StringLiterals;
using namespace arklet;
using arklet::test::FakeGitHubServer;
using arklet::test::ScriptedHTTPClient;
using arklet::test::waitForResult;

namespace {

/// A token source that hands out `current`, and replacements from a list, and records what it was asked.
class ScriptedTokens : public GitHubAccessTokenProviding
{
public:
    // Counts the call before it can fail, so the renewal test can check that one API call asks for
    // the first token only once and uses accessTokenReplacing for any retry.
    QCoro::Task<QString> accessToken() override
    {
        ++accessTokenCalls;
        if (accessTokenFailure)
            std::rethrow_exception(accessTokenFailure);
        // A copy: QCoro 0.8 moves from an lvalue given to co_return.
        const QString token = current;
        co_return token;
    }

    // The rejected token is recorded before any scripted failure is thrown, so even rows where
    // renewal fails still see it in rejected. With no replacement left, the logic_error surfaces
    // in outcome as "other: ...", which makes an extra renewal fail the test.
    QCoro::Task<QString> accessTokenReplacing(QString rejectedToken) override
    {
        rejected.append(rejectedToken);
        if (replacementFailure)
            std::rethrow_exception(replacementFailure);
        if (replacements.isEmpty())
            throw std::logic_error("no replacement token scripted");
        // The replacement becomes current, so a later accessToken call returns it rather than the
        // rejected token.
        current = replacements.takeFirst();
        const QString token = current;
        co_return token;
    }

    // Fixture tests expect "Bearer token-1" on the first request because of this starting value.
    QString current = u"token-1"_s;
    QStringList replacements;
    // A null pointer means accessToken succeeds; a set one is rethrown on every call.
    std::exception_ptr accessTokenFailure;
    // A null pointer means accessTokenReplacing succeeds.
    std::exception_ptr replacementFailure;
    int accessTokenCalls = 0;
    // Every token handed back as rejected, in order.
    QStringList rejected;
};

// The trailing slash makes relative paths such as "user" resolve below this address; sentAddresses
// strips this exact prefix.
const QUrl base(u"https://api.github.example/"_s);

// Each GitHubAPI made by api() shares the same token source and HTTP client, so the recorded
// requests and tokens cover every call in a test.
struct Fixture
{
    // Shared ownership: the API built here and the test body both reach the same ScriptedTokens.
    std::shared_ptr<ScriptedTokens> tokens = std::make_shared<ScriptedTokens>();
    std::shared_ptr<ScriptedHTTPClient> http = std::make_shared<ScriptedHTTPClient>();

    // A fresh GitHubAPI on each call, yet all of them go through the same shared tokens and
    // client.
    GitHubAPI api() const { return GitHubAPI(tokens, http, base); }

    // The Authorization header of each recorded request, in the order they were sent.
    QStringList sentTokens() const
    {
        QStringList result;
        for (const auto &request : std::as_const(http->requests))
            result.append(QString::fromUtf8(request.header("Authorization")));
        return result;
    }

    /// Each request's path and query below the base, e.g. "user/installations?per_page=100".
    QStringList sentAddresses() const
    {
        QStringList result;
        for (const auto &request : std::as_const(http->requests)) {
            // toEncoded keeps percent-encoding, so addresses compare exactly as they were sent.
            auto relative = QString::fromUtf8(request.url.toEncoded());
            result.append(relative.startsWith(base.toString()) ? relative.mid(base.toString().size())
                                                               : relative);
        }
        return result;
    }
};

QByteArray json(const QJsonObject &object)
{
    // Compact JSON, used as a response body.
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Each installation gets the given id and account plus a fixed app_id; total_count equals the
// number of items.
QByteArray installationsBody(const QList<std::pair<qint64, QJsonObject>> &installations)
{
    QJsonArray items;
    for (const auto &[id, account] : installations)
        items.append(QJsonObject{{u"id"_s, id}, {u"account"_s, account}, {u"app_id"_s, 7}});
    return json({{u"total_count"_s, items.size()}, {u"installations"_s, items}});
}

// A repositories page whose total_count equals the number of repositories passed in.
QByteArray repositoriesBody(const QList<QJsonObject> &repositories)
{
    QJsonArray items;
    for (const auto &repository : repositories)
        items.append(repository);
    return json({{u"total_count"_s, items.size()}, {u"repositories"_s, items}});
}

QJsonObject repositoryJson(qint64 id, const QString &fullName)
{
    // A public, unarchived repository whose description is "About " followed by its full name.
    return FakeGitHubServer::repository(id, fullName, false, false, u"About %1"_s.arg(fullName));
}

Repository repository(qint64 id, const QString &fullName, const RepositoryOwner &owner,
                      bool isPrivate = false, bool isArchived = false,
                      std::optional<QString> summary = std::nullopt)
{
    return Repository(id, fullName.section(u'/', 1), fullName, owner, isPrivate, isArchived,
                      QUrl(u"https://github.com/%1.git"_s.arg(fullName)), std::move(summary));
}

/// What a task ended with: "ok", or the failure's type and text.
template <typename T> QString outcome(QCoro::Task<T> task)
{
    // error is a null exception_ptr when the task finished with a value.
    const auto failure = waitForResult(std::move(task)).error;
    if (!failure)
        return u"ok"_s;
    // Anything that none of these clauses catch propagates out of outcome.
    try {
        std::rethrow_exception(failure);
    } catch (const GitHubAPIError &error) {
        return u"GitHubAPIError: "_s + error.description();
    } catch (const GitHubAuthError &error) {
        return u"GitHubAuthError: "_s + error.description();
    } catch (const KeychainError &error) {
        return u"KeychainError: "_s + error.description();
    } catch (const NetworkError &error) {
        return u"NetworkError: "_s + error.description();
    } catch (const std::exception &error) {
        return u"other: "_s + QString::fromUtf8(error.what());
    }
}

// Any other failure type, or no failure at all, ends in a logic_error, so the test fails loudly
// instead of comparing a made-up error.
GitHubAPIError apiFailure(std::exception_ptr failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const GitHubAPIError &error) {
        return error;
    } catch (...) { }
    throw std::logic_error("the task did not fail with a GitHubAPIError");
}

QString apiText(const GitHubAPIError &error)
{
    // Same prefix that outcome uses, so expected texts compare directly with outcome's result.
    return u"GitHubAPIError: "_s + error.description();
}

// Wraps an already known token in a finished task, in the form the token provider's refresh
// callback returns.
QCoro::Task<GitHubUserToken> ready(GitHubUserToken token)
{
    co_return token;
}

// Which failure the renewal test scripts for accessTokenReplacing.
enum class ReplacementFailure { none, signInRequired, keychain };

} // namespace

// Registered so that QTest data columns can carry these types.
Q_DECLARE_METATYPE(ReplacementFailure)
Q_DECLARE_METATYPE(RepositoryOwner::Kind)

class GitHubTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The user-facing text for each GitHubAPIError kind.
    void errorTexts_data()
    {
        QTest::addColumn<GitHubAPIError>("error");
        QTest::addColumn<QString>("text");
        QTest::newRow("http") << GitHubAPIError::http(403) << u"GitHub answered with HTTP 403."_s;
        // The status is printed without digit grouping, as 12345 rather than 12,345.
        QTest::newRow("http, large status, no grouping")
            << GitHubAPIError::http(12345) << u"GitHub answered with HTTP 12345."_s;
        QTest::newRow("decoding") << GitHubAPIError::decoding(u"The key “login” is missing."_s)
                                  << u"Could not read GitHub's answer: The key “login” is missing."_s;
        QTest::newRow("unauthorized") << GitHubAPIError::unauthorized()
                                      << u"GitHub rejected the saved sign-in. Sign in to GitHub again."_s;
        QTest::newRow("noInstallations") << GitHubAPIError::noInstallations()
                                         << u"Arklet isn’t installed on your GitHub account or any of your "
                                            u"organizations yet. Install it on "
                                            u"GitHub and choose which repositories it may read."_s;
        QTest::newRow("foreignAddress") << GitHubAPIError::foreignAddress()
                                        << u"GitHub pointed to an address on another server. Arklet does not "
                                           u"send your GitHub sign-in there."_s;
    }

    void errorTexts()
    {
        QFETCH(GitHubAPIError, error);
        QFETCH(QString, text);
        QCOMPARE(error.description(), text);
    }

    // Equality compares the kind and its payload: the same status or the same message.
    void errorEquality()
    {
        QVERIFY(GitHubAPIError::http(404) == GitHubAPIError::http(404));
        QVERIFY(!(GitHubAPIError::http(404) == GitHubAPIError::http(403)));
        QVERIFY(GitHubAPIError::decoding(u"a"_s) == GitHubAPIError::decoding(u"a"_s));
        QVERIFY(!(GitHubAPIError::decoding(u"a"_s) == GitHubAPIError::decoding(u"b"_s)));
        QVERIFY(!(GitHubAPIError::unauthorized() == GitHubAPIError::noInstallations()));
    }

    // A missing name is left out of the JSON rather than written as null, and decodeJson reads
    // both forms back unchanged.
    void userJsonForm()
    {
        const GitHubUser named{u"octocat"_s, u"The Octocat"_s};
        const GitHubUser unnamed{u"octocat"_s, std::nullopt};
        QCOMPARE(named.toJson(), (QJsonObject{{u"login"_s, u"octocat"_s}, {u"name"_s, u"The Octocat"_s}}));
        QCOMPARE(unnamed.toJson(), (QJsonObject{{u"login"_s, u"octocat"_s}}));
        QCOMPARE(decodeJson<GitHubUser>(named.toJson(), DateCoding::iso8601), named);
        QCOMPARE(decodeJson<GitHubUser>(unnamed.toJson(), DateCoding::iso8601), unnamed);
    }

    // A null name and a missing name both decode to no name; extra fields such as id and type are
    // ignored.
    void currentUser_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("name"); // "<none>" for no name
        QTest::newRow("with name") << QByteArray(
            R"({"login":"octocat","id":1,"type":"User","name":"Mona Lisa"})")
                                   << u"octocat"_s << u"Mona Lisa"_s;
        QTest::newRow("null name") << QByteArray(R"({"login":"octocat","name":null})") << u"octocat"_s
                                   << u"<none>"_s;
        QTest::newRow("no name") << QByteArray(R"({"login":"Zoë"})") << u"Zoë"_s << u"<none>"_s;
    }

    void currentUser()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, login);
        QFETCH(QString, name);
        Fixture fixture;
        fixture.http->enqueue(200, body);
        const auto user = waitForResult(fixture.api().currentUser()).get();
        QCOMPARE(user.login, login);
        QCOMPARE(user.name.value_or(u"<none>"_s), name);
        // Exactly one request, to the "user" path below the base.
        QCOMPARE(fixture.sentAddresses(), QStringList{u"user"_s});
    }

    // With a base that has a path and no trailing slash, "user" is added to the path ("/api/v3"
    // becomes "/api/v3/user") rather than replacing its last segment, as plain URL resolution
    // would.
    void requestCarriesTheHeaders()
    {
        Fixture fixture;
        fixture.http->enqueue(200, R"({"login":"octocat"})");
        waitForResult(
            GitHubAPI(fixture.tokens, fixture.http, QUrl(u"http://127.0.0.1:9/api/v3"_s)).currentUser())
            .get();
        QCOMPARE(fixture.http->requests.size(), 1);
        const auto &request = fixture.http->requests.first();
        QCOMPARE(request.url, QUrl(u"http://127.0.0.1:9/api/v3/user"_s));
        QCOMPARE(request.method, "GET");
        QVERIFY(request.body.isEmpty());
        // A 60-second timeout and a network-first cache policy on every request.
        QCOMPARE(request.timeout, std::chrono::milliseconds(60000));
        QCOMPARE(request.cachePolicy, QNetworkRequest::PreferNetwork);
        // Comparing the whole set also shows that no other header is sent.
        const HTTPHeaders headers{{"Authorization", "Bearer token-1"},
                                  {"Accept", "application/vnd.github+json"},
                                  {"X-GitHub-Api-Version", "2022-11-28"}};
        QCOMPARE(request.headers, headers);
    }

    // Only 200 to 299 succeed; 199 and every 3xx, 4xx and 5xx fail with http(status).
    void status_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("outcome");
        for (int status : {200, 204, 299})
            QTest::addRow("%d", status) << status << u"ok"_s;
        for (int status : {199, 300, 403, 404, 500})
            QTest::addRow("%d", status) << status << apiText(GitHubAPIError::http(status));
    }

    void status()
    {
        QFETCH(int, status);
        QFETCH(QString, outcome);
        Fixture fixture;
        fixture.http->enqueue(status, "body bytes");
        // get takes an absolute address and returns the response together with the body.
        const auto failure = waitForResult(fixture.api().get(base.resolved(QUrl(u"user"_s)))).error;
        QCOMPARE(fixture.http->requests.size(), 1);
        if (outcome == u"ok") {
            QVERIFY(!failure);
        } else {
            QCOMPARE(apiText(apiFailure(failure)), outcome);
        }
        // No renewal for anything but 401.
        QVERIFY(fixture.tokens->rejected.isEmpty());
    }

    // A 204 with an empty body still succeeds; the header lookup ignores letter case ("X-Extra" is
    // found as "x-extra").
    void successKeepsBodyAndResponse()
    {
        Fixture fixture;
        fixture.http->enqueue(204, "", {{"X-Extra", "1"}});
        const auto result = waitForResult(fixture.api().get(base.resolved(QUrl(u"anything"_s)))).get();
        QCOMPARE(result.response.statusCode, 204);
        QCOMPARE(result.response.header("x-extra"), "1");
        QCOMPARE(result.body, QByteArray());
    }

    // One answer is queued per status; sent lists the Authorization header of each request that
    // went out.
    void renewal_data()
    {
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<ReplacementFailure>("replacementFailure");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QStringList>("sent");

        const auto first = u"Bearer token-1"_s;
        const auto second = u"Bearer token-2"_s;
        const auto unauthorized = apiText(GitHubAPIError::unauthorized());
        // 401 passes token-1 back, token-2 comes in and the retry gets 200. In the 401-twice row
        // token-3 is never used, which shows the API renews only once per call.
        QTest::newRow("401, then success with the replacement")
            << QList<int>{401, 200} << ReplacementFailure::none << u"ok"_s << QStringList{first, second};
        QTest::newRow("401 twice: not renewed again")
            << QList<int>{401, 401} << ReplacementFailure::none << unauthorized << QStringList{first, second};
        QTest::newRow("401, then another failure status")
            << QList<int>{401, 404} << ReplacementFailure::none << apiText(GitHubAPIError::http(404))
            << QStringList{first, second};
        // A sign-in failure during renewal becomes unauthorized, while a keychain failure reaches
        // the caller as it was thrown; in both rows the retry is never sent.
        QTest::newRow("replacement needs a sign-in")
            << QList<int>{401} << ReplacementFailure::signInRequired << unauthorized << QStringList{first};
        QTest::newRow("replacement fails otherwise: unchanged")
            << QList<int>{401} << ReplacementFailure::keychain
            << u"KeychainError: "_s + KeychainError(5, u"The keyring is locked."_s).description()
            << QStringList{first};
    }

    void renewal()
    {
        QFETCH(QList<int>, statuses);
        QFETCH(ReplacementFailure, replacementFailure);
        QFETCH(QString, outcome);
        QFETCH(QStringList, sent);
        Fixture fixture;
        for (int status : statuses)
            fixture.http->enqueue(status, R"({"login":"octocat"})");
        // Two replacements are scripted so that a second renewal would show up as token-3 in the
        // sent tokens.
        fixture.tokens->replacements = {u"token-2"_s, u"token-3"_s};
        if (replacementFailure == ReplacementFailure::signInRequired)
            fixture.tokens->replacementFailure = std::make_exception_ptr(GitHubAuthError::signInRequired());
        if (replacementFailure == ReplacementFailure::keychain)
            fixture.tokens->replacementFailure
                = std::make_exception_ptr(KeychainError(5, u"The keyring is locked."_s));

        // Qualified with :: because the local QString named outcome hides the helper function.
        QCOMPARE(::outcome(fixture.api().currentUser()), outcome);
        QCOMPARE(fixture.sentTokens(), sent);
        // Each row rejects token-1 once and asks for the first token only once.
        QCOMPARE(fixture.tokens->rejected, QStringList{u"token-1"_s});
        QCOMPARE(fixture.tokens->accessTokenCalls, 1);
    }

    // Failures from the token source or the transport reach the caller with their own type; when
    // the first token fails, no request is sent.
    void failuresReachTheCallerUnchanged_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<int>("requests");
        const auto signIn = u"GitHubAuthError: "_s + GitHubAuthError::signInRequired().description();
        const auto keyring = u"KeychainError: "_s + KeychainError(2, u"No keyring."_s).description();
        const auto network = u"NetworkError: "_s + NetworkError(NetworkError::Kind::timedOut).description();
        QTest::newRow("no first token: sign-in required") << u"sign-in"_s << signIn << 0;
        QTest::newRow("no first token: keyring") << u"keyring"_s << keyring << 0;
        QTest::newRow("transport") << u"transport"_s << network << 1;
    }

    void failuresReachTheCallerUnchanged()
    {
        QFETCH(QString, source);
        QFETCH(QString, outcome);
        QFETCH(int, requests);
        Fixture fixture;
        if (source == u"sign-in")
            fixture.tokens->accessTokenFailure = std::make_exception_ptr(GitHubAuthError::signInRequired());
        if (source == u"keyring")
            fixture.tokens->accessTokenFailure = std::make_exception_ptr(KeychainError(2, u"No keyring."_s));
        if (source == u"transport")
            fixture.http->enqueueFailure(NetworkError(NetworkError::Kind::timedOut));
        QCOMPARE(::outcome(fixture.api().repositories()), outcome);
        QCOMPARE(fixture.http->requests.size(), requests);
    }

    // An empty next means nullopt. Only an exact, quoted, lowercase rel="next" counts, with no
    // blanks around "="; blanks and tabs around ";" and "," are trimmed but a line break is not.
    // Empty pieces are skipped, and angle brackets may be missing or doubled. The first next entry
    // decides even when its address is empty, and an address that does not parse gives no page.
    void nextPageInLink_data()
    {
        QTest::addColumn<QByteArray>("link");
        QTest::addColumn<QString>("next"); // empty: no next page
        const QString page2
            = u"https://api.github.com/user/installations/1/repositories?per_page=100&page=2"_s;
        const QByteArray next = "<" + page2.toUtf8() + ">";
        const QByteArray last
            = "<https://api.github.com/user/installations/1/repositories?per_page=100&page=5>";

        QTest::newRow("GitHub's form") << next + "; rel=\"next\", " + last + "; rel=\"last\"" << page2;
        QTest::newRow("last before next") << last + "; rel=\"last\", " + next + "; rel=\"next\"" << page2;
        QTest::newRow("every relation of a middle page")
            << "<https://x.example/a?page=1>; rel=\"prev\", " + next + "; rel=\"next\", " + last
                + "; rel=\"last\", <https://x.example/a?page=1>; rel=\"first\""
            << page2;
        QTest::newRow("no next") << "<https://x.example/a?page=1>; rel=\"prev\", " + last + "; rel=\"last\""
                                 << QString();
        QTest::newRow("empty field") << QByteArray() << QString();
        QTest::newRow("unquoted rel") << next + "; rel=next" << QString();
        QTest::newRow("other letter case") << next + "; rel=\"Next\"" << QString();
        QTest::newRow("several relations in one value") << next + "; rel=\"next last\"" << QString();
        QTest::newRow("blanks inside the parameter") << next + "; rel = \"next\"" << QString();
        QTest::newRow("blanks and tabs next to ;")
            << " \t" + next + " \t ;\t rel=\"next\" \t, " + last << page2;
        QTest::newRow("no blanks at all") << next + ";rel=\"next\"" << page2;
        QTest::newRow("line break is not trimmed") << next + ";\nrel=\"next\"" << QString();
        QTest::newRow("further parameters") << next + "; title=\"Page 2\"; rel=\"next\"" << page2;
        QTest::newRow("empty entries and pieces") << ",," + next + ";;rel=\"next\";," << page2;
        QTest::newRow("a relation alone is no entry") << QByteArray("rel=\"next\", ") + next << QString();
        QTest::newRow("without angle brackets") << page2.toUtf8() + "; rel=\"next\"" << page2;
        QTest::newRow("doubled angle brackets") << "<<" + page2.toUtf8() + ">>; rel=\"next\"" << page2;
        QTest::newRow("first next decides, even unusable")
            << "<>; rel=\"next\", " + next + "; rel=\"next\"" << QString();
        QTest::newRow("address that does not parse")
            << QByteArray("<http://[::1>; rel=\"next\"") << QString();
    }

    void nextPageInLink()
    {
        QFETCH(QByteArray, link);
        QFETCH(QString, next);
        // Static: parses the raw field value, with no request involved.
        const auto url = GitHubAPI::nextPageInLink(link);
        QCOMPARE(url ? url->toString() : QString(), next);
    }

    // The Link field is found whatever its letter case, but "Links" is a different field.
    void nextPageFieldNameInAnyCase_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("found");
        QTest::newRow("Link") << QByteArray("Link") << true;
        QTest::newRow("link") << QByteArray("link") << true;
        QTest::newRow("LINK") << QByteArray("LINK") << true;
        QTest::newRow("other field") << QByteArray("Links") << false;
    }

    void nextPageFieldNameInAnyCase()
    {
        QFETCH(QByteArray, name);
        QFETCH(bool, found);
        const HTTPResponse response{
            200, {{"Content-Type", "application/json"}, {name, "<https://a.example/2>; rel=\"next\""}}};
        QCOMPARE(GitHubAPI::nextPageURL(response),
                 found ? std::optional(QUrl(u"https://a.example/2"_s)) : std::nullopt);
    }

    // Three installations, each listed in turn; the third has no repositories. Repository 2
    // appears again under the organization and keeps its first values (owner, null description)
    // rather than "changed". That duplicate is dropped, so the order is 1, 2, 4, 3. An archived
    // value that is absent or null counts as false, and an empty description stays "" instead of
    // becoming null.
    void repositoriesOfEveryInstallation()
    {
        Fixture fixture;
        const RepositoryOwner user(u"octocat"_s, RepositoryOwner::Kind::user);
        const RepositoryOwner org(u"Octo-Org"_s, RepositoryOwner::Kind::organization);
        fixture.http->enqueue(
            200,
            installationsBody({{11, FakeGitHubServer::account(u"octocat"_s, u"User"_s)},
                               {22, FakeGitHubServer::account(u"Octo-Org"_s, u"Organization"_s)},
                               {33, FakeGitHubServer::account(u"empty-org"_s, u"Organization"_s)}}));
        auto noArchived
            = FakeGitHubServer::repository(1, u"octocat/tools"_s, true, std::nullopt, std::nullopt);
        auto nullDescription = FakeGitHubServer::repository(2, u"octocat/site"_s, false, true, std::nullopt);
        // Overwrites the description with an explicit JSON null.
        nullDescription.insert(u"description"_s, QJsonValue::Null);
        auto nullArchived
            = FakeGitHubServer::repository(4, u"Octo-Org/api"_s, false, std::nullopt, u"Ünïcödé ✓"_s);
        // Overwrites archived with an explicit JSON null, which is expected to decode as not
        // archived.
        nullArchived.insert(u"archived"_s, QJsonValue::Null);
        fixture.http->enqueue(200, repositoriesBody({noArchived, nullDescription}));
        // Repository 2 again, here under the organization: it keeps the first installation's owner.
        fixture.http->enqueue(
            200,
            repositoriesBody({nullArchived,
                              FakeGitHubServer::repository(2, u"octocat/site"_s, false, true, u"changed"_s),
                              FakeGitHubServer::repository(3, u"Octo-Org/web"_s, false, false, u""_s)}));
        fixture.http->enqueue(200, repositoriesBody({}));

        const auto repositories = waitForResult(fixture.api().repositories()).get();
        const QList<Repository> expected{
            repository(1, u"octocat/tools"_s, user, true, false, std::nullopt),
            repository(2, u"octocat/site"_s, user, false, true, std::nullopt),
            repository(4, u"Octo-Org/api"_s, org, false, false, u"Ünïcödé ✓"_s),
            repository(3, u"Octo-Org/web"_s, org, false, false, u""_s),
        };
        QCOMPARE(repositories, expected);
        // The installations request comes first, then one request per installation in the order
        // listed, each with per_page=100.
        QCOMPARE(fixture.sentAddresses(),
                 (QStringList{u"user/installations?per_page=100"_s,
                              u"user/installations/11/repositories?per_page=100"_s,
                              u"user/installations/22/repositories?per_page=100"_s,
                              u"user/installations/33/repositories?per_page=100"_s}));
    }

    // Only the exact text "Organization" gives an organization owner; lowercase, "Bot", a missing
    // type and null all give a user.
    void accountTypes_data()
    {
        QTest::addColumn<QJsonValue>("type"); // undefined: no "type" key
        QTest::addColumn<RepositoryOwner::Kind>("kind");
        QTest::newRow("Organization") << QJsonValue(u"Organization"_s) << RepositoryOwner::Kind::organization;
        QTest::newRow("organization") << QJsonValue(u"organization"_s) << RepositoryOwner::Kind::user;
        QTest::newRow("User") << QJsonValue(u"User"_s) << RepositoryOwner::Kind::user;
        QTest::newRow("Bot") << QJsonValue(u"Bot"_s) << RepositoryOwner::Kind::user;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << RepositoryOwner::Kind::user;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << RepositoryOwner::Kind::user;
    }

    void accountTypes()
    {
        QFETCH(QJsonValue, type);
        QFETCH(RepositoryOwner::Kind, kind);
        Fixture fixture;
        QJsonObject account{{u"login"_s, u"someone"_s}};
        // An undefined value leaves the type key out entirely.
        if (!type.isUndefined())
            account.insert(u"type"_s, type);
        fixture.http->enqueue(200, installationsBody({{5, account}}));
        const auto installations = waitForResult(fixture.api().installations()).get();
        QCOMPARE(installations, (QList<GitHubInstallation>{{5, RepositoryOwner(u"someone"_s, kind)}}));
    }

    // An empty installations list fails with noInstallations, and no repository request is sent.
    void noInstallations()
    {
        Fixture fixture;
        fixture.http->enqueue(200, installationsBody({}));
        QCOMPARE(::outcome(fixture.api().repositories()), apiText(GitHubAPIError::noInstallations()));
        QCOMPARE(fixture.sentAddresses(), QStringList{u"user/installations?per_page=100"_s});
    }

    // Installations without repositories are not an error: the result is empty, after one request
    // per installation plus the installations request.
    void installationsWithoutRepositories()
    {
        Fixture fixture;
        fixture.http->enqueue(200,
                              installationsBody({{5, FakeGitHubServer::account(u"a"_s, u"User"_s)},
                                                 {6, FakeGitHubServer::account(u"b"_s, u"User"_s)}}));
        fixture.http->enqueue(200, repositoriesBody({}));
        fixture.http->enqueue(200, repositoriesBody({}));
        QCOMPARE(waitForResult(fixture.api().repositories()).get(), QList<Repository>());
        QCOMPARE(fixture.http->requests.size(), 3);
    }

    // The next address is requested byte for byte, keeping its parameter order and the extra after
    // parameter.
    void pagesFollowTheLinkUnchanged()
    {
        Fixture fixture;
        const QByteArray page2
            = "https://api.github.example/user/installations?page=2&per_page=100&after=Y3Vyc29y";
        fixture.http->enqueue(200, installationsBody({{1, FakeGitHubServer::account(u"a"_s, u"User"_s)}}),
                              {{"link", "<" + page2 + ">; rel=\"next\""}});
        fixture.http->enqueue(200,
                              installationsBody({{2, FakeGitHubServer::account(u"b"_s, u"Organization"_s)}}));
        const auto installations = waitForResult(fixture.api().installations()).get();
        QCOMPARE(installations.size(), 2);
        QCOMPARE(installations.at(1).id, 2);
        QCOMPARE(fixture.http->requests.at(1).url.toEncoded(), page2);
    }

    // The fallback answers every repository request with one repository and a next link. Trace:
    // the first request has no page, so page is 0, the id is 1000 and the next link is page=2
    // (max(0,1)+1). Then page=2 gives 1002, up to page=100 giving 1100. That is 100 pages, after
    // which the listing ends with what it has rather than failing.
    void listingStopsAfterAHundredPages()
    {
        Fixture fixture;
        fixture.http->enqueue(200, installationsBody({{9, FakeGitHubServer::account(u"a"_s, u"User"_s)}}));
        // Every page names a next one.
        fixture.http->fallback = [](const HTTPRequest &request) {
            // toInt gives 0 when the page parameter is absent.
            const auto page = QUrlQuery(request.url).queryItemValue(u"page"_s).toInt();
            const auto next = u"https://api.github.example/user/installations/9/repositories?page=%1"_s.arg(
                std::max(page, 1) + 1);
            return ScriptedHTTPClient::Answer{
                200,
                repositoriesBody({repositoryJson(1000 + page, u"a/r%1"_s.arg(page))}),
                {{"Link", "<" + next.toUtf8() + ">; rel=\"next\""}},
                nullptr};
        };
        const auto repositories = waitForResult(fixture.api().repositories()).get();
        // One installations request plus the 100 repository pages.
        QCOMPARE(fixture.http->requests.size(), 1 + 100);
        QCOMPARE(repositories.size(), 100);
        QCOMPARE(repositories.first().id(), 1000);
        QCOMPARE(repositories.last().id(), 1100);
        QCOMPARE(fixture.http->requests.last().url.query(), u"page=100"_s);
    }

    // Each row breaks one field; the decoding message must name the key or the problem. Rows with
    // an empty repositories body fail on the installations page itself.
    void decodingFailures_data()
    {
        QTest::addColumn<QByteArray>("installations");
        QTest::addColumn<QByteArray>("repositories");
        QTest::addColumn<QString>("mentions");

        auto withoutCloneURL = repositoryJson(1, u"a/b"_s);
        withoutCloneURL.remove(u"clone_url"_s);
        auto stringID = repositoryJson(1, u"a/b"_s);
        stringID.insert(u"id"_s, u"1"_s);
        auto descriptionNumber = repositoryJson(1, u"a/b"_s);
        // A number where text or null is expected.
        descriptionNumber.insert(u"description"_s, 5);
        const auto oneInstallation = installationsBody({{1, FakeGitHubServer::account(u"a"_s, u"User"_s)}});

        QTest::newRow("no clone_url")
            << oneInstallation << repositoriesBody({withoutCloneURL}) << u"clone_url"_s;
        QTest::newRow("id as text") << oneInstallation << repositoriesBody({stringID}) << u"id"_s;
        QTest::newRow("description not text")
            << oneInstallation << repositoriesBody({descriptionNumber}) << u"description"_s;
        QTest::newRow("no repositories key")
            << oneInstallation << QByteArray(R"({"total_count":0})") << u"repositories"_s;
        QTest::newRow("not JSON") << oneInstallation << QByteArray("<html>Unicorn</html>") << u"JSON"_s;
        QTest::newRow("no installations key")
            << QByteArray(R"({"total_count":0})") << QByteArray() << u"installations"_s;
        // An account with no login fails even though it has other fields.
        QTest::newRow("account without login")
            << QByteArray(R"({"installations":[{"id":1,"account":{"slug":"enterprise","name":"E"}}]})")
            << QByteArray() << u"login"_s;
        QTest::newRow("null account")
            << QByteArray(R"({"installations":[{"id":1,"account":null}]})") << QByteArray() << u"account"_s;
    }

    void decodingFailures()
    {
        QFETCH(QByteArray, installations);
        QFETCH(QByteArray, repositories);
        QFETCH(QString, mentions);
        Fixture fixture;
        fixture.http->enqueue(200, installations);
        // An empty repositories body means the failure lies in the installations page, so no
        // second answer is queued.
        if (!repositories.isEmpty())
            fixture.http->enqueue(200, repositories);
        const auto error = apiFailure(waitForResult(fixture.api().repositories()).error);
        QCOMPARE(error.kind(), GitHubAPIError::Kind::decoding);
        QVERIFY2(error.message().contains(mentions), qPrintable(error.message()));
        // The description is the fixed prefix followed by the decoding message.
        QCOMPARE(error.description(), u"Could not read GitHub's answer: "_s + error.message());
        // The listing stops at the unreadable page.
        QCOMPARE(fixture.http->requests.size(), repositories.isEmpty() ? 1 : 2);
    }

    // "{}" has no installations key, so the page fails before its next link would be followed.
    void unreadablePageStopsTheListing()
    {
        Fixture fixture;
        fixture.http->enqueue(
            200, "{}", {{"Link", "<https://api.github.example/user/installations?page=2>; rel=\"next\""}});
        const auto error = apiFailure(waitForResult(fixture.api().installations()).error);
        QCOMPARE(error.kind(), GitHubAPIError::Kind::decoding);
        QCOMPARE(fixture.http->requests.size(), 1);
    }

    // The first repositories page decodes fine, but the 502 on its next page fails the whole
    // listing and nothing collected is returned.
    void failedPageFailsTheListing()
    {
        Fixture fixture;
        fixture.http->enqueue(200, installationsBody({{1, FakeGitHubServer::account(u"a"_s, u"User"_s)}}));
        fixture.http->enqueue(
            200, repositoriesBody({repositoryJson(1, u"a/b"_s)}),
            {{"Link",
              "<https://api.github.example/user/installations/1/repositories?page=2>; rel=\"next\""}});
        fixture.http->enqueue(502, R"({"message":"Server Error"})");
        QCOMPARE(::outcome(fixture.api().repositories()), apiText(GitHubAPIError::http(502)));
    }

    // Over real HTTP against the fake GitHub: three installations, several pages each.
    void repositoriesOverHTTP()
    {
        // Real HTTP through NetworkHTTPClient; the server accepts only token-1, which
        // ScriptedTokens starts with.
        FakeGitHubServer server;
        server.acceptedTokens = {u"token-1"_s};
        const auto user = FakeGitHubServer::account(u"octocat"_s, u"User"_s);
        const auto orgA = FakeGitHubServer::account(u"Octo-Org"_s, u"Organization"_s);
        const auto orgB = FakeGitHubServer::account(u"Ünïcorn-Labs"_s, u"Organization"_s);
        QList<Repository> expected;
        // Varies properties by index: private every third, archived every seventh, explicitly not
        // archived for odd indices and absent otherwise, description null every fifth. When
        // listed, the expected entry uses archived.value_or(false) and derives the owner kind from
        // the account type.
        const auto add = [&](FakeGitHubServer::Installation &installation, qint64 id, const QString &login,
                             int index, bool listed) {
            const auto fullName = u"%1/repo-%2"_s.arg(login).arg(index);
            const bool isPrivate = index % 3 == 0;
            const std::optional<bool> archived = index % 7 == 0 ? std::optional(true)
                : index % 2                                     ? std::optional(false)
                                                                : std::nullopt;
            const std::optional<QString> description
                = index % 5 == 0 ? std::nullopt : std::optional(u"Dépôt n°%1 — 日本語 🚀"_s.arg(index));
            installation.repositories.append(
                FakeGitHubServer::repository(id, fullName, isPrivate, archived, description));
            if (listed) {
                const auto owner = installation.account.value(u"type"_s).toString() == u"Organization"
                    ? RepositoryOwner::Kind::organization
                    : RepositoryOwner::Kind::user;
                expected.append(repository(id, fullName, RepositoryOwner(login, owner), isPrivate,
                                           archived.value_or(false), description));
            }
        };
        // 130 repositories need two pages of 100; the paths below show the second one.
        FakeGitHubServer::Installation first{101, user, {}};
        for (int i = 0; i < 130; ++i)
            add(first, 5000 + i, u"octocat"_s, i, true);
        // Exactly 100 repositories fit one page, and only one request is sent for them.
        FakeGitHubServer::Installation second{202, orgA, {}};
        for (int i = 0; i < 100; ++i)
            add(second, 9000 + i, u"Octo-Org"_s, i, true);
        FakeGitHubServer::Installation third{303, orgB, {}};
        for (int i = 0; i < 20; ++i) {
            add(third, 7000 + i, u"Ünïcorn-Labs"_s, i, true);
            // One of the user's repositories is listed here again, in the middle of a page.
            if (i == 10)
                third.repositories.append(first.repositories.at(42));
        }
        server.installations = {first, second, third};

        auto tokens = std::make_shared<ScriptedTokens>();
        const GitHubAPI api(tokens, std::make_shared<NetworkHTTPClient>(), server.baseURL());
        const auto repositories = waitForResult(api.repositories()).get();

        // 130 + 100 + 20 = 250, all with distinct ids.
        QCOMPARE(repositories.size(), 250);
        QCOMPARE(repositories, expected);
        QSet<qint64> ids;
        for (const auto &repository : repositories)
            ids.insert(repository.id());
        QCOMPARE(ids.size(), 250);

        // Every request carried the same three headers, and the page parameter follows per_page in
        // the query.
        QStringList paths;
        for (const auto &request : std::as_const(server.requests)) {
            QCOMPARE(request.authorization, "Bearer token-1");
            QCOMPARE(request.accept, "application/vnd.github+json");
            QCOMPARE(request.apiVersion, "2022-11-28");
            paths.append(request.path + u'?' + request.query.toString());
        }
        QCOMPARE(paths,
                 (QStringList{u"/user/installations?per_page=100"_s,
                              u"/user/installations/101/repositories?per_page=100"_s,
                              u"/user/installations/101/repositories?per_page=100&page=2"_s,
                              u"/user/installations/202/repositories?per_page=100"_s,
                              u"/user/installations/303/repositories?per_page=100"_s}));
    }

    // "stale" is rejected, "fresh" comes in and is accepted: two requests. Then "revoked" and its
    // replacement are both rejected (only "fresh" is accepted), which ends in unauthorized.
    void renewalOverHTTP()
    {
        FakeGitHubServer server;
        server.acceptedTokens = {u"fresh"_s};
        server.user = QJsonObject{{u"login"_s, u"octocat"_s}, {u"name"_s, u"Mona Lisa Octocat"_s}};
        auto tokens = std::make_shared<ScriptedTokens>();
        tokens->current = u"stale"_s;
        tokens->replacements = {u"fresh"_s};
        const GitHubAPI api(tokens, std::make_shared<NetworkHTTPClient>(), server.baseURL());
        QCOMPARE(waitForResult(api.currentUser()).get(), (GitHubUser{u"octocat"_s, u"Mona Lisa Octocat"_s}));
        QCOMPARE(tokens->rejected, QStringList{u"stale"_s});
        QCOMPARE(server.requests.size(), 2);

        // Setting the fields directly rescripts the same token source for a second call.
        tokens->current = u"revoked"_s;
        tokens->replacements = {u"also-revoked"_s};
        QCOMPARE(::outcome(api.currentUser()), apiText(GitHubAPIError::unauthorized()));
    }

    // The token provider renews the rejected token once; a token GitHub still rejects signs the user out.
    void renewalThroughTheTokenProvider()
    {
        FakeGitHubServer server;
        server.acceptedTokens = {u"renewed"_s};
        server.user = QJsonObject{{u"login"_s, u"octocat"_s}};
        // refreshes counts refresh calls, and renewedToken lets the test change what the next
        // refresh yields; both are shared with the callback. The clock always returns now.
        auto store = std::make_shared<arklet::test::MemorySecretStore>();
        auto refreshes = std::make_shared<int>(0);
        auto renewedToken = std::make_shared<QString>(u"renewed"_s);
        const auto now = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);
        auto tokens = std::make_shared<GitHubTokenProvider>(
            store,
            [refreshes, renewedToken, now](GitHubUserToken, std::stop_token) {
                ++*refreshes;
                // The refreshed access token lasts 28800 seconds (eight hours), and the new
                // refresh token lasts 180 days.
                return ready(
                    GitHubUserToken{*renewedToken, now.addSecs(28800), u"refresh-2"_s, now.addDays(180)});
            },
            [now] { return now; });
        // Still valid at now, so the provider hands out "revoked" without refreshing; only the
        // server's 401 triggers the first refresh.
        tokens->save(GitHubUserToken{u"revoked"_s, now.addSecs(28000), u"refresh-1"_s, now.addDays(100)});
        const GitHubAPI api(tokens, std::make_shared<NetworkHTTPClient>(), server.baseURL());

        QCOMPARE(waitForResult(api.currentUser()).get().login, u"octocat"_s);
        QCOMPARE(*refreshes, 1);
        // The renewed token was written to the store.
        QCOMPARE(tokens->load()->accessToken, u"renewed"_s);
        QCOMPARE(server.requests.size(), 2);
        QCOMPARE(server.requests.at(1).authorization, "Bearer renewed");

        // With no token accepted, the second call refreshes once, retries once and then fails: two
        // more requests and no further refresh.
        server.acceptedTokens.clear();
        *renewedToken = u"renewed-but-rejected"_s;
        QCOMPARE(::outcome(api.currentUser()), apiText(GitHubAPIError::unauthorized()));
        QCOMPARE(*refreshes, 2);
        QCOMPARE(server.requests.size(), 4);
    }
    // The token goes to the REST host alone

    void nextPageElsewhereEndsTheListing_data()
    {
        // The "other scheme" row points at the REST server's own host and port with https, so only
        // the scheme differs.
        QTest::addColumn<bool>("secondPort"); // the other server: 127.0.0.2, or 127.0.0.1 on another port
        QTest::addColumn<QString>("scheme");
        QTest::newRow("other host") << false << u"http"_s;
        QTest::newRow("other port") << true << u"http"_s;
        QTest::newRow("other scheme") << false << u"https"_s;
    }

    void nextPageElsewhereEndsTheListing()
    {
        QFETCH(bool, secondPort);
        QFETCH(QString, scheme);
        test::RecordingHttpServer foreign(secondPort ? QHostAddress(QHostAddress::LocalHost)
                                                     : QHostAddress(u"127.0.0.2"_s));
        // The test requires a nonzero result from start before going on.
        QVERIFY(foreign.start() != 0);
        test::RecordingHttpServer gitHub(QHostAddress::LocalHost);
        QVERIFY(gitHub.start() != 0);
        QUrl next = (scheme == u"https" ? gitHub.baseUrl() : foreign.baseUrl())
                        .resolved(QUrl(u"user/installations?per_page=100&page=2"_s));
        // Only the scheme changes; host, port and path stay as resolved.
        next.setScheme(scheme);
        gitHub.status = "200 OK";
        // Raw header lines, each ending in CRLF.
        gitHub.headers
            = "Content-Type: application/json\r\nLink: <" + next.toEncoded() + ">; rel=\"next\"\r\n";
        gitHub.body = installationsBody({{1, FakeGitHubServer::account(u"octo"_s, u"User"_s)}});

        auto tokens = std::make_shared<ScriptedTokens>();
        tokens->current = u"ghu_Secret1"_s;
        const GitHubAPI api(tokens, std::make_shared<NetworkHTTPClient>(), gitHub.baseUrl());
        // The next page on another origin fails the listing with foreignAddress.
        QCOMPARE(::outcome(api.installations()), apiText(GitHubAPIError::foreignAddress()));
        QCOMPARE(gitHub.requests.size(), 1);
        QVERIFY(gitHub.requests.first().contains("Bearer ghu_Secret1"));
        // No connection at all: the address is refused before any request goes out, so the token
        // cannot reach that server.
        QCOMPARE(foreign.connections, 0);
        QVERIFY(!foreign.sawCredential(u"ghu_Secret1"_s));
    }

    void nextPageOnTheSameHostIsFollowed()
    {
        // The same origin written differently (letter case, the default port) is still the REST host.
        Fixture fixture;
        // Uppercase scheme and host with the explicit default port 443 still match the base's
        // origin.
        const QByteArray page2 = "HTTPS://API.GitHub.Example:443/user/installations?page=2";
        fixture.http->enqueue(200, installationsBody({{1, FakeGitHubServer::account(u"a"_s, u"User"_s)}}),
                              {{"link", "<" + page2 + ">; rel=\"next\""}});
        fixture.http->enqueue(200, installationsBody({{2, FakeGitHubServer::account(u"b"_s, u"User"_s)}}));
        QCOMPARE(waitForResult(fixture.api().installations()).expectValue().size(), 2);
        // The token went to both pages, as it does for the same host.
        QCOMPARE(fixture.sentTokens(), (QStringList{u"Bearer token-1"_s, u"Bearer token-1"_s}));
    }

    // Redirect answers are treated as plain failing statuses.
    void redirectIsNotFollowed_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("302") << QByteArray("302 Found");
        QTest::newRow("307") << QByteArray("307 Temporary Redirect");
    }

    void redirectIsNotFollowed()
    {
        QFETCH(QByteArray, status);
        test::RecordingHttpServer foreign;
        QVERIFY(foreign.start() != 0);
        test::RecordingHttpServer gitHub(QHostAddress::LocalHost);
        QVERIFY(gitHub.start() != 0);
        gitHub.status = status;
        // The Location header points at the other server, which must never be contacted.
        gitHub.headers = "Location: " + foreign.baseUrl().resolved(QUrl(u"user"_s)).toEncoded() + "\r\n";

        auto tokens = std::make_shared<ScriptedTokens>();
        tokens->current = u"ghu_Secret2"_s;
        const GitHubAPI api(tokens, std::make_shared<NetworkHTTPClient>(), gitHub.baseUrl());
        // status.left(3) turns "302 Found" into 302, the code the error must carry.
        QCOMPARE(::outcome(api.currentUser()), apiText(GitHubAPIError::http(status.left(3).toInt())));
        QCOMPARE(gitHub.requests.size(), 1);
        // No connection: the redirect was not followed, so the token never reached the other
        // server.
        QCOMPARE(foreign.connections, 0);
        QVERIFY(!foreign.sawCredential(u"ghu_Secret2"_s));
    }
};

// Runs the tests without a GUI application; the moc include is needed because the Q_OBJECT class
// is defined in this .cpp file.
QTEST_GUILESS_MAIN(GitHubTest)
#include "githubtest.moc"
