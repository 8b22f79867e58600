/*
 * Qt Test cases that drive the Dropbox transport against a fake Dropbox server. They cover uploads
 * through a chunked uploader, downloads with progress reports, and the mapping of every kind of
 * call failure to a DropboxError or a RestoreError with a sentence for the user. Each slot runs
 * between init and cleanup: init sets up the fixture's server, client and token source and wraps
 * the client in a fresh transport, and cleanup drops that transport before the fixture is torn
 * down. Most tests arm the server with failNext, run the coroutine to completion with
 * waitForResult, then inspect the recorded requests, the stored files and the thrown exception.
 * The last slots run the restore and sync engines end to end over the same transport, with the
 * system git binary and a local git HTTP server.
 */
#include "dropboxtransport.h"

#include "client/dropboxcallerror.h"
#include "client/dropboxclient.h"
#include "dropboxerror.h"
#include "dropboxtestfixture.h"
#include "engines/chunkeduploader.h"
#include "engines/restoreengine.h"
#include "engines/restoreerror.h"
#include "engines/syncengine.h"
#include "fakedropboxserver.h"
#include "git/systemgitclient.h"
#include "githttpserver.h"
#include "model/backupjob.h"
#include "platform/newestonlybuffer.h"
#include "testfiles.h"
#include "testgit.h"
#include "testtokensource.h"
#include "waitforresult.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QUuid>
#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace arklet;
using namespace arklet::test;

using Failure = FakeDropboxServer::Failure;
using BodyLength = FakeDropboxServer::BodyLength;

namespace {

// Small limits, so that a session upload needs only kilobytes.
constexpr qint64 singleRequestLimit = 64 * 1024;
// With 16 KiB chunks, a file of 64 KiB plus one byte needs a start, three appends and a finish, as
// the upload data rows below expect.
constexpr qint64 chunkSize = 16 * 1024;

// The server-side spelling of the test bundle's path; tests that ask for it in other letter cases
// expect this spelling back.
const QString stored = u"/Backups/octo/Hello.bundle"_s;

// The commit every backup upload asks for.
QJsonObject overwriteCommit(const QString &path)
{
    // Compared with the JSON argument of files/upload and of the session finish; QJsonObject
    // compares by key, so the order the client writes the keys in does not matter.
    return {{"path"_L1, path},
            {"mode"_L1, "overwrite"_L1},
            {"autorename"_L1, false},
            {"mute"_L1, true},
            {"strict_conflict"_L1, false}};
}

// The cursor expected inside append and finish arguments: the session id and the byte offset where
// that request's body starts in the file.
QJsonObject cursor(const QString &session, qint64 offset)
{
    return {{"session_id"_L1, session}, {"offset"_L1, double(offset)}};
}

// Keeps the order in which the server recorded the requests, so tests can compare the exact
// sequence of calls.
QStringList routesOf(const QList<FakeDropboxServer::Request> &requests)
{
    QStringList routes;
    for (const auto &request : requests)
        routes.append(request.route);
    return routes;
}

// Formats one progress report as "bytes/total", with "none" when the total is unknown; for example
// 1000 of 3000 gives "1000/3000", and 1000 of an unknown total gives "1000/none". Tests split
// these texts at the slash.
QString reportText(qint64 bytes, std::optional<qint64> total)
{
    return u"%1/%2"_s.arg(bytes).arg(total ? QString::number(*total) : u"none"_s);
}

// Logs the report and finishes without suspending, so the download never waits on this callback.
QCoro::Task<> record(QStringList *log, qint64 bytes, std::optional<qint64> total)
{
    log->append(reportText(bytes, total));
    co_return;
}

// Binds the log into a progress callback; the log must outlive the download that calls it.
BackupDownloader::Progress recorder(QStringList *log)
{
    return [log](qint64 bytes, std::optional<qint64> total) { return record(log, bytes, total); };
}

// Holds the first report until the whole body is on disk, so every later report has arrived meanwhile.
QCoro::Task<> recordSlowly(QStringList *log, QString destination, qint64 size, qint64 bytes,
                           std::optional<qint64> total)
{
    log->append(reportText(bytes, total));
    // Only the first report waits; every later one is logged and returns at once.
    if (log->size() > 1)
        co_return;
    // Polls every 5 ms, at most 2000 times (about 10 seconds), until the destination reaches its
    // full size, so the whole body is written while this first report is still pending.
    for (int i = 0; i < 2000 && QFileInfo(destination).size() < size; ++i)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
}

// The zero-length sleep makes the task suspend and resume from the event loop before it rethrows,
// so the failure arrives asynchronously rather than from the first run of the task.
QCoro::Task<> failWith(std::exception_ptr error)
{
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    std::rethrow_exception(error);
}

// The sync engine's credentials source; it never supplies any.
QCoro::Task<std::optional<GitCredentials>> noCredentials()
{
    co_return std::nullopt;
}

// Takes values until next() yields an empty optional, which ends the loop, and returns them as
// text in the order taken.
QCoro::Task<QStringList> drain(std::shared_ptr<NewestOnlyBuffer<int>> buffer)
{
    QStringList taken;
    while (const auto value = co_await buffer->next())
        taken.append(QString::number(*value));
    co_return taken;
}

// The full name is "octo/<name>" and the local path becomes the clone URL; with the /Backups
// folder below, name Hello maps to the stored path /Backups/octo/Hello.bundle, and World to
// /Backups/octo/World.bundle.
RepositoryRef repositoryRef(qint64 id, const QString &name, const QString &path)
{
    return {id, u"octo/"_s + name, u"octo"_s, name, QUrl::fromLocalFile(path), false};
}

// A job named Work that saves into /Backups and is dated with the fixture's server time; each call
// gets a new random id.
BackupJob jobWith(const QList<RepositoryRef> &repositories)
{
    BackupDestination destination;
    destination.folderPath = u"/Backups"_s;
    return BackupJob(QUuid::createUuid(), u"Work"_s, repositories, destination,
                     DropboxTestFixture::serverTime);
}

// Branches and tags of a repository or bundle, as `git ls-remote` lists them.
QString refsOf(const QString &workingDirectory, const QString &source)
{
    QStringList refs;
    // Each ls-remote line is "<hash>\t<ref>"; only branches and tags are kept, so HEAD and other
    // refs do not take part in comparisons.
    const QStringList lines
        = git(workingDirectory, {u"ls-remote"_s, source}).split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (line.contains(u"\trefs/heads/"_s) || line.contains(u"\trefs/tags/"_s))
            refs.append(line);
    }
    // Sorted so that two listings compare equal whatever order git printed them in.
    refs.sort();
    return refs.join(u'\n');
}

} // namespace

// The private base provides m_server, m_client, m_tokens, m_dir and helpers such as writeLocal,
// randomBytes, readFile and errorAs; each slot gets a fresh transport over that client.
class DropboxTransportTest : public QObject, private DropboxTestFixture
{
    Q_OBJECT

    std::shared_ptr<DropboxTransport> m_transport;

    // A new uploader for each call, over the test's transport, with the small limits above.
    ChunkedUploader uploader() const { return ChunkedUploader(m_transport, singleRequestLimit, chunkSize); }

