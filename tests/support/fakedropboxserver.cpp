/*
 * A fake Dropbox HTTP server listening on two loopback ports, an API host and a content host. Each
 * accepted socket gets a FakeHttpConnection. It parses HTTP/1.1 requests, spools upload bodies to
 * blob files in the server's temporary folder, and passes each complete request to
 * FakeDropboxServer::handle. handle either applies a queued Failure for that route or dispatches
 * to FakeDropboxOAuth, the account route or the file routes; it then adds a request id and records
 * the request. Stored files live in m_files keyed by lower-case path, each pointing at its blob.
 * m_folders holds the folders those paths imply, and upload sessions grow a blob until finish
 * commits it.
 */
#include "fakedropboxserver.h"

#include "fakedropboxoauth.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimeZone>
#include <memory>

using namespace Qt::StringLiterals;

namespace arklet::test {

using Failure = FakeDropboxServer::Failure;
using BodyLength = FakeDropboxServer::BodyLength;
using Headers = QList<std::pair<QByteArray, QByteArray>>;

// A parsed request. route is the target's path with a leading "/2/" removed, and the query is
// dropped.
struct FakeHttpRequest
{
    QByteArray method;
    QByteArray target;
    QHash<QByteArray, QByteArray> headers; // names in lower case
    bool onContentHost = false;
    QString route;
    // Kept only for routes that are not spooled to disk. A received piece that would take it past
    // memoryBodyLimit is not kept.
    QByteArray body; // small bodies (RPC arguments)
    // If the handler has not cleared it, finishRequest deletes this file after handling.
    QString bodyFile; // upload bodies, kept on disk; a handler that keeps the file clears this
    // The Content-Length value, counted even for bytes that were not kept.
    qint64 bodySize = 0;
};

struct FakeHttpResponse
{
    int status = 200;
    Headers headers;
    QByteArray body;
    QString bodyFile; // sent from disk instead of body
    qint64 bodyFileSize = 0;
    // How the end of the body is signalled to the client.
    BodyLength length = BodyLength::contentLength;
    // When set, the connection closes after this many body bytes.
    std::optional<qint64> cutAfter;

    qint64 bodySize() const { return bodyFile.isEmpty() ? body.size() : bodyFileSize; }
    // Returns the first header whose name matches without regard to case, or empty when there is
    // none.
    QByteArray header(const QByteArray &name) const
    {
        for (const auto &[key, value] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
    // Replaces the value of the first header with a matching name, or appends a new header.
    void setHeader(const QByteArray &name, const QByteArray &value)
    {
        for (auto &[key, existing] : headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0) {
                existing = value;
                return;
            }
        }
        headers.append({name, value});
    }
};

// A commit result: lowerPath is set on success; otherwise it is empty and writeError holds the
// reason.
struct FakeDropboxServer::Outcome
{
    QString lowerPath; // the stored file, on success
    QJsonObject writeError; // otherwise
};

namespace {

// 1 MiB.
constexpr qint64 memoryBodyLimit = 1024 * 1024;
// 256 KiB: the unit of each send, the cap on the socket's backlog (four pieces) and, times four,
// of file copies and comparisons.
constexpr qint64 pieceSize = 256 * 1024;

// rpcRoutes are served on the API host and contentRoutes on the content host. Any other route that
// OAuth does not answer gets a 404.
const QStringList rpcRoutes{u"users/get_current_account"_s};
const QStringList contentRoutes{u"files/upload"_s, u"files/upload_session/start"_s,
                                u"files/upload_session/append_v2"_s, u"files/upload_session/finish"_s,
                                u"files/download"_s};

QByteArray compactJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Dropbox sends JSON in headers as ASCII, escaping everything else per UTF-16 unit.
QByteArray asciiJson(const QJsonObject &object)
{
    QByteArray out;
    for (const QChar c : QString::fromUtf8(compactJson(object))) {
        if (c.unicode() < 0x7f)
            out.append(char(c.unicode()));
        else
            out.append(QByteArray("\\u") + QByteArray::number(c.unicode(), 16).rightJustified(4, '0'));
    }
    return out;
}

QString tagOf(const QJsonValue &value)
{
    // A string value is its own tag, and an object gives its ".tag" member. Anything else gives an
    // empty string.
    return value.isString() ? value.toString() : value.toObject().value(".tag"_L1).toString();
}

// Walks nested tags: from each tagged object it follows the member named by the tag, else
// "reason". For example {".tag":"path","path":{".tag":"not_found"}} gives "path/not_found/".
QString summaryOf(const QJsonValue &error)
{
    QString summary;
    QJsonValue current = error;
    while (!tagOf(current).isEmpty()) {
        const QString tag = tagOf(current);
        summary += tag + u'/';
        const QJsonObject object = current.toObject();
        current = object.contains(tag) ? object.value(tag) : object.value("reason"_L1);
    }
    return summary;
}

QByteArray reasonPhrase(int status)
{
    // Statuses not listed, such as 405 or 411, go out with the phrase "Status".
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 422:
        return "Unprocessable Entity";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

FakeHttpResponse textResponse(int status, const QByteArray &text)
{
    FakeHttpResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    response.body = text;
    return response;
}

FakeHttpResponse badInput(const QString &route, const QString &problem)
{
    // A plain-text 400 that names the route, as answered for input that cannot be read.
    return textResponse(400, u"Error in call to API function \"%1\": %2"_s.arg(route, problem).toUtf8());
}

FakeHttpResponse jsonResponse(int status, const QJsonObject &object)
{
    FakeHttpResponse response;
    response.status = status;
    response.headers = {{"Content-Type", "application/json"}};
    response.body = compactJson(object);
    return response;
}

FakeHttpResponse routeErrorResponse(const QJsonObject &error)
{
    // A 409 whose error_summary is built from the tags in error.
    return jsonResponse(409, {{"error_summary"_L1, summaryOf(error)}, {"error"_L1, error}});
}

QJsonObject tagged(const QString &tag)
{
    return {{".tag"_L1, tag}};
}

QJsonObject tagged(const QString &tag, const QJsonValue &member)
{
    return {{".tag"_L1, tag}, {tag, member}};
}

// "/a/b" passes. "/", "a/b", "/a/", "/a//b", "/a/../b" and any part holding a backslash fail.
bool isValidPath(const QString &path)
{
    if (!path.startsWith(u'/') || path.size() < 2 || path.endsWith(u'/'))
        return false;
    const QStringList parts = path.mid(1).split(u'/');
    for (const QString &part : parts) {
        if (part.isEmpty() || part == "."_L1 || part == ".."_L1 || part.contains(u'\\'))
            return false;
    }
    return true;
}

bool sameContent(const QString &a, const QString &b)
{
    // Sizes are compared first, then 1 MiB reads are compared. A file that cannot be opened counts
    // as different.
    QFile left(a);
    QFile right(b);
    if (!left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly) || left.size() != right.size())
        return false;
    while (!left.atEnd()) {
        if (left.read(pieceSize * 4) != right.read(pieceSize * 4))
            return false;
    }
    return true;
}

bool appendFile(const QString &target, const QString &source)
{
    // Returns false on an open failure or a short write. Bytes already appended stay in the
    // target.
    QFile out(target);
    QFile in(source);
    if (!out.open(QIODevice::Append) || !in.open(QIODevice::ReadOnly))
        return false;
    while (!in.atEnd()) {
        const QByteArray piece = in.read(pieceSize * 4);
        if (out.write(piece) != piece.size())
            return false;
    }
    return true;
}

QByteArray mediaType(const QByteArray &contentType)
{
    // "Application/JSON; charset=utf-8" gives "application/json".
    return contentType.split(';').first().trimmed().toLower();
}

} // namespace

// One client connection: reads requests (bodies of uploads straight to disk), writes answers
// (file bodies from disk, a piece at a time), and can break off where a failure asks for it.
class FakeHttpConnection : public QObject
{
public:
    // The connection is a child of the server and owns its socket. It deletes itself on
    // disconnect, and destroying the server ends any connection still open.
    FakeHttpConnection(QTcpSocket *socket, FakeDropboxServer *server, bool contentHost)
        : QObject(server)
        , m_socket(socket)
        , m_server(server)
        , m_contentHost(contentHost)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this] { readAvailable(); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this] { pump(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { deleteLater(); });
    }

