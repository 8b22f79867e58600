/*
 * Exercises GitHubTokenProvider against an in-memory secret store, a fake refresh coroutine and a
 * clock fixed at `start`, so every expiry is measured from one instant. Each test builds a
 * Fixture, seeds the store through save() or with raw text, calls accessToken() or
 * accessTokenReplacing(), and checks three things: the returned token or failure text, how many
 * refreshes ran, and what the store holds afterwards. A Gate can hold a refresh open. Tests use it
 * to start several callers, clear the provider, or destroy it while a renewal is still pending,
 * then release the gate and observe the outcome.
 */
#include "github/deviceflowerror.h"
#include "github/githubautherror.h"
#include "github/githubtokenprovider.h"
#include "memorysecretstore.h"
#include "platform/httpclient.h"
#include "platform/sharedresult.h"
#include "waitforresult.h"

#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

using namespace Qt::StringLiterals;
using namespace arklet;
using arklet::test::MemorySecretStore;
using arklet::test::waitForResult;

namespace {

// Fixed clock reading returned by every fixture's time function; token expiries are offsets in
// seconds from it, so storedToken(60) expires one minute after "now".
const QDateTime start(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());

/// Holds renewals open until the test releases them (setValue).
using Gate = SharedResult<bool>;

// Thrown by the store hook to simulate an unusable keyring; tests expect this exact description
// from failed calls, so a store failure reaches callers as itself and not as a sign-in prompt.
class StoreFailure : public Error
{
public:
    QString description() const override { return u"The keyring is locked."_s; }
};

/// The refresh function under the test's control: counts calls, can wait at the gate, then gives
/// `outcome` (a token or a failure).
struct FakeRefresh
{
    // Incremented before any wait, so a test can see that a renewal has started while the gate is
    // still closed.
    int calls = 0;
    // Counts refreshes that got past the gate, showing that a cancelled renewal still ran to its
    // end.
    int finished = 0;
    // Tokens handed to each refresh, in call order.
    QList<GitHubUserToken> received;
    // Stop token of the latest refresh, inspected to see whether clear() requested cancellation.
    std::stop_token lastStop;
    // When set, each refresh suspends until the test calls setValue on it; when null, refreshes
    // finish at once.
    std::shared_ptr<Gate> gate;
    // Default result: a new access token valid for 8 hours (28800 s) and a refresh token valid for
    // 180 days; tests swap in a throwing function to simulate failures.
    std::function<GitHubUserToken()> outcome = [] {
        return GitHubUserToken{u"ghu_new"_s, start.addSecs(28800), u"ghr_new"_s, start.addDays(180)};
    };
};

// Records the call, then optionally waits at the gate, and only after that evaluates outcome, so a
// throwing outcome fails the task after release rather than at the call.
QCoro::Task<GitHubUserToken> fakeRefresh(std::shared_ptr<FakeRefresh> fake, GitHubUserToken token,
                                         std::stop_token stop)
{
    ++fake->calls;
    fake->received.append(token);
    fake->lastStop = stop;
    // The local copy of the shared pointer keeps the gate alive across the suspension even if the
    // test resets fake->gate meanwhile.
    if (const auto gate = fake->gate)
        co_await gate->wait();
    ++fake->finished;
    co_return fake->outcome();
}

// Builds the token a test stores: access token ghu_old expiring expiresIn seconds after start (no
// expiry when nullopt), plus the given refresh token and optional refresh expiry; the defaults
// give a one-hour token whose refresh token has no expiry date.
GitHubUserToken storedToken(std::optional<qint64> expiresIn = 3600,
                            std::optional<QString> refreshToken = u"ghr_old"_s,
                            std::optional<qint64> refreshExpiresIn = std::nullopt)
{
    GitHubUserToken token{u"ghu_old"_s, {}, refreshToken, {}};
    if (expiresIn)
        token.accessTokenExpiresAt = start.addSecs(*expiresIn);
    if (refreshExpiresIn)
        token.refreshTokenExpiresAt = start.addSecs(*refreshExpiresIn);
    return token;
}

// Wires a provider to a fresh store and fake refresh; the lambda captures the FakeRefresh shared
// pointer, so the test can still inspect the fake after each call.
struct Fixture
{
    std::shared_ptr<MemorySecretStore> store = std::make_shared<MemorySecretStore>();
    std::shared_ptr<FakeRefresh> refresh = std::make_shared<FakeRefresh>();
    // Declared after store and refresh because members are initialised in declaration order and
    // this initialiser reads both.
    GitHubTokenProvider provider{store,
                                 [fake = refresh](GitHubUserToken token, std::stop_token stop) {
                                     return fakeRefresh(fake, std::move(token), std::move(stop));
                                 },
                                 [] { return start; }};

