#include "client/dropboxclient.h"

#include "client/contenttransfer.h"
#include "client/dropboxcallerror.h"
#include "client/dropboxjson.h"
#include "client/dropboxtokensource.h"
#include "platform/jsoncoding.h"
#include "platform/urlpath.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QCoroSignal>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("arklet::DropboxClient", text);
}

using ClientFailure = DropboxCallError::ClientFailure;

enum class Style {
    rpc, // argument and result in the bodies
    upload, // argument in Dropbox-API-Arg, file bytes in the request body
    download, // argument in Dropbox-API-Arg, file bytes in the answer body, result in Dropbox-API-Result
};

struct Call
{
    QString route;
    Style style = Style::rpc;
    QByteArray argument; // JSON text
    QByteArray body; // upload bytes, unless bodyFile is set
    QString bodyFile; // upload straight from this file
};

struct Answer
{
    QByteArray body;
    QByteArray result; // Dropbox-API-Result of a download
    QString requestId;
};

// Where a download's body goes while it arrives. The transfer's thread writes the file and hands the
// pieces on; the caller's thread reads what it wrote once the transfer is over, and reports progress.
struct DownloadTarget
{
    QFile file;
    DropboxClient::DownloadProgress progress; // the caller's thread only
    DropboxClient::DownloadWritten observer; // the transfer's thread
    int handle = -1; // the file's, for the transfer's thread
    std::mutex callerMutex;
    QObject *caller = nullptr; // on the caller's thread, while an attempt waits for its transfer
    std::atomic<qint64> written{0};
    std::atomic<qint64> total{-1};
    std::atomic<bool> reportQueued{false};
    qint64 reported = 0; // the caller's thread only
    QString writeFailure;
    std::optional<qint64> announced; // the size in Dropbox-API-Result, read with the first bytes
    bool started = false;
    bool overlong = false; // more bytes came than announced; the transfer was stopped

    // The file's size as the answer's Dropbox-API-Result gives it, when it does.
    static std::optional<qint64> announcedSize(const QByteArray &result)
    {
        const auto json = parseJsonValue(result);
        const QJsonValue size = json ? json->toObject().value("size"_L1) : QJsonValue();
        if (!size.isDouble() || size.toDouble() < 0)
            return std::nullopt;
        return qint64(size.toDouble());
    }

    // On the transfer's thread, with each piece of a 200 answer's body.
    bool receive(QByteArrayView piece, const ContentTransferResult &answer)
    {
        if (!started) {
            started = true;
            announced = announcedSize(answer.header("Dropbox-API-Result"));
            bool known = false;
            const qint64 length = answer.header("Content-Length").trimmed().toLongLong(&known);
            total = known && length >= 0 ? length : -1;
        }
        const qint64 before = written.load();
        // A server that sends more than it announced would otherwise fill the disk.
        if (announced && piece.size() > *announced - before) {
            overlong = true;
            return false;
        }
        for (qsizetype done = 0; done < piece.size();) {
            const ssize_t count = ::write(handle, piece.data() + done, size_t(piece.size() - done));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0) {
                writeFailure = count < 0 ? qt_error_string(errno) : tr("Nothing could be written.");
                return false;
            }
            done += count;
        }
        if (observer)
            observer(piece);
        written = before + piece.size();
        // One report waits at a time; it says the newest count once it runs.
        if (progress && !reportQueued.exchange(true)) {
            const std::lock_guard lock(callerMutex);
            if (caller)
                QMetaObject::invokeMethod(
                    caller, [this] { report(); }, Qt::QueuedConnection);
        }
        return true;
    }

    // On the caller's thread.
    void report()
    {
        reportQueued = false;
        const qint64 now = written.load();
        if (progress && now > reported) {
            reported = now;
            progress(now, total.load());
        }
    }
};

struct Attempt
{
    std::optional<Answer> answer;
    std::optional<DropboxCallError> error;
    bool tokenExpired = false;
};

QString text(const QByteArray &body)
{
    return QString::fromUtf8(body).trimmed();
}

// A header of the answer by name; empty when it has none.
using HeaderLookup = std::function<QByteArray(const char *name)>;