    ~FakeHttpConnection() override
    {
        // A sink still open here means an upload body was only partly received, so its blob is
        // removed.
        if (m_sink) {
            m_sink->close();
            m_sink->remove();
        }
    }

private:
    // head waits for a complete header block, body counts down m_remaining, and responding sends.
    // In closing, neither process() nor pump() starts new work.
    enum class State { head, body, responding, closing };

    void readAvailable()
    {
        // The buffer may also hold the start of a following pipelined request.
        m_buffer += m_socket->readAll();
        process();
    }

    void process()
    {
        if (m_state == State::head) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0) {
                // A header block over 64 KiB with no end yet drops the connection.
                if (m_buffer.size() > 64 * 1024)
                    close();
                return;
            }
            const QByteArray head = m_buffer.left(end);
            // Removes the head and its blank line. What remains is body, or the next request.
            m_buffer.remove(0, end + 4);
            if (!startRequest(head))
                return;
        }
        if (m_state == State::body) {
            // Only m_remaining bytes are taken, so bytes of a following request stay in the
            // buffer.
            const qint64 take = std::min<qint64>(m_remaining, m_buffer.size());
            if (take > 0) {
                if (m_sink)
                    m_sink->write(m_buffer.constData(), take);
                else if (m_request.body.size() + take <= memoryBodyLimit)
                    m_request.body.append(m_buffer.constData(), take);
                m_buffer.remove(0, take);
                m_remaining -= take;
            }
            // A request with Content-Length 0 finishes within the same call.
            if (m_remaining == 0)
                finishRequest();
        }
    }

    // Returns false when it has closed the connection or already answered. In those cases
    // process() must not go on to read a body.
    bool startRequest(const QByteArray &head)
    {
        m_request = FakeHttpRequest();
        m_request.onContentHost = m_contentHost;
        // Splitting on '\n' and trimming each line also removes the '\r'.
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3) {
            close();
            return false;
        }
        m_request.method = requestLine[0];
        m_request.target = requestLine[1];
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Lines without a name before the colon are skipped. A repeated header keeps its last
            // value.
            if (colon > 0)
                m_request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        const QByteArray path = m_request.target.split('?').first();
        // For example "/2/files/upload?x=1" becomes "files/upload", while "/oauth2/token" stays
        // whole.
        m_request.route = path.startsWith("/2/") ? QString::fromUtf8(path.mid(3)) : QString::fromUtf8(path);
        // One queued failure is taken for each request as soon as its head is read, even if the
        // request is then refused.
        m_failure = m_server->takeFailure(m_request.route);

        if (m_request.headers.contains("transfer-encoding")) {
            // A chunked request body is refused with 411 and the connection closes after the
            // answer. It never reaches handle, so it is not recorded.
            respond(textResponse(411, "Send the body with a Content-Length."));
            m_keepAlive = false;
            return false;
        }
        bool ok = true;
        // Without Content-Length the request has no body.
        m_remaining = m_request.headers.value("content-length", "0").toLongLong(&ok);
        if (!ok || m_remaining < 0) {
            close();
            return false;
        }
        // The request is recorded from its headers alone, and the connection closes without
        // reading the body or sending an answer.
        if (m_failure && m_failure->kind == Failure::Kind::dropRequest) {
            m_server->recordDropped(m_request);
            close();
            return false;
        }
        m_request.bodySize = m_remaining;
        // Every upload route, including the session start, append and finish, spools its body to a
        // new blob.
        if (m_request.route.startsWith("files/upload"_L1)) {
            m_sink = std::make_unique<QFile>(m_server->newBlobPath());
            if (!m_sink->open(QIODevice::WriteOnly)) {
                m_sink.reset();
                close();
                return false;
            }
        }
        m_state = State::body;
        return true;
    }

    void finishRequest()
    {
        if (m_sink) {
            m_sink->close();
            m_request.bodyFile = m_sink->fileName();
            m_sink.reset();
        }
        // The connection stays open unless the client asked for "Connection: close".
        m_keepAlive = m_request.headers.value("connection").toLower() != "close";
        FakeHttpResponse response = m_server->handle(m_request, m_failure);
        // A handler that keeps the spooled file clears bodyFile. Otherwise the file is deleted
        // here.
        if (!m_request.bodyFile.isEmpty())
            QFile::remove(m_request.bodyFile);
        respond(std::move(response));
    }

    // The head goes out at once. Content-Length always states the full size, even with cutAfter
    // set, so a cut answer arrives short of what it announced.
    void respond(FakeHttpResponse response)
    {
        m_state = State::responding;
        m_response = std::move(response);
        const qint64 total = m_response.bodySize();
        QByteArray head = "HTTP/1.1 " + QByteArray::number(m_response.status) + ' '
            + reasonPhrase(m_response.status) + "\r\n";
        for (const auto &[name, value] : std::as_const(m_response.headers))
            head += name + ": " + value + "\r\n";
        switch (m_response.length) {
        case BodyLength::contentLength:
            head += "Content-Length: " + QByteArray::number(total) + "\r\n";
            break;
        case BodyLength::chunked:
            head += "Transfer-Encoding: chunked\r\n";
            break;
        case BodyLength::untilClose:
            head += "Connection: close\r\n";
            m_keepAlive = false;
            break;
        }
        head += "\r\n";
        m_socket->write(head);
        if (!m_response.bodyFile.isEmpty()) {
            m_source = std::make_unique<QFile>(m_response.bodyFile);
            // If the body file cannot be opened, the head has already gone out and the connection
            // just closes.
            if (!m_source->open(QIODevice::ReadOnly)) {
                close();
                return;
            }
        }
        // For example, a 1000-byte body with cutAfter 500 sends 500 bytes and then closes.
        m_toSend = std::min(total, m_response.cutAfter.value_or(total));
        m_sent = 0;
        pump();
    }

    // Runs from respond() and after every bytesWritten. It keeps no more than about four pieces
    // queued in the socket, so large files are read only as the socket drains.
    void pump()
    {
        if (m_state != State::responding)
            return;
        while (m_sent < m_toSend && m_socket->bytesToWrite() < 4 * pieceSize) {
            const qint64 size = std::min(pieceSize, m_toSend - m_sent);
            const QByteArray piece = m_source ? m_source->read(size) : m_response.body.mid(m_sent, size);
            // An empty read means the body file is shorter than announced, so the connection
            // closes.
            if (piece.isEmpty()) {
                close();
                return;
            }
            if (m_response.length == BodyLength::chunked)
                m_socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
            else
                m_socket->write(piece);
            m_sent += piece.size();
        }
        if (m_sent < m_toSend)
            return;
        // A cut answer closes before any terminating chunk, so the client sees a truncated body.
        if (m_response.cutAfter) {
            close();
            return;
        }
        if (m_response.length == BodyLength::chunked)
            m_socket->write("0\r\n\r\n");
        m_source.reset();
        if (!m_keepAlive) {
            close();
            return;
        }
        // Ready for the next request on this connection, with the failure used up. Bytes of a
        // pipelined request that are already buffered are processed now.
        m_state = State::head;
        m_failure.reset();
        if (!m_buffer.isEmpty())
            process();
    }

    // Sends what is queued, then closes: a cut answer arrives as far as it goes.
    void close()
    {
        // Marking the state first stops later readyRead or bytesWritten signals from starting new
        // work while the queued bytes drain.
        m_state = State::closing;
        m_socket->disconnectFromHost();
    }

    QTcpSocket *m_socket;
    QPointer<FakeDropboxServer> m_server;
    bool m_contentHost;
    State m_state = State::head;
    QByteArray m_buffer;
    FakeHttpRequest m_request;
    std::optional<Failure> m_failure;
    qint64 m_remaining = 0;
    std::unique_ptr<QFile> m_sink;
    FakeHttpResponse m_response;
    std::unique_ptr<QFile> m_source;
    qint64 m_toSend = 0;
    qint64 m_sent = 0;
    bool m_keepAlive = true;
};

