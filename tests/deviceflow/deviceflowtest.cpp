/*
 * Tests GitHubDeviceFlow's three exchanges (requesting a device code, polling for a token and
 * refreshing a token), the checks, JSON form and printing of GitHubUserToken, and how
 * DeviceFlowError maps OAuth error codes. Fixture connects the flow to a ScriptedHTTPClient, which
 * replays queued answers and records each request. Its sleep records each wait without pausing,
 * and its clock is the fixed start plus the sum of those waits, so expiry and token dates depend
 * only on how many polls ran. Most slots are data-driven: a _data slot adds rows, and the matching
 * slot queues the answers, runs one exchange through waitForResult, and compares the value or the
 * text from deviceFlowFailure. A few slots use the event-loop sleep, a stop_source, or a
 * NetworkHTTPClient against local RecordingHttpServers.
 */
#include "github/deviceflowerror.h"
#include "github/githubdeviceflow.h"
#include "platform/cancellation.h"
#include "platform/jsondecoding.h"
#include "platform/networkhttpclient.h"
#include "recordinghttpserver.h"
#include "scriptedhttpclient.h"
#include "waitforresult.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace arklet;
using arklet::test::ScriptedHTTPClient;
using arklet::test::waitForResult;

namespace {

// Sent as client_id in every form body, so each expected body below starts with
// client_id=Iv1.client.
const QString clientID = u"Iv1.client"_s;
// Fixed origin for the fixture clock and for every expected expiry; for example, tokenJson's 28800
// s after it is 2024-05-01T20:00:00Z.
const QDateTime start(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
// An authorization_pending answer: the poll treats it as "ask again after the same wait" and
// leaves the interval unchanged.
constexpr QByteArrayView pending = R"({"error":"authorization_pending","error_description":"waiting"})";

// Checks for cancellation before appending, so a stopped sleep throws and records no wait.
// Otherwise it completes at once, so no real time passes however long the duration.
QCoro::Task<> recordingSleep(std::shared_ptr<QList<qint64>> waits, std::chrono::seconds duration,
                             std::stop_token stop)
{
    throwIfCancelled(stop);
    waits->append(duration.count());
    co_return;
}

/// A device flow over a scripted HTTP client whose sleep only records the waits; its clock moves on
/// by every wait, as the real one would.
struct Fixture
{
    // Shared with every flow that flow() builds; tests queue answers before the call and read the
    // recorded requests afterwards through this same pointer.
    std::shared_ptr<ScriptedHTTPClient> http = std::make_shared<ScriptedHTTPClient>();
    // Shared by the sleep closure, which appends to it, and by now(), which sums it, so each
    // recorded sleep moves the clock forward by its length.
    std::shared_ptr<QList<qint64>> waits = std::make_shared<QList<qint64>>();
    // Base URL the flow resolves its endpoints against; tests that need another host assign it
    // before calling flow().
    QUrl host = QUrl(u"https://github.example"_s);

    // Sums all recorded waits in seconds and adds them to start; for example, waits {5, 5} give
    // 12:00:10Z, the request time tokenIsDatedFromItsRequest expects.
    QDateTime now() const
    {
        qint64 total = 0;
        for (qint64 wait : *waits)
            total += wait;
        return start.addSecs(total);
    }

    // Builds a new flow on each call, all sharing http and waits. The clock lambda captures this,
    // so a returned flow must not be used after its Fixture is gone.
    GitHubDeviceFlow flow() const
    {
        // The closure keeps its own shared_ptr to the list, so the sleep does not reach the list
        // through the Fixture.
        auto recorded = waits;
        GitHubDeviceFlow::Sleep sleep = [recorded](std::chrono::seconds duration, std::stop_token stop) {
            return recordingSleep(recorded, duration, std::move(stop));
        };
        return GitHubDeviceFlow(
            clientID, http, sleep, [this] { return now(); }, host);
    }
};

// The DeviceCode fields go in the order device code, user code, URI, expiresIn, interval; note
// that expiresIn comes before interval. The defaults 5 and 900 match what requestCode expects when
// GitHub omits both members.
DeviceCode sampleCode(qint64 interval = 5, qint64 expiresIn = 900)
{
    return DeviceCode{u"DC-123"_s, u"WDJB-MJHT"_s, QUrl(u"https://github.example/login/device"_s), expiresIn,
                      interval};
}

/// The DeviceFlowError's text, or a marker naming what else came out.
template <typename T> QString deviceFlowFailure(QCoro::Task<T> task)
{
    // The error member holds the task's exception and is empty when the task produced a value;
    // that case returns the "<no failure>" marker.
    const auto failure = waitForResult(std::move(task)).error;
    if (!failure)
        return u"<no failure>"_s;
    // Rethrowing lets the catch clauses sort by type: a DeviceFlowError gives its user text, and
    // any other std::exception gives a marked text, so a wrong exception type shows up as a
    // mismatch in QCOMPARE.
    try {
        std::rethrow_exception(failure);
    } catch (const DeviceFlowError &error) {
        return error.description();
    } catch (const std::exception &error) {
        return u"<other failure: %1>"_s.arg(QString::fromUtf8(error.what()));
    }
}

// Expected text for the invalidClient kind; it is shared by the 401 and 404 status rows and by
// refresh's incorrect_client_credentials row.
QString invalidClientText()
{
    return u"GitHub does not recognise the Client ID. Check GITHUB_CLIENT_ID in config/services.cmake."_s;
}

} // namespace

class DeviceFlowTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Each row gives the body of a 200 answer and either the expected error text or the interval
    // and expiresIn the code must carry. Missing or null members fall back to 5 and 900, unknown
    // members are ignored, and an interval of 0 or below becomes 1.
    void requestCode_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error"); // empty: a code is expected
        QTest::addColumn<qint64>("interval");
        QTest::addColumn<qint64>("expiresIn");
        // The three required members without braces, so each row can append optional members
        // before closing the object.
        const QByteArray fields = R"("device_code":"DC-123","user_code":"WDJB-MJHT",)"
                                  "\"verification_uri\":\"https://github.example/login/device\"";
        // Present values override the defaults; the extra array member is ignored rather than
        // rejected.
        QTest::newRow("complete") << "{" + fields + R"(,"expires_in":600,"interval":7,"extra":[1]})"
                                  << QString() << qint64(7) << qint64(600);
        QTest::newRow("defaults") << "{" + fields + "}" << QString() << qint64(5) << qint64(900);
        QTest::newRow("null members read as missing")
            << "{" + fields + R"(,"expires_in":null,"interval":null,"error":null})" << QString() << qint64(5)
            << qint64(900);
        // An interval of 0 or less is raised to 1, so the poll always waits at least a second
        // between requests.
        QTest::newRow("interval 0") << "{" + fields + R"(,"interval":0})" << QString() << qint64(1)
                                    << qint64(900);
        QTest::newRow("negative interval")
            << "{" + fields + R"(,"interval":-4})" << QString() << qint64(1) << qint64(900);
        // An error member fails the request even when every code field is present and valid.
        QTest::newRow("error wins over a code")
            << "{" + fields + R"(,"error":"device_flow_disabled"})"
            << u"Device flow is turned off for this GitHub App. Enable “Device Flow” in the app settings on GitHub."_s
            << qint64(0) << qint64(0);
        // An unknown error code takes its error_description as the message.
        QTest::newRow("unknown error")
            << QByteArray(R"({"error":"weird","error_description":"Something odd"})")
            << u"Unexpected answer from GitHub: Something odd"_s << qint64(0) << qint64(0);
        // A missing user_code gives the same generic message as any other missing field.
        QTest::newRow("no user code")
            << QByteArray(
                   "{\"device_code\":\"DC\",\"verification_uri\":\"https://github.example/login/device\"}")
            << u"Unexpected answer from GitHub: missing device code fields"_s << qint64(0) << qint64(0);
        // A verification URI that does not parse counts as missing, not as an insecure address.
        QTest::newRow("verification URI that does not parse")
            << QByteArray("{\"device_code\":\"DC\",\"user_code\":\"U\",\"verification_uri\":\"http://[::1\"}")
            << u"Unexpected answer from GitHub: missing device code fields"_s << qint64(0) << qint64(0);
    }

    void requestCode()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        QFETCH(qint64, interval);
        QFETCH(qint64, expiresIn);
        Fixture fixture;
        fixture.http->enqueue(200, answer);
        // Rows that expect an error carry zero interval and expiresIn, which are never read on
        // this path.
        if (!error.isEmpty()) {
            QCOMPARE(deviceFlowFailure(fixture.flow().requestCode()), error);
            return;
        }
        // get() rethrows any failure, so an unexpected error fails the test here rather than at
        // the comparison.
        const DeviceCode code = waitForResult(fixture.flow().requestCode()).get();
        QCOMPARE(code,
                 (DeviceCode{u"DC-123"_s, u"WDJB-MJHT"_s, QUrl(u"https://github.example/login/device"_s),
                             expiresIn, interval}));
    }

    // The host has a path, and the expected URL shows the endpoint is appended below /enterprise,
    // not put in place of it. An access_denied answer ends the exchange after one request, which
    // is then checked in full: POST, a 60 s timeout, PreferNetwork, exactly two headers, and a
    // body holding only the client_id.
    void requestGoesOutAsAForm()
    {
        Fixture fixture;
        fixture.host = QUrl(u"http://127.0.0.1:8080/enterprise"_s);
        fixture.http->enqueue(200, R"({"error":"access_denied"})");
        QCOMPARE(deviceFlowFailure(fixture.flow().requestCode()), u"Sign-in was cancelled on GitHub."_s);
        QCOMPARE(fixture.http->requests.size(), 1);
        const HTTPRequest &request = fixture.http->requests.first();
        QCOMPARE(request.url, QUrl(u"http://127.0.0.1:8080/enterprise/login/device/code"_s));
        QCOMPARE(request.method, "POST");
        QCOMPARE(request.timeout, std::chrono::milliseconds(60000));
        QCOMPARE(request.cachePolicy, QNetworkRequest::PreferNetwork);
        const HTTPHeaders headers{{"Accept", "application/json"},
                                  {"Content-Type", "application/x-www-form-urlencoded"}};
        QCOMPARE(request.headers, headers);
        QCOMPARE(request.body, "client_id=Iv1.client");
    }

    // formBody sorts fields by name and percent-encodes names and values. A space becomes %20
    // rather than +, "&", "=", "+" and "%" are escaped, non-ASCII text is encoded as its UTF-8
    // bytes, and "~-._" stay as they are.
    void formFieldsSortedAndEncoded_data()
    {
        QTest::addColumn<GitHubDeviceFlow::FormFields>("fields");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("sorted by name")
            << GitHubDeviceFlow::FormFields{{u"b"_s, u"2"_s}, {u"a"_s, u"1"_s}} << QByteArray("a=1&b=2");
        QTest::newRow("separators in a value")
            << GitHubDeviceFlow::FormFields{{u"refresh_token"_s, u"a&b=c+d e%f"_s}}
            << QByteArray("refresh_token=a%26b%3Dc%2Bd%20e%25f");
        QTest::newRow("names encoded too")
            << GitHubDeviceFlow::FormFields{{u"x y&"_s, u"ü~-._"_s}} << QByteArray("x%20y%26=%C3%BC~-._");
        // An empty value still yields its name and "=", so the field is not dropped.
        QTest::newRow("empty value") << GitHubDeviceFlow::FormFields{{u"k"_s, QString()}} << QByteArray("k=");
    }

    void formFieldsSortedAndEncoded()
    {
        QFETCH(GitHubDeviceFlow::FormFields, fields);
        QFETCH(QByteArray, body);
        QCOMPARE(GitHubDeviceFlow::formBody(fields), body);
    }

    // Crosses the three exchanges with five statuses. 401 and 404 read as an unrecognised client,
    // and any other non-success status, including a redirect, reads as a plain HTTP failure naming
    // the code.
    void statusOfEitherEndpoint_data()
    {
        QTest::addColumn<QString>("exchange");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        for (const QString &exchange : {u"code"_s, u"poll"_s, u"refresh"_s}) {
            const auto row = [&](int status, const QString &error) {
                // Row names like "poll 401" keep the fifteen rows apart in test output.
                QTest::addRow("%s %d", qPrintable(exchange), status) << exchange << status << error;
            };
            row(401, invalidClientText());
            row(404, invalidClientText());
            row(500, u"GitHub answered with HTTP 500."_s);
            row(302, u"GitHub answered with HTTP 302."_s);
            row(400, u"GitHub answered with HTTP 400."_s);
        }
    }

    void statusOfEitherEndpoint()
    {
        QFETCH(QString, exchange);
        QFETCH(int, status);
        QFETCH(QString, error);
        Fixture fixture;
        // The body would satisfy a poll or a refresh under a success status, so only the status
        // can cause the failure.
        fixture.http->enqueue(status, R"({"access_token":"ghu_x","device_code":"DC"})");
        const auto flow = fixture.flow();
        if (exchange == u"code")
            QCOMPARE(deviceFlowFailure(flow.requestCode()), error);
        else if (exchange == u"poll")
            QCOMPARE(deviceFlowFailure(flow.pollForToken(sampleCode())), error);
        else
            QCOMPARE(deviceFlowFailure(flow.refresh(GitHubUserToken{u"ghu_old"_s, {}, u"ghr_old"_s, {}})),
                     error);
        // A failing status ends the exchange at once; even the poll sends no second request.
        QCOMPARE(fixture.http->requests.size(), 1);
    }

    // A 201 is treated as success just like 200, so the check accepts any success status rather
    // than only 200.
    void anySuccessStatusIsAccepted()
    {
        Fixture fixture;
        fixture.http->enqueue(201, R"({"access_token":"ghu_new"})");
        const auto token = waitForResult(fixture.flow().pollForToken(sampleCode())).get();
        QCOMPARE(token.accessToken, u"ghu_new"_s);
    }

    // The four answers are used in order by the four calls: non-JSON to requestCode, an array to
    // refresh, a string expires_in to a poll, and a fractional interval to requestCode. Each
    // raises JsonDecodingError directly, not wrapped in a DeviceFlowError.
    void readerAndTransportFailuresPassUnchanged()
    {
        Fixture fixture;
        fixture.http->enqueue(200, "<html>not json</html>");
        fixture.http->enqueue(200, R"(["an array"])");
        fixture.http->enqueue(200, R"({"access_token":"ghu_x","expires_in":"soon"})");
        fixture.http->enqueue(200,
                              "{\"device_code\":\"DC\",\"user_code\":\"U\",\"verification_uri\":\"https://"
                              "x\",\"interval\":2.5}");
        const auto flow = fixture.flow();
        QVERIFY_THROWS_EXCEPTION(JsonDecodingError, waitForResult(flow.requestCode()).get());
        QVERIFY_THROWS_EXCEPTION(JsonDecodingError,
                                 waitForResult(flow.refresh({u"a"_s, {}, u"r"_s, {}})).get());
        QVERIFY_THROWS_EXCEPTION(JsonDecodingError, waitForResult(flow.pollForToken(sampleCode())).get());
        QVERIFY_THROWS_EXCEPTION(JsonDecodingError, waitForResult(flow.requestCode()).get());

        // The next request fails in transport; the catch below checks that the same NetworkError
        // arrives without being converted.
        fixture.http->enqueueFailure(NetworkError(NetworkError::Kind::hostNotFound));
        try {
            waitForResult(flow.pollForToken(sampleCode())).get();
            QFAIL("the transport failure did not arrive");
        } catch (const NetworkError &error) {
            QCOMPARE(error, NetworkError(NetworkError::Kind::hostNotFound));
        }
    }

    // waits lists every sleep in seconds. The poll sleeps before each request, including the
    // first, so one answer means one wait of 5. On slow_down, an interval larger than the current
    // one is taken as the new interval; a missing, equal, smaller, zero or negative interval adds
    // 5 instead.
    void poll_data()
    {
        QTest::addColumn<QByteArrayList>("answers");
        QTest::addColumn<QList<qint64>>("waits");
        QTest::addColumn<QString>("error"); // empty: the token "ghu_new" is expected
        const QByteArray token = R"({"access_token":"ghu_new"})";
        QTest::newRow("pending, then token")
            << QByteArrayList{pending.toByteArray(), pending.toByteArray(), token} << QList<qint64>{5, 5, 5}
            << QString();
        // Trace: the first wait is 5, after the first slow_down it is 10, and after the second it
        // is 15, before the request that gets the token.
        QTest::newRow("slow_down without interval adds 5")
            << QByteArrayList{R"({"error":"slow_down"})", R"({"error":"slow_down"})", token}
            << QList<qint64>{5, 10, 15} << QString();
        // An interval of 15 replaces the current 5, and the following pending answer keeps that
        // 15.
        QTest::newRow("slow_down with interval takes it")
            << QByteArrayList{R"({"error":"slow_down","interval":15})", pending.toByteArray(), token}
            << QList<qint64>{5, 15, 15} << QString();
        QTest::newRow("slow_down with a smaller interval adds 5")
            << QByteArrayList{R"({"error":"slow_down","interval":3})", token} << QList<qint64>{5, 10}
            << QString();
        QTest::newRow("slow_down with the same interval adds 5")
            << QByteArrayList{R"({"error":"slow_down","interval":5})", token} << QList<qint64>{5, 10}
            << QString();
        QTest::newRow("slow_down with interval 0 adds 5")
            << QByteArrayList{R"({"error":"slow_down","interval":0})",
                              R"({"error":"slow_down","interval":0})", token}
            << QList<qint64>{5, 10, 15} << QString();
        // -5 is ignored in favour of 5 + 5 = 10, and pending then repeats the 10.
        QTest::newRow("slow_down with a negative interval adds 5")
            << QByteArrayList{R"({"error":"slow_down","interval":-5})", pending.toByteArray(), token}
            << QList<qint64>{5, 10, 10} << QString();
        // A non-empty access_token wins over any error member, so the first answer ends the poll.
        QTest::newRow("token beside an error")
            << QByteArrayList{R"({"access_token":"ghu_new","error":"slow_down"})"} << QList<qint64>{5}
            << QString();
        // An empty token counts as no token, so the pending error decides and the poll goes on.
        QTest::newRow("empty token while pending")
            << QByteArrayList{R"({"access_token":"","error":"authorization_pending"})", token}
            << QList<qint64>{5, 5} << QString();
        QTest::newRow("empty token, no error") << QByteArrayList{R"({"access_token":""})"} << QList<qint64>{5}
                                               << u"Unexpected answer from GitHub: no token and no error"_s;
        QTest::newRow("access denied")
            << QByteArrayList{pending.toByteArray(), R"({"error":"access_denied"})"} << QList<qint64>{5, 5}
            << u"Sign-in was cancelled on GitHub."_s;
        QTest::newRow("expired_token") << QByteArrayList{R"({"error":"expired_token"})"} << QList<qint64>{5}
                                       << u"The code expired before it was confirmed. Start again."_s;
        // Unknown codes use error_description when present; the next row shows that the code
        // itself is used otherwise.
        QTest::newRow("unknown code with description")
            << QByteArrayList{R"({"error":"incorrect_device_code","error_description":"The device code is wrong."})"}
            << QList<qint64>{5} << u"Unexpected answer from GitHub: The device code is wrong."_s;
        QTest::newRow("unknown code alone")
            << QByteArrayList{R"({"error":"incorrect_device_code"})"} << QList<qint64>{5}
            << u"Unexpected answer from GitHub: incorrect_device_code"_s;
    }

    void poll()
    {
        QFETCH(QByteArrayList, answers);
        QFETCH(QList<qint64>, waits);
        QFETCH(QString, error);
        Fixture fixture;
        for (const auto &answer : answers)
            fixture.http->enqueue(200, answer);
        const auto flow = fixture.flow();
        if (error.isEmpty())
            QCOMPARE(waitForResult(flow.pollForToken(sampleCode())).get().accessToken, u"ghu_new"_s);
        else
            QCOMPARE(deviceFlowFailure(flow.pollForToken(sampleCode())), error);
        // Compares the exact sequence of waits, which fixes both the order of sleeps and every
        // interval change.
        QCOMPARE(*fixture.waits, waits);
        // One request per queued answer: the poll neither stops early nor asks again after its
        // final answer.
        QCOMPARE(fixture.http->requests.size(), answers.size());
        // Every poll sends the same sorted body, with the grant-type URN percent-encoded.
        for (const auto &request : std::as_const(fixture.http->requests)) {
            QCOMPARE(request.url, QUrl(u"https://github.example/login/oauth/access_token"_s));
            QCOMPARE(request.body,
                     "client_id=Iv1.client&device_code=DC-123"
                     "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
        }
    }

    // Rows give the interval, the code's lifetime and the number of requests the poll may make
    // before it reports expiry. Each row fits a deadline checked after each pending answer against
    // the fixture clock: 180 waits of 5 reach 900 exactly, and with 7 and 20 the requests go out
    // at 7, 14 and 21.
    void pollExpiresAfterTheSumOfWaits_data()
    {
        QTest::addColumn<qint64>("interval");
        QTest::addColumn<qint64>("expiresIn");
        QTest::addColumn<int>("requests");
        QTest::newRow("5 s for 900 s") << qint64(5) << qint64(900) << 180;
        QTest::newRow("uneven end") << qint64(7) << qint64(20) << 3;
        // A lifetime of 0 still allows one wait and one request before the expiry is reported.
        QTest::newRow("code already expired") << qint64(5) << qint64(0) << 1;
    }

    void pollExpiresAfterTheSumOfWaits()
    {
        QFETCH(qint64, interval);
        QFETCH(qint64, expiresIn);
        QFETCH(int, requests);
        Fixture fixture;
        // Every request beyond the empty queue gets pending, so only the deadline can end the
        // poll.
        fixture.http->fallback = [](const HTTPRequest &) {
            return ScriptedHTTPClient::Answer{200, pending.toByteArray(), {}, nullptr};
        };
        QCOMPARE(deviceFlowFailure(fixture.flow().pollForToken(sampleCode(interval, expiresIn))),
                 u"The code expired before it was confirmed. Start again."_s);
        QCOMPARE(fixture.http->requests.size(), requests);
        QCOMPARE(fixture.waits->size(), requests);
        // Pending never changes the interval, so every recorded wait must equal it.
        QVERIFY(std::all_of(fixture.waits->cbegin(), fixture.waits->cend(),
                            [&](qint64 w) { return w == interval; }));
    }

    // The expiries are counted from the clock when the token's request went out, which is after
    // two waits of 5. Both expires_in and refresh_token_expires_in are added to that time, and
    // scope and token_type are not kept in the token.
    void tokenIsDatedFromItsRequest()
    {
        Fixture fixture;
        fixture.http->enqueue(200, pending.toByteArray());
        fixture.http->enqueue(200,
                              R"({"access_token":"ghu_new","expires_in":28800,"refresh_token":"ghr_new",)"
                              R"("refresh_token_expires_in":15897600,"scope":"","token_type":"bearer"})");
        const auto token = waitForResult(fixture.flow().pollForToken(sampleCode())).get();
        const QDateTime requestTime = start.addSecs(10); // after two waits of 5 s
        QCOMPARE(token,
                 (GitHubUserToken{u"ghu_new"_s, requestTime.addSecs(28800), u"ghr_new"_s,
                                  requestTime.addSecs(15897600)}));
    }

    void cancelledSleepEndsThePoll_data()
    {
        QTest::addColumn<bool>("stopBefore");
        QTest::newRow("stopped while waiting") << false;
        QTest::newRow("stopped before the poll") << true;
    }

    // Uses the event-loop sleep and system clock. The stop is requested either before the call or
    // from a zero-delay timer that fires once the first wait starts the event loop.
    void cancelledSleepEndsThePoll()
    {
        QFETCH(bool, stopBefore);
        Fixture fixture;
        const GitHubDeviceFlow flow(clientID, fixture.http, GitHubDeviceFlow::eventLoopSleep(), systemClock(),
                                    fixture.host);
        std::stop_source stop;
        if (stopBefore)
            stop.request_stop();
        else
            QTimer::singleShot(0, [&stop] { stop.request_stop(); });
        // A wait of an hour: only the cancellation can end it within the test's life.
        auto task = flow.pollForToken(sampleCode(3600, 7200), stop.get_token());
        QVERIFY_THROWS_EXCEPTION(CancellationError, waitForResult(std::move(task)).get());
        // The wait comes before the first request, so a stop during or before it means nothing is
        // sent.
        QVERIFY(fixture.http->requests.isEmpty());
    }

    // A 1 ms and a negative duration both finish normally; once stop is requested, even a zero
    // duration throws, so the stop check does not depend on the timer.
    void eventLoopSleepEnds()
    {
        std::stop_source stop;
        waitForResult(sleepFor(std::chrono::milliseconds(1), stop.get_token())).get();
        waitForResult(sleepFor(std::chrono::milliseconds(-5), stop.get_token())).get();
        stop.request_stop();
        QVERIFY_THROWS_EXCEPTION(
            CancellationError, waitForResult(sleepFor(std::chrono::milliseconds(0), stop.get_token())).get());
    }

    // An empty answer means nothing is queued and no request may go out. A missing or empty
    // refresh token fails before sending, with the same text as bad_refresh_token. Known codes
    // that do not fit a refresh, such as authorization_pending, come back as unexpected with the
    // code as the message.
    void refresh_data()
    {
        QTest::addColumn<std::optional<QString>>("refreshToken");
        QTest::addColumn<QByteArray>("answer"); // empty: nothing may be sent
        QTest::addColumn<QString>("error");
        const QString invalid = u"The GitHub sign-in has expired. Sign in to GitHub again."_s;
        QTest::newRow("no refresh token") << std::optional<QString>() << QByteArray() << invalid;
        QTest::newRow("empty refresh token") << std::optional<QString>(u""_s) << QByteArray() << invalid;
        QTest::newRow("bad_refresh_token") << std::optional<QString>(u"ghr_old"_s)
                                           << QByteArray(R"({"error":"bad_refresh_token"})") << invalid;
        // An answer with neither a token nor an error gives the "no token" message.
        QTest::newRow("nothing useful") << std::optional<QString>(u"ghr_old"_s) << QByteArray("{}")
                                        << u"Unexpected answer from GitHub: no token"_s;
        // A description without an error code is still reported, using the description as the
        // message.
        QTest::newRow("description only")
            << std::optional<QString>(u"ghr_old"_s) << QByteArray(R"({"error_description":"Try later"})")
            << u"Unexpected answer from GitHub: Try later"_s;
        QTest::newRow("pending is no answer to a refresh")
            << std::optional<QString>(u"ghr_old"_s) << QByteArray(R"({"error":"authorization_pending"})")
            << u"Unexpected answer from GitHub: authorization_pending"_s;
        QTest::newRow("wrong client")
            << std::optional<QString>(u"ghr_old"_s)
            << QByteArray(R"({"error":"incorrect_client_credentials"})") << invalidClientText();
    }

    void refresh()
    {
        QFETCH(std::optional<QString>, refreshToken);
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        Fixture fixture;
        // An answer is queued only for rows that expect a request, and the count check below
        // depends on that.
        if (!answer.isEmpty())
            fixture.http->enqueue(200, answer);
        const GitHubUserToken old{u"ghu_old"_s, start, refreshToken, {}};
        QCOMPARE(deviceFlowFailure(fixture.flow().refresh(old)), error);
        QCOMPARE(fixture.http->requests.size(), answer.isEmpty() ? 0 : 1);
    }

    // The refreshed token is built only from the answer: the access expiry is the clock, still at
    // start because a refresh never sleeps, plus 3600. The refresh token and its expiry become
    // nullopt rather than being carried over from the old token. The old refresh token is
    // percent-encoded in the sorted body.
    void refreshMakesTheTokenFromTheAnswerAlone()
    {
        Fixture fixture;
        fixture.http->enqueue(200, R"({"access_token":"ghu_new","expires_in":3600})");
        const GitHubUserToken old{u"ghu_old"_s, start, u"ghr_a&b=c+d"_s, start.addDays(90)};
        const auto token = waitForResult(fixture.flow().refresh(old)).get();
        QCOMPARE(token, (GitHubUserToken{u"ghu_new"_s, start.addSecs(3600), std::nullopt, std::nullopt}));
        QVERIFY(fixture.waits->isEmpty());
        QCOMPARE(fixture.http->requests.size(), 1);
        QCOMPARE(fixture.http->requests.first().url,
                 QUrl(u"https://github.example/login/oauth/access_token"_s));
        QCOMPARE(fixture.http->requests.first().body,
                 "client_id=Iv1.client&grant_type=refresh_token&refresh_token=ghr_a%26b%3Dc%2Bd");
    }

    // Codes are matched exactly and case-sensitively, so Access_Denied is unexpected. Known codes
    // carry no message even when a description is given. Unexpected codes take the description if
    // present and the code otherwise, and an empty code yields an empty message.
    void oauthCodes_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<std::optional<QString>>("errorDescription");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        const std::optional<QString> text(u"Text"_s);
        const auto row = [&](const char *code, const std::optional<QString> &description,
                             DeviceFlowError::Kind kind, const QString &message = {}) {
            QTest::addRow("%s%s", code, description ? " with description" : "")
                << QString::fromUtf8(code) << description << int(kind) << message;
        };
        using K = DeviceFlowError::Kind;
        row("access_denied", text, K::accessDenied);
        row("expired_token", text, K::expired);
        // Both expired_token and token_expired map to the expired kind.
        row("token_expired", {}, K::expired);
        row("device_flow_disabled", {}, K::deviceFlowDisabled);
        // Three different codes map to invalidClient.
        row("incorrect_client_credentials", {}, K::invalidClient);
        row("unauthorized_client", text, K::invalidClient);
        row("invalid_client", {}, K::invalidClient);
        row("bad_refresh_token", text, K::refreshTokenInvalid);
        row("Access_Denied", {}, K::unexpected, u"Access_Denied"_s);
        row("unsupported_grant_type", text, K::unexpected, u"Text"_s);
        row("", {}, K::unexpected, u""_s);
    }

    void oauthCodes()
    {
        QFETCH(QString, code);
        QFETCH(std::optional<QString>, errorDescription);
        QFETCH(int, kind);
        QFETCH(QString, message);
        // fromOAuth is called directly, without any HTTP exchange.
        const auto error = DeviceFlowError::fromOAuth(code, errorDescription);
        QCOMPARE(int(error.kind()), kind);
        QCOMPARE(error.message(), message);
    }

    // Equality compares the payload as well as the kind: the HTTP status for http errors and the
    // message for unexpected ones.
    void errorEquality()
    {
        QCOMPARE(DeviceFlowError::http(500), DeviceFlowError::http(500));
        QVERIFY(!(DeviceFlowError::http(500) == DeviceFlowError::http(502)));
        QVERIFY(!(DeviceFlowError::unexpected(u"a"_s) == DeviceFlowError::unexpected(u"b"_s)));
        QVERIFY(!(DeviceFlowError::expired() == DeviceFlowError::accessDenied()));
        QCOMPARE(DeviceFlowError::http(500).description(), u"GitHub answered with HTTP 500."_s);
    }

    // Times are offsets in seconds from start. needsRefresh holds when the expiry is at most 300 s
    // away or already past, and never when there is no expiry. canRefresh needs a non-empty
    // refresh token whose expiry, if set, is still after now; an expiry equal to now counts as
    // passed.
    void tokenTests_data()
    {
        QTest::addColumn<std::optional<qint64>>("expiresIn"); // seconds from now
        QTest::addColumn<std::optional<QString>>("refreshToken");
        QTest::addColumn<std::optional<qint64>>("refreshExpiresIn");
        QTest::addColumn<bool>("needsRefresh"); // with a margin of 300 s
        QTest::addColumn<bool>("canRefresh");
        using S = std::optional<QString>;
        using I = std::optional<qint64>;
        QTest::newRow("no expiry") << I() << S(u"r"_s) << I() << false << true;
        // 300 s away is inside the margin, and a refresh expiry 1 s away still allows a refresh.
        QTest::newRow("300 s away") << I(300) << S(u"r"_s) << I(1) << true << true;
        // 301 s is outside the margin; a refresh expiry equal to now already forbids a refresh.
        QTest::newRow("301 s away") << I(301) << S(u"r"_s) << I(0) << false << false;
        QTest::newRow("already past") << I(-60) << S() << I() << true << false;
        QTest::newRow("empty refresh token") << I(3600) << S(u""_s) << I() << false << false;
        // A refresh token that expired 1 s before now cannot be used, even though the access token
        // needs renewing.
        QTest::newRow("refresh expired earlier") << I(0) << S(u"r"_s) << I(-1) << true << false;
    }

    void tokenTests()
    {
        QFETCH(std::optional<qint64>, expiresIn);
        QFETCH(std::optional<QString>, refreshToken);
        QFETCH(std::optional<qint64>, refreshExpiresIn);
        QFETCH(bool, needsRefresh);
        QFETCH(bool, canRefresh);
        // Starts with neither expiry set and fills in only those the row gives, so an absent value
        // tests the "no expiry" path.
        GitHubUserToken token{u"a"_s, {}, refreshToken, {}};
        if (expiresIn)
            token.accessTokenExpiresAt = start.addSecs(*expiresIn);
        if (refreshExpiresIn)
            token.refreshTokenExpiresAt = start.addSecs(*refreshExpiresIn);
        QCOMPARE(token.needsRefresh(start, 300), needsRefresh);
        QCOMPARE(token.canRefresh(start), canRefresh);
    }

    void lifetimeBeyondTheYear9999IsRejected_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("accepted");
        // 2^53 seconds is far beyond the year 9999; such an expiry could not be stored.
        QTest::newRow("expires_in 2^53")
            << QByteArray(R"({"access_token":"ghu_new","expires_in":9007199254740992})") << false;
        QTest::newRow("refresh_token_expires_in 2^53") << QByteArray(
            R"({"access_token":"ghu_new","refresh_token":"r","refresh_token_expires_in":9007199254740992})")
                                                       << false;
        // 2024-05-01T12:00:05Z plus this ends on 9999-12-31T23:59:59Z, the last storable second.
        QTest::newRow("expiry in the year 9999")
            << QByteArray(R"({"access_token":"ghu_new","expires_in":251687735994})") << true;
    }

    // An unstorable lifetime fails as a JsonDecodingError from the poll, not as a DeviceFlowError.
    // The accepted row's request goes out after one wait of 5 s, which is the 12:00:05 in the data
    // comment.
    void lifetimeBeyondTheYear9999IsRejected()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, accepted);
        Fixture fixture;
        fixture.http->enqueue(200, answer);
        if (!accepted) {
            QVERIFY_THROWS_EXCEPTION(JsonDecodingError,
                                     waitForResult(fixture.flow().pollForToken(sampleCode())).get());
            return;
        }
        const auto token = waitForResult(fixture.flow().pollForToken(sampleCode())).get();
        // The expiry lands on the last storable day.
        QCOMPARE(token.accessTokenExpiresAt->date(), QDate(9999, 12, 31));
        // The stored form reads back whole.
        QCOMPARE(GitHubUserToken::fromJson(token.toJson()), token);
    }

    // Dates are checked after conversion to UTC: 23:00 at -02:00 is 01:00 in year 10000, and 00:30
    // at +01:00 is 23:30 on the last day of year 0, so neither can be read.
    void storedExpiryOutsideTheYears1To9999FailsToRead_data()
    {
        QTest::addColumn<QString>("date");
        QTest::addColumn<bool>("readable");
        QTest::newRow("first second") << u"0001-01-01T00:00:00Z"_s << true;
        QTest::newRow("last second") << u"9999-12-31T23:59:59Z"_s << true;
        QTest::newRow("year 10000 in UTC") << u"9999-12-31T23:00:00-02:00"_s << false;
        QTest::newRow("year 0 in UTC") << u"0001-01-01T00:30:00+01:00"_s << false;
    }

    void storedExpiryOutsideTheYears1To9999FailsToRead()
    {
        QFETCH(QString, date);
        QFETCH(bool, readable);
        const QJsonObject stored{{u"accessToken"_s, u"a"_s}, {u"accessTokenExpiresAt"_s, date}};
        if (!readable) {
            QVERIFY_THROWS_EXCEPTION(DecodingError, GitHubUserToken::fromJson(stored));
            return;
        }
        const auto token = GitHubUserToken::fromJson(stored);
        // Readable dates written in UTC with Z round-trip to the same JSON text.
        QCOMPARE(token.toJson(), stored);
    }

    // A 1 MiB error_description is cut to its first 300 characters followed by the ellipsis
    // character U+2026, so the text shown to the user stays bounded.
    void longDescriptionFromGitHubIsCut()
    {
        Fixture fixture;
        const QString description(1024 * 1024, u'x');
        fixture.http->enqueue(
            200,
            QJsonDocument(QJsonObject{{u"error"_s, u"odd"_s}, {u"error_description"_s, description}})
                .toJson());
        const QString text = deviceFlowFailure(fixture.flow().pollForToken(sampleCode()));
        QCOMPARE(text, u"Unexpected answer from GitHub: "_s + QString(300, u'x') + QChar(0x2026));
    }

    // toJson writes expiries as UTC ISO dates with a Z and leaves out absent optional members
    // instead of writing null. fromJson reads null members as absent and ignores unknown members.
    // The expected dates follow from start: 28800 s later is 20:00Z, and 184 days later is
    // 2024-11-01.
    void tokenJson()
    {
        const GitHubUserToken full{u"ghu_secret"_s, start.addSecs(28800), u"ghr_secret"_s,
                                   start.addDays(184)};
        const QJsonObject json = full.toJson();
        QCOMPARE(QJsonDocument(json).toJson(QJsonDocument::Compact),
                 R"({"accessToken":"ghu_secret","accessTokenExpiresAt":"2024-05-01T20:00:00Z",)"
                 R"("refreshToken":"ghr_secret","refreshTokenExpiresAt":"2024-11-01T12:00:00Z"})");
        QCOMPARE(GitHubUserToken::fromJson(json), full);

        const GitHubUserToken bare{u"ghu_secret"_s, {}, {}, {}};
        QCOMPARE(QJsonDocument(bare.toJson()).toJson(QJsonDocument::Compact),
                 R"({"accessToken":"ghu_secret"})");
        const auto withNulls = QJsonDocument::fromJson(
            R"({"accessToken":"ghu_secret","accessTokenExpiresAt":null,"refreshToken":null,"other":1})");
        QCOMPARE(GitHubUserToken::fromJson(withNulls.object()), bare);

        // Each of these throws DecodingError: a missing, null or non-string accessToken, an
        // unparseable date, a numeric date, and a date without a zone designator.
        for (const QByteArray &bad :
             {QByteArray(R"({})"), QByteArray(R"({"accessToken":null})"), QByteArray(R"({"accessToken":5})"),
              QByteArray(R"({"accessToken":"a","accessTokenExpiresAt":"tomorrow"})"),
              QByteArray(R"({"accessToken":"a","refreshTokenExpiresAt":12345})"),
              QByteArray(R"({"accessToken":"a","accessTokenExpiresAt":"2024-05-01T20:00:00"})")}) {
            QVERIFY_THROWS_EXCEPTION(DecodingError,
                                     GitHubUserToken::fromJson(QJsonDocument::fromJson(bad).object()));
        }
    }

    // description() shows the access expiry, or "never", and whether a refresh token is present;
    // the empty refresh token still prints as refreshable: true. Neither token string appears.
    void printedTokenHidesSecrets()
    {
        const GitHubUserToken neverExpires{u"ghu_secret"_s, {}, u""_s, {}};
        QCOMPARE(neverExpires.description(), u"GitHubUserToken(expires: never, refreshable: true)"_s);
        const GitHubUserToken expiring{u"ghu_secret"_s, start, {}, {}};
        QCOMPARE(expiring.description(),
                 u"GitHubUserToken(expires: 2024-05-01T12:00:00Z, refreshable: false)"_s);

        QString printed;
        // QDebug output uses the same form and also leaves out both token strings.
        QDebug(&printed) << GitHubUserToken{u"ghu_secret"_s, start, u"ghr_secret"_s, start};
        QVERIFY(printed.contains(u"GitHubUserToken(expires: "_s));
        QVERIFY(!printed.contains(u"secret"_s));
    }
    // An https page is accepted on any host. An http page is accepted only when the configured
    // host is itself http. Other schemes, a missing host and a relative path are refused whatever
    // the host.
    void verificationPageMustBeAWebAddress_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("accepted");
        const QString https = u"https://github.example"_s;
        const QString http = u"http://127.0.0.1:8080"_s;
        QTest::newRow("https") << https << u"https://github.example/login/device"_s << true;
        QTest::newRow("https elsewhere") << https << u"https://github.com/login/device"_s << true;
        QTest::newRow("http on an https host") << https << u"http://127.0.0.2:8080/login/device"_s << false;
        QTest::newRow("file") << https << u"file:///etc/passwd"_s << false;
        QTest::newRow("javascript") << https << u"javascript:alert(1)"_s << false;
        QTest::newRow("data") << https << u"data:text/html,hello"_s << false;
        QTest::newRow("no host") << https << u"https:///login/device"_s << false;
        QTest::newRow("relative") << https << u"/login/device"_s << false;
        QTest::newRow("http on an http host") << http << u"http://127.0.0.1:8080/login/device"_s << true;
        QTest::newRow("file on an http host") << http << u"file:///etc/passwd"_s << false;
        QTest::newRow("ftp on an http host") << http << u"ftp://127.0.0.1/device"_s << false;
    }

    void verificationPageMustBeAWebAddress()
    {
        QFETCH(QString, host);
        QFETCH(QString, page);
        QFETCH(bool, accepted);
        Fixture fixture;
        fixture.host = QUrl(host);
        const QJsonObject answer{
            {u"device_code"_s, u"DC"_s}, {u"user_code"_s, u"UC"_s}, {u"verification_uri"_s, page}};
        fixture.http->enqueue(200, QJsonDocument(answer).toJson());
        if (accepted) {
            // expectValue takes the value from the result; only the page URL is checked here,
            // since requestCode covers the other fields.
            QCOMPARE(waitForResult(fixture.flow().requestCode()).expectValue().verificationURI, QUrl(page));
            return;
        }
        QCOMPARE(
            deviceFlowFailure(fixture.flow().requestCode()),
            u"GitHub sent a sign-in page that is not a secure web address, so Arklet will not open it."_s);
    }

    // Over real HTTP: a redirect from the OAuth host is an answer, never a second request elsewhere.
    void redirectIsNotFollowed_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("302") << QByteArray("302 Found");
        QTest::newRow("307") << QByteArray("307 Temporary Redirect");
    }

    // Runs two local recording servers: the one given as the GitHub host answers with a redirect
    // whose Location points at the other. Following it would send the refresh token to a second
    // server.
    void redirectIsNotFollowed()
    {
        QFETCH(QByteArray, status);
        test::RecordingHttpServer foreign;
        // A zero from start() fails the test before any request is made.
        QVERIFY(foreign.start() != 0);
        test::RecordingHttpServer gitHub(QHostAddress::LocalHost);
        QVERIFY(gitHub.start() != 0);
        gitHub.status = status;
        // The redirect target uses the same access-token path on the other server, so a followed
        // redirect would repeat the refresh there.
        gitHub.headers = "Location: "
            + foreign.baseUrl().resolved(QUrl(u"login/oauth/access_token"_s)).toEncoded() + "\r\n";

        // Uses a real NetworkHTTPClient, so redirect handling comes from the network stack rather
        // than from a script, with a fixed clock.
        const GitHubDeviceFlow flow(
            clientID, std::make_shared<NetworkHTTPClient>(), GitHubDeviceFlow::eventLoopSleep(),
            [] { return start; }, gitHub.baseUrl());
        const GitHubUserToken token{u"ghu_old"_s, start, u"ghr_Refresh1"_s, start.addDays(30)};
        // The redirect comes back as an HTTP failure with its status; for example, "302
        // Found".left(3) gives 302.
        QCOMPARE(deviceFlowFailure(flow.refresh(token)),
                 DeviceFlowError::http(status.left(3).toInt()).description());
        // Exactly one request, which carried the refresh token, reached the redirecting server.
        QCOMPARE(gitHub.requests.size(), 1);
        QVERIFY(gitHub.requests.first().contains("ghr_Refresh1"));
        // The other server saw no connection and no credential, so the redirect was never
        // followed.
        QCOMPARE(foreign.connections, 0);
        QVERIFY(!foreign.sawCredential(u"ghr_Refresh1"_s));
    }
};

// QTEST_GUILESS_MAIN provides the event loop that the real sleeps, the zero-delay timer and the
// network client run on.
QTEST_GUILESS_MAIN(DeviceFlowTest)
#include "deviceflowtest.moc"