// A failed answer with an HTTP status, sorted into Dropbox's kinds of failure.
DropboxCallError classifyStatus(const QString &route, int status, const HeaderLookup &header,
                                const QByteArray &body, const QString &requestId)
{
    if (status >= 500 && status <= 599)
        return DropboxCallError::internalServerError(route, status, text(body), requestId);
    if (status == 400)
        return DropboxCallError::badInput(route, text(body), requestId);

    const auto json = parseJsonValue(body);
    const QJsonObject object = json ? json->toObject() : QJsonObject();
    const QJsonValue error = object.value("error"_L1);
    const auto unreadable = [&] {
        return DropboxCallError::serializationError(
            route, tr("the error answer (HTTP %1) is not in the expected form.").arg(status), requestId);
    };
    switch (status) {
    case 401:
        if (unionTag(error).isEmpty())
            return unreadable();
        return DropboxCallError::authError(route, error, requestId);
    case 403:
        if (unionTag(error).isEmpty())
            return unreadable();
        return DropboxCallError::accessError(route, error, requestId);
    case 409: {
        if (unionTag(error).isEmpty())
            return unreadable();
        const QJsonValue userMessage = object.value("user_message"_L1);
        return DropboxCallError::routeError(
            route, error, userMessage.isObject() ? userMessage["text"_L1].toString() : userMessage.toString(),
            requestId);
    }
    case 429: {
        std::optional<int> retryAfter;
        bool ok = false;
        const int seconds = header("Retry-After").trimmed().toInt(&ok);
        if (ok && seconds >= 0)
            retryAfter = seconds;
        if (header("Content-Type").trimmed().startsWith("application/json")) {
            if (!error.isObject())
                return unreadable();
            if (!retryAfter && error["retry_after"_L1].isDouble())
                retryAfter = error["retry_after"_L1].toInt();
        }
        return DropboxCallError::rateLimit(route, error, retryAfter, requestId);
    }
    default:
        return DropboxCallError::httpError(route, status, text(body), requestId);
    }
}

// Qt reports an error status as a reply error too; that one is Dropbox's answer, not a broken connection.
bool isAnsweredStatus(const QNetworkReply &reply, const QVariant &status)
{
    if (!status.isValid())
        return false;
    const QNetworkReply::NetworkError error = reply.error();
    if (error == QNetworkReply::NoError)
        return true;
    const bool success = status.toInt() >= 200 && status.toInt() <= 299;
    return !success && error >= QNetworkReply::ContentAccessDenied;
}

// An answer with an HTTP status: the answer of a success, or the failure it stands for.
Attempt answered(const QString &route, int status, const HeaderLookup &header, const QByteArray &body,
                 QByteArray result, const QString &requestId)
{
    Attempt attempt;
    if (status == 200) {
        attempt.answer = Answer{body, std::move(result), requestId};
        return attempt;
    }
    DropboxCallError error = classifyStatus(route, status, header, body, requestId);
    attempt.tokenExpired
        = error.kind() == DropboxCallError::Kind::authError && error.errorTag() == "expired_access_token"_L1;
    attempt.error = std::move(error);
    return attempt;
}

// A content route's request through libcurl: the token, the argument and the idle timeout; the caller adds
// its body or body sink and the headers of its own.
ContentTransfer contentTransfer(const DropboxClient::Context &context, const Call &call, const QString &token)
{
    ContentTransfer transfer;
    transfer.url = appendingPath(context.contentHost, "2/"_L1 + call.route);
    transfer.headers = {{"Authorization", "Bearer " + token.toUtf8()}, {"Dropbox-API-Arg", call.argument}};
    transfer.idleTimeout = context.transferTimeout;
    return transfer;
}

// The outcome of a transfer through libcurl: a failure of the transfer itself, or the answer it got.
Attempt transferAttempt(const Call &call, const ContentTransferResult &result)
{
    Attempt attempt;
    using Failure = ContentTransferResult::Failure;
    const QString requestId = QString::fromLatin1(result.header("X-Dropbox-Request-Id"));
    switch (result.failure) {
    case Failure::none:
        break;
    case Failure::fileAccess:
        attempt.error = DropboxCallError::clientError(
            call.route, ClientFailure::fileAccess,
            tr("The file “%1” could not be read: %2").arg(call.bodyFile, result.problem));
        return attempt;
    case Failure::network:
    case Failure::timedOut:
    case Failure::stopped:
        attempt.error = DropboxCallError::clientError(call.route, ClientFailure::network, result.problem);
        return attempt;
    case Failure::overlong:
        attempt.error = DropboxCallError::serializationError(
            call.route, tr("the answer is longer than any answer of this request."), requestId);
        return attempt;
    }
    if (result.status == 0) {
        attempt.error = DropboxCallError::httpError(call.route, std::nullopt, {}, requestId);
        return attempt;
    }
    const HeaderLookup header = [&result](const char *name) { return result.header(name); };
    return answered(call.route, result.status, header, result.body, result.header("Dropbox-API-Result"),
                    requestId);
}