Failure Failure::badInput(QByteArray text)
{
    // A 400 with the given plain text, replacing the route's own answer.
    return httpStatus(400, std::move(text), "text/plain; charset=utf-8");
}

Failure Failure::authError(QString tag)
{
    // A 401 JSON auth error with the given tag. missing_scope also names the required scope.
    QJsonObject error = tagged(tag);
    if (tag == "missing_scope"_L1)
        error.insert("required_scope"_L1, "files.content.read"_L1);
    return httpStatus(401, compactJson({{"error_summary"_L1, tag + u'/'}, {"error"_L1, error}}),
                      "application/json");
}

Failure Failure::accessError(QJsonObject error)
{
    // A 403 whose summary comes from the tags in error.
    return httpStatus(403, compactJson({{"error_summary"_L1, summaryOf(error)}, {"error"_L1, error}}),
                      "application/json");
}

Failure Failure::routeError(QJsonObject error, QString userMessage)
{
    // A 409 route error, with a user_message added only when text is given.
    QJsonObject body{{"error_summary"_L1, summaryOf(error)}, {"error"_L1, error}};
    if (!userMessage.isEmpty())
        body.insert("user_message"_L1, QJsonObject{{"locale"_L1, "en"_L1}, {"text"_L1, userMessage}});
    return httpStatus(409, compactJson(body), "application/json");
}

