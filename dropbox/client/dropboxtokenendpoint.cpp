/*
 * Talks to Dropbox's OAuth token endpoint and its revoke route. exchangeCode() and refresh() build
 * a form body and go through requestToken(), and revoke() goes through revokeToken(). Both paths
 * end in send(), which posts to the API host, waits for the reply and returns the body of a 200
 * answer. Any other answer goes to throwFailure(), which turns it into a DropboxOAuthError or a
 * DropboxCallError. The endpoint is passed by value into each coroutine, so the suspended frame
 * keeps its own copy.
 */
#include "client/dropboxtokenendpoint.h"

#include "client/dropboxcallerror.h"
#include "client/dropboxjson.h"
#include "client/dropboxoautherror.h"
#include "platform/urlpath.h"

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <memory>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("arklet::DropboxTokenEndpoint", text);
}

const QString tokenRoute = u"oauth2/token"_s;
const QString revokeRoute = u"auth/token/revoke"_s;

// Deletes the reply through the event loop when send() ends, whether it returns or throws.
struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

struct Post
{
    QString route;
    QString path;
    QByteArray contentType;
    QByteArray body;
    QByteArray authorization;
};

// Keys are written as given; only values are percent-encoded.
QByteArray formBody(const QList<std::pair<QByteArray, QString>> &fields)
{
    QByteArray body;
    for (const auto &[key, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += key + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

// An answer that is not 200, in the kinds the rest of the client knows. The token endpoint states its
// refusals as {"error": "<code>", "error_description": "<text>"}.
[[noreturn]] void throwFailure(const QString &route, int status, const QNetworkReply &reply,
                               const QByteArray &body, const QString &requestId)
{
    // A refusal in the OAuth form wins whatever the status. A body that is not a JSON object reads
    // as an empty object and falls through to the status checks.
    const auto json = parseJsonValue(body);
    const QJsonObject object = json ? json->toObject() : QJsonObject();
    const QJsonValue error = object.value("error"_L1);
    if (error.isString() && !error.toString().isEmpty()) {
        const QJsonValue description = object.value("error_description"_L1);
        throw DropboxOAuthError(
            error.toString(), description.isString() ? std::optional(description.toString()) : std::nullopt);
    }
    const QString text = QString::fromUtf8(body).trimmed();
    if (status >= 500 && status <= 599)
        throw DropboxCallError::internalServerError(route, status, text, requestId);
    if (status == 400)
        throw DropboxCallError::badInput(route, text, requestId);
    // Reached only when "error" is not a non-empty string, so the tag comes from an error object
    // carrying a ".tag".
    if (status == 401 && !unionTag(error).isEmpty())
        throw DropboxCallError::authError(route, error, requestId);
    if (status == 429) {
        bool ok = false;
        // A Retry-After that is not a whole number of seconds, such as an HTTP date, gives no
        // delay.
        const int seconds = reply.rawHeader("Retry-After").trimmed().toInt(&ok);
        throw DropboxCallError::rateLimit(route, error, ok ? std::optional(seconds) : std::nullopt,
                                          requestId);
    }
    throw DropboxCallError::httpError(route, status, text, requestId);
}

QCoro::Task<QByteArray> send(DropboxTokenEndpoint endpoint, Post post)
{
    // A network manager that is gone fails the call before any request is built.
    if (!endpoint.network) {
        throw DropboxCallError::clientError(post.route, DropboxCallError::ClientFailure::other,
                                            tr("The network connection is no longer available."));
    }
    QNetworkRequest request(appendingPath(endpoint.apiHost, post.path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QString::fromLatin1(post.contentType));
    if (!post.authorization.isEmpty())
        request.setRawHeader("Authorization", post.authorization);
    // Redirects are not followed, so a 3xx answer reaches throwFailure() as an HTTP error.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setTransferTimeout(int(endpoint.transferTimeout.count()));
    const std::unique_ptr<QNetworkReply, DeleteLater> reply(endpoint.network->post(request, post.body));

    co_await reply.get();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status, no HTTP answer arrived at all, so the reply's network error is reported.
    if (!status.isValid()) {
        throw DropboxCallError::clientError(post.route, DropboxCallError::ClientFailure::network,
                                            reply->errorString());
    }
    // Empty when Dropbox sent no request id.
    const QString requestId = QString::fromLatin1(reply->rawHeader("X-Dropbox-Request-Id"));
    const QByteArray body = reply->readAll();
    if (status.toInt() != 200)
        throwFailure(post.route, status.toInt(), *reply, body, requestId);
    co_return body;
}

QCoro::Task<QJsonObject> requestToken(DropboxTokenEndpoint endpoint, QByteArray form)
{
    Post post{tokenRoute, u"/oauth2/token"_s, "application/x-www-form-urlencoded", std::move(form), {}};
    const QByteArray body = co_await send(endpoint, std::move(post));
    const auto json = parseJsonValue(body);
    // A 200 answer whose body is not a JSON object, including an array or a scalar, is a
    // serialization error.
    if (!json || !json->isObject())
        throw DropboxCallError::serializationError(tokenRoute, tr("the answer is not a JSON object."), {});
    co_return json->toObject();
}

QCoro::Task<> revokeToken(DropboxTokenEndpoint endpoint, QString accessToken)
{
    // The revoke route takes the JSON body null and the access token as bearer, and its answer
    // body is discarded.
    Post post{revokeRoute, u"/2/auth/token/revoke"_s, "application/json", "null",
              "Bearer " + accessToken.toUtf8()};
    co_await send(std::move(endpoint), std::move(post));
}

} // namespace

QCoro::Task<QJsonObject> DropboxTokenEndpoint::exchangeCode(QString code, QString verifier,
                                                            QString redirectUri) const
{
    // The redirect URI is the same text the authorization page got, and the verifier is the one
    // whose challenge that page saw.
    const QByteArray form = formBody({{"grant_type", u"authorization_code"_s},
                                      {"code", code},
                                      {"client_id", appKey},
                                      {"code_verifier", verifier},
                                      {"redirect_uri", redirectUri}});
    return requestToken(*this, form);
}

QCoro::Task<QJsonObject> DropboxTokenEndpoint::refresh(QString refreshToken) const
{
    // The refresh sends no client secret, only the app key as client_id.
    const QByteArray form = formBody(
        {{"grant_type", u"refresh_token"_s}, {"refresh_token", refreshToken}, {"client_id", appKey}});
    return requestToken(*this, form);
}

QCoro::Task<> DropboxTokenEndpoint::revoke(QString accessToken) const
{
    return revokeToken(*this, std::move(accessToken));
}

} // namespace arklet
