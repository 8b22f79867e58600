/*
 * Tests NetworkHTTPClient against servers on the loopback address: a QHttpServer route, a pair of
 * RecordingHttpServers, raw QTcpServers, and a port with no listener. Each test builds an
 * HTTPRequest, runs client.data() to the end through waitForResult, and checks either the
 * HTTPResult or the kind of NetworkError it throws. Together the tests fix the rules that every
 * HTTP status, redirects included, comes back as a response. Refused connections, timeouts and
 * answers that are not HTTP come back as exceptions instead.
 */
#include "platform/networkhttpclient.h"
#include "recordinghttpserver.h"
#include "waitforresult.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace arklet;
using arklet::test::waitForResult;

namespace {
/// What the local server received.
struct Received
{
    // The route handler fills these fields on the server's side. The test reads them only after
    // the client's result has arrived.
    QHttpServerRequest::Method method{};
    QByteArray customHeader;
    QByteArray contentType;
    QByteArray body;
};

QUrl localUrl(quint16 port, const QString &path)
{
    QUrl url;
    url.setScheme(u"http"_s);
    url.setHost(u"127.0.0.1"_s);
    url.setPort(port);
    url.setPath(path);
    return url;
}

// Returns the kind of the NetworkError that the task throws. A task that succeeds ends in
// logic_error, and any other exception passes through, so the test fails instead of comparing a
// kind.
NetworkError::Kind failureKind(QCoro::Task<HTTPResult> task)
{
    try {
        waitForResult(std::move(task)).get();
    } catch (const NetworkError &error) {
        return error.kind();
    }
    throw std::logic_error("the request did not fail with a NetworkError");
}
} // namespace

class HttpClientTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void everyStatusIsAResponse_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("200") << 200;
        QTest::newRow("401") << 401;
        QTest::newRow("404") << 404;
        QTest::newRow("500") << 500;
    }

    void everyStatusIsAResponse()
    {
        QFETCH(int, status);
        QHttpServer server;
        Received received;
        // The handler captures received by reference and status by value, and answers every data
        // row with the same JSON body and an X-Answer header.
        server.route(u"/answer"_s, [&received, status](const QHttpServerRequest &request) {
            received = {request.method(), request.value("X-Custom"), request.value("Content-Type"),
                        request.body()};
            QHttpServerResponse response("application/json", R"({"answer":true})",
                                         static_cast<QHttpServerResponse::StatusCode>(status));
            response.addHeader("X-Answer", "yes");
            return response;
        });
        // Port 0 lets the system choose a free port. listen() returns 0 when it cannot bind.
        const quint16 port = server.listen(QHostAddress::LocalHost, 0);
        QVERIFY(port != 0);

        HTTPRequest request;
        request.url = localUrl(port, u"/answer"_s);
        request.method = "POST";
        request.headers = {{"X-Custom", "kept"}, {"Content-Type", "application/x-www-form-urlencoded"}};
        // The body holds a percent escape, so the comparison at the end shows that it arrives byte
        // for byte and is not decoded.
        request.body = "a=1&b=%20";
        request.timeout = std::chrono::seconds(30);
        NetworkHTTPClient client;
        // get() does not throw for the 401, 404 and 500 rows: a status code on its own is not a
        // failure.
        const HTTPResult result = waitForResult(client.data(request)).get();

        QCOMPARE(result.response.statusCode, status);
        QCOMPARE(result.body, R"({"answer":true})");
        // The server sends "X-Answer" and the test looks it up as "x-answer", so header names must
        // match regardless of case.
        QCOMPARE(result.response.header("x-answer"), "yes");
        QCOMPARE(received.method, QHttpServerRequest::Method::Post);
        QCOMPARE(received.customHeader, "kept");
        QCOMPARE(received.contentType, "application/x-www-form-urlencoded");
        QCOMPARE(received.body, "a=1&b=%20");
    }

    void redirectComesBackAsTheAnswer_data()
    {
        QTest::addColumn<QByteArray>("status");
        QTest::newRow("301") << QByteArray("301 Moved Permanently");
        QTest::newRow("302") << QByteArray("302 Found");
        QTest::newRow("307") << QByteArray("307 Temporary Redirect");
        QTest::newRow("308") << QByteArray("308 Permanent Redirect");
    }

    void redirectComesBackAsTheAnswer()
    {
        // Requests carry tokens: a redirect is never followed, to another host or anywhere else.
        QFETCH(QByteArray, status);
        test::RecordingHttpServer target;
        QVERIFY(target.start() != 0);
        test::RecordingHttpServer origin(QHostAddress::LocalHost);
        QVERIFY(origin.start() != 0);
        // Location points at the second server: the target's base URL with "elsewhere" resolved
        // against it.
        const QByteArray location = target.baseUrl().resolved(QUrl(u"elsewhere"_s)).toEncoded();
        origin.status = status;
        origin.headers = "Location: " + location + "\r\n";

        HTTPRequest request;
        // The request carries a bearer token and a refresh token in its body, which are the things
        // that must not reach the target.
        request.url = origin.baseUrl().resolved(QUrl(u"start"_s));
        request.method = "POST";
        request.headers = {{"Authorization", "Bearer ghu_Secret3"}};
        request.body = "refresh_token=ghr_Secret4";
        NetworkHTTPClient client;
        const HTTPResult result = waitForResult(client.data(request)).expectValue();

        // left(3) turns "307 Temporary Redirect" into 307.
        QCOMPARE(result.response.statusCode, status.left(3).toInt());
        QCOMPARE(result.response.header("location"), location);
        QCOMPARE(origin.requests.size(), 1);
        // Zero connections at the target shows that Location was not followed, so neither the
        // Authorization header nor the body went anywhere except the origin.
        QCOMPARE(target.connections, 0);
    }

    void refusedConnectionIsATransportFailure()
    {
        // The probe closes at the end of the block, so nothing listens on the port when the client
        // connects.
        quint16 port = 0;
        {
            QTcpServer probe; // a port that was free a moment ago and now has no listener
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        HTTPRequest request;
        request.url = localUrl(port, u"/"_s);
        NetworkHTTPClient client;
        // A refusal is expected, not a wait, so this is cannotConnect and not timedOut.
        QCOMPARE(failureKind(client.data(request)), NetworkError::Kind::cannotConnect);
    }

    void silentServerRunsIntoTheTimeout()
    {
        QTcpServer silent; // accepts and never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
        HTTPRequest request;
        request.url = localUrl(silent.serverPort(), u"/"_s);
        // The server accepts the connection, so only the 200 ms limit can end this request.
        request.timeout = std::chrono::milliseconds(200);
        NetworkHTTPClient client;
        QCOMPARE(failureKind(client.data(request)), NetworkError::Kind::timedOut);
    }

    void answerThatIsNotHttp()
    {
        HTTPRequest request;
        // A data: URL produces a reply with no HTTP status at all. The client reports that as
        // badServerResponse.
        request.url = QUrl(u"data:text/plain,hello"_s);
        NetworkHTTPClient client;
        QCOMPARE(failureKind(client.data(request)), NetworkError::Kind::badServerResponse);
    }

    void answerThatIsNotAnHttpStatusLine()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        // Every connection answers its first read with a line that is not HTTP, and then hangs up.
        connect(&server, &QTcpServer::newConnection, &server, [&server] {
            QTcpSocket *socket = server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                socket->readAll();
                socket->write("SSH-2.0-not-http\r\n\r\n");
                socket->disconnectFromHost();
            });
        });
        HTTPRequest request;
        request.url = localUrl(server.serverPort(), u"/"_s);
        NetworkHTTPClient client;
        // Qt's parser gives up on the status line; what matters is that no response comes back.
        QVERIFY_THROWS_EXCEPTION(NetworkError, waitForResult(client.data(request)).get());
    }
};

QTEST_GUILESS_MAIN(HttpClientTest)
#include "httpclienttest.moc"