// An upload goes through libcurl on a worker thread: Qt's HTTP stack moves a request body at about a
// third of the wire's speed on a fast link, however the body is given to it.
QCoro::Task<Attempt> sendUpload(DropboxClient::Context context, Call call, QString token)
{
    ContentTransfer transfer = contentTransfer(context, call, token);
    transfer.headers.emplaceBack("Content-Type", "application/octet-stream");
    transfer.body = std::move(call.body);
    transfer.bodyFile = call.bodyFile;
    // Every copy of a chunk is dropped before the result comes back (see sendOnce).
    call.body = QByteArray();
    QFuture<ContentTransferResult> sent = startContentTransfer(std::move(transfer));
    const ContentTransferResult result = co_await sent;

    co_return transferAttempt(call, result);
}

// A download goes through libcurl on a worker thread, which writes the file: Qt's HTTP stack reads an
// answer no faster than the event loop turns.
QCoro::Task<Attempt> sendDownload(DropboxClient::Context context, Call call, QString token,
                                  std::shared_ptr<DownloadTarget> target)
{
    ContentTransfer transfer = contentTransfer(context, call, token);
    // An empty Content-Type: header keeps curl's form type off; Dropbox rejects it.
    transfer.headers.emplaceBack("Content-Type", QByteArray());
    transfer.headers.emplaceBack("Accept-Encoding", "identity");
    transfer.bodySink = [target](QByteArrayView piece, const ContentTransferResult &answer) {
        return target->receive(piece, answer);
    };
    target->started = false;
    target->announced.reset();
    target->reportQueued = false;
    target->handle = target->file.handle();
    // Progress reports are posted to this object, on the caller's thread; those still queued when it
    // goes are dropped. Should this call be destroyed while the transfer runs, the transfer posts no more.
    QObject caller;
    target->caller = &caller;
    const auto forget = qScopeGuard([target] {
        const std::lock_guard lock(target->callerMutex);
        target->caller = nullptr;
    });
    QFuture<ContentTransferResult> sent = startContentTransfer(std::move(transfer));
    const ContentTransferResult result = co_await sent;
    target->report(); // the last count, if its report has not run yet

    Attempt attempt;
    if (!target->writeFailure.isEmpty()) {
        attempt.error = DropboxCallError::clientError(
            call.route, ClientFailure::fileAccess,
            tr("The file “%1” could not be written: %2").arg(target->file.fileName(), target->writeFailure));
        co_return attempt;
    }
    if (target->overlong) {
        attempt.error = DropboxCallError::serializationError(
            call.route, tr("the answer is longer than the %1 bytes announced.").arg(*target->announced),
            QString::fromLatin1(result.header("X-Dropbox-Request-Id")));
        co_return attempt;
    }
    co_return transferAttempt(call, result);
}

QCoro::Task<Attempt> sendOnce(DropboxClient::Context context, Call call, QString token,
                              std::shared_ptr<DownloadTarget> target)
{
    Attempt attempt;
    if (!context.network) {
        attempt.error = DropboxCallError::clientError(call.route, ClientFailure::other,
                                                      tr("The network connection is no longer available."));
        co_return attempt;
    }
    if (call.style == Style::upload) {
        auto sent = sendUpload(std::move(context), std::move(call), std::move(token));
        co_return co_await sent;
    }
    if (call.style == Style::download) {
        auto sent = sendDownload(std::move(context), std::move(call), std::move(token), std::move(target));
        co_return co_await sent;
    }

    Q_ASSERT(call.style == Style::rpc);
    QNetworkRequest request(appendingPath(context.apiHost, "2/"_L1 + call.route));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // HTTP/1.1 everywhere, as the transfers through libcurl.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setTransferTimeout(int(context.transferTimeout.count()));
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/json"_s);
    QNetworkReply *reply = context.network->post(request, call.argument);
    const std::unique_ptr<QNetworkReply> owner(reply);

    // Resumed from a queued signal, after the reply's own finished handling is over, so that the reply
    // can be deleted right away.
    if (!reply->isFinished()) {
        // Named first: GCC 12 mishandles temporaries inside a co_await expression.
        auto finished = qCoro(reply, &QNetworkReply::finished);
        co_await finished;
    }

    const QString requestId = QString::fromLatin1(reply->rawHeader("X-Dropbox-Request-Id"));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() != QNetworkReply::NoError && !isAnsweredStatus(*reply, status)) {
        attempt.error
            = DropboxCallError::clientError(call.route, ClientFailure::network, reply->errorString());
        co_return attempt;
    }
    if (!status.isValid()) {
        attempt.error = DropboxCallError::httpError(call.route, std::nullopt, {}, requestId);
        co_return attempt;
    }
    const QByteArray body = reply->readAll();
    const HeaderLookup header = [reply](const char *name) { return reply->rawHeader(name); };
    co_return answered(call.route, status.toInt(), header, body, reply->rawHeader("Dropbox-API-Result"),
                       requestId);
}