Failure Failure::rateLimit(bool json, int retryAfterSeconds)
{
    // Both forms carry a Retry-After header. Only the JSON form also puts retry_after in the body.
    Failure failure = json
        ? httpStatus(429,
                     compactJson({{"error_summary"_L1, "too_many_requests/"_L1},
                                  {"error"_L1,
                                   QJsonObject{{"reason"_L1, tagged(u"too_many_requests"_s)},
                                               {"retry_after"_L1, retryAfterSeconds}}}}),
                     "application/json")
        : httpStatus(429, "Too many requests", "text/plain; charset=utf-8");
    failure.headers.append({"Retry-After", QByteArray::number(retryAfterSeconds)});
    return failure;
}

Failure Failure::serverError(int status, QByteArray text)
{
    return httpStatus(status, std::move(text), "text/plain; charset=utf-8");
}

Failure Failure::httpStatus(int status, QByteArray body, QByteArray contentType)
{
    Failure failure;
    failure.status = status;
    failure.body = std::move(body);
    failure.contentType = std::move(contentType);
    return failure;
}

Failure Failure::modifier(Kind kind)
{
    // A failure that changes the route's real answer instead of replacing it. Status and body keep
    // their defaults.
    Failure failure;
    failure.kind = kind;
    return failure;
}

Failure Failure::withRequestId(QByteArray id) const
{
    // A copy whose X-Dropbox-Request-Id is the given id instead of a generated one.
    Failure copy = *this;
    copy.requestId = std::move(id);
    return copy;
}

Failure Failure::withoutRequestId() const
{
    // A copy after which handle adds no X-Dropbox-Request-Id header.
    Failure copy = *this;
    copy.sendRequestId = false;
    return copy;
}

FakeDropboxServer::FakeDropboxServer(QObject *parent)
    : QObject(parent)
    , m_apiServer(new QTcpServer(this))
    , m_contentServer(new QTcpServer(this))
    , m_oauth(std::make_unique<FakeDropboxOAuth>(this))
{
    for (QTcpServer *server : {m_apiServer, m_contentServer}) {
        const bool contentHost = server == m_contentServer;
        connect(server, &QTcpServer::newConnection, this, [this, server, contentHost] {
            // Drains all pending sockets. Each connection knows which host it came in on, and
            // dispatch checks routes against that host.
            while (QTcpSocket *socket = server->nextPendingConnection())
                new FakeHttpConnection(socket, this, contentHost);
        });
    }
}

FakeDropboxServer::~FakeDropboxServer() = default;

bool FakeDropboxServer::listen(quint16 apiPort, quint16 contentPort)
{
    // Binds to loopback only. A port of 0 lets the system choose, and apiUrl and contentUrl report
    // the port actually bound.
    return m_dir.isValid() && m_apiServer->listen(QHostAddress::LocalHost, apiPort)
        && m_contentServer->listen(QHostAddress::LocalHost, contentPort);
}

QUrl FakeDropboxServer::apiUrl() const
{
    return QUrl(u"http://127.0.0.1:%1"_s.arg(m_apiServer->serverPort()));
}

QUrl FakeDropboxServer::contentUrl() const
{
    return QUrl(u"http://127.0.0.1:%1"_s.arg(m_contentServer->serverPort()));
}

void FakeDropboxServer::setAccessToken(QString token)
{
    // Only this one token passes the API routes' check. The OAuth side replaces it on every issue
    // or revocation.
    m_token = std::move(token);
}

void FakeDropboxServer::setExpiredTokens(QStringList expired)
{
    m_expiredTokens = std::move(expired);
}

void FakeDropboxServer::setAccountDisplayName(QString name)
{
    m_displayName = std::move(name);
}

void FakeDropboxServer::setDownloadBodyLength(BodyLength length)
{
    m_downloadLength = length;
}

void FakeDropboxServer::setServerTime(QDateTime time)
{
    m_serverTime = std::move(time);
}