    // Reads the store's map directly, so it shows exactly what was written, including text the
    // provider cannot parse; nullopt means nothing is stored.
    std::optional<QString> storedText() const
    {
        const auto it = store->items.constFind(GitHubTokenProvider::tokenAccount());
        return it == store->items.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
    // The token as the provider parses it back, for field-by-field comparison.
    std::optional<GitHubUserToken> stored() const { return provider.load(); }
};

/// The description of the failure, or a marker when the task succeeded.
QString failureText(QCoro::Task<QString> task)
{
    // Waits for the task and turns a thrown exception into its describeError text, so tests
    // compare failures by the message a user would see; a success gives a marker string that makes
    // the comparison fail visibly.
    try {
        const QString token = waitForResult(std::move(task)).get();
        return u"<succeeded>"_s;
    } catch (const std::exception &error) {
        return describeError(error);
    }
}

// Message expected from every sign-in-required failure, whatever its cause.
const QString signInAgain = u"Sign in to GitHub again."_s;

} // namespace

class TokenProviderTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // With an empty store, both access paths fail with the sign-in message and no refresh is
    // attempted; the last check confirms that two signInRequired errors compare equal.
    void noStoredToken()
    {
        Fixture fixture;
        QVERIFY(!fixture.provider.hasToken());
        QCOMPARE(failureText(fixture.provider.accessToken()), signInAgain);
        QCOMPARE(failureText(fixture.provider.accessTokenReplacing(u"ghu_old"_s)), signInAgain);
        QCOMPARE(fixture.refresh->calls, 0);
        QVERIFY(GitHubAuthError::signInRequired() == GitHubAuthError::signInRequired());
    }

