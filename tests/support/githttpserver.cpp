#include "githttpserver.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

using namespace Qt::StringLiterals;

namespace arklet::test {

/// One client connection: reads one request, answers it (through git-http-backend when it is for a
/// repository) and closes. Everything is driven by signals, so nothing blocks the event loop.
class GitHttpServer::Connection : public QObject
{
public:
    // Parented to the server and owning the socket, it lives until close() calls deleteLater; the
    // first readRequest() picks up bytes that arrived before readyRead was connected.
    Connection(GitHttpServer *server, QTcpSocket *socket)
        : QObject(server)
        , m_server(server)
        , m_socket(socket)
    {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &Connection::readRequest);
        connect(socket, &QTcpSocket::disconnected, this, &Connection::close);
        readRequest();
    }

private:
    // In Backend, readRequest only buffers input; Done makes respond() do nothing, so at most one
    // response is written.
    enum class Stage { Header, Body, Backend, Done };

    void readRequest()
    {
        // readHeader returning false means either more bytes are needed or a response was already
        // sent.
        m_input += m_socket->readAll();
        if (m_stage == Stage::Header && !readHeader())
            return;
        if (m_stage == Stage::Body && readBody())
            startBackend();
    }

    bool readHeader()
    {
        const qsizetype end = m_input.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        // Lines split on '\n' keep their '\r', which trimmed() removes below.
        const QList<QByteArray> lines = m_input.left(end).split('\n');
        m_input.remove(0, end + 4);
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3) {
            respond("400 Bad Request");
            return false;
        }
        m_method = requestLine[0];
        const QByteArray target = requestLine[1];
        // Names are lowercased for lookup; a repeated header keeps its last value, and lines with
        // no colon or a leading colon are skipped.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                m_headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
        }
        // Counts every parsed request, including ones refused below.
        ++m_server->m_requestCount;

        if (!authorized()) {
            ++m_server->m_unauthorizedCount;
            respond("401 Unauthorized", "WWW-Authenticate: Basic realm=\"git\"\r\n");
            return false;
        }

        const qsizetype question = target.indexOf('?');
        // For "/octo/site.git/info/refs?service=git-upload-pack" the path is
        // "/octo/site.git/info/refs" and the query "service=git-upload-pack".
        const QString path = QUrl::fromPercentEncoding(target.left(question < 0 ? target.size() : question));
        m_server->m_requestedPaths.append(path);
        m_query = question < 0 ? QByteArray() : target.mid(question + 1);
        // The longest registered name that prefixes the path selects the repository.
        qsizetype matched = -1;
        for (auto it = m_server->m_repositories.cbegin(); it != m_server->m_repositories.cend(); ++it) {
            const QString prefix = u'/' + it.key();
            // With "octo/site.git" registered, that path matches and PATH_INFO becomes
            // "/info/refs"; the trailing '/' keeps "/octo/site.git2/..." from matching, and a bare
            // "/octo/site.git" gets 404.
            if (path.startsWith(prefix + u'/') && prefix.size() > matched) {
                matched = prefix.size();
                m_repository = it.value();
                m_pathInfo = path.mid(prefix.size());
            }
        }
        if (matched < 0) {
            respond("404 Not Found");
            return false;
        }

        // Chunked encoding wins over Content-Length; a request with neither has an empty body and
        // goes straight to the backend.
        m_chunked = m_headers.value("transfer-encoding").toLower().contains("chunked");
        m_contentLength = m_headers.value("content-length", "0").toLongLong();
        m_stage = Stage::Body;
        // A client sending Expect: 100-continue waits for this interim line before sending its
        // body.
        if (m_headers.value("expect").toLower() == "100-continue")
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        return true;
    }

    bool authorized() const
    {
        // With no credentials set, every request passes.
        if (!m_server->m_requiresAuthentication)
            return true;
        const QByteArray header = m_headers.value("authorization");
        if (!header.toLower().startsWith("basic "))
            return false;
        const auto decoded = QByteArray::fromBase64Encoding(header.mid(6).trimmed(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        // Invalid base64 yields no value and fails; otherwise the decoded bytes must equal
        // "user:password" exactly.
        return decoded && *decoded == (m_server->m_user + u':' + m_server->m_password).toUtf8();
    }

    /// Collects the request body; true once it is complete.
    bool readBody()
    {
        if (!m_chunked) {
            // With Content-Length 10, 4 bytes held and 9 buffered, 6 are taken and 3 stay in
            // m_input.
            const qsizetype wanted = qsizetype(m_contentLength) - m_body.size();
            m_body += m_input.left(wanted);
            m_input.remove(0, qMin(wanted, m_input.size()));
            return m_body.size() >= m_contentLength;
        }
        for (;;) {
            const qsizetype lineEnd = m_input.indexOf("\r\n");
            if (lineEnd < 0)
                return false;
            QByteArray sizeText = m_input.left(lineEnd);
            if (const qsizetype semicolon = sizeText.indexOf(';'); semicolon >= 0)
                sizeText.truncate(semicolon);
            bool ok = false;
            // Sizes are hex with any ";extension" dropped: "5\r\nhello\r\n" needs 1 + 2 + 5 + 2 =
            // 10 bytes before "hello" is appended and all 10 removed.
            const qsizetype size = sizeText.trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                respond("400 Bad Request");
                return false;
            }
            if (size == 0) {
                // The last chunk; no trailers are expected, only the closing empty line.
                return m_input.indexOf("\r\n", lineEnd + 2) >= 0;
            }
            // Waits until the chunk data and the two bytes after it are buffered.
            if (m_input.size() < lineEnd + 2 + size + 2)
                return false;
            m_body += m_input.mid(lineEnd + 2, size);
            m_input.remove(0, lineEnd + 2 + size + 2);
        }
    }

    void startBackend()
    {
        m_stage = Stage::Backend;
        // The environment starts empty, so nothing is inherited; system and global git config are
        // kept out.
        QProcessEnvironment environment;
        environment.insert(u"PATH"_s, u"/usr/bin:/bin"_s);
        environment.insert(u"GIT_CONFIG_NOSYSTEM"_s, u"1"_s);
        environment.insert(u"GIT_CONFIG_GLOBAL"_s, u"/dev/null"_s);
        // The project root is the repository itself, so PATH_INFO is relative to it.
        environment.insert(u"GIT_PROJECT_ROOT"_s, m_repository);
        // Lets the backend serve repositories that have no git-daemon-export-ok file.
        environment.insert(u"GIT_HTTP_EXPORT_ALL"_s, u"1"_s);
        environment.insert(u"GATEWAY_INTERFACE"_s, u"CGI/1.1"_s);
        environment.insert(u"SERVER_PROTOCOL"_s, u"HTTP/1.1"_s);
        environment.insert(u"REQUEST_METHOD"_s, QString::fromLatin1(m_method));
        environment.insert(u"PATH_INFO"_s, m_pathInfo);
        environment.insert(u"QUERY_STRING"_s, QString::fromLatin1(m_query));
        environment.insert(u"REMOTE_ADDR"_s, u"127.0.0.1"_s);
        if (m_server->m_requiresAuthentication)
            environment.insert(u"REMOTE_USER"_s, m_server->m_user);
        if (m_method == "POST")
            environment.insert(u"CONTENT_LENGTH"_s, QString::number(m_body.size()));
        const std::pair<const char *, QString> passed[] = {
            {"content-type", u"CONTENT_TYPE"_s},
            {"content-encoding", u"HTTP_CONTENT_ENCODING"_s},
            {"git-protocol", u"HTTP_GIT_PROTOCOL"_s},
        };
        for (const auto &[header, variable] : passed) {
            if (m_headers.contains(header))
                environment.insert(variable, QString::fromLatin1(m_headers.value(header)));
        }

        m_backend = new QProcess(this);
        m_backend->setProcessEnvironment(environment);
        m_backend->setProcessChannelMode(QProcess::SeparateChannels);
        connect(m_backend, &QProcess::readyReadStandardOutput, this, &Connection::forwardOutput);
        connect(m_backend, &QProcess::readyReadStandardError, this,
                [this] { m_backend->readAllStandardError(); });
        connect(m_backend, &QProcess::finished, this, &Connection::backendFinished);
        connect(m_backend, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            // Other errors are left to finished and backendFinished.
            if (error == QProcess::FailedToStart)
                respond("500 Internal Server Error");
        });
        m_backend->start(m_server->m_backend, QStringList());
        // The whole body is written and the write channel closed, so the backend sees end of input
        // after the last byte.
        m_backend->write(m_body);
        m_backend->closeWriteChannel();
        m_body.clear();
    }

    void forwardOutput()
    {
        const QByteArray data = m_backend->readAllStandardOutput();
        if (m_responseStarted) {
            m_socket->write(data);
            return;
        }
        m_output += data;
        // CGI headers end at a blank line; either "\r\n\r\n" or a bare "\n\n" is accepted,
        // whichever comes first.
        qsizetype end = m_output.indexOf("\r\n\r\n");
        qsizetype separator = 4;
        const qsizetype bare = m_output.indexOf("\n\n");
        if (bare >= 0 && (end < 0 || bare < end)) {
            end = bare;
            separator = 2;
        }
        if (end < 0)
            return;
        QByteArray status = "200 OK";
        QByteArray headers;
        for (const QByteArray &rawLine : m_output.left(end).split('\n')) {
            const QByteArray line = rawLine.trimmed();
            // "Status: 404 Not Found\nContent-Type: text/plain\n\n" becomes "HTTP/1.1 404 Not
            // Found\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"; without Status the
            // line is 200 OK.
            if (line.toLower().startsWith("status:"))
                status = line.mid(7).trimmed();
            else if (!line.isEmpty())
                headers += line + "\r\n";
        }
        // No Content-Length is sent; closing the connection marks the body's end.
        m_socket->write("HTTP/1.1 " + status + "\r\n" + headers + "Connection: close\r\n\r\n");
        m_socket->write(m_output.mid(end + separator));
        m_output.clear();
        m_responseStarted = true;
    }

    void backendFinished()
    {
        // Flushes output still unread when the process ended; if its header never completed the
        // client gets 502.
        forwardOutput();
        if (!m_responseStarted)
            respond("502 Bad Gateway");
        else
            finish();
    }

    void respond(const QByteArray &status, const QByteArray &headers = {})
    {
        if (m_stage == Stage::Done)
            return;
        // Only bodyless statuses go through here, so Content-Length is 0.
        m_socket->write("HTTP/1.1 " + status + "\r\n" + headers
                        + "Content-Length: 0\r\nConnection: close\r\n\r\n");
        finish();
    }

    void finish()
    {
        m_stage = Stage::Done;
        // Sends what is still buffered, then closes; close() follows on disconnected.
        m_socket->disconnectFromHost();
    }

    void close()
    {
        // Detaching the backend's signals before killing it keeps its handlers from running on a
        // connection about to be deleted.
        if (m_backend && m_backend->state() != QProcess::NotRunning) {
            m_backend->disconnect(this);
            m_backend->kill();
            m_backend->waitForFinished(); // returns at once after kill
        }
        m_stage = Stage::Done;
        deleteLater();
    }

    QPointer<GitHttpServer> m_server;
    QTcpSocket *m_socket;
    QProcess *m_backend = nullptr;
    Stage m_stage = Stage::Header;
    QByteArray m_input;
    QByteArray m_method;
    QByteArray m_query;
    QHash<QByteArray, QByteArray> m_headers;
    QString m_repository;
    QString m_pathInfo;
    bool m_chunked = false;
    qint64 m_contentLength = 0;
    QByteArray m_body;
    QByteArray m_output;
    bool m_responseStarted = false;
};

