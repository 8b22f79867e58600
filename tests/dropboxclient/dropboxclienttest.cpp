#include "client/dropboxclient.h"

#include "client/dropboxcallerror.h"
#include "client/dropboxjson.h"
#include "dropboxtestfixture.h"
#include "fakedropboxserver.h"
#include "recordinghttpserver.h"
#include "testfiles.h"
#include "testtokensource.h"
#include "waitforresult.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimeZone>
#include <algorithm>
#include <future>
#include <memory>
#include <thread>

using namespace Qt::StringLiterals;
using namespace arklet;
using namespace arklet::test;

using Failure = FakeDropboxServer::Failure;
using Kind = DropboxCallError::Kind;
using ClientFailure = DropboxCallError::ClientFailure;
using BodyLength = FakeDropboxServer::BodyLength;

// Registering these enums with the meta-type system is what lets QTest tables hold Kind and
// ClientFailure columns and lets QFETCH read them back.
Q_DECLARE_METATYPE(DropboxCallError::Kind)
Q_DECLARE_METATYPE(DropboxCallError::ClientFailure)

namespace {

// Only path, mode and mute are set; the remaining fields keep their defaults, which the upload
// test expects to be sent as autorename false and strict_conflict false.
DropboxCommitInfo overwriteAt(const QString &path)
{
    DropboxCommitInfo commit;
    commit.path = path;
    commit.mode = DropboxWriteMode::overwrite();
    commit.mute = true;
    return commit;
}

// What a scripted peer on the content host does with an upload.
enum class Peer {
    // For this value, start() gives up the listening socket after taking its port, so the client's
    // connection attempt is refused and the peer never sees a byte.
    refuses, // nothing listens on the port
    closesMidBody, // reads part of the body, then closes the connection
    silentAfterBody, // reads the whole request and never answers
    stopsReading, // reads the headers and then nothing more
};

// A server on 127.0.0.1 that treats every upload as `peer` says; for failures the fake server cannot make.
class ScriptedPeer : public QObject
{
public:
    // The peer's behaviour is fixed at construction; start() must be called before the returned
    // URL is given to a client.
    explicit ScriptedPeer(Peer peer)
        : m_peer(peer)
    {
        // Draining the whole pending queue on each signal means no accepted socket is left waiting
        // for a later newConnection that may never come.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection())
                serve(socket);
        });
    }

    // Listening without a port lets the system choose one, so the URL is built from serverPort();
    // an empty QUrl on failure is what the test rejects with isValid().
    QUrl start()
    {
        if (!m_server.listen(QHostAddress(u"127.0.0.1"_s)))
            return {};
        QUrl url(u"http://127.0.0.1"_s);
        url.setPort(m_server.serverPort());
        // The URL is still returned with the port that was just in use, so the client targets a
        // port where nothing listens any more.
        if (m_peer == Peer::refuses)
            m_server.close();
        return url;
    }

    // Counts bytes read from every connection this peer served, request headers included; the test
    // compares it with 0 or with the body size.
    qint64 received = 0;

private:
    // Reparenting ties each socket's lifetime to the peer, so sockets are destroyed with the
    // ScriptedPeer at the end of the test.
    void serve(QTcpSocket *socket)
    {
        socket->setParent(this);
        if (m_peer == Peer::stopsReading)
            socket->setReadBufferSize(64 * 1024); // the rest stays in the kernel, and the sender stalls
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // After the first read, a stopsReading peer returns without calling readAll, so the
            // capped read buffer fills and further data stays unread until the client's transfer
            // timeout fires.
            if (m_peer == Peer::stopsReading && received > 0)
                return;
            const QByteArray data = socket->readAll();
            received += data.size();
            // The threshold is 1048576 bytes read in total, headers included; with an 8 MiB body
            // this aborts the connection well before the body is complete.
            if (m_peer == Peer::closesMidBody && received > 1024 * 1024)
                socket->abort();
        });
    }

    // Chosen once in the constructor and read on every connection and every readyRead.
    Peer m_peer;
    // A plain member, so the listener closes when the ScriptedPeer goes out of scope at the end of
    // the test function.
    QTcpServer m_server;
};

} // namespace

// Lets the upload failure table use Peer as a column type.
Q_DECLARE_METATYPE(Peer)

class DropboxClientTest : public QObject, private DropboxTestFixture
{
    Q_OBJECT

    // Calls one route of the client in a plain way, for the failure tables.
    QCoro::Task<> callRoute(QString route)
    {
        // Arguments are built as named locals: GCC 12 miscompiles braced lists inside co_await.
        if (route == "files/download"_L1) {
            // The download target is this file in the test directory; failuresAreClassified checks
            // that it still exists after a client-side download failure.
            const QString target = m_dir->filePath(u"download.bundle"_s);
            co_await m_client->download(u"/Backups/repo.bundle"_s, target);
        } else if (route == "files/upload"_L1) {
            // expiredTokenIsRenewedOnce checks that exactly these bytes arrive at /B/u.bundle
            // after the token is renewed.
            const QString local = writeLocal(u"upload.bundle"_s, "bundle bytes");
            const auto commit = overwriteAt(u"/B/u.bundle"_s);
            co_await m_client->upload(local, commit);
        } else if (route == "files/upload_session/start"_L1) {
            // The chunk is the literal "first chunk"; expiredTokenIsRenewedOnce compares the
            // retried body size with qstrlen of it, 11.
            co_await m_client->startUploadSession("first chunk");
        } else if (route == "files/upload_session/append_v2"_L1) {
            // No session with this id is ever started, so in these tables only the row that
            // scripts a rate-limit failure for append_v2 calls this branch.
            const DropboxUploadSessionCursor cursor{u"pid_upload_session:none"_s, 0};
            co_await m_client->appendUploadSession("chunk", cursor);
        } else if (route == "users/get_current_account"_L1) {
            co_await m_client->currentAccount();
        } else {
            // qFatal stops the whole run, so a misspelled route in a table cannot pass by doing
            // nothing.
            qFatal("unknown route in the test table");
        }
    }

private Q_SLOTS:
    // QVERIFY here fails the current test row if the fixture cannot be set up, before the test
    // body runs.
    void init() { QVERIFY(setUpDropbox()); }
    // Runs after every test row, even a failed one, so each row starts from a fresh fake server
    // and directory.
    void cleanup() { tearDownDropbox(); }