    // Calls the client itself the way the transport calls `route`, for the texts it prints.
    QCoro::Task<> callClient(QString route)
    {
        DropboxCommitInfo commit;
        commit.path = u"/Backups/octo/direct.bundle"_s;
        commit.mode = DropboxWriteMode::overwrite();
        // A made-up session id and offset; only the error the client throws matters, because the
        // server is armed to fail the route before this is called.
        const DropboxUploadSessionCursor cursor{u"pid_upload_session:x"_s, chunkSize};
        const QByteArray chunk(chunkSize, 'a');
        // The branches cover exactly the routes used in the data tables; any other route aborts
        // the test run.
        if (route == "files/upload"_L1)
            co_await m_client->upload(writeLocal(u"direct.bundle"_s, "direct"), commit);
        else if (route == "files/upload_session/start"_L1)
            co_await m_client->startUploadSession(chunk);
        else if (route == "files/upload_session/append_v2"_L1)
            co_await m_client->appendUploadSession(chunk, cursor);
        else if (route == "files/upload_session/finish"_L1)
            co_await m_client->finishUploadSession(chunk, cursor, commit);
        else
            qFatal("unknown route in the test table");
    }

    // Sends a session of three chunks and tells, right after each call returns, whether the chunk given
    // to it is held by nothing else any more. A session upload reads its next chunk at that moment.
    QCoro::Task<QList<bool>> chunksReleasedAfterEachCall()
    {
        const QByteArray first = randomBytes(chunkSize, 1);
        const QByteArray second = randomBytes(chunkSize, 2);
        const QByteArray last = randomBytes(100, 3);
        QList<bool> released;
        const QString session = co_await m_transport->startSession(first);
        // isDetached is true when this array is the only holder of its bytes, so true means the
        // transport kept no reference to the chunk after the call returned.
        released.append(first.isDetached());
        co_await m_transport->append(second, session, chunkSize);
        released.append(second.isDetached());
        // The finish starts after the two whole chunks, at offset 2 * 16384 = 32768, and carries
        // the 100-byte tail.
        co_await m_transport->finish(last, session, 2 * chunkSize, stored);
        released.append(last.isDetached());
        co_return released;
    }

private Q_SLOTS:
    void init()
    {
        // QVERIFY returns from init when setup fails, so no transport is built over a fixture that
        // is not ready.
        QVERIFY(setUpDropbox());
        m_transport = std::make_shared<DropboxTransport>(m_client);
    }

    void cleanup()
    {
        // Drops the transport's share of the client before the fixture tears down its server and
        // client.
        m_transport.reset();
        tearDownDropbox();
    }

    void sessionCallsLetGoOfTheirChunk()
    {
        // All three must be true: startSession, append and finish each let go of their chunk by
        // the time they return.
        QCOMPARE(waitForResult(chunksReleasedAfterEachCall()).get(), (QList<bool>{true, true, true}));
        // The chunks are rebuilt from the same seeds; value_or turns a missing file into a failed
        // comparison.
        QCOMPARE(m_server->fileContent(stored).value_or("missing"),
                 randomBytes(chunkSize, 1) + randomBytes(chunkSize, 2) + randomBytes(100, 3));
    }

