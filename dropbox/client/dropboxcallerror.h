#pragma once

#include "platform/error.h"

#include <QJsonValue>
#include <QStringList>
#include <optional>

namespace arklet {

/// A failed call of the Dropbox client, classified by what went wrong, with Dropbox's request id.
/// Callers map the kind (and its details) onto their own texts; description() is the client's own.
class DropboxCallError : public Error
{
public:
    enum class Kind {
        internalServerError, ///< HTTP 5xx; statusCode() and message() (the server's text)
        badInput, ///< HTTP 400; message() is Dropbox's text
        rateLimit, ///< HTTP 429; retryAfterSeconds(), errorTag() is the reason when given
        httpError, ///< any other status, or no status at all
        authError, ///< HTTP 401; errorTag() is the AuthError tag
        accessError, ///< HTTP 403; errorTag() is the AccessError tag
        routeError, ///< HTTP 409; error() is the route's error union
        serializationError, ///< an answer that could not be read
        reconnectionError, ///< a transfer that could not be taken up again
        clientError, ///< failed on our side; see clientFailure()
    };
    enum class ClientFailure {
        none,
        oauth, ///< no usable access token (the token source failed)
        network, ///< the connection failed or broke off
        fileAccess, ///< a local file could not be read, created or written
        other,
    };

    static DropboxCallError internalServerError(QString route, int status, QString message,
                                                QString requestId);
    static DropboxCallError badInput(QString route, QString message, QString requestId);
    static DropboxCallError rateLimit(QString route, QJsonValue error, std::optional<int> retryAfterSeconds,
                                      QString requestId);
    static DropboxCallError httpError(QString route, std::optional<int> status, QString message,
                                      QString requestId);
    static DropboxCallError authError(QString route, QJsonValue error, QString requestId);
    static DropboxCallError accessError(QString route, QJsonValue error, QString requestId);
    static DropboxCallError routeError(QString route, QJsonValue error, QString userMessage,
                                       QString requestId);
    static DropboxCallError serializationError(QString route, QString detail, QString requestId);
    static DropboxCallError reconnectionError(QString route, QString detail);
    static DropboxCallError clientError(QString route, ClientFailure failure, QString detail);

    Kind kind() const { return m_kind; }
    /// The route that was called, such as "files/upload".
    QString route() const { return m_route; }
    std::optional<int> statusCode() const { return m_status; }
    /// Dropbox's text (bad input, server error), or what went wrong on our side.
    QString message() const { return m_message; }
    /// The parsed `error` of a JSON answer: the union of an auth, access or route error, or the
    /// RateLimitError of a rate limit; null otherwise.
    QJsonValue error() const { return m_error; }
    /// The outer tag of error(); for a rate limit its reason ("too_many_requests", …).
    QString errorTag() const;
    /// The tags of error() from the outside in, e.g. ["path", "not_found"].
    QStringList errorTagPath() const;
    /// The localized text Dropbox offers for a route error, when it sent one.
    QString userMessage() const { return m_userMessage; }
    std::optional<int> retryAfterSeconds() const { return m_retryAfter; }
    ClientFailure clientFailure() const { return m_clientFailure; }
    /// X-Dropbox-Request-Id of the answer; empty when there was none.
    QString requestId() const { return m_requestId; }

    QString description() const override;

private:
    DropboxCallError(Kind kind, QString route, QString requestId);

    Kind m_kind;
    QString m_route;
    QString m_requestId;
    std::optional<int> m_status;
    QString m_message;
    QJsonValue m_error;
    QString m_userMessage;
    std::optional<int> m_retryAfter;
    ClientFailure m_clientFailure = ClientFailure::none;
};

} // namespace arklet