    void apiArgIsAsciiWithEscapes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("header");
        QTest::newRow("plain ASCII") << u"/Backups/repo.bundle"_s
                                     << QByteArray(R"({"path":"/Backups/repo.bundle"})");
        QTest::newRow("Latin-1") << u"/Backups/café.bundle"_s
                                 << QByteArray(R"({"path":"/Backups/caf\u00e9.bundle"})");
        QTest::newRow("CJK") << u"/日本"_s << QByteArray(R"({"path":"/\u65e5\u672c"})");
        QTest::newRow("beyond U+FFFF as a surrogate pair")
            << u"/😀"_s << QByteArray(R"({"path":"/\ud83d\ude00"})");
        QTest::newRow("DEL") << (u"/a"_s + QChar(0x7f)) << QByteArray(R"({"path":"/a\u007f"})");
        QTest::newRow("quote and backslash") << u"/a\"b\\c"_s << QByteArray("{\"path\":\"/a\\\"b\\\\c\"}");
        QTest::newRow("newline") << u"/a\nb"_s << QByteArray(R"({"path":"/a\nb"})");
        QTest::newRow("mixed") << u"/Zoë/x😀y"_s << QByteArray(R"({"path":"/Zo\u00eb/x\ud83d\ude00y"})");
    }

    // Checks three things: the exact bytes, that every byte is below 0x7f, and that parsing the
    // JSON gives the original path back, which shows the escaping loses nothing.
    void apiArgIsAsciiWithEscapes()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, header);
        // The expected output has no spaces, so the argument must be compact JSON.
        const QByteArray arg = dropboxApiArg({{"path"_L1, path}});
        QCOMPARE(arg, header);
        // Casting to uchar matters because char may be signed; a byte of 0x80 or more would then
        // be negative and slip past a plain comparison with 0x7f.
        for (const char c : arg)
            QVERIFY(uchar(c) < 0x7f);
        QCOMPARE(jsonObject(arg).value("path"_L1).toString(), path);
    }

    // Covers one whole-file upload end to end, then overwrite under a different case, a new file
    // in a known folder, and an add-mode conflict, all against the same fake server state.
    void uploadStoresFileAndAnswersMetadata()
    {
        const QByteArray content = randomBytes(300 * 1024, 1);
        const DropboxFileMetadata metadata
            = waitForResult(m_client->upload(writeLocal(u"a.bundle"_s, content),
                                             overwriteAt(u"/Backups/Octo/Repo.bundle"_s)))
                  .expectValue();
        // pathLower is the display path lowercased, and name is the last path segment with its
        // case kept.
        QCOMPARE(metadata.pathDisplay, u"/Backups/Octo/Repo.bundle"_s);
        QCOMPARE(metadata.pathLower, u"/backups/octo/repo.bundle"_s);
        QCOMPARE(metadata.name, u"Repo.bundle"_s);
        QCOMPARE(metadata.size, content.size());
        // serverTime comes from the fixture and is compared as returned in the answer's metadata.
        QCOMPARE(metadata.serverModified, serverTime);
        QCOMPARE(m_server->fileContent(u"/Backups/Octo/Repo.bundle"_s), content);

        // A single recorded request shows the 300 KiB file went in one files/upload call on the
        // content host, not through an upload session.
        QCOMPARE(m_server->requests().size(), 1);
        const auto request = m_server->requests().first();
        QCOMPARE(request.route, u"files/upload"_s);
        QVERIFY(request.onContentHost);
        QCOMPARE(request.contentType, QByteArray("application/octet-stream"));
        // The Bearer value is the token the fixture's token source hands out at the start of each
        // test.
        QCOMPARE(request.authorization, QByteArray("Bearer test-access-token"));
        QCOMPARE(request.bodySize, content.size());
        const QJsonObject argument = jsonObject(request.argument);
        // The argument is the whole commit: the two fields overwriteAt never set still appear with
        // false values.
        QCOMPARE(argument,
                 (QJsonObject{{"path"_L1, "/Backups/Octo/Repo.bundle"_L1},
                              {"mode"_L1, "overwrite"_L1},
                              {"autorename"_L1, false},
                              {"mute"_L1, true},
                              {"strict_conflict"_L1, false}}));

        // Overwriting under another case keeps the stored case and replaces the content.
        const QByteArray newer = randomBytes(1000, 2);
        // The target path differs from the stored one only in case, so it must address the same
        // file.
        const DropboxFileMetadata second
            = waitForResult(m_client->upload(writeLocal(u"b.bundle"_s, newer),
                                             overwriteAt(u"/backups/OCTO/repo.BUNDLE"_s)))
                  .expectValue();
        QCOMPARE(second.pathDisplay, u"/Backups/Octo/Repo.bundle"_s);
        QCOMPARE(second.size, newer.size());
        // A new revision shows the content was really replaced rather than the call being treated
        // as a no-op.
        QVERIFY(second.rev != metadata.rev);
        QCOMPARE(m_server->fileContent(u"/Backups/Octo/Repo.bundle"_s), newer);
        // Exactly one path remains, so the case variant did not create a second file.
        QCOMPARE(m_server->filePaths(), QStringList{u"/Backups/Octo/Repo.bundle"_s});

        // A new file in a known folder takes the folder's stored case.
        const auto third = waitForResult(m_client->upload(writeLocal(u"c.bundle"_s, "x"),
                                                          overwriteAt(u"/BACKUPS/octo/Other.bundle"_s)))
                               .expectValue();
        QCOMPARE(third.pathDisplay, u"/Backups/Octo/Other.bundle"_s);

        // Adding where a different file exists is a conflict, and the route's error union is kept.
        DropboxCommitInfo add = overwriteAt(u"/Backups/Octo/Repo.bundle"_s);
        // Add mode against an existing file with different bytes must be refused rather than
        // renamed or overwritten.
        add.mode = DropboxWriteMode::add();
        const auto conflict = waitForResult(m_client->upload(writeLocal(u"d.bundle"_s, "different"), add))
                                  .errorAs<DropboxCallError>();
        QVERIFY(conflict);
        QCOMPARE(conflict->kind(), Kind::routeError);
        // The route error's top tag is path, and its nested reason carries conflict then file; for
        // example, reason = {".tag":"conflict","conflict":{".tag":"file"}} yields
        // {"conflict","file"}.
        QCOMPARE(conflict->errorTagPath(), QStringList{u"path"_s});
        QCOMPARE(unionTagPath(conflict->error()["reason"_L1]), (QStringList{u"conflict"_s, u"file"_s}));
        // The refused add leaves the bytes of the second upload in place.
        QCOMPARE(m_server->fileContent(u"/Backups/Octo/Repo.bundle"_s), newer);
    }

    void uploadAnswerWithoutPathsHasNone()
    {
        // The next files/upload answer is altered to leave out the path fields, while the rest of
        // the metadata stays readable.
        m_server->failNext(u"files/upload"_s, Failure::modifier(Failure::Kind::withoutPaths));
        const auto metadata
            = waitForResult(m_client->upload(writeLocal(u"a.bundle"_s, "abc"), overwriteAt(u"/B/r.bundle"_s)))
                  .expectValue();
        // pathDisplay and pathLower stay unset (tested with !) instead of failing the whole
        // answer, and size still reads 3 for "abc".
        QVERIFY(!metadata.pathDisplay);
        QVERIFY(!metadata.pathLower);
        QCOMPARE(metadata.size, 3);
    }

    // The local file does not exist, so the client must fail before contacting the server and name
    // the local path in its message.
    void uploadOfUnreadableFileSendsNothing()
    {
        const auto error
            = waitForResult(m_client->upload(m_dir->filePath(u"missing"_s), overwriteAt(u"/B/r.bundle"_s)))
                  .errorAs<DropboxCallError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::clientError);
        QCOMPARE(error->clientFailure(), ClientFailure::fileAccess);
        QVERIFY(error->description().contains(m_dir->filePath(u"missing"_s)));
        // No request at all shows the file was checked before any network traffic started.
        QVERIFY(m_server->requests().isEmpty());
    }

    // Each way a peer can break off is tried for a whole-file upload and an upload-session chunk,
    // except stopsReading, which is tried only for the whole-file upload.
    void uploadThatBreaksOffIsNetworkFailure_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<Peer>("peer");
        const auto upload = u"files/upload"_s;
        const auto start = u"files/upload_session/start"_s;
        QTest::newRow("refused, file") << upload << Peer::refuses;
        QTest::newRow("refused, chunk") << start << Peer::refuses;
        QTest::newRow("closed mid-body, file") << upload << Peer::closesMidBody;
        QTest::newRow("closed mid-body, chunk") << start << Peer::closesMidBody;
        QTest::newRow("no answer after the body, file") << upload << Peer::silentAfterBody;
        QTest::newRow("no answer after the body, chunk") << start << Peer::silentAfterBody;
        QTest::newRow("stops reading mid-body, file") << upload << Peer::stopsReading;
    }

    // A client is built for this test alone: API calls still go to the fake server, and content
    // calls go to the scripted peer with a 400 ms transfer timeout.
    void uploadThatBreaksOffIsNetworkFailure()
    {
        QFETCH(QString, route);
        QFETCH(Peer, peer);
        ScriptedPeer server(peer);
        const QUrl host = server.start();
        QVERIFY(host.isValid());
        DropboxClient client(m_network.get(), m_tokens, m_server->apiUrl(), host);
        client.setTransferTimeout(std::chrono::milliseconds(400));
        // 8 MiB is far more than the 1 MiB abort threshold and the 64 KiB read buffer, so each
        // peer misbehaves while the body is still being sent.
        const QByteArray content = randomBytes(8 * 1024 * 1024, 11);

        std::optional<DropboxCallError> error;
        if (route == "files/upload"_L1) {
            const QString local = writeLocal(u"big.bundle"_s, content);
            error = waitForResult(client.upload(local, overwriteAt(u"/B/big.bundle"_s)))
                        .errorAs<DropboxCallError>();
        } else {
            error = waitForResult(client.startUploadSession(content)).errorAs<DropboxCallError>();
        }
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::clientError);
        QCOMPARE(error->clientFailure(), ClientFailure::network);
        // The error names the route that was called, which differs between the two branches.
        QCOMPARE(error->route(), route);
        QVERIFY(!error->description().isEmpty());
        // The description must not leak the access token, even though it is built from transport
        // failures.
        QVERIFY(!error->description().contains(m_tokens->token));
        // A refused connection delivers nothing, while every other peer read at least part of the
        // request.
        if (peer == Peer::refuses)
            QCOMPARE(server.received, 0);
        else
            QVERIFY(server.received > 0);
        // More than the body size was received because headers count too, so the whole 8 MiB
        // arrived before the peer fell silent.
        if (peer == Peer::silentAfterBody)
            QVERIFY(server.received > content.size()); // all of it was sent, and then nothing came
    }

    // All five redirect statuses are tried on the whole-file upload, 307 on a session chunk, and
    // 302 and 307 on a download.
    void redirectIsNeverFollowed_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<int>("status");
        const auto upload = u"files/upload"_s;
        for (const int status : {301, 302, 303, 307, 308})
            QTest::addRow("%d, file", status) << upload << status;
        QTest::newRow("307, chunk") << u"files/upload_session/start"_s << 307;
        for (const int status : {302, 307})
            QTest::addRow("%d, download", status) << u"files/download"_s << status;
    }

    // A redirect answer must surface as an httpError with its status and request id. The client
    // must make exactly one request and never connect to the redirect target, so the token never
    // reaches it.
    void redirectIsNeverFollowed()
    {
        QFETCH(QString, route);
        QFETCH(int, status);
        RecordingHttpServer elsewhere;
        // A zero result from start() means the recording server is not listening, and the test
        // stops there.
        QVERIFY(elsewhere.start() != 0);
        Failure redirect = Failure::httpStatus(status);
        // For example, files/upload gives Location <base>/2/files/upload on the recording server,
        // a plausible place for the client to follow to.
        redirect.headers.emplaceBack("Location",
                                     elsewhere.baseUrl().resolved(QUrl(u"2/"_s + route)).toEncoded());
        // Only the next request on this route is answered with the redirect.
        m_server->failNext(route, redirect);

        const auto error = waitForResult(callRoute(route)).errorAs<DropboxCallError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::httpError);
        QCOMPARE(error->statusCode(), std::optional<int>(status));
        QCOMPARE(error->requestId(), QString::fromLatin1(m_server->requests().last().requestId));
        QCOMPARE(m_server->requests().size(), 1);
        // Zero connections is stronger than the credential check: no request, with or without the
        // token, went to the redirect target.
        QCOMPARE(elsewhere.connections, 0);
        QVERIFY(!elsewhere.sawCredential(m_tokens->token));
    }

    // Qt's network access uses no proxy unless told to; the token must not take a detour through one
    // named in the environment either.
    void transfersIgnoreProxyEnvironment()
    {
        // The recording server acts as the proxy that every variable points at; any connection to
        // it would show the environment was used.
        RecordingHttpServer proxy;
        QVERIFY(proxy.start() != 0);
        const QByteArray proxyUrl = proxy.baseUrl().toEncoded();
        const QList<QByteArray> names{"http_proxy",  "HTTP_PROXY", "https_proxy",
                                      "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};
        // Each entry records whether the variable was set and its value, so restoring can unset
        // variables that were absent before instead of leaving them empty.
        QList<std::optional<QByteArray>> saved;
        for (const QByteArray &name : names) {
            saved.append(qEnvironmentVariableIsSet(name.constData())
                             ? std::optional<QByteArray>(qgetenv(name.constData()))
                             : std::nullopt);
            qputenv(name.constData(), proxyUrl);
        }
        // The scope guard restores the environment on every exit, including an early return from a
        // failed QVERIFY, so later tests see the original values.
        const auto restore = qScopeGuard([&] {
            for (qsizetype i = 0; i < names.size(); ++i) {
                if (saved[i])
                    qputenv(names[i].constData(), *saved[i]);
                else
                    qunsetenv(names[i].constData());
            }
        });

        // Both an upload and a download of 100000 bytes must succeed while the proxy sees no
        // connection.
        const QByteArray content = randomBytes(100000, 12);
        const auto metadata = waitForResult(m_client->upload(writeLocal(u"a.bundle"_s, content),
                                                             overwriteAt(u"/B/a.bundle"_s)))
                                  .expectValue();
        QCOMPARE(metadata.size, content.size());
        QCOMPARE(m_server->fileContent(u"/B/a.bundle"_s), content);
        const QString target = m_dir->filePath(u"a-downloaded.bundle"_s);
        waitForResult(m_client->download(u"/B/a.bundle"_s, target)).expectValue();
        QCOMPARE(readFile(target), content);
        QCOMPARE(proxy.connections, 0);
    }

    // A download that breaks off keeps what arrived for the caller, who decides what to do with it.
    void downloadThatBreaksOffLeavesThePart_data()
    {
        // The announced length is 131072 bytes, twice the 65536 actually sent, so every row ends
        // with half the body.
        QTest::addColumn<QByteArray>("lengthHeader");
        QTest::addColumn<bool>("closes"); // otherwise it falls silent
        QTest::addColumn<QString>("message"); // a part of the failure's message; empty: not checked
        // This header is used by the falls-silent row and the closes-with-Content-Length row.
        const QByteArray length = "Content-Length: 131072\r\n";
        // Here the socket stays open but sends nothing more, so only the 400 ms transfer timeout
        // can end the download.
        QTest::newRow("falls silent") << length << false << u"Nothing was transferred for 0.4 seconds."_s;
        QTest::newRow("closes, with Content-Length") << length << true << QString();
        // One 65536-byte chunk is sent with no terminating zero-length chunk, so the chunked body
        // is incomplete when the connection closes.
        QTest::newRow("closes, chunked") << QByteArray("Transfer-Encoding: chunked\r\n") << true << QString();
        // Without any length header, the expected total can only come from the size of 131072 in
        // the Dropbox-API-Result metadata, which the message reports.
        QTest::newRow("closes, no length")
            << QByteArray() << true << u"The download ended after 65536 of 131072 bytes."_s;
    }

    void downloadThatBreaksOffLeavesThePart()
    {
        QFETCH(QByteArray, lengthHeader);
        QFETCH(bool, closes);
        QFETCH(QString, message);
        // 64 KiB is the half that is sent; the announced total is twice that.
        const QByteArray half = randomBytes(64 * 1024, 13);
        const bool chunked = lengthHeader.contains("chunked");
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress(u"127.0.0.1"_s)));
        // The server answers one download on each connection and uses the row's columns, captured
        // by reference, to pick its framing and its ending.
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *socket = server.nextPendingConnection();
            socket->setParent(&server);
            // The buffer is shared so it outlives this connection handler and is kept by the
            // readyRead lambda across calls.
            auto request = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [&, socket, request] {
                request->append(socket->readAll());
                // The client waits until the blank line ends the request headers, and the appended
                // "answered" marker stops a later readyRead from answering twice.
                if (!request->contains("\r\n\r\n") || request->endsWith("answered"))
                    return;
                request->append("answered");
                // Connection: close is sent and the metadata announces size 131072, whatever
                // framing header the row supplies.
                socket->write("HTTP/1.1 200 OK\r\n" + lengthHeader
                              + "Connection: close\r\nDropbox-API-Result: {\"name\":\"repo.bundle\",\"id\":"
                                "\"id:1\",\"client_modified\":\"2024-03-01T12:30:45Z\",\"server_modified\":"
                                "\"2024-03-01T12:30:45Z\",\"rev\":\"0123456789\",\"size\":131072}\r\n\r\n");
                if (chunked)
                    socket->write(QByteArray::number(half.size(), 16) + "\r\n" + half + "\r\n");
                else
                    socket->write(half);
                // Only the closing rows disconnect; the falls-silent row keeps the connection
                // open.
                if (closes)
                    socket->disconnectFromHost();
            });
        });
        const QUrl host(u"http://127.0.0.1:%1"_s.arg(server.serverPort()));
        // The API host and the content host are both this local server.
        DropboxClient client(m_network.get(), m_tokens, host, host);
        client.setTransferTimeout(std::chrono::milliseconds(400));
        const QString target = m_dir->filePath(u"restored.bundle"_s);
        const auto error
            = waitForResult(client.download(u"/Backups/repo.bundle"_s, target)).errorAs<DropboxCallError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::clientError);
        QCOMPARE(error->clientFailure(), ClientFailure::network);
        if (!message.isEmpty())
            QVERIFY2(error->message().contains(message), qPrintable(error->message()));
        // The target holds exactly the 65536 bytes that arrived, so a broken download neither
        // deletes the part nor pads it.
        QCOMPARE(readFile(target), half); // all that came, and nothing else
    }

    // Chunks of 100000, 200000 and 5000 bytes go through start, append and finish. Each cursor
    // offset is the sum of earlier chunks, so append uses 100000 and finish uses 300000, and the
    // committed file is 305000 bytes.
    void uploadSessionJoinsChunks()
    {
        const QByteArray first = randomBytes(100000, 3);
        const QByteArray middle = randomBytes(200000, 4);
        const QByteArray last = randomBytes(5000, 5);
        const QString sessionId = waitForResult(m_client->startUploadSession(first)).expectValue();
        QVERIFY(!sessionId.isEmpty());
        waitForResult(m_client->appendUploadSession(middle, {sessionId, first.size()})).expectValue();
        const auto metadata
            = waitForResult(m_client->finishUploadSession(last, {sessionId, first.size() + middle.size()},
                                                          overwriteAt(u"/Backups/big.bundle"_s)))
                  .expectValue();
        QCOMPARE(metadata.size, first.size() + middle.size() + last.size());
        QCOMPARE(metadata.pathDisplay, u"/Backups/big.bundle"_s);
        QCOMPARE(m_server->fileContent(u"/Backups/big.bundle"_s), first + middle + last);
        // Finishing closes the session on the server, so none stays open.
        QCOMPARE(m_server->openSessionCount(), 0);

        const auto requests = m_server->requests();
        QCOMPARE(requests.size(), 3);
        // Start takes no cursor; its argument is only close false.
        QCOMPARE(jsonObject(requests[0].argument), (QJsonObject{{"close"_L1, false}}));
        // The append cursor pairs the returned session id with the 100000 bytes already sent.
        QCOMPARE(jsonObject(requests[1].argument),
                 (QJsonObject{{"cursor"_L1, QJsonObject{{"session_id"_L1, sessionId}, {"offset"_L1, 100000}}},
                              {"close"_L1, false}}));
        const QJsonObject finish = jsonObject(requests[2].argument);
        QCOMPARE(finish["cursor"_L1]["offset"_L1].toInteger(), 300000);
        QCOMPARE(finish["commit"_L1]["path"_L1].toString(), u"/Backups/big.bundle"_s);
        QCOMPARE(finish["commit"_L1]["mode"_L1].toString(), u"overwrite"_s);
    }

    // The session holds 1000 bytes, so any other offset is refused and the answer carries the
    // offset the server expects.
    void uploadSessionReportsWrongOffsets()
    {
        const QString sessionId
            = waitForResult(m_client->startUploadSession(QByteArray(1000, 'a'))).expectValue();

        const auto append
            = waitForResult(m_client->appendUploadSession("b", {sessionId, 5})).errorAs<DropboxCallError>();
        QVERIFY(append);
        QCOMPARE(append->kind(), Kind::routeError);
        QCOMPARE(append->errorTagPath(), QStringList{u"incorrect_offset"_s});
        // correct_offset sits beside the tag at the top of the append error.
        QCOMPARE(append->error()["correct_offset"_L1].toInteger(), 1000);

        const auto finish
            = waitForResult(m_client->finishUploadSession("c", {sessionId, 0}, overwriteAt(u"/B/r"_s)))
                  .errorAs<DropboxCallError>();
        QVERIFY(finish);
        // For finish, the offset error is nested under lookup_failed, so the tag path has two
        // parts and correct_offset is one level deeper.
        QCOMPARE(finish->errorTagPath(), (QStringList{u"lookup_failed"_s, u"incorrect_offset"_s}));
        QCOMPARE(finish->error()["lookup_failed"_L1]["correct_offset"_L1].toInteger(), 1000);

        // An id no session was started with gives not_found rather than an offset error.
        const auto unknown
            = waitForResult(m_client->appendUploadSession("d", {u"pid_upload_session:nope"_s, 0}))
                  .errorAs<DropboxCallError>();
        QVERIFY(unknown);
        QCOMPARE(unknown->errorTagPath(), QStringList{u"not_found"_s});
        // No refused call commits anything, so the server holds no files.
        QVERIFY(m_server->filePaths().isEmpty());
    }

    // 3 MiB + 17 bytes is not a multiple of common buffer sizes. Chunked and until-close bodies
    // carry no total, so their progress total is -1, and the empty file covers the zero-length
    // case.
    void downloadWritesWhileArriving_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<BodyLength>("length");
        QTest::addColumn<bool>("totalKnown");
        QTest::newRow("with Content-Length")
            << qsizetype(3 * 1024 * 1024 + 17) << BodyLength::contentLength << true;
        QTest::newRow("chunked, no total") << qsizetype(3 * 1024 * 1024 + 17) << BodyLength::chunked << false;
        QTest::newRow("until close, no total")
            << qsizetype(3 * 1024 * 1024) << BodyLength::untilClose << false;
        QTest::newRow("empty file") << qsizetype(0) << BodyLength::contentLength << true;
    }

    // The progress callback records, at each call, the reported count, the reported total and the
    // target's size on disk at that moment.
    void downloadWritesWhileArriving()
    {
        QFETCH(qsizetype, size);
        QFETCH(BodyLength, length);
        QFETCH(bool, totalKnown);
        const QByteArray content = randomBytes(size, 6);
        // The file is stored with mixed case and downloaded by its lowercase path, so the lookup
        // must ignore case while the metadata keeps the stored case.
        m_server->putFile(u"/Backups/Octo/Repo.bundle"_s, content);
        m_server->setDownloadBodyLength(length);
        const QString target = m_dir->filePath(u"restored.bundle"_s);

        struct Report
        {
            qint64 received;
            qint64 total;
            qint64 onDisk;
        };
        QList<Report> reports;
        const auto metadata
            = waitForResult(
                  m_client->download(u"/backups/octo/repo.bundle"_s, target,
                                     [&](qint64 received, qint64 total) {
                                         reports.append({received, total, QFileInfo(target).size()});
                                     }))
                  .expectValue();

        QCOMPARE(metadata.size, size);
        QCOMPARE(metadata.pathDisplay, u"/Backups/Octo/Repo.bundle"_s);
        QCOMPARE(readFile(target), content);
        // An empty file gives no progress reports, and any other file gives at least one.
        QCOMPARE(reports.isEmpty(), size == 0);
        qint64 previous = 0;
        for (const Report &report : std::as_const(reports)) {
            // Counts strictly increase, so no report repeats an earlier count.
            QVERIFY(report.received > previous);
            // Written as it arrives, not at the end; the transfer's thread may have written more since.
            QVERIFY2(report.onDisk >= report.received,
                     qPrintable(u"%1 bytes reported, %2 on disk"_s.arg(report.received).arg(report.onDisk)));
            QCOMPARE(report.total, totalKnown ? qint64(size) : qint64(-1));
            previous = report.received;
        }
        if (size > 0) {
            // The last report equals the file size, and more than one report shows progress came
            // during the transfer, not only at the end.
            QCOMPARE(reports.last().received, size);
            QVERIFY(reports.size() > 1);
        }

        const auto request = m_server->requests().last();
        // A download sends no content type, and its argument carries the path exactly as the
        // caller wrote it.
        QCOMPARE(request.contentType, QByteArray());
        QCOMPARE(jsonObject(request.argument), (QJsonObject{{"path"_L1, "/backups/octo/repo.bundle"_L1}}));
    }

    // A server in a thread of its own keeps sending while the event loop is busy; the download goes on
    // meanwhile, off the event loop, holding the file in pieces of bounded size, and the busy caller
    // gets the newest count once it is free, not a queue of stale ones.
    void downloadHoldsBoundedPieces()
    {
        // 48 MiB sent in 256 KiB pieces gives the client many reads while its caller is blocked.
        const QByteArray content = randomBytes(48 * 1024 * 1024, 9);
        const QJsonObject result{{"name"_L1, "big.bundle"_L1},
                                 {"id"_L1, "id:1"_L1},
                                 {"path_display"_L1, "/big.bundle"_L1},
                                 {"client_modified"_L1, "2024-03-01T12:30:45Z"_L1},
                                 {"server_modified"_L1, "2024-03-01T12:30:45Z"_L1},
                                 {"rev"_L1, "0123456789a"_L1},
                                 {"size"_L1, double(content.size())}};
        // The head announces 50331648 bytes with Content-Length, and the metadata uses the same
        // size.
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(content.size())
            + "\r\nDropbox-API-Result: " + QJsonDocument(result).toJson(QJsonDocument::Compact)
            + "\r\nConnection: close\r\n\r\n";
        // The promise hands the chosen port from the server thread to the test; get() blocks until
        // listen has been tried, so the client never connects before the server listens.
        std::promise<quint16> listening;
        std::thread server([&content, &head, &listening] {
            QTcpServer inThread;
            // A zero port reports that listen failed; the test checks it after join.
            listening.set_value(inThread.listen(QHostAddress::LocalHost) ? inThread.serverPort() : 0);
            // Each blocking wait is bounded at 30 seconds, so the thread ends and join returns
            // even if the client never connects or stalls.
            if (!inThread.waitForNewConnection(30000))
                return;
            QTcpSocket *socket = inThread.nextPendingConnection();
            QByteArray request;
            // The request is read only up to its blank line; nothing in it is checked.
            while (!request.contains("\r\n\r\n") && socket->waitForReadyRead(30000))
                request += socket->readAll();
            socket->write(head);
            constexpr qsizetype piece = 256 * 1024;
            for (qsizetype sent = 0; sent < content.size(); sent += piece) {
                socket->write(content.mid(sent, piece));
                // Each piece is fully handed to the system before the next is written, so the
                // thread keeps at most one 256 KiB piece queued.
                while (socket->bytesToWrite() > 0 && socket->waitForBytesWritten(30000)) { }
            }
            socket->disconnectFromHost();
            // Waiting is needed only if disconnectFromHost did not finish at once, which it can
            // when nothing remains to be written.
            if (socket->state() != QAbstractSocket::UnconnectedState)
                socket->waitForDisconnected(30000);
        });
        const quint16 port = listening.get_future().get();
        QUrl host(u"http://127.0.0.1"_s);
        host.setPort(port);
        DropboxClient client(m_network.get(), m_tokens, host, host);
        const QString target = m_dir->filePath(u"big.bundle"_s);

        QList<qint64> reports;
        // The caller's thread is recorded so each callback can check which thread runs it.
        QThread *const caller = QThread::currentThread();
        bool reportsOnCaller = true;
        qint64 onDiskAfterBusy = 0;
        // Touched only by the transfer's thread until the download is over.
        qint64 largest = 0;
        qint64 pieceBytes = 0;
        bool piecesOffCaller = true;
        const auto metadata
            = waitForResult(client.download(
                                u"/big.bundle"_s, target,
                                [&](qint64 received, qint64) {
                                    // Every progress report must arrive on the caller's thread.
                                    reportsOnCaller = reportsOnCaller && QThread::currentThread() == caller;
                                    reports.append(received);
                                    // The first report blocks the caller for 500 ms, then records
                                    // how much of the file is on disk; the final check uses that
                                    // size.
                                    if (reports.size() == 1) {
                                        QThread::msleep(500); // busy, while the server goes on sending
                                        onDiskAfterBusy = QFileInfo(target).size();
                                    }
                                },
                                [&](QByteArrayView piece) {
                                    // Every piece must be handed over on some thread other than
                                    // the caller's.
                                    piecesOffCaller = piecesOffCaller && QThread::currentThread() != caller;
                                    // The largest piece is kept to check it stays within 1 MiB,
                                    // and the total to check nothing was skipped.
                                    largest = std::max<qint64>(largest, piece.size());
                                    pieceBytes += piece.size();
                                }))
                  .expectValue();
        // The thread must be joined before the locals it captures by reference go away; destroying
        // a joinable std::thread would call std::terminate.
        server.join();

        QVERIFY(port != 0);
        QCOMPARE(metadata.size, content.size());
        QCOMPARE(readFile(target), content);
        // The pieces add up to exactly the file size.
        QCOMPARE(pieceBytes, content.size());
        QVERIFY2(largest <= 1024 * 1024, qPrintable(u"a piece of %1 bytes"_s.arg(largest)));
        QVERIFY(piecesOffCaller);
        QVERIFY(reportsOnCaller);
        QVERIFY(!reports.isEmpty());
        QCOMPARE(reports.last(), content.size());
        // Reports never go backwards, and the last one is the whole 48 MiB.
        QVERIFY(std::is_sorted(reports.cbegin(), reports.cend()));
        // The file grew while the caller was busy, unless it was whole before the first report.
        QVERIFY2(onDiskAfterBusy > reports.first() || reports.first() == content.size(),
                 qPrintable(u"%1 bytes on disk after the first report of %2"_s.arg(onDiskAfterBusy)
                                .arg(reports.first())));
    }

    // A plain file, a symbolic link to a file, and a link to nothing are each placed at the
    // download target.
    void downloadNeverReplacesExistingFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("file") << u"file"_s;
        QTest::newRow("link to a file") << u"link"_s;
        QTest::newRow("dangling link") << u"dangling"_s;
    }

    void downloadNeverReplacesExistingFile()
    {
        QFETCH(QString, kind);
        // The remote file exists, so only the local check on the target can stop the download.
        m_server->putFile(u"/Backups/repo.bundle"_s, "remote content");
        const QString target = m_dir->filePath(u"restored.bundle"_s);
        const QString other = m_dir->filePath(u"other"_s);
        // QFile::link(other, target) creates a link named target that points at other; only the
        // link row then creates other, so the dangling row leaves it absent.
        if (kind == "file"_L1)
            writeLocal(u"restored.bundle"_s, "keep me");
        else
            QVERIFY(QFile::link(other, target));
        if (kind == "link"_L1)
            writeLocal(u"other"_s, "keep me");

        const auto error = waitForResult(m_client->download(u"/Backups/repo.bundle"_s, target))
                               .errorAs<DropboxCallError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::clientError);
        QCOMPARE(error->clientFailure(), ClientFailure::fileAccess);
        // No request shows the target was refused before anything was downloaded.
        QVERIFY(m_server->requests().isEmpty());
        if (kind == "file"_L1)
            QCOMPARE(readFile(target), QByteArray("keep me"));
        else if (kind == "link"_L1)
            QCOMPARE(readFile(other), QByteArray("keep me"));
        else
            QVERIFY(!QFileInfo::exists(other));
    }

    // Each row gives a route, the failure the fake server plays, how many times it repeats, and
    // the expected kind, status, tag path, message part, client failure, and whether a request id
    // is expected.
    void failuresAreClassified_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<int>("times");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("status"); // -1: none
        QTest::addColumn<QString>("tags");
        QTest::addColumn<QString>("message"); // a part of message(); empty: not checked
        QTest::addColumn<ClientFailure>("clientFailure");
        QTest::addColumn<bool>("hasRequestId");

        const auto download = u"files/download"_s;
        const auto upload = u"files/upload"_s;
        const auto start = u"files/upload_session/start"_s;
        const auto append = u"files/upload_session/append_v2"_s;
        const auto account = u"users/get_current_account"_s;
        // Rows whose error comes from the server expect no client failure.
        const auto none = ClientFailure::none;
        const auto json = QByteArray("application/json");

        // A 500 with no body still carries the status's reason phrase in the message.
        QTest::newRow("500") << download << Failure::serverError(500) << 1 << Kind::internalServerError << 500
                             << QString() << u"Internal Server Error"_s << none << true;
        QTest::newRow("503 with a page")
            << upload << Failure::serverError(503, "<html>busy</html>") << 1 << Kind::internalServerError
            << 503 << QString() << u"busy"_s << none << true;
        // A 400 keeps the server's plain-text body, so the missing scope it names appears in the
        // message.
        QTest::newRow("400 bad input")
            << download
            << Failure::badInput("Error in call to API function \"files/download\": "
                                 "Your app is missing the scope 'files.content.read'.")
            << 1 << Kind::badInput << 400 << QString() << u"files.content.read"_s << none << true;
        // rateLimit(true, 7) answers with a JSON body tagged too_many_requests, and the text form
        // carries no tag.
        QTest::newRow("429 JSON") << append << Failure::rateLimit(true, 7) << 1 << Kind::rateLimit << 429
                                  << u"too_many_requests"_s << QString() << none << true;
        QTest::newRow("429 text") << start << Failure::rateLimit(false, 3) << 1 << Kind::rateLimit << 429
                                  << QString() << QString() << none << true;
        QTest::newRow("404") << download << Failure::httpStatus(404, "Not Found") << 1 << Kind::httpError
                             << 404 << QString() << u"Not Found"_s << none << true;
        Failure redirect = Failure::httpStatus(302);
        redirect.headers.emplaceBack("Location", "http://127.0.0.1:9/elsewhere");
        QTest::newRow("302 is not followed")
            << upload << redirect << 1 << Kind::httpError << 302 << QString() << QString() << none << true;
        // A 422 with a JSON error is not a route error: it stays httpError and no tags are
        // expected.
        QTest::newRow("422") << download
                             << Failure::httpStatus(422, R"({"error":{".tag":"no_permission"}})", json) << 1
                             << Kind::httpError << 422 << QString() << QString() << none << true;
        // Every 401 tag, including one no client knows, becomes authError with that tag kept as
        // sent.
        for (const auto *tag : {"expired_access_token", "invalid_access_token", "missing_scope",
                                "user_suspended", "invalid_select_user", "invalid_select_admin",
                                "route_access_denied", "other", "a_future_tag"}) {
            QTest::addRow("401 %s", tag)
                << download << Failure::authError(QString::fromLatin1(tag)) << 1 << Kind::authError << 401
                << QString::fromLatin1(tag) << QString() << none << true;
        }
        // A nested union under 403 gives the tag path invalid_account_type/endpoint, and errorTag
        // is its first part.
        QTest::newRow("403 invalid_account_type")
            << account
            << Failure::accessError({{".tag"_L1, "invalid_account_type"_L1},
                                     {"invalid_account_type"_L1, QJsonObject{{".tag"_L1, "endpoint"_L1}}}})
            << 1 << Kind::accessError << 403 << u"invalid_account_type/endpoint"_s << QString() << none
            << true;
        QTest::newRow("403 no_permission")
            << download << Failure::accessError({{".tag"_L1, "no_permission"_L1}}) << 1 << Kind::accessError
            << 403 << u"no_permission"_s << QString() << none << true;
        QTest::newRow("409 unsupported_file")
            << download << Failure::routeError({{".tag"_L1, "unsupported_file"_L1}}) << 1 << Kind::routeError
            << 409 << u"unsupported_file"_s << QString() << none << true;
        QTest::newRow("409 path/locked")
            << download
            << Failure::routeError(
                   {{".tag"_L1, "path"_L1}, {"path"_L1, QJsonObject{{".tag"_L1, "locked"_L1}}}},
                   u"The file is locked."_s)
            << 1 << Kind::routeError << 409 << u"path/locked"_s << QString() << none << true;
        // An error given as a bare string instead of an object still counts as a route error with
        // that string as its tag.
        QTest::newRow("409 with a bare tag")
            << download << Failure::httpStatus(409, R"({"error":"other"})", json) << 1 << Kind::routeError
            << 409 << u"other"_s << QString() << none << true;
        // An empty request id header is treated like no header: requestId stays empty and the
        // description gets no Request ID suffix.
        QTest::newRow("empty request id")
            << download << Failure::serverError(500).withRequestId("") << 1 << Kind::internalServerError
            << 500 << QString() << QString() << none << false;
        QTest::newRow("no request id") << download << Failure::authError(u"other"_s).withoutRequestId() << 1
                                       << Kind::authError << 401 << u"other"_s << QString() << none << false;

        // Answers that cannot be read.
        QTest::newRow("401 not JSON")
            << download << Failure::httpStatus(401, "oops", json) << 1 << Kind::serializationError << -1
            << QString() << QString() << none << true;
        QTest::newRow("403 without error")
            << upload << Failure::httpStatus(403, "{}", json) << 1 << Kind::serializationError << -1
            << QString() << QString() << none << true;
        // An object carrying only error_summary, without error, cannot be classified.
        QTest::newRow("409 without error")
            << download << Failure::httpStatus(409, R"({"error_summary":"path/not_found/"})", json) << 1
            << Kind::serializationError << -1 << QString() << QString() << none << true;
        QTest::newRow("429 JSON unreadable")
            << start << Failure::httpStatus(429, "{", json) << 1 << Kind::serializationError << -1
            << QString() << QString() << none << true;
        const auto malformed = Failure::modifier(Failure::Kind::malformedAnswer);
        const auto missing = Failure::modifier(Failure::Kind::missingMetadata);
        // Each route with a readable answer gets one row with a malformed answer and one with
        // required fields left out.
        for (const auto &route : {download, upload, start, account}) {
            QTest::addRow("malformed answer of %s", qPrintable(route))
                << route << malformed << 1 << Kind::serializationError << -1 << QString() << QString() << none
                << true;
            QTest::addRow("answer of %s without required fields", qPrintable(route))
                << route << missing << 1 << Kind::serializationError << -1 << QString() << QString() << none
                << true;
        }

        // The connection breaks.
        const auto cut = Failure::modifier(Failure::Kind::cutMidBody);
        const auto drop = Failure::modifier(Failure::Kind::dropRequest);
        // Cut and dropped connections are network client errors with no request id.
        QTest::newRow("download cut mid-body") << download << cut << 1 << Kind::clientError << -1 << QString()
                                               << QString() << ClientFailure::network << false;
        QTest::newRow("upload answer cut mid-body")
            << upload << cut << 1 << Kind::clientError << -1 << QString() << QString()
            << ClientFailure::network << false;
        // Qt sends a request again when the connection closes before any answer, so drop them all.
        QTest::newRow("upload dropped") << upload << drop << 10 << Kind::clientError << -1 << QString()
                                        << QString() << ClientFailure::network << false;
        // Ten drops answer every retry of the same request, as the comment above explains for
        // uploads.
        QTest::newRow("download dropped") << download << drop << 10 << Kind::clientError << -1 << QString()
                                          << QString() << ClientFailure::network << false;
    }

    // Runs one table row: it scripts the failure, calls the route by name, then checks every part
    // of the resulting error and what the server recorded.
    void failuresAreClassified()
    {
        QFETCH(QString, route);
        QFETCH(Failure, failure);
        QFETCH(int, times);
        QFETCH(Kind, kind);
        QFETCH(int, status);
        QFETCH(QString, tags);
        QFETCH(QString, message);
        QFETCH(ClientFailure, clientFailure);
        QFETCH(bool, hasRequestId);
        // A stored file lets download rows whose failure alters a real answer, such as a cut body,
        // start from a normal reply.
        m_server->putFile(u"/Backups/repo.bundle"_s, randomBytes(100000, 7));
        // The failure repeats for the next times requests on this route, for example ten for the
        // dropped rows.
        m_server->failNext(route, failure, times);

        const auto error = waitForResult(callRoute(route)).errorAs<DropboxCallError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), kind);
        QCOMPARE(error->route(), route);
        // Only kinds that come from an HTTP answer are checked for a status.
        if (kind != Kind::serializationError && kind != Kind::clientError)
            QCOMPARE(error->statusCode(), std::optional<int>(status));
        // For rate limits only the top tag is compared; other kinds compare the whole path joined
        // by '/', for example path/locked.
        QCOMPARE(kind == Kind::rateLimit ? error->errorTag() : error->errorTagPath().join(u'/'), tags);
        // errorTag is the first part of the path: invalid_account_type/endpoint gives
        // invalid_account_type, and an empty tags column gives an empty tag.
        QCOMPARE(error->errorTag(), tags.section(u'/', 0, 0));
        if (!message.isEmpty())
            QVERIFY2(error->message().contains(message), qPrintable(error->message()));
        QCOMPARE(error->clientFailure(), clientFailure);
        const auto requests = m_server->requests();
        QVERIFY(!requests.isEmpty());
        // The request id is the one on the last recorded request, or empty when the row expects
        // none.
        QCOMPARE(error->requestId(),
                 hasRequestId ? QString::fromLatin1(requests.last().requestId) : QString());
        QVERIFY(hasRequestId == !error->requestId().isEmpty());
        QVERIFY(!error->description().isEmpty());
        QVERIFY(!error->description().contains(m_tokens->token));
        if (hasRequestId)
            QVERIFY(error->description().endsWith(u" Request ID: %1."_s.arg(error->requestId())));
        // A download that fails on the client side leaves its partial target for the caller.
        if (route == "files/download"_L1 && kind == Kind::clientError)
            QVERIFY(QFileInfo::exists(m_dir->filePath(u"download.bundle"_s))); // left for the caller
    }

    // Each row pairs an error body for files/upload or upload_session/finish with the full
    // sentence the description must start with. Finish puts the write failure under path where
    // upload puts it under reason. A reason with no sentence of its own, such as team_folder,
    // falls back to naming the route and its top tag, path.
    void uploadRefusalsNameTheReason_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QByteArray>("error");
        QTest::addColumn<QString>("sentence");
        const auto upload = u"files/upload"_s;
        const auto finish = u"files/upload_session/finish"_s;
        const auto full
            = u"Your Dropbox is full. Free up space in Dropbox or upgrade your plan, then try again."_s;
        QTest::newRow("upload, insufficient_space")
            << upload
            << QByteArray(R"({".tag":"path","reason":{".tag":"insufficient_space"},"upload_session_id":"s"})")
            << full;
        QTest::newRow("finish, insufficient_space")
            << finish << QByteArray(R"({".tag":"path","path":{".tag":"insufficient_space"}})") << full;
        QTest::newRow("no_write_permission")
            << upload << QByteArray(R"({".tag":"path","reason":{".tag":"no_write_permission"}})")
            << u"Arklet may not write to this folder in Dropbox. Choose another backup folder."_s;
        QTest::newRow("disallowed_name")
            << upload << QByteArray(R"({".tag":"path","reason":{".tag":"disallowed_name"}})")
            << u"Dropbox does not allow this file name. Choose another backup folder or rename the repository."_s;
        QTest::newRow("too_many_write_operations in the path")
            << upload << QByteArray(R"({".tag":"path","reason":{".tag":"too_many_write_operations"}})")
            << u"Dropbox is busy with too many changes in this account. Try again in a few minutes."_s;
        QTest::newRow("finish, too_many_write_operations")
            << finish << QByteArray(R"({".tag":"too_many_write_operations"})")
            << u"Dropbox is busy with too many changes in this account. Try again in a few minutes."_s;
        QTest::newRow("malformed_path")
            << upload
            << QByteArray(R"({".tag":"path","reason":{".tag":"malformed_path","malformed_path":"x"}})")
            << u"Dropbox did not accept the backup path. Choose another backup folder."_s;
        QTest::newRow("conflict")
            << upload
            << QByteArray(R"({".tag":"path","reason":{".tag":"conflict","conflict":{".tag":"folder"}}})")
            << u"A file or folder in Dropbox is in the way of the backup. Move it away in Dropbox, then try again."_s;
        // A reason without a sentence of its own still names itself.
        QTest::newRow("team_folder") << upload
                                     << QByteArray(R"({".tag":"path","reason":{".tag":"team_folder"}})")
                                     << u"The request files/upload failed: path."_s;
        QTest::newRow("payload_too_large") << upload << QByteArray(R"({".tag":"payload_too_large"})")
                                           << u"The request files/upload failed: payload_too_large."_s;
    }

    // Whole-file uploads go through callRoute. Finish first opens a session with the 5-byte
    // "chunk", then finishes with no data at offset 5, so only the scripted route error can refuse
    // it.
    void uploadRefusalsNameTheReason()
    {
        QFETCH(QString, route);
        QFETCH(QByteArray, error);
        QFETCH(QString, sentence);
        m_server->failNext(route, Failure::routeError(jsonObject(error)));
        std::optional<DropboxCallError> failure;
        if (route == "files/upload"_L1) {
            failure = waitForResult(callRoute(route)).errorAs<DropboxCallError>();
        } else {
            const QString session = waitForResult(m_client->startUploadSession("chunk")).get();
            const DropboxUploadSessionCursor cursor{session, 5};
            failure = waitForResult(m_client->finishUploadSession({}, cursor, overwriteAt(u"/B/u.bundle"_s)))
                          .errorAs<DropboxCallError>();
        }
        QVERIFY(failure);
        QCOMPARE(failure->kind(), Kind::routeError);
        // The expected description is the sentence itself, followed by " Request ID: <id>."
        // whenever the error carries an id.
        const QString expected = failure->requestId().isEmpty()
            ? sentence
            : sentence + u" Request ID: "_s + failure->requestId() + u'.';
        QCOMPARE(failure->description(), expected);
    }

    void rateLimitCarriesRetryAfter()
    {
        // rateLimit(true, 7) sets the wait to 7 seconds, which must come back as
        // retryAfterSeconds.
        m_server->failNext(u"files/upload_session/start"_s, Failure::rateLimit(true, 7));
        const auto error = waitForResult(m_client->startUploadSession("x")).errorAs<DropboxCallError>();
        QVERIFY(error);
        QCOMPARE(error->retryAfterSeconds(), std::optional<int>(7));
    }

    // The file was never stored, so the fake server answers with the route error path/not_found.
    void routeErrorOfMissingFile()
    {
        const QString target = m_dir->filePath(u"restored.bundle"_s);
        const auto error = waitForResult(m_client->download(u"/Backups/Nothing.bundle"_s, target))
                               .errorAs<DropboxCallError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::routeError);
        QCOMPARE(error->errorTagPath(), (QStringList{u"path"_s, u"not_found"_s}));
        QCOMPARE(error->requestId(), QString::fromLatin1(m_server->requests().last().requestId));
        // QFileInfo reports size 0 for a file that does not exist too, so either an empty or an
        // absent target passes; either way, none of the error body was written.
        QCOMPARE(QFileInfo(target).size(), 0); // nothing of the error answer went into the file
    }

    void downloadCutShortIsNeverSuccess_data()
    {
        QTest::addColumn<BodyLength>("length");
        QTest::newRow("Content-Length") << BodyLength::contentLength;
        QTest::newRow("chunked") << BodyLength::chunked;
        QTest::newRow("until close") << BodyLength::untilClose;
    }

    // The 2 MiB file is cut off partway for each framing, and a download that ends early must be a
    // network error, never a success.
    void downloadCutShortIsNeverSuccess()
    {
        QFETCH(BodyLength, length);
        const QByteArray content = randomBytes(2 * 1024 * 1024, 8);
        m_server->putFile(u"/Backups/repo.bundle"_s, content);
        m_server->setDownloadBodyLength(length);
        m_server->failNext(u"files/download"_s, Failure::modifier(Failure::Kind::cutMidBody));
        const QString target = m_dir->filePath(u"restored.bundle"_s);
        const auto error = waitForResult(m_client->download(u"/Backups/repo.bundle"_s, target))
                               .errorAs<DropboxCallError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::clientError);
        QCOMPARE(error->clientFailure(), ClientFailure::network);
        // The target is shorter than the file, so the partial bytes stay, but they are never
        // reported as complete.
        QVERIFY(QFileInfo(target).size() < content.size());
    }

    void downloadLongerThanAnnouncedStopsAndLeavesNoFile()
    {
        // A server that announces 10 bytes and then keeps sending, up to 200 MB.
        constexpr qint64 endless = 200LL * 1024 * 1024;
        // The server announces 10 bytes only in the metadata; with no Content-Length and
        // Connection: close, nothing in the HTTP framing limits the body.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress(u"127.0.0.1"_s)));
        qint64 sent = 0;
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *socket = server.nextPendingConnection();
            auto request = std::make_shared<QByteArray>();
            const QByteArray chunk(1024 * 1024, 'x');
            // Another 1 MiB is queued only while the socket is connected, less than one chunk is
            // still waiting to be sent, and the 200 MiB cap is not reached, so each bytesWritten
            // adds at most one chunk.
            const auto sendMore = [socket, chunk, &sent] {
                if (socket->state() == QAbstractSocket::ConnectedState
                    && socket->bytesToWrite() < chunk.size() && sent < endless) {
                    socket->write(chunk);
                    sent += chunk.size();
                }
            };
            connect(socket, &QTcpSocket::bytesWritten, socket, sendMore);
            connect(socket, &QTcpSocket::readyRead, socket, [socket, request, sendMore] {
                request->append(socket->readAll());
                // The marker appended after the first answer cannot occur in a request line, so
                // later data on the socket is read and ignored.
                if (!request->contains("\r\n\r\n") || request->contains("HTTP/1.1 200"))
                    return;
                request->append("HTTP/1.1 200"); // answered once
                socket->write(
                    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n"
                    "Dropbox-API-Result: {\"name\":\"repo.bundle\",\"id\":\"id:1\",\"client_modified\":"
                    "\"2024-03-01T12:30:45Z\",\"server_modified\":\"2024-03-01T12:30:45Z\",\"rev\":"
                    "\"0123456789\",\"size\":10}\r\n\r\n");
                // The first chunk follows the head at once, and bytesWritten keeps feeding chunks
                // after it.
                sendMore();
            });
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
        const QUrl host(u"http://127.0.0.1:%1"_s.arg(server.serverPort()));
        DropboxClient client(m_network.get(), m_tokens, host, host);
        const QString target = m_dir->filePath(u"restored.bundle"_s);
        const auto error
            = waitForResult(client.download(u"/Backups/repo.bundle"_s, target)).errorAs<DropboxCallError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::serializationError);
        QCOMPARE(error->description(),
                 u"The answer to files/download could not be read: the answer is longer than the 10 bytes "
                 u"announced."_s);
        // This failure removes the target entirely, unlike a broken transfer, which keeps what
        // arrived.
        QVERIFY(!QFileInfo::exists(target));
        // Less than 64 MiB sent out of the possible 200 MiB shows the client closed the transfer
        // instead of reading on.
        QVERIFY2(sent < 64LL * 1024 * 1024, qPrintable(u"%1 bytes were sent"_s.arg(sent)));
    }

    // Each route is retried after a 401 for an expired token; the table covers a whole-file
    // upload, a session chunk, a download and an account request.
    void expiredTokenIsRenewedOnce_data()
    {
        QTest::addColumn<QString>("route");
        QTest::newRow("upload from a file") << u"files/upload"_s;
        QTest::newRow("upload session chunk") << u"files/upload_session/start"_s;
        QTest::newRow("download") << u"files/download"_s;
        QTest::newRow("account") << u"users/get_current_account"_s;
    }

    void expiredTokenIsRenewedOnce()
    {
        QFETCH(QString, route);
        const QByteArray content = randomBytes(500000, 9);
        m_server->putFile(u"/Backups/repo.bundle"_s, content);
        // The fake server refuses old-token as expired and accepts new-token, and the token source
        // starts with old-token and has one renewal.
        m_server->setExpiredTokens({u"old-token"_s});
        m_server->setAccessToken(u"new-token"_s);
        m_tokens->token = u"old-token"_s;
        m_tokens->renewals = QStringList{u"new-token"_s};
        // Clearing the request log leaves only the calls made by this test.
        m_server->clearRequests();

        const auto result = waitForResult(callRoute(route));
        QVERIFY(!result.error);
        // The client reports old-token as rejected exactly once before asking for a new one.
        QCOMPARE(m_tokens->rejectedTokens, QStringList{u"old-token"_s});
        const auto requests = m_server->requests();
        // Two requests: the first with old-token answered 401, the second with new-token answered
        // 200.
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[0].status, 401);
        QCOMPARE(requests[1].authorization, QByteArray("Bearer new-token"));
        QCOMPARE(requests[1].status, 200);
        if (route == "files/upload"_L1)
            QCOMPARE(m_server->fileContent(u"/B/u.bundle"_s), QByteArray("bundle bytes"));
        if (route == "files/upload_session/start"_L1) {
            QCOMPARE(m_server->openSessionCount(), 1);
            // The retried chunk carries all 11 bytes of "first chunk" again, not an empty or
            // partial body.
            QCOMPARE(requests[1].bodySize, qint64(qstrlen("first chunk")));
        }
        if (route == "files/download"_L1)
            QCOMPARE(readFile(m_dir->filePath(u"download.bundle"_s)), content);
    }

    // Dropbox may refuse an expired token as soon as it has the headers, while the body is still on its
    // way; the answer counts, and the whole file goes again with the renewed token.
    void expiredTokenAnsweredBeforeTheBody()
    {
        // Only the content host is scripted here; the token source again starts with old-token and
        // renews to new-token.
        m_tokens->token = u"old-token"_s;
        m_tokens->renewals = QStringList{u"new-token"_s};
        const QByteArray content = randomBytes(16 * 1024 * 1024, 13);
        const QByteArray metadata
            = QJsonDocument(QJsonObject{{"name"_L1, "r.bundle"_L1},
                                        {"id"_L1, "id:1"_L1},
                                        {"path_display"_L1, "/B/r.bundle"_L1},
                                        {"client_modified"_L1, "2024-03-01T12:30:45Z"_L1},
                                        {"server_modified"_L1, "2024-03-01T12:30:45Z"_L1},
                                        {"rev"_L1, "0123456789a"_L1},
                                        {"size"_L1, double(content.size())}})
                  .toJson(QJsonDocument::Compact);
        // This body is sent on the first connection as soon as its request headers have arrived,
        // while the 16 MiB body is still being sent.
        const QByteArray expired
            = R"({"error_summary":"expired_access_token/","error":{".tag":"expired_access_token"}})";
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress(u"127.0.0.1"_s)));
        QList<QByteArray> heads;
        qint64 secondBody = 0;
        // Each connection records its request headers into heads. The first connection is refused
        // with 401, and a later one is answered with the metadata once its whole body has arrived.
        connect(&server, &QTcpServer::newConnection, this, [&] {
            QTcpSocket *socket = server.nextPendingConnection();
            // Whether this is the first connection is decided when it is accepted, from whether
            // any header block has been recorded yet.
            const bool first = heads.isEmpty();
            auto buffer = std::make_shared<QByteArray>();
            auto answered = std::make_shared<bool>(false);
            connect(socket, &QTcpSocket::readyRead, socket, [&, socket, first, buffer, answered] {
                buffer->append(socket->readAll());
                if (*answered) {
                    // After the answer, later data is read and dropped so the client's writes are
                    // never blocked on a full buffer.
                    buffer->clear(); // the rest of a refused body is read and dropped
                    return;
                }
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                if (first) {
                    heads.append(buffer->left(end));
                    *answered = true;
                    socket->write("HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\n"
                                  "X-Dropbox-Request-Id: early\r\nConnection: close\r\nContent-Length: "
                                  + QByteArray::number(expired.size()) + "\r\n\r\n" + expired);
                    return;
                }
                // The body bytes after the blank line are size - end - 4, the 4 being the
                // \r\n\r\n; for example, the answer waits until 16777216 of them have arrived.
                if (buffer->size() - end - 4 < content.size())
                    return;
                heads.append(buffer->left(end));
                // The second body is checked to be exactly the file's length, so the retry sent
                // the whole file once and nothing more.
                secondBody = buffer->size() - end - 4;
                *answered = true;
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                              + QByteArray::number(metadata.size()) + "\r\n\r\n" + metadata);
            });
            // Sockets are deleted once disconnected, since the server keeps running for further
            // connections.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        });
        QUrl host(u"http://127.0.0.1"_s);
        host.setPort(server.serverPort());
        // API calls stay on the fake server, and only the upload goes to the scripted host.
        DropboxClient client(m_network.get(), m_tokens, m_server->apiUrl(), host);

        const auto uploaded
            = waitForResult(client.upload(writeLocal(u"r.bundle"_s, content), overwriteAt(u"/B/r.bundle"_s)))
                  .expectValue();
        QCOMPARE(uploaded.size, content.size());
        QCOMPARE(m_tokens->rejectedTokens, QStringList{u"old-token"_s});
        QCOMPARE(heads.size(), 2);
        // Each header block is searched with the preceding \r\n so that only a whole Authorization
        // header line matches.
        QVERIFY(heads[0].contains("\r\nAuthorization: Bearer old-token"));
        QVERIFY(heads[1].contains("\r\nAuthorization: Bearer new-token"));
        QCOMPARE(secondBody, content.size());
    }

    // In one row there is no renewal, and in the other the renewed token is expired as well.
    void expiredTokenWithoutRenewalFails_data()
    {
        QTest::addColumn<QStringList>("renewals");
        QTest::newRow("no renewal") << QStringList();
        QTest::newRow("renewed token expired too") << QStringList{u"older-token"_s};
    }

    void expiredTokenWithoutRenewalFails()
    {
        QFETCH(QStringList, renewals);
        // Both tokens are expired on the fake server.
        m_server->setExpiredTokens({u"old-token"_s, u"older-token"_s});
        m_tokens->token = u"old-token"_s;
        m_tokens->renewals = renewals;
        const auto error = waitForResult(m_client->currentAccount()).errorAs<DropboxCallError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::authError);
        QCOMPARE(error->errorTag(), u"expired_access_token"_s);
        // Only old-token is reported as rejected, even in the row where the renewed token fails
        // too.
        QCOMPARE(m_tokens->rejectedTokens, QStringList{u"old-token"_s});
        // One request, plus one more when a renewal is available; after the renewed token fails,
        // no further attempt is made.
        QCOMPARE(m_server->requests().size(), 1 + renewals.size());
    }

    void tokenSourceFailureIsSignInFailure()
    {
        // Setting a failure makes the token source fail instead of handing out a token.
        m_tokens->failure = u"The refresh token was revoked."_s;
        const auto error = waitForResult(m_client->startUploadSession("x")).errorAs<DropboxCallError>();
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::clientError);
        QCOMPARE(error->clientFailure(), ClientFailure::oauth);
        QVERIFY(error->description().contains(u"The refresh token was revoked."_s));
        // No request shows the client asked for the token before contacting the server.
        QVERIFY(m_server->requests().isEmpty());
    }

    void nonAsciiPathRoundTrip()
    {
        // The path mixes Latin-1 letters, CJK and a character above U+FFFF, in both folder and
        // file names, so whole-file upload, download and session commits all go through the ASCII
        // escaping.
        const QString path = u"/Sicherungen/Zoë Ærøskøbing/日本語 😀/repo.bundle"_s;
        const QByteArray content = randomBytes(70000, 10);
        const auto uploaded
            = waitForResult(m_client->upload(writeLocal(u"a.bundle"_s, content), overwriteAt(path)))
                  .expectValue();
        QCOMPARE(uploaded.pathDisplay, path);
        const QByteArray raw = m_server->requests().last().argument;
        // As in the escaping test, every raw argument byte is below 0x7f.
        for (const char c : raw)
            QVERIFY(uchar(c) < 0x7f);
        QCOMPARE(jsonObject(raw).value("path"_L1).toString(), path);

        const QString target = m_dir->filePath(u"zoë.bundle"_s);
        const auto downloaded = waitForResult(m_client->download(path, target)).expectValue();
        QCOMPARE(downloaded.pathDisplay, path);
        QCOMPARE(downloaded.name, u"repo.bundle"_s);
        QCOMPARE(readFile(target), content);

        // The commit of an upload session carries the path the same way.
        const QString sessionId
            = waitForResult(m_client->startUploadSession(content.left(1000))).expectValue();
        const auto finished = waitForResult(m_client->finishUploadSession(
                                                content.mid(1000), {sessionId, 1000}, overwriteAt(path)))
                                  .expectValue();
        QCOMPARE(finished.pathDisplay, path);
        // The finish argument is the last recorded request, and it nests the path under commit.
        const QByteArray finishArgument = m_server->requests().last().argument;
        for (const char c : finishArgument)
            QVERIFY(uchar(c) < 0x7f);
        QCOMPARE(jsonObject(finishArgument).value("commit"_L1).toObject().value("path"_L1).toString(), path);
        QCOMPARE(m_server->fileContent(path), content);
    }

    void currentAccountNamesTheUser()
    {
        // The display name is set on the fake server and must come back unchanged through the JSON
        // answer.
        m_server->setAccountDisplayName(u"Zoë Ŝmith 山田"_s);
        const DropboxAccount account = waitForResult(m_client->currentAccount()).expectValue();
        QCOMPARE(account.displayName, u"Zoë Ŝmith 山田"_s);
        QVERIFY(!account.accountId.isEmpty());
        const auto request = m_server->requests().last();
        // The account call goes to the API host, not the content host, with a JSON content type
        // and the literal null as its argument.
        QVERIFY(!request.onContentHost);
        QCOMPARE(request.contentType, QByteArray("application/json"));
        QCOMPARE(request.argument, QByteArray("null"));
    }
};

// Runs every test slot under a QCoreApplication without a GUI; the .moc include is needed because
// the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(DropboxClientTest)
#include "dropboxclienttest.moc"