void FakeDropboxServer::failNext(QString route, Failure failure, int times)
{
    // Failures queue per route, and each request to that route takes the next one. For example,
    // times 2 makes the next two requests fail the same way.
    auto &queue = m_failures[route];
    for (int i = 0; i < times; ++i)
        queue.append(failure);
}

std::optional<Failure> FakeDropboxServer::takeFailure(const QString &route)
{
    auto it = m_failures.find(route);
    if (it == m_failures.end() || it->isEmpty())
        return std::nullopt;
    // First queued, first used. An emptied queue stays in the map but yields nothing.
    return it->takeFirst();
}

QString FakeDropboxServer::newBlobPath()
{
    // The counter is shared with ids, revs, session ids and request ids, so blob names are unique
    // but not consecutive.
    return m_dir.filePath(u"blob-%1"_s.arg(++m_counter));
}

void FakeDropboxServer::putFile(QString path, QByteArray content)
{
    const QString data = newBlobPath();
    QFile file(data);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("FakeDropboxServer: cannot write to its temporary folder");
    file.close();
    // Seeds a file through the same commit as an upload in overwrite mode, so its metadata matches
    // uploaded files. Any failure aborts the test run.
    const Outcome outcome = commit({{"path"_L1, path}, {"mode"_L1, "overwrite"_L1}}, data, content.size());
    if (outcome.lowerPath.isEmpty())
        qFatal("FakeDropboxServer::putFile: the path cannot be stored");
}