// Runs the token source; its failures become sign-in failures unless they are already classified.
QCoro::Task<std::optional<QString>> askTokenSource(DropboxClient::Context context, QString route,
                                                   std::optional<QString> rejected)
{
    std::optional<DropboxCallError> failure;
    QString problem;
    try {
        if (!rejected)
            co_return co_await context.tokens->accessToken();
        co_return co_await context.tokens->renewedToken(*rejected);
    } catch (const DropboxCallError &error) {
        failure = error;
    } catch (const std::exception &error) {
        problem = describeError(error);
    }
    if (failure)
        throw *failure;
    throw DropboxCallError::clientError(route, ClientFailure::oauth, problem);
}

QCoro::Task<Answer> exchange(DropboxClient::Context context, Call call,
                             std::shared_ptr<DownloadTarget> target = {})
{
    if (!context.tokens)
        throw DropboxCallError::clientError(call.route, ClientFailure::oauth,
                                            tr("There is no Dropbox sign-in."));
    std::optional<QString> token = co_await askTokenSource(context, call.route, std::nullopt);
    bool renewed = false;
    while (true) {
        if (!token || token->isEmpty())
            throw DropboxCallError::clientError(call.route, ClientFailure::oauth,
                                                tr("There is no access token."));
        Attempt attempt = co_await sendOnce(context, call, *token, target);
        if (attempt.answer) {
            call.body = QByteArray();
            co_return std::move(*attempt.answer);
        }
        if (!attempt.tokenExpired || renewed)
            throw std::move(*attempt.error);
        // An expired token is renewed once and the request sent again; without a new one the answer stands.
        renewed = true;
        std::optional<QString> fresh = co_await askTokenSource(context, call.route, token);
        if (!fresh)
            throw std::move(*attempt.error);
        token = std::move(fresh);
    }
}

// Reads a record from JSON text; text that is no JSON fails with `notJson`, a malformed record with
// the record's own sentence.
template <typename T>
T decodeOrThrow(const QByteArray &text, const QString &notJson, const QString &route,
                const QString &requestId)
{
    const auto json = parseJsonValue(text);
    if (!json)
        throw DropboxCallError::serializationError(route, notJson, requestId);
    try {
        return T::fromJson(JsonField(*json, DateCoding::iso8601));
    } catch (const DecodingError &error) {
        throw DropboxCallError::serializationError(route, error.description(), requestId);
    }
}

DropboxFileMetadata metadataFromBody(const Answer &answer, const QString &route)
{
    return decodeOrThrow<DropboxFileMetadata>(answer.body, tr("the answer is not JSON."), route,
                                              answer.requestId);
}

QCoro::Task<DropboxFileMetadata> runUpload(DropboxClient::Context context, QString localFile,
                                           DropboxCommitInfo commit)
{
    Call call{u"files/upload"_s, Style::upload, dropboxApiArg(commit.toJson()), {}, localFile};
    const Answer answer = co_await exchange(context, call);
    co_return metadataFromBody(answer, call.route);
}

QCoro::Task<QString> runStartSession(DropboxClient::Context context, QByteArray chunk, bool close)
{
    const QJsonObject argument{{"close"_L1, close}};
    Call call{u"files/upload_session/start"_s, Style::upload, dropboxApiArg(argument), std::move(chunk), {}};
    const Answer answer = co_await exchange(context, call);
    const auto json = parseJsonValue(answer.body);
    const QJsonValue sessionId = json ? json->toObject().value("session_id"_L1) : QJsonValue();
    if (!sessionId.isString() || sessionId.toString().isEmpty())
        throw DropboxCallError::serializationError(call.route, tr("the answer has no session id."),
                                                   answer.requestId);
    co_return sessionId.toString();
}

QCoro::Task<> runAppendSession(DropboxClient::Context context, QByteArray chunk,
                               DropboxUploadSessionCursor cursor, bool close)
{
    const QJsonObject argument{{"cursor"_L1, cursor.toJson()}, {"close"_L1, close}};
    Call call{
        u"files/upload_session/append_v2"_s, Style::upload, dropboxApiArg(argument), std::move(chunk), {}};
    const Answer answer = co_await exchange(context, call);
    if (!parseJsonValue(answer.body))
        throw DropboxCallError::serializationError(call.route, tr("the answer is not JSON."),
                                                   answer.requestId);
}

