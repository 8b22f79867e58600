#include "networkhttpclient.h"

#include "platform/networkaccess.h"

#include <QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <algorithm>
#include <limits>
#include <memory>

namespace arklet {

namespace {
// Errors below the content range are failures of the transfer itself; the content and server
// ranges only echo an HTTP status, which the caller judges.
bool isTransferFailure(QNetworkReply::NetworkError code)
{
    return code != QNetworkReply::NoError && code < QNetworkReply::ContentAccessDenied;
}
} // namespace

NetworkHTTPClient::NetworkHTTPClient(QNetworkAccessManager *manager)
    : m_manager(manager ? manager : sharedNetworkAccessManager())
{ }

QCoro::Task<HTTPResult> NetworkHTTPClient::data(HTTPRequest request)
{
    QNetworkRequest networkRequest(request.url);
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    const auto timeout = std::clamp<qint64>(request.timeout.count(), 0, std::numeric_limits<int>::max());
    networkRequest.setTransferTimeout(static_cast<int>(timeout));
    networkRequest.setAttribute(QNetworkRequest::CacheLoadControlAttribute, request.cachePolicy);
    // Requests carry tokens, which Qt would forward to wherever a redirect points: a redirect is handed
    // back as the answer it is.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::ManualRedirectPolicy);

    if (!m_manager)
        throw NetworkError(NetworkError::Kind::other);
    const std::unique_ptr<QNetworkReply> reply(
        m_manager->sendCustomRequest(networkRequest, request.method, request.body));
    // Resumed from a queued signal, after the reply's own finished handling is over, so the reply is
    // deleted right here rather than left to an event loop that may never run again.
    if (!reply->isFinished()) {
        auto finished = qCoro(reply.get(), &QNetworkReply::finished);
        co_await finished;
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isTransferFailure(reply->error()))
        throw NetworkError::fromReply(reply->error());
    if (!status.isValid())
        throw NetworkError(NetworkError::Kind::badServerResponse);

    HTTPResult result;
    result.response.statusCode = status.toInt();
    result.response.headers = reply->rawHeaderPairs();
    result.body = reply->readAll();
    co_return result;
}

} // namespace arklet
