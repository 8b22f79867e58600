#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>
#include <optional>
#include <utility>

class QTcpServer;

namespace arklet::test {

class FakeDropboxOAuth;
class FakeHttpConnection;
struct FakeHttpRequest;
struct FakeHttpResponse;

/// A Dropbox API server on 127.0.0.1 that speaks the real wire format: RPC routes on one port,
/// upload and download routes on another (like the API and content hosts), stored files kept on
/// disk in a temporary folder so that large uploads cost no memory. Paths are case-insensitive and
/// keep the case they were first stored with. Failures can be injected per route.
/// Not modelled: autorename (a conflict is always reported), concurrent upload sessions and
/// content_hash. Request bodies must carry a Content-Length.
class FakeDropboxServer : public QObject
{
    Q_OBJECT
public:
    /// Replaces or spoils the next answer of a route.
    struct Failure
    {
        enum class Kind {
            answer, ///< this status, headers and body instead of the route's work
            cutMidBody, ///< the route's answer, but the connection closes halfway through its body
            dropRequest, ///< the connection closes as soon as the request's headers are in
            malformedAnswer, ///< the route's work is done, but its result is not JSON
            missingMetadata, ///< the route's work is done, but its result lacks required fields
            withoutPaths, ///< the route's work is done; the metadata has no path_lower/path_display
        };
        Kind kind = Kind::answer;
        int status = 200;
        QByteArray contentType;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
        std::optional<QByteArray> requestId; ///< absent: a fresh id; empty: an empty header
        bool sendRequestId = true;

        static Failure badInput(QByteArray text);
        /// 401 with an AuthError; missing_scope also names the scope.
        static Failure authError(QString tag);
        /// 403 with an AccessError.
        static Failure accessError(QJsonObject error);
        /// 409 with the route's error union.
        static Failure routeError(QJsonObject error, QString userMessage = {});
        static Failure rateLimit(bool json, int retryAfterSeconds = 5);
        static Failure serverError(int status, QByteArray text = "Internal Server Error");
        static Failure httpStatus(int status, QByteArray body = {}, QByteArray contentType = "text/plain");
        static Failure modifier(Kind kind);

        Failure withRequestId(QByteArray id) const;
        Failure withoutRequestId() const;
    };

    /// How a download's body is delimited.
    enum class BodyLength { contentLength, chunked, untilClose };

    /// One request as the server saw it.
    struct Request
    {
        QString route;
        bool onContentHost = false;
        QByteArray argument; ///< Dropbox-API-Arg as sent, or the RPC body
        QByteArray contentType;
        QByteArray authorization;
        qint64 bodySize = 0;
        int status = 0; ///< 0 when the connection was dropped
        QByteArray requestId;
    };

    explicit FakeDropboxServer(QObject *parent = nullptr);
    ~FakeDropboxServer() override;

    /// Listens on 127.0.0.1; port 0 picks a free one.
    bool listen(quint16 apiPort = 0, quint16 contentPort = 0);
    QUrl apiUrl() const;
    QUrl contentUrl() const;

    /// The one token accepted (default "test-access-token"); `expired` ones get expired_access_token.
    void setAccessToken(QString token);
    void setExpiredTokens(QStringList expired);
    void setAccountDisplayName(QString name);
    void setDownloadBodyLength(BodyLength length);
    /// A fixed server_modified for what is stored from now on; default the current time.
    void setServerTime(QDateTime time);

    /// The next `times` requests to `route` (e.g. "files/download") get this failure.
    void failNext(QString route, Failure failure, int times = 1);

    void putFile(QString path, QByteArray content);
    /// Reads a stored file from disk; absent when there is none.
    std::optional<QByteArray> fileContent(QString path) const;
    /// Where a stored file lies on disk; empty when there is none.
    QString storedFilePath(QString path) const;
    std::optional<QJsonObject> fileMetadata(QString path) const;
    /// Display paths of the stored files, sorted.
    QStringList filePaths() const;
    int openSessionCount() const { return int(m_sessions.size()); }

    /// The OAuth endpoints and the sign-in page; the tokens it issues become the accepted ones.
    FakeDropboxOAuth &oauth() { return *m_oauth; }

    QList<Request> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

private:
    friend class FakeHttpConnection;

    struct StoredFile
    {
        QString displayPath;
        QString blob;
        qint64 size = 0;
        QString id;
        QString rev;
        QDateTime serverModified;
        QDateTime clientModified;
    };
    struct Session
    {
        QString blob;
        qint64 size = 0;
        bool closed = false;
    };
    struct Outcome; // a stored file's metadata or a WriteError

    std::optional<Failure> takeFailure(const QString &route);
    QString newBlobPath();
    FakeHttpResponse handle(FakeHttpRequest &request, const std::optional<Failure> &failure);
    FakeHttpResponse dispatch(FakeHttpRequest &request);
    FakeHttpResponse upload(FakeHttpRequest &request, const QJsonObject &argument);
    FakeHttpResponse startSession(FakeHttpRequest &request, const QJsonObject &argument);
    FakeHttpResponse appendSession(FakeHttpRequest &request, const QJsonObject &argument);
    FakeHttpResponse finishSession(FakeHttpRequest &request, const QJsonObject &argument);
    FakeHttpResponse download(const QJsonObject &argument);
    FakeHttpResponse currentAccount();
    Outcome commit(const QJsonObject &commitInfo, const QString &dataFile, qint64 size);
    QJsonObject metadataJson(const QString &lowerPath) const;
    void noteFolders(const QString &displayPath);
    void recordDropped(const FakeHttpRequest &request);
    void record(const FakeHttpRequest &request, const FakeHttpResponse &response);

    QTemporaryDir m_dir;
    QTcpServer *m_apiServer;
    QTcpServer *m_contentServer;
    QString m_token = QStringLiteral("test-access-token");
    QStringList m_expiredTokens;
    QString m_displayName = QStringLiteral("Test User");
    BodyLength m_downloadLength = BodyLength::contentLength;
    std::optional<QDateTime> m_serverTime;
    QHash<QString, QList<Failure>> m_failures;
    QHash<QString, StoredFile> m_files; // by lower-case path
    QHash<QString, QString> m_folders; // lower-case path -> display path
    QHash<QString, Session> m_sessions;
    QList<Request> m_requests;
    quint64 m_counter = 0;
    std::unique_ptr<FakeDropboxOAuth> m_oauth;
};

} // namespace arklet::test

// Both are columns of the tests' data tables.
Q_DECLARE_METATYPE(arklet::test::FakeDropboxServer::Failure)
Q_DECLARE_METATYPE(arklet::test::FakeDropboxServer::BodyLength)