    // Rows of stored text that must count as no token: plain text, a JSON array, an object without
    // an access token, and a timestamp with no time zone.
    void storedTextThatIsNotAToken_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("not JSON") << u"ghu_plain"_s;
        QTest::newRow("array") << u"[]"_s;
        QTest::newRow("no access token") << u"{\"refreshToken\":\"r\"}"_s;
        QTest::newRow("date without zone")
            << u"{\"accessToken\":\"a\",\"accessTokenExpiresAt\":\"2024-05-01T12:00:00\"}"_s;
    }

    // Unreadable text behaves as if no token were stored, yet is left in place: the text is
    // unchanged and nothing was deleted.
    void storedTextThatIsNotAToken()
    {
        QFETCH(QString, text);
        Fixture fixture;
        fixture.store->items.insert(GitHubTokenProvider::tokenAccount(), text);
        QVERIFY(!fixture.provider.hasToken());
        QCOMPARE(failureText(fixture.provider.accessToken()), signInAgain);
        QCOMPARE(failureText(fixture.provider.accessTokenReplacing(u"a"_s)), signInAgain);
        QCOMPARE(fixture.storedText(), text);
        QCOMPARE(fixture.store->deleteCount, 0);
    }

    // With every store operation throwing, reads report the store's own error instead of sign-in,
    // save() rethrows it and clear() swallows it; once the hook is removed, the token saved before
    // is still found.
    void storeThatCannotBeUsed()
    {
        Fixture fixture;
        fixture.provider.save(storedToken());
        fixture.store->beforeOperation = [](const QString &) { throw StoreFailure(); };
        QVERIFY(!fixture.provider.hasToken());
        QCOMPARE(failureText(fixture.provider.accessToken()), u"The keyring is locked."_s);
        QCOMPARE(failureText(fixture.provider.accessTokenReplacing(u"ghu_old"_s)),
                 u"The keyring is locked."_s);
        QVERIFY_THROWS_EXCEPTION(StoreFailure, fixture.provider.save(storedToken()));
        fixture.provider.clear(); // a failed delete is ignored
        fixture.store->beforeOperation = nullptr;
        QVERIFY(fixture.provider.hasToken());
        QCOMPARE(fixture.refresh->calls, 0);
    }

    // Pins the stored format: compact JSON, escaped quotes, UTC timestamps with a Z suffix and no
    // fractions. 28800123 ms after start is stored as exactly 8 h, so the reloaded token equals
    // one built with addSecs(28800).
    void savedFormIsCompactJsonWithWholeSeconds()
    {
        Fixture fixture;
        const GitHubUserToken token{u"ghu_a\"b"_s, start.addMSecs(28800123), u"ghr_c"_s, start.addDays(184)};
        fixture.provider.save(token);
        QCOMPARE(fixture.storedText(),
                 u"{\"accessToken\":\"ghu_a\\\"b\",\"accessTokenExpiresAt\":\"2024-05-01T20:00:00Z\","
                 u"\"refreshToken\":\"ghr_c\",\"refreshTokenExpiresAt\":\"2024-11-01T12:00:00Z\"}"_s);
        GitHubUserToken wholeSeconds = token;
        wholeSeconds.accessTokenExpiresAt = start.addSecs(28800);
        QCOMPARE(fixture.stored(), wholeSeconds);
        QVERIFY(fixture.provider.hasToken());

        // Fields that are absent are omitted entirely, leaving only the access token.
        fixture.provider.save(GitHubUserToken{u"ghu_other"_s, {}, {}, {}});
        QCOMPARE(fixture.storedText(), u"{\"accessToken\":\"ghu_other\"}"_s);
        fixture.provider.clear();
        QVERIFY(!fixture.storedText());
        QVERIFY(!fixture.provider.hasToken());
    }

    // The rows pin the renewal threshold: a token expiring 300 s after now is renewed, one at 301
    // s is not, and one with no expiry date is never renewed by accessToken().
    void renewsNearExpiry_data()
    {
        QTest::addColumn<std::optional<qint64>>("expiresIn");
        QTest::addColumn<bool>("renews");
        QTest::newRow("no expiry date") << std::optional<qint64>() << false;
        QTest::newRow("hours away") << std::optional<qint64>(7200) << false;
        QTest::newRow("301 s away") << std::optional<qint64>(301) << false;
        QTest::newRow("300 s away") << std::optional<qint64>(300) << true;
        QTest::newRow("already expired") << std::optional<qint64>(-30) << true;
    }

    void renewsNearExpiry()
    {
        QFETCH(std::optional<qint64>, expiresIn);
        QFETCH(bool, renews);
        Fixture fixture;
        fixture.provider.save(storedToken(expiresIn));
        // Two calls: once a renewal has stored the new 8-hour token, the second call finds it far
        // from expiry and does not renew again.
        for (int call = 0; call < 2; ++call) {
            const QString token = waitForResult(fixture.provider.accessToken()).get();
            QCOMPARE(token, renews ? u"ghu_new"_s : u"ghu_old"_s);
        }
        // Once renewed, the new token is stored and far from expiry: one renewal in all.
        QCOMPARE(fixture.refresh->calls, renews ? 1 : 0);
        QCOMPARE(fixture.stored()->accessToken, renews ? u"ghu_new"_s : u"ghu_old"_s);
        // The refresh was handed the stored token unchanged.
        if (renews)
            QCOMPARE(fixture.refresh->received.first(), storedToken(expiresIn));
    }

    // accessTokenReplacing renews whenever the rejected token is the stored one, whatever its
    // expiry, and also when the stored token is near expiry anyway. A different rejected token,
    // even one differing only in letter case, gets the stored token back.
    void replacingARejectedToken_data()
    {
        QTest::addColumn<std::optional<qint64>>("expiresIn");
        QTest::addColumn<QString>("rejected");
        QTest::addColumn<bool>("renews");
        QTest::newRow("stored one rejected, no expiry") << std::optional<qint64>() << u"ghu_old"_s << true;
        QTest::newRow("stored one rejected, hours away")
            << std::optional<qint64>(7200) << u"ghu_old"_s << true;
        QTest::newRow("another one rejected, no expiry")
            << std::optional<qint64>() << u"ghu_older"_s << false;
        QTest::newRow("another one rejected, hours away")
            << std::optional<qint64>(7200) << u"ghu_older"_s << false;
        QTest::newRow("another one rejected, near expiry")
            << std::optional<qint64>(100) << u"ghu_older"_s << true;
        QTest::newRow("differs only in case") << std::optional<qint64>(7200) << u"GHU_OLD"_s << false;
    }

    void replacingARejectedToken()
    {
        QFETCH(std::optional<qint64>, expiresIn);
        QFETCH(QString, rejected);
        QFETCH(bool, renews);
        Fixture fixture;
        fixture.provider.save(storedToken(expiresIn));
        QCOMPARE(waitForResult(fixture.provider.accessTokenReplacing(rejected)).get(),
                 renews ? u"ghu_new"_s : u"ghu_old"_s);
        QCOMPARE(fixture.refresh->calls, renews ? 1 : 0);
    }

    // Rows where renewal is impossible: no refresh token, an empty one, or a refresh token
    // expiring at or before now (0 s already counts as expired).
    void tokenThatCannotBeRenewed_data()
    {
        QTest::addColumn<std::optional<QString>>("refreshToken");
        QTest::addColumn<std::optional<qint64>>("refreshExpiresIn");
        QTest::newRow("no refresh token") << std::optional<QString>() << std::optional<qint64>();
        QTest::newRow("empty refresh token") << std::optional<QString>(u""_s) << std::optional<qint64>();
        QTest::newRow("refresh token expires now")
            << std::optional<QString>(u"ghr_old"_s) << std::optional<qint64>(0);
        QTest::newRow("refresh token expired")
            << std::optional<QString>(u"ghr_old"_s) << std::optional<qint64>(-5);
    }

    // A near-expiry token that cannot be renewed yields sign-in, skips the refresh entirely, and
    // is deleted from the store.
    void tokenThatCannotBeRenewed()
    {
        QFETCH(std::optional<QString>, refreshToken);
        QFETCH(std::optional<qint64>, refreshExpiresIn);
        Fixture fixture;
        fixture.provider.save(storedToken(60, refreshToken, refreshExpiresIn));
        QCOMPARE(failureText(fixture.provider.accessToken()), signInAgain);
        QCOMPARE(fixture.refresh->calls, 0);
        QVERIFY(!fixture.storedText());
    }

    // Only a refused refresh token discards the stored token; network, HTTP and other sign-in
    // errors keep it so that a later call can retry.
    void renewalFailure_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("keepsToken");
        QTest::newRow("refresh token refused") << u"bad refresh"_s << signInAgain << false;
        QTest::newRow("network") << u"network"_s << u"Could not connect to the server."_s << true;
        QTest::newRow("HTTP status") << u"http"_s << u"GitHub answered with HTTP 502."_s << true;
        QTest::newRow("no client ID") << u"sign in"_s << signInAgain << true;
    }

    void renewalFailure()
    {
        QFETCH(QString, failure);
        QFETCH(QString, text);
        QFETCH(bool, keepsToken);
        Fixture fixture;
        // Maps the row name to the exception the refresh throws.
        fixture.refresh->outcome = [failure]() -> GitHubUserToken {
            if (failure == u"bad refresh")
                throw DeviceFlowError::refreshTokenInvalid();
            if (failure == u"network")
                throw NetworkError(NetworkError::Kind::cannotConnect);
            if (failure == u"http")
                throw DeviceFlowError::http(502);
            throw GitHubAuthError::signInRequired();
        };
        fixture.provider.save(storedToken(60));
        QCOMPARE(failureText(fixture.provider.accessToken()), text);
        QCOMPARE(fixture.stored().has_value(), keepsToken);
        if (!keepsToken)
            return;
        // The kept token is exactly the one stored before, with no partial update.
        QCOMPARE(fixture.stored(), storedToken(60));
        // The next call tries again, and this time it works.
        fixture.refresh->outcome = FakeRefresh().outcome;
        QCOMPARE(waitForResult(fixture.provider.accessToken()).get(), u"ghu_new"_s);
        // Two refreshes in all, the failed one and this retry, so a failure is not remembered as
        // the result.
        QCOMPARE(fixture.refresh->calls, 2);
        QCOMPARE(fixture.stored()->accessToken, u"ghu_new"_s);
    }

    // Three callers started while the gate is closed share one refresh: the count is already 1
    // before release, all three get the new token, and the store is written exactly once.
    void callersShareOneRenewal()
    {
        Fixture fixture;
        const auto gate = Gate::make();
        fixture.refresh->gate = gate;
        fixture.provider.save(storedToken(60));
        // Baseline, so that the later count excludes the save above.
        const int writesBefore = fixture.store->writeCount;

        auto first = fixture.provider.accessToken();
        auto second = fixture.provider.accessToken();
        auto third = fixture.provider.accessTokenReplacing(u"ghu_old"_s);
        QCOMPARE(fixture.refresh->calls, 1);
        gate->setValue(true);

        QCOMPARE(waitForResult(std::move(first)).get(), u"ghu_new"_s);
        QCOMPARE(waitForResult(std::move(second)).get(), u"ghu_new"_s);
        QCOMPARE(waitForResult(std::move(third)).get(), u"ghu_new"_s);
        QCOMPARE(fixture.refresh->calls, 1);
        QCOMPARE(fixture.store->writeCount - writesBefore, 1);
        QCOMPARE(fixture.stored()->accessToken, u"ghu_new"_s);
    }

    // When a shared renewal's refresh token is refused, every waiting caller fails with sign-in
    // after one refresh, and the stored token is removed.
    void sharedRenewalFailureReachesEveryCaller()
    {
        Fixture fixture;
        const auto gate = Gate::make();
        fixture.refresh->gate = gate;
        fixture.refresh->outcome = []() -> GitHubUserToken { throw DeviceFlowError::refreshTokenInvalid(); };
        fixture.provider.save(storedToken(60));

        auto first = fixture.provider.accessToken();
        auto second = fixture.provider.accessTokenReplacing(u"ghu_old"_s);
        gate->setValue(true);
        QCOMPARE(failureText(std::move(first)), signInAgain);
        QCOMPARE(failureText(std::move(second)), signInAgain);
        QCOMPARE(fixture.refresh->calls, 1);
        QVERIFY(!fixture.storedText());
    }

    // clear() during a renewal requests stop on the refresh's stop token, deletes the token, and
    // fails the waiting callers at once, before the refresh is released.
    void clearCancelsARunningRenewal()
    {
        Fixture fixture;
        const auto gate = Gate::make();
        fixture.refresh->gate = gate;
        fixture.provider.save(storedToken(60));
        const int writesBefore = fixture.store->writeCount;

        auto first = fixture.provider.accessToken();
        auto second = fixture.provider.accessTokenReplacing(u"ghu_old"_s);
        QCOMPARE(fixture.refresh->calls, 1);
        QVERIFY(!fixture.refresh->lastStop.stop_requested());

        fixture.provider.clear();
        QVERIFY(fixture.refresh->lastStop.stop_requested());
        QVERIFY(!fixture.storedText());
        QCOMPARE(failureText(std::move(first)), signInAgain);
        QCOMPARE(failureText(std::move(second)), signInAgain);

        // A refresh that ignores the cancellation and still answers must not sign the user back in.
        gate->setValue(true);
        // The fake ran to completion after release, yet its token was never written: the write
        // count stays at the baseline.
        QCOMPARE(fixture.refresh->finished, 1);
        QVERIFY(!fixture.storedText());
        QCOMPARE(fixture.store->writeCount, writesBefore);

        // A later sign-in starts afresh with its own renewal.
        fixture.provider.save(storedToken(60));
        // From here on, refreshes finish immediately, so the second renewal needs no release.
        fixture.refresh->gate = nullptr;
        QCOMPARE(waitForResult(fixture.provider.accessToken()).get(), u"ghu_new"_s);
        QCOMPARE(fixture.refresh->calls, 2);
    }

    // When saving the renewed token fails, the caller gets the store's error and the old token
    // stays; the next call refreshes again rather than reusing the failed renewal.
    void failedSaveAfterRenewal()
    {
        Fixture fixture;
        fixture.provider.save(storedToken(60));
        // Only writes fail, so the old token can still be loaded and sent for renewal.
        fixture.store->beforeOperation = [](const QString &operation) {
            if (operation == u"write")
                throw StoreFailure();
        };
        QCOMPARE(failureText(fixture.provider.accessToken()), u"The keyring is locked."_s);
        QCOMPARE(fixture.stored(), storedToken(60));
        // The failed renewal is forgotten: the next call renews again.
        fixture.store->beforeOperation = nullptr;
        QCOMPARE(waitForResult(fixture.provider.accessToken()).get(), u"ghu_new"_s);
        QCOMPARE(fixture.refresh->calls, 2);
    }

    // Destroying the provider while its renewal waits at the gate must not lose the result: the
    // pending task still returns the new token, and it reaches the store, which the test keeps
    // alive through its own shared pointer.
    void providerMayGoAwayDuringARenewal()
    {
        auto store = std::make_shared<MemorySecretStore>();
        auto fake = std::make_shared<FakeRefresh>();
        const auto gate = Gate::make();
        fake->gate = gate;
        auto provider = std::make_unique<GitHubTokenProvider>(
            store,
            [fake](GitHubUserToken token, std::stop_token stop) { return fakeRefresh(fake, token, stop); },
            [] { return start; });
        provider->save(storedToken(60));
        auto pending = provider->accessToken();
        provider.reset();
        gate->setValue(true);
        QCOMPARE(waitForResult(std::move(pending)).get(), u"ghu_new"_s);
        // Parses the raw stored text directly, since the provider no longer exists to load it.
        QCOMPARE(GitHubUserToken::fromJson(
                     QJsonDocument::fromJson(store->items.value(GitHubTokenProvider::tokenAccount()).toUtf8())
                         .object())
                     .accessToken,
                 u"ghu_new"_s);
    }
};

QTEST_GUILESS_MAIN(TokenProviderTest)
#include "tokenprovidertest.moc"