    // Sizes around the single-request limit: up to and including 64 KiB goes as one files/upload,
    // and one byte more switches to a session.
    void uploadsStoreExactBytesWithOverwrite_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<qint64>>("appendOffsets");
        QTest::addColumn<qint64>("finishOffset"); // -1: one files/upload request
        QTest::newRow("empty file") << qint64(0) << QList<qint64>() << qint64(-1);
        QTest::newRow("small file") << qint64(1000) << QList<qint64>() << qint64(-1);
        QTest::newRow("exactly the single-request limit")
            << singleRequestLimit << QList<qint64>() << qint64(-1);
        // 65537 bytes: start carries bytes 0 to 16383, the appends start at 16384, 32768 and
        // 49152, and the finish at 65536 carries the one byte left.
        QTest::newRow("one byte over the limit")
            << singleRequestLimit + 1 << QList<qint64>{chunkSize, 2 * chunkSize, 3 * chunkSize}
            << 4 * chunkSize;
        // 81920 bytes, five whole chunks: the same three appends, and the finish carries the fifth
        // whole chunk instead of an empty body.
        QTest::newRow("whole chunks only")
            << 5 * chunkSize << QList<qint64>{chunkSize, 2 * chunkSize, 3 * chunkSize} << 4 * chunkSize;
    }

    void uploadsStoreExactBytesWithOverwrite()
    {
        QFETCH(qint64, size);
        QFETCH(QList<qint64>, appendOffsets);
        QFETCH(qint64, finishOffset);

        // An older copy, stored under other letter case: replaced, and its spelling is the one reported.
        m_server->putFile(stored, "an older bundle");
        // Differs from the stored path only in letter case.
        const QString asked = u"/backups/OCTO/hello.bundle"_s;
        const QByteArray content = randomBytes(size, 7);
        const QString local = writeLocal(u"hello.bundle"_s, content);

        const UploadReceipt receipt = waitForResult(uploader().upload(local, asked)).get();

        // Only one file remains, under the existing spelling, so the upload replaced the older
        // copy instead of adding a second entry.
        QCOMPARE(m_server->filePaths(), QStringList{stored});
        QCOMPARE(m_server->fileContent(stored).value_or("missing"), content);
        QCOMPARE(receipt.remotePath, stored);
        QCOMPARE(receipt.byteCount, size);
        // The save time comes from the fixture's server time.
        QCOMPARE(receipt.savedAt, serverTime);

        const auto requests = m_server->requests();
        qint64 sent = 0;
        // Every request goes to the content host and succeeds, and the bodies add up to the file
        // size, so no byte is sent twice or left out.
        for (const auto &request : requests) {
            QVERIFY(request.onContentHost);
            QCOMPARE(request.status, 200);
            sent += request.bodySize;
        }
        QCOMPARE(sent, size);
        // Rows with finishOffset -1 expect the single-request path.
        if (finishOffset < 0) {
            QCOMPARE(routesOf(requests), QStringList{u"files/upload"_s});
            // The commit names the path as it was asked for, not the stored spelling.
            QCOMPARE(jsonObject(requests[0].argument), overwriteCommit(asked));
            return;
        }
        // Expected sequence: one start, one append per expected offset, one finish.
        QStringList routes{u"files/upload_session/start"_s};
        for (qsizetype i = 0; i < appendOffsets.size(); ++i)
            routes.append(u"files/upload_session/append_v2"_s);
        routes.append(u"files/upload_session/finish"_s);
        QCOMPARE(routesOf(requests), routes);
        // The start argument holds only close=false; the session id first appears in the cursor of
        // the first append, which is why it is read there.
        QCOMPARE(jsonObject(requests[0].argument), QJsonObject({{"close"_L1, false}}));
        const QString session = jsonObject(requests[1].argument)["cursor"_L1]["session_id"_L1].toString();
        QVERIFY(session.startsWith("pid_upload_session:"_L1));
        // Request i + 1 is the i-th append, so request 0 is skipped.
        for (qsizetype i = 0; i < appendOffsets.size(); ++i) {
            QCOMPARE(jsonObject(requests[i + 1].argument),
                     QJsonObject({{"cursor"_L1, cursor(session, appendOffsets[i])}, {"close"_L1, false}}));
        }
        QCOMPARE(jsonObject(requests.last().argument),
                 QJsonObject(
                     {{"cursor"_L1, cursor(session, finishOffset)}, {"commit"_L1, overwriteCommit(asked)}}));
        // The finish body is what remains after the finish offset, for example 65537 - 65536 = 1
        // byte.
        QCOMPARE(requests.last().bodySize, size - finishOffset);
        // Every session the server opened was closed by its finish.
        QCOMPARE(m_server->openSessionCount(), 0);
    }

    // One row for each way of storing: the single upload, and a session whose answer comes from
    // finish (64 KiB plus 10 bytes).
    void receiptWithoutDisplayPathNamesAskedPath_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<qint64>("size");
        QTest::newRow("one request") << u"files/upload"_s << qint64(100);
        QTest::newRow("session") << u"files/upload_session/finish"_s << singleRequestLimit + 10;
    }

    void receiptWithoutDisplayPathNamesAskedPath()
    {
        QFETCH(QString, route);
        QFETCH(qint64, size);
        m_server->putFile(stored, "older");
        // The answer's metadata leaves out the display path, so the receipt has to fall back to
        // the path the caller asked for.
        m_server->failNext(route, Failure::modifier(Failure::Kind::withoutPaths));
        const QString asked = u"/backups/octo/HELLO.bundle"_s;

        const UploadReceipt receipt
            = waitForResult(uploader().upload(writeLocal(u"hello.bundle"_s, randomBytes(size, 3)), asked))
                  .get();

        // The asked spelling, because the answer gave no other.
        QCOMPARE(receipt.remotePath, asked);
        QCOMPARE(receipt.byteCount, size);
        QCOMPARE(receipt.savedAt, serverTime);
    }

    void uploadFailuresAreDropboxErrors_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<qint64>("size");
        // One byte over the limit, so the session routes are actually called.
        const qint64 session = singleRequestLimit + 1;
        QTest::newRow("upload: server error") << u"files/upload"_s << Failure::serverError(503) << qint64(10);
        // A write conflict with a folder, in the nested tag form of a route error, with an extra
        // upload_session_id field beside the reason.
        QTest::newRow("upload: write conflict")
            << u"files/upload"_s
            << Failure::routeError({{".tag"_L1, "path"_L1},
                                    {"reason"_L1,
                                     QJsonObject{{".tag"_L1, "conflict"_L1},
                                                 {"conflict"_L1, QJsonObject{{".tag"_L1, "folder"_L1}}}}},
                                    {"upload_session_id"_L1, "pid_upload_session:gone"_L1}})
            << qint64(10);
        // The two modifier rows break the answer itself rather than return an error status.
        QTest::newRow("upload: answer not JSON")
            << u"files/upload"_s << Failure::modifier(Failure::Kind::malformedAnswer) << qint64(10);
        QTest::newRow("upload: answer without size")
            << u"files/upload"_s << Failure::modifier(Failure::Kind::missingMetadata) << qint64(10);
        QTest::newRow("start: rate limit")
            << u"files/upload_session/start"_s << Failure::rateLimit(true) << session;
        // The server names the offset it expected, 0.
        QTest::newRow("append: wrong offset")
            << u"files/upload_session/append_v2"_s
            << Failure::routeError({{".tag"_L1, "incorrect_offset"_L1}, {"correct_offset"_L1, 0}}) << session;
        // The connection closes before any answer.
        QTest::newRow("append: connection dropped")
            << u"files/upload_session/append_v2"_s << Failure::modifier(Failure::Kind::dropRequest)
            << session;
        QTest::newRow("finish: no permission")
            << u"files/upload_session/finish"_s << Failure::accessError({{".tag"_L1, "no_permission"_L1}})
            << session;
    }

    void uploadFailuresAreDropboxErrors()
    {
        QFETCH(QString, route);
        QFETCH(Failure, failure);
        QFETCH(qint64, size);
        // One request id for both calls, so that the two texts can be compared.
        failure = failure.withRequestId("upload-request");
        // Qt sends a request again when the connection closes before any answer.
        const int times = failure.kind == Failure::Kind::dropRequest ? 10 : 1;

        // What the client itself prints for this answer.
        m_server->failNext(route, failure, times);
        // The client's own error for this failure sets the expected text.
        const std::exception_ptr direct = waitForResult(callClient(route)).error;
        const auto callError = errorAs<DropboxCallError>(direct);
        QVERIFY2(callError, qPrintable(describeCurrentException(direct)));

        // Armed again for the upload through the transport.
        m_server->failNext(route, failure, times);
        std::exception_ptr error;
        QVERIFY(!waitForResult(uploader().upload(writeLocal(u"a.bundle"_s, randomBytes(size, 1)), stored))
                     .take(&error));
        // Upload failures must not surface as restore errors.
        QVERIFY(!errorAs<RestoreError>(error));
        const auto dropboxError = errorAs<DropboxError>(error);
        QVERIFY2(dropboxError, qPrintable(describeCurrentException(error)));
        // The message is the client's description word for word, and the description adds the
        // "Dropbox: " prefix once.
        QCOMPARE(dropboxError->message(), callError->description());
        QCOMPARE(dropboxError->description(), u"Dropbox: "_s + callError->description());
        // The failed route is the last request, so nothing was sent after the failure.
        QCOMPARE(routesOf(m_server->requests()).last(), route);
        // For failures of kind answer, nothing may be stored at the path.
        if (failure.kind == Failure::Kind::answer)
            QVERIFY(!m_server->fileContent(stored));
    }

    void uploadRefusalsAskForANewSignIn_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("tag"); // the AuthError; empty: no token could be had at all
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("sentence");
        const qint64 session = singleRequestLimit + 1;
        const QString signInAgain = u"Sign in to Dropbox again, then try again."_s;
        // The sentence plus the id that the server's refusal carries.
        const QString withId = signInAgain + u" Request ID: refusal-request."_s;
        QTest::newRow("upload: token revoked")
            << u"files/upload"_s << u"invalid_access_token"_s << qint64(10) << withId;
        QTest::newRow("upload: missing scope")
            << u"files/upload"_s << u"missing_scope"_s << qint64(10) << withId;
        QTest::newRow("start: user suspended")
            << u"files/upload_session/start"_s << u"user_suspended"_s << session << withId;
        QTest::newRow("append: expired, renewal refused")
            << u"files/upload_session/append_v2"_s << u"expired_access_token"_s << session << withId;
        QTest::newRow("finish: route access denied")
            << u"files/upload_session/finish"_s << u"route_access_denied"_s << session << withId;
        // No token can be had, so no answer carries an id and the sentence stands alone.
        QTest::newRow("upload: no token at all")
            << u"files/upload"_s << QString() << qint64(10) << signInAgain;
    }

    void uploadRefusalsAskForANewSignIn()
    {
        QFETCH(QString, route);
        QFETCH(QString, tag);
        QFETCH(qint64, size);
        QFETCH(QString, sentence);
        // Arms one refusal: an empty tag makes the token source fail, otherwise the server answers
        // the route with that auth error and a fixed request id. It is called before each of the
        // two calls below.
        const auto refuse = [&] {
            if (tag.isEmpty())
                m_tokens->failure = u"The refresh token was revoked."_s;
            else
                m_server->failNext(route, Failure::authError(tag).withRequestId("refusal-request"));
        };

        // The download side classifies the same failure of the client as curable by a new sign-in.
        refuse();
        const std::exception_ptr direct = waitForResult(callClient(route)).error;
        const auto callError = errorAs<DropboxCallError>(direct);
        QVERIFY2(callError, qPrintable(describeCurrentException(direct)));
        // The client's error counts as needing a new sign-in, and the download mapping turns it
        // into a RestoreError asking to reconnect Dropbox.
        QVERIFY(DropboxTransport::needsNewSignIn(*callError));
        const auto downloadSide = DropboxTransport::downloadFailure(*callError, stored);
        QVERIFY(std::holds_alternative<RestoreError>(downloadSide));
        QVERIFY(std::get<RestoreError>(downloadSide).needsDropboxReconnect());

        refuse();
        std::exception_ptr error;
        QVERIFY(!waitForResult(uploader().upload(writeLocal(u"a.bundle"_s, randomBytes(size, 1)), stored))
                     .take(&error));
        // On the upload side the same refusal stays a DropboxError, not a RestoreError.
        QVERIFY(!errorAs<RestoreError>(error));
        const auto dropboxError = errorAs<DropboxError>(error);
        QVERIFY2(dropboxError, qPrintable(describeCurrentException(error)));
        // The error still flags a new sign-in, and its description is the sentence, with the id
        // when the server gave one.
        QVERIFY(dropboxError->needsNewSignIn());
        QCOMPARE(dropboxError->description(), sentence);
        // The refusal left nothing stored.
        QVERIFY(!m_server->fileContent(stored));
    }

    void uploadFailureBecomesDropboxErrorOnce_data()
    {
        QTest::addColumn<int>("thrown"); // 0 DropboxError, 1 another own error, 2 a foreign exception
        QTest::addColumn<QString>("message");
        // A DropboxError passes through with its message unchanged.
        QTest::newRow("Dropbox error kept") << 0 << u"The upload was refused."_s;
        // Another error of the program's own keeps its description as the message.
        QTest::newRow("own error described") << 1 << u"Sign in to Dropbox to download this backup."_s;
        // Any foreign exception gets a general text instead of its own what() string.
        QTest::newRow("foreign exception") << 2 << u"The operation couldn’t be completed."_s;
    }

    void uploadFailureBecomesDropboxErrorOnce()
    {
        QFETCH(int, thrown);
        QFETCH(QString, message);
        std::exception_ptr original;
        switch (thrown) {
        case 0:
            original = std::make_exception_ptr(DropboxError(u"The upload was refused."_s));
            break;
        case 1:
            original = std::make_exception_ptr(RestoreError::cloudUnavailable());
            break;
        default:
            original = std::make_exception_ptr(std::runtime_error("socket"));
        }
        // Whatever the wrapped task throws, the caller sees one DropboxError whose description has
        // the "Dropbox: " prefix only once, even when the original already was a DropboxError.
        const std::exception_ptr error = waitForResult(failingAsDropboxError(failWith(original))).error;
        const auto dropboxError = errorAs<DropboxError>(error);
        QVERIFY(dropboxError);
        QCOMPARE(dropboxError->message(), message);
        QCOMPARE(dropboxError->description(), u"Dropbox: "_s + message);
    }

    // Three ways the server can frame the body; only Content-Length tells the total before the
    // end.
    void downloadWritesExactBytesWithProgress_data()
    {
        QTest::addColumn<BodyLength>("length");
        QTest::addColumn<bool>("totalKnown");
        QTest::newRow("with Content-Length") << BodyLength::contentLength << true;
        QTest::newRow("chunked") << BodyLength::chunked << false;
        QTest::newRow("until the connection closes") << BodyLength::untilClose << false;
    }

    void downloadWritesExactBytesWithProgress()
    {
        QFETCH(BodyLength, length);
        QFETCH(bool, totalKnown);
        // 3 * 1024 * 1024 + 17 = 3145745 bytes.
        const QByteArray content = randomBytes(3 * 1024 * 1024 + 17, 11);
        m_server->putFile(stored, content);
        m_server->setDownloadBodyLength(length);
        const QString destination = m_dir->filePath(u"backup.bundle"_s);
        QStringList log;

        QByteArray seen; // what the written pieces carried, which must be the file's bytes exactly
        // Asked in a lower-case spelling of the stored path; the content check shows the file was
        // found, and the request argument keeps the asked spelling.
        waitForResult(m_transport->download(u"/backups/octo/hello.bundle"_s, destination, recorder(&log),
                                            [&seen](QByteArrayView piece) { seen += piece; }))
            .get();

        QCOMPARE(readFile(destination), content);
        QCOMPARE(seen.size(), content.size());
        QVERIFY(seen == content);
        // The total in every report is the file size when a length was sent, and none otherwise.
        const std::optional<qint64> total = totalKnown ? std::optional<qint64>(content.size()) : std::nullopt;
        QVERIFY(!log.isEmpty());
        // The last report is the full size.
        QCOMPARE(log.last(), reportText(content.size(), total));
        qint64 previous = 0;
        // Each report carries the same total, and byte counts rise strictly, so no report repeats
        // or goes back.
        for (const QString &report : std::as_const(log)) {
            QCOMPARE(report.section(u'/', 1), reportText(0, total).section(u'/', 1));
            const qint64 bytes = report.section(u'/', 0, 0).toLongLong();
            QVERIFY(bytes > previous);
            previous = bytes;
        }
        const auto requests = m_server->requests();
        QCOMPARE(routesOf(requests), QStringList{u"files/download"_s});
        // The only argument is the path as asked.
        QCOMPARE(jsonObject(requests[0].argument),
                 QJsonObject({{"path"_L1, u"/backups/octo/hello.bundle"_s}}));
    }

    void slowProgressCallbackGetsOnlyNewestReport()
    {
        const QByteArray content = randomBytes(4 * 1024 * 1024, 5);
        m_server->putFile(stored, content);
        const QString destination = m_dir->filePath(u"backup.bundle"_s);
        const qint64 size = content.size();
        QStringList log;
        BackupDownloader::Progress slow
            = [&log, destination, size](qint64 bytes, std::optional<qint64> total) {
                  return recordSlowly(&log, destination, size, bytes, total);
              };

        // No piece callback is given.
        waitForResult(m_transport->download(stored, destination, slow, {})).get();

        QCOMPARE(readFile(destination), content);
        // The reports that came while the first one was held were replaced by the newest, the last one.
        QCOMPARE(log.size(), 2);
        // The first report came before the end of the body.
        QVERIFY(log[0].section(u'/', 0, 0).toLongLong() < size);
        // The kept report is the final one: all bytes, with the known total.
        QCOMPARE(log[1], reportText(size, size));
    }

    void failingProgressCallbackEndsAfterTransfer()
    {
        const QByteArray content = randomBytes(2 * 1024 * 1024, 6);
        m_server->putFile(stored, content);
        const QString destination = m_dir->filePath(u"backup.bundle"_s);
        int calls = 0;
        // Each call counts itself and returns a task that fails with a RestoreError after one
        // suspension.
        BackupDownloader::Progress failing = [&calls](qint64, std::optional<qint64>) {
            ++calls;
            return failWith(std::make_exception_ptr(RestoreError::emptyBackup()));
        };

        const std::exception_ptr error
            = waitForResult(m_transport->download(stored, destination, failing, {})).error;

        // The callback's own error, raised only once the transfer has ended; it is not called again.
        QCOMPARE(errorAs<RestoreError>(error), RestoreError::emptyBackup());
        // After the first failure the callback is not called again.
        QCOMPARE(calls, 1);
        // The whole file was written despite the failing callback.
        QCOMPARE(readFile(destination), content);
    }

    void newestOnlyBufferKeepsOneValue()
    {
        // Values that arrive before one is taken replace each other; the last survives the end.
        auto buffer = NewestOnlyBuffer<int>::create();
        buffer->push(1);
        buffer->push(2);
        buffer->push(3);
        // finish marks the end; the push of 4 after it is not delivered, as the expected single
        // value shows.
        buffer->finish();
        buffer->push(4);
        // Only the newest value before the first take survives: 1 and 2 were replaced by 3.
        QCOMPARE(waitForResult(drain(buffer)).get(), QStringList{u"3"_s});

        // A waiting consumer is resumed from the event loop, never inside push().
        auto waited = NewestOnlyBuffer<int>::create();
        QStringList taken;
        // The consumer starts and waits on next(), since nothing has been pushed yet.
        QCoro::Task<QStringList> consumer = drain(waited);
        waited->push(5);
        // Right after push returns, the waiting task is still not ready.
        QVERIFY(!consumer.isReady());
        // From the event loop, 6 arrives and finish ends the stream; the expected list shows 5 was
        // taken before the timer pushed 6.
        QTimer::singleShot(0, [waited] {
            waited->push(6);
            waited->finish();
        });
        taken = waitForResult(std::move(consumer)).get();
        QCOMPARE(taken, (QStringList{u"5"_s, u"6"_s}));
    }

    void downloadFailuresBecomeSentences_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("remotePath");
        QTest::addColumn<bool>("inject");
        QTest::addColumn<Failure>("failure");
        QTest::addColumn<QString>("sentence");
        QTest::addColumn<bool>("suffix"); // " Request ID: …." follows the sentence
        QTest::addColumn<bool>("idSent"); // the server's answer carried a non-empty request id
        QTest::addColumn<bool>("reconnect"); // RestoreError::dropboxReconnectRequired, else DropboxError

        // A failure injected on the stored path, with an id suffix expected unless told otherwise
        // and a request id always sent; reconnect rows expect a RestoreError.
        const auto row = [](const char *name, const Failure &failure, const QString &sentence,
                            bool suffix = true, bool reconnect = false) {
            QTest::newRow(name) << QString() << stored << true << failure << sentence << suffix << true
                                << reconnect;
        };
        // A failure that comes from the setup or the path rather than an injected answer.
        const auto natural = [](const char *name, const QString &setup, const QString &path,
                                const QString &sentence, bool suffix, bool idSent, bool reconnect) {
            QTest::newRow(name) << setup << path << false << Failure() << sentence << suffix << idSent
                                << reconnect;
        };
        // %1 is filled with the HTTP status of the row.
        const QString trouble = u"Dropbox is having trouble responding (HTTP %1). Try again later."_s;
        const QString rejected = u"Dropbox rejected the download request."_s;
        const QString busy = u"Dropbox is receiving too many requests. Wait a moment and try again."_s;
        const QString signInAgain = u"Sign in to Dropbox again, then try again."_s;
        const QString noPermission
            = u"This Dropbox account does not have permission to download the backup."_s;
        const QString cannotOpen = u"Dropbox could not open the backup file."_s;
        const QString fileType = u"Dropbox cannot download this file type."_s;
        const QString unreadable = u"Dropbox returned an unreadable response. Try again later."_s;
        const QString connection
            = u"The backup could not be downloaded. Check your connection and try again."_s;
        // A path lookup route error: tagged path, with the lookup reason nested under it.
        const auto lookup = [](const char *tag) {
            return Failure::routeError(
                {{".tag"_L1, "path"_L1}, {"path"_L1, QJsonObject{{".tag"_L1, QLatin1StringView(tag)}}}});
        };

        row("server error 500", Failure::serverError(500), trouble.arg(500));
        row("server error 503", Failure::serverError(503, "upstream unavailable"), trouble.arg(503));
        // Only the lower-case scope name in this text gets its own sentence; the next three rows,
        // with other text, capitals or none, get the general rejection.
        row("bad input naming the read scope",
            Failure::badInput(
                "Error in call to API function \"files/download\": Your app is not permitted to "
                "access this endpoint because it does not have the required scope "
                "'files.content.read'."),
            u"Dropbox has not enabled access to read backup files for this app."_s);
        row("bad input, other text",
            Failure::badInput(
                "Error in call to API function \"files/download\": HTTP header \"Dropbox-API-Arg\": "
                "could not decode input as JSON"),
            rejected);
        row("bad input, scope in capitals", Failure::badInput("missing scope FILES.CONTENT.READ"), rejected);
        row("bad input without text", Failure::badInput(""), rejected);
        row("rate limit as JSON", Failure::rateLimit(true), busy);
        row("rate limit as text", Failure::rateLimit(false), busy);
        row("HTTP 404", Failure::httpStatus(404, "Not Found"),
            u"Dropbox could not complete the download (HTTP 404)."_s);
        row("HTTP 422", Failure::httpStatus(422, "{}", "application/json"),
            u"Dropbox could not complete the download (HTTP 422)."_s);
        // A missing scope asks for a sign-in that grants the read permission, as a reconnect
        // error.
        row("missing scope", Failure::authError(u"missing_scope"_s),
            u"Sign in to Dropbox again to give Arklet permission to read backup files."_s, true, true);
        // Every other auth reason, including an unknown one, asks for a new sign-in as a reconnect
        // error.
        for (const char *tag :
             {"invalid_access_token", "invalid_select_user", "invalid_select_admin", "user_suspended",
              "expired_access_token", "route_access_denied", "other", "newer_auth_reason"}) {
            row(qPrintable(u"authentication: "_s + QLatin1StringView(tag)),
                Failure::authError(QLatin1StringView(tag)), signInAgain, true, true);
        }
        row("access: no permission", Failure::accessError({{".tag"_L1, "no_permission"_L1}}), noPermission);
        row("access: account type",
            Failure::accessError({{".tag"_L1, "invalid_account_type"_L1},
                                  {"invalid_account_type"_L1, QJsonObject{{".tag"_L1, "endpoint"_L1}}}}),
            noPermission);
        row("access: team", Failure::accessError({{".tag"_L1, "team_access_denied"_L1}}), noPermission);
        row("route: not a file", lookup("not_file"),
            u"The backup location in Dropbox does not point to a file."_s);
        row("route: not a folder", lookup("not_folder"), cannotOpen);
        row("route: restricted", lookup("restricted_content"),
            u"Dropbox has restricted access to this file."_s);
        row("route: content type", lookup("unsupported_content_type"), fileType);
        row("route: locked", lookup("locked"), u"The backup file is locked in Dropbox."_s);
        row("route: lookup other", lookup("other"), cannotOpen);
        // An unknown lookup reason falls back to the could-not-open sentence.
        row("route: newer lookup reason", lookup("archived"), cannotOpen);
        row("route: malformed path", lookup("malformed_path"),
            u"The backup location in Dropbox is invalid."_s);
        row("route: unsupported file", Failure::routeError({{".tag"_L1, "unsupported_file"_L1}}), fileType);
        row("route: other", Failure::routeError({{".tag"_L1, "other"_L1}}), cannotOpen);
        // An unknown route reason falls back the same way.
        row("route: newer reason", Failure::routeError({{".tag"_L1, "too_large"_L1}}), cannotOpen);
        row("request id given", Failure::serverError(500).withRequestId("dbx-7f3a"), trouble.arg(500));

        // An empty request id counts as none: no suffix, and no id seen on the request.
        QTest::newRow("empty request id")
            << QString() << stored << true << Failure::serverError(500).withRequestId("") << trouble.arg(500)
            << false << false << false;
        // The answer carries no request id at all.
        QTest::newRow("no request id")
            << QString() << stored << true
            << Failure::accessError({{".tag"_L1, "no_permission"_L1}}).withoutRequestId() << noPermission
            << false << false << false;
        // These answers carry a request id, yet the sentence gets no suffix.
        row("metadata not JSON", Failure::modifier(Failure::Kind::malformedAnswer), unreadable, false);
        row("metadata without size", Failure::modifier(Failure::Kind::missingMetadata), unreadable, false);
        row("authentication answer not JSON",
            Failure::httpStatus(401, "<html>Unauthorized</html>", "text/html"), unreadable, false);
        row("route answer not JSON", Failure::httpStatus(409, "conflict", "text/plain"), unreadable, false);
        // The body stops partway, which reads as a connection failure.
        row("body cut short", Failure::modifier(Failure::Kind::cutMidBody), connection, false);
        // No answer arrives, so there is no id.
        QTest::newRow("connection dropped")
            << QString() << stored << true << Failure::modifier(Failure::Kind::dropRequest) << connection
            << false << false << false;

        // The missing-file sentence quotes the path as asked, in its own letter case.
        natural("missing file, path as asked", QString(), u"/BACKUPS/Octo/Missing Repo.bundle"_s,
                u"No backup was found at /BACKUPS/Octo/Missing Repo.bundle."_s, true, true, false);
        natural("path is a folder", QString(), u"/Backups/octo"_s,
                u"The backup location in Dropbox does not point to a file."_s, true, true, false);
        natural("invalid path", QString(), u"/Backups/octo/"_s,
                u"The backup location in Dropbox is invalid."_s, true, true, false);
        // The server treats the fixture's token as expired; the row expects the sign-in sentence
        // with the id, as a reconnect error.
        natural("expired token without renewal", u"expired token"_s, stored, signInAgain, true, true, true);
        // With the body ending when the connection closes, a body cut short still counts as a
        // connection failure.
        natural("body cut short without a length", u"until close"_s, stored, connection, false, true, false);
        // The token source fails, so no request id is seen and there is no suffix.
        natural("sign-in unavailable", u"token failure"_s, stored, signInAgain, false, false, true);
        // The destination's parent folder does not exist.
        natural("destination cannot be created", u"no folder"_s, stored,
                u"The downloaded backup could not be saved to disk."_s, false, false, false);
    }

    void downloadFailuresBecomeSentences()
    {
        QFETCH(QString, setup);
        QFETCH(QString, remotePath);
        QFETCH(bool, inject);
        QFETCH(Failure, failure);
        QFETCH(QString, sentence);
        QFETCH(bool, suffix);
        QFETCH(bool, idSent);
        QFETCH(bool, reconnect);

        // 600 KiB, so a body cut short leaves a file measurably smaller than the whole.
        const QByteArray content = randomBytes(600 * 1024, 2);
        m_server->putFile(stored, content);
        QString destination = m_dir->filePath(u"backup.bundle"_s);
        if (inject) {
            // Qt sends a request again when the connection closes before any answer.
            const int times = failure.kind == Failure::Kind::dropRequest ? 10 : 1;
            m_server->failNext(u"files/download"_s, failure, times);
        }
        if (setup == "expired token"_L1)
            m_server->setExpiredTokens({m_tokens->token});
        else if (setup == "until close"_L1)
            m_server->setDownloadBodyLength(BodyLength::untilClose);
        else if (setup == "token failure"_L1)
            m_tokens->failure = u"The keyring is locked."_s;
        else if (setup == "no folder"_L1)
            destination = m_dir->filePath(u"missing/backup.bundle"_s);
        // The until-close setup also cuts the body partway, so the short body shows only as the
        // connection closing early.
        if (setup == "until close"_L1)
            m_server->failNext(u"files/download"_s, Failure::modifier(Failure::Kind::cutMidBody));

        const std::exception_ptr error
            = waitForResult(m_transport->download(remotePath, destination, {}, {})).error;
        QVERIFY(error);

        const auto requests = m_server->requests();
        // The suffix uses the id on the last recorded request, and is empty when no request was
        // recorded.
        const QByteArray requestId = requests.isEmpty() ? QByteArray() : requests.last().requestId;
        QCOMPARE(!requestId.isEmpty(), idSent);
        // For example the row with id dbx-7f3a expects the trouble sentence for HTTP 500, then "
        // Request ID: dbx-7f3a.".
        const QString expected
            = suffix ? sentence + u" Request ID: "_s + QString::fromLatin1(requestId) + u'.' : sentence;
        if (reconnect) {
            // Reconnect rows compare the whole RestoreError, sentence included.
            QCOMPARE(errorAs<RestoreError>(error), RestoreError::dropboxReconnectRequired(expected));
        } else {
            const auto dropboxError = errorAs<DropboxError>(error);
            QVERIFY2(dropboxError, qPrintable(describeCurrentException(error)));
            QCOMPARE(dropboxError->message(), expected);
            QCOMPARE(dropboxError->description(), u"Dropbox: "_s + expected);
        }
        // A body that broke off stays on disk in part, for the restore engine to remove with its work folder.
        if (failure.kind == Failure::Kind::cutMidBody || setup == "until close"_L1) {
            QVERIFY(QFileInfo::exists(destination));
            QVERIFY(QFileInfo(destination).size() < content.size());
        }
    }

    void failuresWithoutHttpAnswer()
    {
        // Kinds that the fake server cannot bring about.
        struct Case
        {
            const char *name;
            DropboxCallError error;
            QString sentence;
            bool reconnect;
        };
        const QString route = u"files/download"_s;
        const QString tryAgain = u"The backup could not be downloaded. Try again."_s;
        // Errors built directly: reconnection and other client failures ask to try again, an OAuth
        // client failure asks for a reconnect, a missing status drops the HTTP number but keeps
        // the id, an unreadable answer drops its id, and an empty id gives no suffix.
        const QList<Case> cases{
            {"reconnection", DropboxCallError::reconnectionError(route, u"resume failed"_s), tryAgain, false},
            {"client: other",
             DropboxCallError::clientError(route, DropboxCallError::ClientFailure::other, u"gone"_s),
             tryAgain, false},
            {"client: none", DropboxCallError::clientError(route, DropboxCallError::ClientFailure::none, {}),
             tryAgain, false},
            {"client: OAuth",
             DropboxCallError::clientError(route, DropboxCallError::ClientFailure::oauth, {}),
             u"Sign in to Dropbox again, then try again."_s, true},
            {"HTTP error without status", DropboxCallError::httpError(route, std::nullopt, {}, u"r-9"_s),
             u"Dropbox could not complete the download. Request ID: r-9."_s, false},
            {"unreadable answer with id", DropboxCallError::serializationError(route, u"bad"_s, u"r-9"_s),
             u"Dropbox returned an unreadable response. Try again later."_s, false},
            {"server error with empty id", DropboxCallError::internalServerError(route, 502, {}, {}),
             u"Dropbox is having trouble responding (HTTP 502). Try again later."_s, false},
        };
        // Maps each error through downloadFailure with no server involved.
        for (const Case &item : cases) {
            const auto mapped = DropboxTransport::downloadFailure(item.error, stored);
            if (item.reconnect) {
                QVERIFY2(std::holds_alternative<RestoreError>(mapped), item.name);
                QCOMPARE(std::get<RestoreError>(mapped),
                         RestoreError::dropboxReconnectRequired(item.sentence));
            } else {
                QVERIFY2(std::holds_alternative<DropboxError>(mapped), item.name);
                QCOMPARE(std::get<DropboxError>(mapped).message(), item.sentence);
            }
        }
    }

    void restoreEngineRestoresFromDropbox()
    {
        const QString source = m_dir->filePath(u"source/Hello"_s);
        QVERIFY(QDir().mkpath(source));
        git(source, {u"init"_s, u"--quiet"_s, u"-b"_s, u"main"_s});
        commitFile(source, u"README.md"_s, "Hello\n", u"First"_s);
        git(source, {u"tag"_s, u"v1"_s});
        commitFile(source, u"src/hello.c"_s, "int main(void) { return 0; }\n", u"Second"_s);
        const QString bundle = m_dir->filePath(u"Hello.bundle"_s);
        // --all puts every ref into the bundle, so the restored clone can be compared ref by ref
        // with the source.
        git(source, {u"bundle"_s, u"create"_s, u"--quiet"_s, bundle, u"--all"_s});
        const QByteArray bundleBytes = readFile(bundle);
        m_server->putFile(stored, bundleBytes);

        const QString tmp = m_dir->filePath(u"tmp"_s);
        const QString out = m_dir->filePath(u"out"_s);
        QVERIFY(QDir().mkpath(tmp));
        QVERIFY(QDir().mkpath(out + u"/all"_s));
        // The engine downloads through the test's transport and so from the fake server.
        const RestoreEngine engine(std::make_shared<SystemGitClient>(u"/usr/bin/git"_s), m_transport, tmp,
                                   {});
        const RepositoryRef hello = repositoryRef(1, u"Hello"_s, source);
        QList<RestoreStage> stages;
        // Records every stage and yields once to the event loop.
        const auto collect = [&stages](RestoreStage stage) {
            stages.append(stage);
            return QCoro::sleepFor(std::chrono::milliseconds(0));
        };

        const QString restored
            = waitForResult(
                  engine.restore(RestoreSource::cloud(hello, jobWith({}).destination()), out, collect))
                  .get();

        QCOMPARE(restored, out + u"/Hello"_s);
        // The restored repository lists the same branches and tags as the source.
        QCOMPARE(refsOf(restored, restored), refsOf(source, source));
        QCOMPARE(readFile(restored + u"/src/hello.c"_s), QByteArray("int main(void) { return 0; }\n"));
        // At least five stages: stage 1 is the download starting at 0 bytes with no total, the
        // third from last has every byte with the total known, and the last is cloning.
        QVERIFY(stages.size() >= 5);
        QCOMPARE(stages[1], RestoreStage::downloading(0, std::nullopt));
        QCOMPARE(stages[stages.size() - 3],
                 RestoreStage::downloading(bundleBytes.size(), bundleBytes.size()));
        QCOMPARE(stages.last(), RestoreStage::cloning());

        // The whole backup: one bundle is there, the other is not.
        const RepositoryRef world = repositoryRef(2, u"World"_s, source);
        // World has no bundle on the server, so it becomes a failure while Hello is still
        // restored.
        const BackupDownload result
            = waitForResult(engine.download(jobWith({hello, world}), out + u"/all"_s,
                                            [](RepositoryRef, RestoreStage) {
                                                return QCoro::sleepFor(std::chrono::milliseconds(0));
                                            }))
                  .get();
        QCOMPARE(result.repositories, QList<QString>{out + u"/all/Hello"_s});
        QCOMPARE(result.failures.size(), 1);
        // The failure text quotes the id of the last request the server recorded.
        const QByteArray requestId = m_server->requests().last().requestId;
        QVERIFY(!requestId.isEmpty());
        // The failure names the repository id and full name, and its text has the "Dropbox: "
        // prefix and the missing path spelled from the job's folder.
        QCOMPARE(result.failures[0],
                 (BackupDownload::Failure{
                     2, u"octo/World"_s,
                     u"Dropbox: No backup was found at /Backups/octo/World.bundle. Request ID: "_s
                         + QString::fromLatin1(requestId) + u'.',
                     false}));
    }

    void restoreEngineChecksBundleAsItArrives_data()
    {
        QTest::addColumn<int>("keep"); // bytes of the bundle kept; -1: all, -2: half, -3: all but the last
        QTest::addColumn<qint64>("flip"); // offset from the end of a byte to change; 0: none
        QTest::addColumn<BodyLength>("length");
        QTest::newRow("good") << -1 << qint64(0) << BodyLength::contentLength;
        QTest::newRow("good, chunked") << -1 << qint64(0) << BodyLength::chunked;
        QTest::newRow("pack cut in half") << -2 << qint64(0) << BodyLength::contentLength;
        // With the body ending on close, the client has no length that shows the last byte is
        // missing.
        QTest::newRow("last byte lost") << -3 << qint64(0) << BodyLength::untilClose;
        // 100000 bytes from the end of a bundle of more than 3 MiB is a byte inside the pack data.
        QTest::newRow("byte changed in the pack") << -1 << qint64(100000) << BodyLength::contentLength;
        // 3 bytes from the end lies in the pack's trailing checksum.
        QTest::newRow("checksum changed") << -1 << qint64(3) << BodyLength::chunked;
        // Keeps only the first 30 bytes, part of the bundle header.
        QTest::newRow("cut in the header") << 30 << qint64(0) << BodyLength::contentLength;
    }

    // The download's own check of the pack, without a second pass over the file, must judge a bundle as
    // the check of a local bundle file does.
    void restoreEngineChecksBundleAsItArrives()
    {
        QFETCH(int, keep);
        QFETCH(qint64, flip);
        QFETCH(BodyLength, length);
        const QString source = m_dir->filePath(u"source/Hello"_s);
        QVERIFY(QDir().mkpath(source));
        git(source, {u"init"_s, u"--quiet"_s, u"-b"_s, u"main"_s});
        // Random bytes do not compress: the pack spans several of the download's pieces.
        commitFile(source, u"data.bin"_s, randomBytes(3 * 1024 * 1024 + 5, 21), u"First"_s);
        const QString bundle = m_dir->filePath(u"Hello.bundle"_s);
        git(source, {u"bundle"_s, u"create"_s, u"--quiet"_s, bundle, u"--all"_s});
        QByteArray bytes = readFile(bundle);
        // Non-negative keep values are byte counts; -2 halves the bundle and -3 drops its last
        // byte.
        if (keep >= 0)
            bytes.truncate(keep);
        else if (keep == -2)
            bytes.truncate(bytes.size() / 2);
        else if (keep == -3)
            bytes.chop(1);
        // XOR with 0x5a changes the byte that lies flip bytes from the end.
        if (flip > 0)
            bytes[bytes.size() - flip] = char(bytes[bytes.size() - flip] ^ 0x5a);
        m_server->putFile(stored, bytes);
        m_server->setDownloadBodyLength(length);
        // The same bytes as a local file, for the restore from a file.
        const QString local = writeLocal(u"octo/Hello.bundle"_s, bytes);

        const QString tmp = m_dir->filePath(u"tmp"_s);
        const QString out = m_dir->filePath(u"out"_s);
        QVERIFY(QDir().mkpath(tmp));
        QVERIFY(QDir().mkpath(out + u"/cloud"_s));
        QVERIFY(QDir().mkpath(out + u"/file"_s));
        const RestoreEngine engine(std::make_shared<SystemGitClient>(u"/usr/bin/git"_s), m_transport, tmp,
                                   {});
        const auto quiet = [](RestoreStage) { return QCoro::sleepFor(std::chrono::milliseconds(0)); };
        const RepositoryRef hello = repositoryRef(1, u"Hello"_s, source);
        // Both restores run on the same damaged or intact bytes, into separate output folders.
        const auto cloud = waitForResult(
            engine.restore(RestoreSource::cloud(hello, jobWith({}).destination()), out + u"/cloud"_s, quiet));
        const auto file = waitForResult(engine.restore(RestoreSource::file(local), out + u"/file"_s, quiet));

        // Only the intact bundle must restore, and its refs must match the source.
        if (keep == -1 && flip == 0) {
            QVERIFY2(cloud.value, qPrintable(describeCurrentException(cloud.error)));
            QVERIFY2(file.value, qPrintable(describeCurrentException(file.error)));
            QCOMPARE(refsOf(*cloud.value, *cloud.value), refsOf(source, source));
            return;
        }
        const auto cloudError = cloud.errorAs<RestoreError>();
        const auto fileError = file.errorAs<RestoreError>();
        QVERIFY2(cloudError, qPrintable(describeCurrentException(cloud.error)));
        QVERIFY2(fileError, qPrintable(describeCurrentException(file.error)));
        // The cloud restore rejects the bundle as invalid.
        QCOMPARE(cloudError->kind(), RestoreError::Kind::InvalidBundle);
        QCOMPARE(cloudError->description(),
                 u"This backup could not be verified. The bundle file is incomplete or damaged."_s);
        // The check during the download gives the same sentence as the check of the local file.
        QCOMPARE(fileError->description(), cloudError->description());
        // Failed restores leave nothing behind in the temporary folder.
        QCOMPARE(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    void syncEngineUploadsToDropbox()
    {
        // A repository with one commit of data.bin on main, under repos/<name>.
        const auto makeRepository = [this](const QString &name, const QByteArray &content) {
            const QString path = m_dir->filePath(u"repos/"_s + name);
            QDir().mkpath(path);
            git(path, {u"init"_s, u"--quiet"_s, u"-b"_s, u"main"_s});
            commitFile(path, u"data.bin"_s, content, u"Add data"_s);
            return path;
        };
        // gamma is listed first in the job, and the result shows it is the one that met the armed
        // 503 on files/upload.
        const QString failing = makeRepository(u"gamma"_s, "gamma");
        const QString small = makeRepository(u"alpha"_s, "alpha");
        // Random bytes do not compress, so this bundle needs an upload session.
        const QString large = makeRepository(u"beta"_s, randomBytes(3 * singleRequestLimit, 4));
        m_server->failNext(u"files/upload"_s, Failure::serverError(503).withRequestId("sync-1"));

        test::GitHttpServer gitHub;
        QVERIFY(gitHub.start() != 0);
        // Registers the repository with the local git server and points its clone URL there.
        const auto served = [&gitHub](qint64 id, const QString &name, const QString &path) {
            gitHub.addRepository(u"octo/"_s + name + u".git"_s, path);
            RepositoryRef repository = repositoryRef(id, name, path);
            repository.cloneURL = gitHub.repositoryUrl(u"octo/"_s + name + u".git"_s);
            return repository;
        };

        const auto uploader = std::make_shared<ChunkedUploader>(m_transport, singleRequestLimit, chunkSize);
        const auto git = std::make_shared<SystemGitClient>(u"/usr/bin/git"_s);
        git->setGitHubHost(gitHub.baseUrl());
        // The engine's clock always returns the fixture's server time, so receipts can be compared
        // with it.
        const SyncEngine engine(
            git, uploader, m_dir->filePath(u"tmp"_s), [] { return serverTime; }, gitHub.baseUrl());
        const BackupRun run
            = waitForResult(engine.run(
                                jobWith({served(3, u"gamma"_s, failing), served(1, u"alpha"_s, small),
                                         served(2, u"beta"_s, large)}),
                                [] { return noCredentials(); },
                                [](SyncProgress) { return QCoro::sleepFor(std::chrono::milliseconds(0)); }))
                  .get();

        // One result per repository, in the job's order.
        QCOMPARE(run.results.size(), 3);
        const BackupOutcome &failed = run.results[0].outcome;
        QCOMPARE(failed.kind(), BackupOutcome::Kind::failed);
        // The failure text has the "Dropbox: " prefix exactly once and ends with the server's
        // request id.
        QVERIFY2(failed.text().startsWith("Dropbox: "_L1), qPrintable(failed.text()));
        QVERIFY2(failed.text().endsWith(" Request ID: sync-1."_L1), qPrintable(failed.text()));
        QVERIFY(!failed.text().startsWith("Dropbox: Dropbox: "_L1));

        // alpha and beta are stored at /Backups/<full name>.bundle, and each receipt matches the
        // stored file's size and the server time.
        for (const int i : {1, 2}) {
            const RepositoryBackupResult &result = run.results[i];
            const QString path = u"/Backups/"_s + result.fullName + u".bundle"_s;
            const UploadReceipt *receipt = result.outcome.receipt();
            QVERIFY2(receipt, qPrintable(result.outcome.text()));
            QCOMPARE(receipt->remotePath, path);
            QCOMPARE(receipt->byteCount, m_server->fileContent(path).value_or(QByteArray()).size());
            QCOMPARE(receipt->savedAt, serverTime);
            const QString copy = m_dir->filePath(result.fullName.section(u'/', 1) + u"-copy.bundle"_s);
            QVERIFY(QFile::copy(m_server->storedFilePath(path), copy));
            const QString repository = m_dir->filePath(u"repos/"_s + result.fullName.section(u'/', 1));
            // The stored bundle lists the same branches and tags as its repository.
            QCOMPARE(refsOf(m_dir->path(), copy), refsOf(repository, repository));
        }
        // Only alpha and beta exist on the server; the failed gamma stored nothing.
        QCOMPARE(m_server->filePaths(),
                 (QStringList{u"/Backups/octo/alpha.bundle"_s, u"/Backups/octo/beta.bundle"_s}));
        // beta's 3 * 64 KiB of random content is over the single-request limit, so a session was
        // finished.
        QVERIFY(routesOf(m_server->requests()).contains(u"files/upload_session/finish"_s));
    }
};

// Runs the tests with a core application and its event loop, without a GUI.
QTEST_GUILESS_MAIN(DropboxTransportTest)
#include "dropboxtransporttest.moc"
