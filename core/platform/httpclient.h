#pragma once

#include "platform/error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <chrono>
#include <utility>

namespace arklet {

using HTTPHeaders = QList<std::pair<QByteArray, QByteArray>>;

/// One HTTP request as the caller means it to go out.
struct HTTPRequest
{
    QUrl url;
    QByteArray method = QByteArrayLiteral("GET");
    HTTPHeaders headers;
    QByteArray body;
    /// Zero means no time-out of the request's own.
    std::chrono::milliseconds timeout{0};
    QNetworkRequest::CacheLoadControl cachePolicy = QNetworkRequest::PreferNetwork;

    /// The value of the first header with this name, compared without regard to letter case.
    QByteArray header(QByteArrayView name) const;
};

/// The status line and header fields of an HTTP answer.
struct HTTPResponse
{
    int statusCode = 0;
    HTTPHeaders headers;

    /// The value of the first header with this name, compared without regard to letter case.
    QByteArray header(QByteArrayView name) const;
};

/// An answer's body and response.
struct HTTPResult
{
    QByteArray body;
    HTTPResponse response;
};

/// The seam every GitHub request goes through. Answers every HTTP status as a result; judging the
/// status is the caller's work.
class HTTPClient
{
public:
    virtual ~HTTPClient() = default;
    /// Throws NetworkError when the transfer fails or the answer is not HTTP.
    virtual QCoro::Task<HTTPResult> data(HTTPRequest request) = 0;
};

/// A failed transfer, or an answer that is not HTTP (badServerResponse).
class NetworkError : public Error
{
public:
    enum class Kind {
        cannotConnect,
        hostNotFound,
        connectionLost,
        timedOut,
        secureConnectionFailed,
        notConnected,
        badServerResponse,
        other,
    };

    explicit NetworkError(Kind kind)
        : m_kind(kind)
    { }
    /// Classifies a failed QNetworkReply.
    static NetworkError fromReply(QNetworkReply::NetworkError code);

    Kind kind() const { return m_kind; }
    QString description() const override;
    bool operator==(const NetworkError &other) const { return m_kind == other.m_kind; }

private:
    Kind m_kind;
};

} // namespace arklet
