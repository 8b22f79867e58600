/*
 * Fetches the feed once, turns transport and HTTP failures into UpdateError, and compares the
 * newest release in the feed with the running version.
 */
#include "updatechecker.h"

#include "platform/httpclient.h"
#include "updateerror.h"

namespace arklet {

QCoro::Task<UpdateCheckResult> UpdateChecker::check(std::shared_ptr<HTTPClient> http, QUrl feed,
                                                    QVersionNumber current)
{
    HTTPRequest request;
    request.url = feed;
    request.headers.append(
        {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/rss+xml, application/xml")});
    request.timeout = timeout;
    // The feed changes when a release is made; a cached copy would hide it.
    request.cachePolicy = QNetworkRequest::AlwaysNetwork;

    HTTPResult answer;
    QString failure;
    try {
        answer = co_await http->data(request);
    } catch (const Error &e) {
        failure = e.description();
    }
    // A fetch error is rethrown as a network UpdateError that carries its description; errors from
    // parse pass through unchanged.
    if (!failure.isEmpty())
        throw UpdateError::network(failure);
    const int status = answer.response.statusCode;
    // Any status outside 200 to 299, for example 304 or 404, fails the check.
    if (status < 200 || status > 299)
        throw UpdateError::httpStatus(status);

    // parse throws when it finds no usable item, so newest always has a value here.
    const auto newest = Appcast::newest(Appcast::parse(answer.body));
    UpdateCheckResult result;
    result.latest = *newest;
    // An equal version is not newer.
    result.isNewer = newest->version > current;
    co_return result;
}

} // namespace arklet