std::optional<QByteArray> FakeDropboxServer::fileContent(QString path) const
{
    const QString blob = storedFilePath(std::move(path));
    QFile file(blob);
    if (blob.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

QString FakeDropboxServer::storedFilePath(QString path) const
{
    // Lookup ignores case. An unknown path gives an empty string.
    const auto it = m_files.constFind(path.toLower());
    return it == m_files.constEnd() ? QString() : it->blob;
}

std::optional<QJsonObject> FakeDropboxServer::fileMetadata(QString path) const
{
    const QString lower = path.toLower();
    if (!m_files.contains(lower))
        return std::nullopt;
    return metadataJson(lower);
}

QStringList FakeDropboxServer::filePaths() const
{
    QStringList paths;
    for (const StoredFile &file : m_files)
        paths.append(file.displayPath);
    // Display paths, sorted, so tests can compare whole lists.
    paths.sort();
    return paths;
}

QJsonObject FakeDropboxServer::metadataJson(const QString &lowerPath) const
{
    // Callers check first that lowerPath is stored. Times become whole-second UTC stamps, and size
    // is a JSON number.
    const StoredFile &file = m_files[lowerPath];
    const auto stamp
        = [](const QDateTime &time) { return time.toUTC().toString(u"yyyy-MM-dd'T'HH:mm:ss'Z'"_s); };
    return {{"name"_L1, file.displayPath.section(u'/', -1)},
            {"id"_L1, file.id},
            {"path_lower"_L1, lowerPath},
            {"path_display"_L1, file.displayPath},
            {"client_modified"_L1, stamp(file.clientModified)},
            {"server_modified"_L1, stamp(file.serverModified)},
            {"rev"_L1, file.rev},
            {"size"_L1, double(file.size)},
            {"is_downloadable"_L1, true}};
}

void FakeDropboxServer::noteFolders(const QString &displayPath)
{
    // Records every ancestor folder with the case of the first path that implied it. "/A/b/c.txt"
    // stores "/a" as "/A" and "/a/b" as "/A/b".
    qsizetype slash = displayPath.indexOf(u'/', 1);
    while (slash > 0) {
        const QString folder = displayPath.left(slash);
        if (!m_folders.contains(folder.toLower()))
            m_folders.insert(folder.toLower(), folder);
        slash = displayPath.indexOf(u'/', slash + 1);
    }
}

// Checks run in order: a well-formed path, no file among the ancestors, not an existing folder,
// then the existing-file rules or creation of a new file. On success the data file becomes the
// stored blob or is deleted; on failure it is left to the caller.
FakeDropboxServer::Outcome FakeDropboxServer::commit(const QJsonObject &commitInfo, const QString &dataFile,
                                                     qint64 size)
{
    const auto conflict = [](const QString &kind) {
        return Outcome{{}, tagged(u"conflict"_s, tagged(kind))};
    };
    const QString path = commitInfo.value("path"_L1).toString();
    if (!isValidPath(path))
        return {{}, tagged(u"malformed_path"_s)};
    const QString lower = path.toLower();
    // For "/a/b/c" it checks "/a" and "/a/b". A stored file at either gives a file_ancestor
    // conflict.
    for (qsizetype slash = lower.indexOf(u'/', 1); slash > 0; slash = lower.indexOf(u'/', slash + 1)) {
        if (m_files.contains(lower.left(slash)))
            return conflict(u"file_ancestor"_s);
    }
    if (m_folders.contains(lower))
        return conflict(u"folder"_s);

    const QJsonValue mode = commitInfo.value("mode"_L1);
    // A missing mode means add. A mode may be a plain tag string or a tagged object.
    const QString modeTag = mode.isUndefined() ? u"add"_s : tagOf(mode);
    const bool strict = commitInfo.value("strict_conflict"_L1).toBool();
    // autorename is not modelled: Arklet never asks for it, so a conflict is always reported.
    StoredFile stored;
    if (const auto existing = m_files.constFind(lower); existing != m_files.constEnd()) {
        // Identical content writes nothing, unless a strict conflict test is asked for.
        if (sameContent(existing->blob, dataFile) && !(strict && modeTag != "overwrite"_L1)) {
            QFile::remove(dataFile);
            return {lower, {}};
        }
        // overwrite always replaces. update replaces only when its rev equals the stored rev, and
        // add always conflicts with an existing file.
        const bool replaces = modeTag == "overwrite"_L1
            || (modeTag == "update"_L1 && mode.toObject().value("update"_L1) == existing->rev);
        if (!replaces)
            return conflict(u"file"_s);
        // Copying the entry keeps its id and display path. Only the data, size, rev and times
        // change below.
        stored = *existing;
        QFile::remove(existing->blob);
    } else {
        // A new file takes the case of folders that exist already and the asked case elsewhere.
        QString display;
        const QStringList parts = path.mid(1).split(u'/');
        // With "/Docs" already known, asking for "/docs/New/x.txt" stores "/Docs/New/x.txt".
        for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
            const QString folder = display + u'/' + parts[i];
            display = m_folders.value(folder.toLower(), folder);
        }
        stored.displayPath = display + u'/' + parts.last();
        // Twelve zero-padded decimal digits: a counter of 7 gives "id:fake000000000007".
        stored.id = u"id:fake%1"_s.arg(++m_counter, 12, 10, QChar(u'0'));
    }
    stored.blob = dataFile;
    stored.size = size;
    // Every write gets a new rev of twelve hex digits. A counter of 26 gives "00000000001a".
    stored.rev = u"%1"_s.arg(++m_counter, 12, 16, QChar(u'0'));
    // Dropbox keeps whole seconds.
    stored.serverModified = QDateTime::fromSecsSinceEpoch(
        m_serverTime.value_or(QDateTime::currentDateTimeUtc()).toSecsSinceEpoch(), QTimeZone::utc());
    const QDateTime clientModified
        = QDateTime::fromString(commitInfo.value("client_modified"_L1).toString(), Qt::ISODate);
    // An absent or unparsable client_modified falls back to the server time.
    stored.clientModified = clientModified.isValid() ? clientModified : stored.serverModified;
    noteFolders(stored.displayPath);
    m_files.insert(lower, stored);
    return {lower, {}};
}

void FakeDropboxServer::recordDropped(const FakeHttpRequest &request)
{
    // Built from the headers alone, so a dropped request keeps the default status and request id.
    Request entry;
    entry.route = request.route;
    entry.onContentHost = request.onContentHost;
    entry.argument = request.headers.value("dropbox-api-arg");
    entry.contentType = request.headers.value("content-type");
    entry.authorization = request.headers.value("authorization");
    entry.bodySize = request.headers.value("content-length").toLongLong();
    m_requests.append(entry);
}

void FakeDropboxServer::record(const FakeHttpRequest &request, const FakeHttpResponse &response)
{
    recordDropped(request);
    Request &entry = m_requests.last();
    // On the API host the argument is the request body rather than the Dropbox-API-Arg header.
    if (!request.onContentHost)
        entry.argument = request.body;
    entry.bodySize = request.bodySize;
    entry.status = response.status;
    entry.requestId = response.header("X-Dropbox-Request-Id");
}

FakeHttpResponse FakeDropboxServer::handle(FakeHttpRequest &request, const std::optional<Failure> &failure)
{
    FakeHttpResponse response;
    // An answer-kind failure replaces the route's handling entirely, so nothing is stored or
    // changed.
    if (failure && failure->kind == Failure::Kind::answer) {
        response.status = failure->status;
        if (!failure->contentType.isEmpty())
            response.headers.append({"Content-Type", failure->contentType});
        response.headers.append(failure->headers);
        response.body = failure->body;
    } else {
        response = dispatch(request);
    }

    // Modifier kinds touch only successful answers. An error answer passes through unchanged.
    if (failure && response.status == 200) {
        // A download carries its metadata in the Dropbox-API-Result header, and every other route
        // carries it in the body.
        const bool inHeader = request.route == "files/download"_L1;
        QByteArray json = inHeader ? response.header("Dropbox-API-Result") : response.body;
        QJsonObject object = QJsonDocument::fromJson(json).object();
        switch (failure->kind) {
        case Failure::Kind::cutMidBody:
            // A 1000-byte body is cut after 500 bytes.
            response.cutAfter = response.bodySize() / 2;
            break;
        case Failure::Kind::malformedAnswer:
            // Keeps the first half of the JSON text so that it fails to parse.
            json = json.left(json.size() / 2);
            break;
        case Failure::Kind::missingMetadata:
            for (const auto *key : {"size", "server_modified", "session_id", "account_id"})
                object.remove(QLatin1StringView(key));
            // The header form is re-encoded as ASCII, as the real header is.
            json = inHeader ? asciiJson(object) : compactJson(object);
            break;
        case Failure::Kind::withoutPaths:
            object.remove("path_lower"_L1);
            object.remove("path_display"_L1);
            json = inHeader ? asciiJson(object) : compactJson(object);
            break;
        case Failure::Kind::answer:
        case Failure::Kind::dropRequest:
            break;
        }
        if (inHeader)
            response.setHeader("Dropbox-API-Result", json);
        else
            response.body = json;
    }

    if (!failure || failure->sendRequestId) {
        // An id the failure gives wins. Otherwise an MD5 hex of the shared counter makes each id
        // distinct.
        const QByteArray id = failure && failure->requestId
            ? *failure->requestId
            : QCryptographicHash::hash(QByteArray::number(++m_counter), QCryptographicHash::Md5).toHex();
        response.headers.append({"X-Dropbox-Request-Id", id});
    }
    // Every request that reaches handle is recorded, including answered failures and errors.
    record(request, response);
    return response;
}

FakeHttpResponse FakeDropboxServer::dispatch(FakeHttpRequest &request)
{
    // OAuth routes are answered before the token checks, since they are how a token is obtained.
    if (const auto answer = m_oauth->answer(request.target, request.route, request.onContentHost,
                                            request.method, request.headers.value("content-type"),
                                            request.headers.value("authorization"), request.body)) {
        FakeHttpResponse response;
        response.status = answer->status;
        response.headers = {{"Content-Type", answer->contentType}};
        if (!answer->location.isEmpty())
            response.headers.append({"Location", answer->location});
        response.body = answer->body;
        return response;
    }
    const QString route = request.route;
    const bool isContentRoute = contentRoutes.contains(route);
    if (!isContentRoute && !rpcRoutes.contains(route))
        return textResponse(404, "Unknown API function: " + route.toUtf8());
    // A route asked for on the wrong host is refused as bad input, not as a missing route.
    if (isContentRoute != request.onContentHost)
        return badInput(route, u"This function is not served on this host."_s);
    if (request.method != "POST")
        return badInput(route, u"Expected POST."_s);

    const QByteArray authorization = request.headers.value("authorization");
    if (!authorization.startsWith("Bearer "))
        return badInput(route,
                        u"Must provide HTTP header \"Authorization\" or URL parameter \"authorization\"."_s);
    const QString token = QString::fromUtf8(authorization.mid(7));
    // An expired token is reported as such before the check against the current token.
    if (m_expiredTokens.contains(token))
        return jsonResponse(401,
                            {{"error_summary"_L1, "expired_access_token/"_L1},
                             {"error"_L1, tagged(u"expired_access_token"_s)}});
    if (token != m_token)
        return jsonResponse(401,
                            {{"error_summary"_L1, "invalid_access_token/"_L1},
                             {"error"_L1, tagged(u"invalid_access_token"_s)}});

    const QByteArray contentType = request.headers.value("content-type");
    const QByteArray type = mediaType(contentType);
    const auto wrongType = [&] {
        return badInput(route,
                        u"Bad HTTP \"Content-Type\" header: \"%1\"."_s.arg(QString::fromLatin1(contentType)));
    };
    QJsonObject argument;
    if (!isContentRoute) {
        // The only RPC route takes application/json or no type with no body. Its body must be
        // empty or "null".
        if (!(type == "application/json" || (contentType.isEmpty() && request.body.isEmpty())))
            return wrongType();
        const QByteArray body = request.body.trimmed();
        if (!body.isEmpty() && body != "null")
            return badInput(route, u"request body: could not decode input as JSON"_s);
        return currentAccount();
    }

    // download accepts no type, text/plain or application/octet-stream, and no body. Every upload
    // route takes only application/octet-stream.
    if (route == "files/download"_L1) {
        if (!(contentType.isEmpty() || type == "text/plain" || type == "application/octet-stream"))
            return wrongType();
        if (request.bodySize != 0)
            return badInput(route, u"This function takes no request body."_s);
    } else if (type != "application/octet-stream") {
        return wrongType();
    }
    const QByteArray arg = request.headers.value("dropbox-api-arg");
    // Any byte from 0x7f up is refused, so a client must send the argument as ASCII JSON with
    // escapes.
    for (const char c : arg) {
        if (uchar(c) >= 0x7f)
            return badInput(route, u"HTTP header \"Dropbox-API-Arg\": could not decode input as JSON"_s);
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(arg, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return badInput(route, u"HTTP header \"Dropbox-API-Arg\": could not decode input as JSON"_s);
    argument = document.object();

    if (route == "files/upload"_L1)
        return upload(request, argument);
    if (route == "files/upload_session/start"_L1)
        return startSession(request, argument);
    if (route == "files/upload_session/append_v2"_L1)
        return appendSession(request, argument);
    if (route == "files/upload_session/finish"_L1)
        return finishSession(request, argument);
    return download(argument);
}

FakeHttpResponse FakeDropboxServer::upload(FakeHttpRequest &request, const QJsonObject &argument)
{
    // A missing path is a 400. A failed commit is a 409 whose reason is the write error, and it
    // carries a fresh upload_session_id.
    if (!argument.value("path"_L1).isString())
        return badInput(request.route, u"missing required field \"path\""_s);
    const Outcome outcome = commit(argument, request.bodyFile, request.bodySize);
    if (outcome.lowerPath.isEmpty()) {
        return routeErrorResponse(
            {{".tag"_L1, "path"_L1},
             {"reason"_L1, outcome.writeError},
             {"upload_session_id"_L1, u"pid_upload_session:fake%1"_s.arg(++m_counter)}});
    }
    request.bodyFile.clear(); // kept as the stored file, or already removed as identical
    return jsonResponse(200, metadataJson(outcome.lowerPath));
}

FakeHttpResponse FakeDropboxServer::startSession(FakeHttpRequest &request, const QJsonObject &argument)
{
    // Only sequential sessions are served. Any session_type mentioning "concurrent" is refused.
    if (argument.value("session_type"_L1).toVariant().toString().contains("concurrent"_L1))
        return badInput(request.route, u"concurrent upload sessions are not supported here"_s);
    const QString id = u"pid_upload_session:fake%1"_s.arg(++m_counter);
    // The start body's spooled file becomes the session's blob, and close marks whether appends
    // are still allowed.
    m_sessions.insert(id, Session{request.bodyFile, request.bodySize, argument.value("close"_L1).toBool()});
    request.bodyFile.clear();
    return jsonResponse(200, {{"session_id"_L1, id}});
}

FakeHttpResponse FakeDropboxServer::appendSession(FakeHttpRequest &request, const QJsonObject &argument)
{
    const QJsonObject cursor = argument.value("cursor"_L1).toObject();
    const auto session = m_sessions.find(cursor.value("session_id"_L1).toString());
    if (session == m_sessions.end())
        return routeErrorResponse(tagged(u"not_found"_s));
    if (session->closed)
        return routeErrorResponse(tagged(u"closed"_s));
    // The offset must equal the bytes held so far. After a 100-byte start the first append gives
    // 100, and a missing offset reads as -1 and never matches.
    if (qint64(cursor.value("offset"_L1).toDouble(-1)) != session->size)
        return routeErrorResponse(
            {{".tag"_L1, "incorrect_offset"_L1}, {"correct_offset"_L1, double(session->size)}});
    // If storage fails, the session's size and closed flag stay as they were.
    if (!appendFile(session->blob, request.bodyFile))
        return textResponse(500, "Storage failed");
    session->size += request.bodySize;
    session->closed = argument.value("close"_L1).toBool();
    FakeHttpResponse response = jsonResponse(200, {});
    // The success body is the literal null, not an empty object.
    response.body = "null";
    return response;
}

FakeHttpResponse FakeDropboxServer::finishSession(FakeHttpRequest &request, const QJsonObject &argument)
{
    const QJsonObject cursor = argument.value("cursor"_L1).toObject();
    const auto session = m_sessions.find(cursor.value("session_id"_L1).toString());
    // finish nests its lookup errors under lookup_failed. The commit path is checked only after
    // the offset.
    if (session == m_sessions.end())
        return routeErrorResponse(tagged(u"lookup_failed"_s, tagged(u"not_found"_s)));
    if (qint64(cursor.value("offset"_L1).toDouble(-1)) != session->size) {
        return routeErrorResponse(tagged(
            u"lookup_failed"_s,
            QJsonObject{{".tag"_L1, "incorrect_offset"_L1}, {"correct_offset"_L1, double(session->size)}}));
    }
    if (!argument.value("commit"_L1).toObject().value("path"_L1).isString())
        return badInput(request.route, u"missing required field \"commit.path\""_s);
    if (!appendFile(session->blob, request.bodyFile))
        return textResponse(500, "Storage failed");
    session->size += request.bodySize;
    // A failed commit keeps the session's data, so finish can be tried again.
    const Outcome outcome = commit(argument.value("commit"_L1).toObject(), session->blob, session->size);
    if (outcome.lowerPath.isEmpty())
        return routeErrorResponse(tagged(u"path"_s, outcome.writeError));
    // On success the session's blob is now the stored file, so only the session entry is removed.
    m_sessions.erase(session);
    return jsonResponse(200, metadataJson(outcome.lowerPath));
}

FakeHttpResponse FakeDropboxServer::download(const QJsonObject &argument)
{
    const QString path = argument.value("path"_L1).toString();
    // A malformed path gives path/malformed_path, a folder gives not_file and anything else not
    // stored gives not_found.
    if (!isValidPath(path))
        return routeErrorResponse(tagged(u"path"_s, tagged(u"malformed_path"_s)));
    const QString lower = path.toLower();
    const auto file = m_files.constFind(lower);
    if (file == m_files.constEnd()) {
        return routeErrorResponse(
            tagged(u"path"_s, tagged(m_folders.contains(lower) ? u"not_file"_s : u"not_found"_s)));
    }
    FakeHttpResponse response;
    response.headers = {{"Content-Type", "application/octet-stream"},
                        {"Dropbox-API-Result", asciiJson(metadataJson(lower))}};
    // The body streams from the stored blob, framed as setDownloadBodyLength chose.
    response.bodyFile = file->blob;
    response.bodyFileSize = file->size;
    response.length = m_downloadLength;
    return response;
}

FakeHttpResponse FakeDropboxServer::currentAccount()
{
    // Names come from the display name. "Test User" gives given and familiar name "Test", surname
    // "User" and abbreviated name "T", and an empty name leaves all of them empty.
    const QJsonObject name{{"given_name"_L1, m_displayName.section(u' ', 0, 0)},
                           {"surname"_L1, m_displayName.section(u' ', 1)},
                           {"familiar_name"_L1, m_displayName.section(u' ', 0, 0)},
                           {"display_name"_L1, m_displayName},
                           {"abbreviated_name"_L1, m_displayName.left(1)}};
    return jsonResponse(200,
                        {{"account_id"_L1, "dbid:AAFakeAccount0000000000000000000000"_L1},
                         {"name"_L1, name},
                         {"email"_L1, "user@example.invalid"_L1},
                         {"email_verified"_L1, true},
                         {"disabled"_L1, false},
                         {"locale"_L1, "en"_L1},
                         {"is_paired"_L1, false},
                         {"account_type"_L1, tagged(u"basic"_s)}});
}

} // namespace arklet::test