QCoro::Task<DropboxFileMetadata> runFinishSession(DropboxClient::Context context, QByteArray chunk,
                                                  DropboxUploadSessionCursor cursor, DropboxCommitInfo commit)
{
    const QJsonObject argument{{"cursor"_L1, cursor.toJson()}, {"commit"_L1, commit.toJson()}};
    Call call{u"files/upload_session/finish"_s, Style::upload, dropboxApiArg(argument), std::move(chunk), {}};
    const Answer answer = co_await exchange(context, call);
    co_return metadataFromBody(answer, call.route);
}

QCoro::Task<DropboxFileMetadata> runDownload(DropboxClient::Context context, QString remotePath,
                                             QString localFile, DropboxClient::DownloadProgress progress,
                                             DropboxClient::DownloadWritten written)
{
    const QString route = u"files/download"_s;
    auto target = std::make_shared<DownloadTarget>();
    target->file.setFileName(localFile);
    target->progress = std::move(progress);
    target->observer = std::move(written);
    // NewOnly: an existing file (or link) there is never replaced. Unbuffered: on disk as it arrives.
    if (!target->file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        throw DropboxCallError::clientError(
            route, ClientFailure::fileAccess,
            tr("The file “%1” could not be created: %2").arg(localFile, target->file.errorString()));
    }
    const QJsonObject argument{{"path"_L1, remotePath}};
    const Call call{route, Style::download, dropboxApiArg(argument), {}, {}};
    std::optional<Answer> received;
    try {
        received = co_await exchange(context, call, target);
    } catch (const DropboxCallError &) {
        // Nothing of an answer longer than announced is worth keeping.
        if (target->overlong)
            target->file.remove();
        throw;
    }
    const Answer answer = std::move(*received);
    target->file.close();

    const auto result = decodeOrThrow<DropboxFileMetadata>(
        answer.result, tr("the Dropbox-API-Result header is missing or not JSON."), route, answer.requestId);
    // An answer without a length ends when the connection closes, so a cut is only seen here.
    const qint64 arrived = target->written.load();
    if (arrived != result.size) {
        throw DropboxCallError::clientError(
            route, ClientFailure::network,
            tr("The download ended after %1 of %2 bytes.").arg(arrived).arg(result.size));
    }
    co_return result;
}

QCoro::Task<DropboxAccount> runCurrentAccount(DropboxClient::Context context)
{
    Call call{u"users/get_current_account"_s, Style::rpc, "null", {}, {}};
    const Answer answer = co_await exchange(context, call);
    co_return decodeOrThrow<DropboxAccount>(answer.body, tr("the answer is not JSON."), call.route,
                                            answer.requestId);
}

} // namespace

DropboxClient::DropboxClient(QNetworkAccessManager *network, std::shared_ptr<DropboxTokenSource> tokens,
                             QUrl apiHost, QUrl contentHost)
    : m_context{network, std::move(tokens), std::move(apiHost), std::move(contentHost)}
{ }

QCoro::Task<DropboxFileMetadata> DropboxClient::upload(QString localFile, DropboxCommitInfo commit) const
{
    return runUpload(m_context, std::move(localFile), std::move(commit));
}

QCoro::Task<QString> DropboxClient::startUploadSession(QByteArray chunk, bool close) const
{
    return runStartSession(m_context, std::move(chunk), close);
}

QCoro::Task<> DropboxClient::appendUploadSession(QByteArray chunk, DropboxUploadSessionCursor cursor,
                                                 bool close) const
{
    return runAppendSession(m_context, std::move(chunk), std::move(cursor), close);
}

QCoro::Task<DropboxFileMetadata> DropboxClient::finishUploadSession(QByteArray chunk,
                                                                    DropboxUploadSessionCursor cursor,
                                                                    DropboxCommitInfo commit) const
{
    return runFinishSession(m_context, std::move(chunk), std::move(cursor), std::move(commit));
}

QCoro::Task<DropboxFileMetadata> DropboxClient::download(QString remotePath, QString localFile,
                                                         DownloadProgress progress,
                                                         DownloadWritten written) const
{
    return runDownload(m_context, std::move(remotePath), std::move(localFile), std::move(progress),
                       std::move(written));
}

QCoro::Task<DropboxAccount> DropboxClient::currentAccount() const
{
    return runCurrentAccount(m_context);
}

} // namespace arklet
