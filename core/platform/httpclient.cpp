/*
 * Implements the header lookup shared by requests and responses, and reduces Qt's network reply
 * errors to a few kinds with fixed, translated sentences. fromReply folds several QNetworkReply
 * codes into each kind and sends every unlisted code to other. description() turns the kind into
 * its message.
 */
#include "httpclient.h"

#include <QCoreApplication>

namespace arklet {

namespace {
// Scans in list order, so with duplicate names the first one wins. The name compare ignores letter
// case, so "content-type" finds "Content-Type".
QByteArray findHeader(const HTTPHeaders &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    // An absent header gives an empty array, which looks the same as a header that is present with
    // an empty value.
    return {};
}
} // namespace

QByteArray HTTPRequest::header(QByteArrayView name) const
{
    return findHeader(headers, name);
}

QByteArray HTTPResponse::header(QByteArrayView name) const
{
    return findHeader(headers, name);
}

// Proxy failures map to the same kinds as direct ones; for example, ProxyNotFoundError becomes
// hostNotFound just like HostNotFoundError.
NetworkError NetworkError::fromReply(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::ProxyConnectionRefusedError:
        return NetworkError(Kind::cannotConnect);
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::ProxyNotFoundError:
        return NetworkError(Kind::hostNotFound);
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::ProxyConnectionClosedError:
        return NetworkError(Kind::connectionLost);
    // Nothing else aborts our replies, so a cancelled one ran into its transfer time-out.
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::OperationCanceledError:
        return NetworkError(Kind::timedOut);
    case QNetworkReply::SslHandshakeFailedError:
        return NetworkError(Kind::secureConnectionFailed);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return NetworkError(Kind::notConnected);
    case QNetworkReply::ProtocolFailure:
        return NetworkError(Kind::badServerResponse);
    // Every code not listed above, for example ContentNotFoundError, becomes other.
    default:
        return NetworkError(Kind::other);
    }
}

QString NetworkError::description() const
{
    // Starts null, and each of the eight kinds assigns its own text.
    const char *text = nullptr;
    switch (m_kind) {
    case Kind::cannotConnect:
        text = QT_TRANSLATE_NOOP("arklet::NetworkError", "Could not connect to the server.");
        break;
    case Kind::hostNotFound:
        text = QT_TRANSLATE_NOOP("arklet::NetworkError",
                                 "A server with the specified hostname could not be found.");
        break;
    case Kind::connectionLost:
        text = QT_TRANSLATE_NOOP("arklet::NetworkError", "The network connection was lost.");
        break;
    case Kind::timedOut:
        text = QT_TRANSLATE_NOOP("arklet::NetworkError", "The request timed out.");
        break;
    case Kind::secureConnectionFailed:
        text = QT_TRANSLATE_NOOP("arklet::NetworkError",
                                 "A secure connection to the server could not be made.");
        break;
    case Kind::notConnected:
        text = QT_TRANSLATE_NOOP("arklet::NetworkError", "The Internet connection appears to be offline.");
        break;
    case Kind::badServerResponse:
        text
            = QT_TRANSLATE_NOOP("arklet::NetworkError", "The server sent a response that could not be read.");
        break;
    case Kind::other:
        text = QT_TRANSLATE_NOOP("arklet::NetworkError", "The network request failed.");
        break;
    }
    // Looks up the text in the same context the markers used; when no translation exists, the
    // English source text is returned.
    return QCoreApplication::translate("arklet::NetworkError", text);
}

} // namespace arklet