GitHttpServer::GitHttpServer(QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &GitHttpServer::handleNewConnections);
}

GitHttpServer::~GitHttpServer() = default;

quint16 GitHttpServer::start()
{
    // The backend's path is found once and cached; start() returns 0 when git fails or takes over
    // 30 seconds, or the helper is not executable.
    if (m_backend.isEmpty()) {
        // Set-up only: asking git where its helpers live is quick and happens before any request.
        QProcess git;
        git.start(u"git"_s, {u"--exec-path"_s});
        if (!git.waitForFinished(30000) || git.exitCode() != 0)
            return 0;
        const QString backend = QDir(QString::fromLocal8Bit(git.readAllStandardOutput()).trimmed())
                                    .filePath(u"git-http-backend"_s);
        if (!QFileInfo(backend).isExecutable())
            return 0;
        m_backend = backend;
    }
    // Port 0 lets the system choose a free port; a second start() returns the port already bound.
    if (!m_server->isListening() && !m_server->listen(QHostAddress::LocalHost, 0))
        return 0;
    return m_server->serverPort();
}

quint16 GitHttpServer::port() const
{
    return m_server->isListening() ? m_server->serverPort() : 0;
}

QUrl GitHttpServer::baseUrl() const
{
    return QUrl(u"http://127.0.0.1:%1/"_s.arg(port()));
}

void GitHttpServer::addRepository(const QString &name, const QString &path)
{
    // Relative paths resolve against the current directory at call time; re-adding a name replaces
    // its directory.
    m_repositories.insert(name, QDir(path).absolutePath());
}

QUrl GitHttpServer::repositoryUrl(const QString &name) const
{
    return baseUrl().resolved(QUrl(name));
}

void GitHttpServer::setCredentials(const QString &user, const QString &password)
{
    m_user = user;
    m_password = password;
    // Applies to every request whose header is parsed afterwards.
    m_requiresAuthentication = true;
}

void GitHttpServer::clearCredentials()
{
    m_user.clear();
    m_password.clear();
    m_requiresAuthentication = false;
}

void GitHttpServer::handleNewConnections()
{
    // One signal may stand for several pending sockets, so all are taken.
    while (QTcpSocket *socket = m_server->nextPendingConnection())
        new Connection(this, socket);
}

} // namespace arklet::test
