/*
 * Builds DropboxCallError values and turns them into sentences for the user. Each factory fills
 * the private constructor's kind, route and request id, then adds the status its kind implies and
 * the details that kind carries. description() picks a sentence by kind and appends the request id
 * when there is one. For route errors of upload routes, it first turns the WriteError reason into
 * advice the user can act on. The helpers asSentence and excerpt make the server's or our own text
 * end as a tidy sentence.
 */
#include "client/dropboxcallerror.h"

#include "client/dropboxjson.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {
// The translation context is the class's name, so these strings are translated together with the
// class's other texts even though this is a free function.
QString tr(const char *text)
{
    return QCoreApplication::translate("arklet::DropboxCallError", text);
}

// Our own details may lack the closing full stop.
QString asSentence(QString text)
{
    // simplified() collapses runs of spaces and line breaks into one space, so "  bad  path\n"
    // becomes "bad path." while an empty text stays empty and gets no full stop.
    text = text.simplified();
    if (!text.isEmpty() && !text.endsWith(u'.') && !text.endsWith(u'!') && !text.endsWith(u'?'))
        text += u'.';
    return text;
}

// Servers may answer with a whole HTML page; a sentence needs only its start.
QString excerpt(const QString &text)
{
    const QString simple = text.simplified();
    // A 300-character HTML page keeps its first 200 characters plus "…"; asSentence then adds a
    // full stop, since the ellipsis is none of the three closing marks.
    return asSentence(simple.size() > 200 ? simple.left(200) + u'…' : simple);
}
// The WriteError reason of a failed upload: files/upload nests it as {"path", "reason": …},
// files/upload_session/finish as {"path", "path": …}; finish may also answer it at the top.
QString writeErrorReason(const QString &route, const QJsonValue &error)
{
    // startsWith also matches "files/upload_session/finish" and the other session routes; any
    // other route gets an empty reason, which writeErrorSentence turns into an empty sentence.
    if (!route.startsWith("files/upload"_L1))
        return {};
    const QString tag = unionTag(error);
    // A busy account is reported at the top of the union, so its tag is the reason itself.
    if (tag == "too_many_write_operations"_L1)
        return tag;
    if (tag != "path"_L1)
        return {};
    const QJsonObject object = error.toObject();
    // files/upload nests the reason under "reason", finish under a second "path", so the key that
    // is present decides which nested value's tag is returned.
    return unionTag(object.contains("reason"_L1) ? object.value("reason"_L1) : object.value("path"_L1));
}

// A sentence the user can act on, for the reasons where the user can do something.
QString writeErrorSentence(const QString &reason)
{
    if (reason == "insufficient_space"_L1)
        return tr("Your Dropbox is full. Free up space in Dropbox or upgrade your plan, then try again.");
    if (reason == "no_write_permission"_L1)
        return tr("Arklet may not write to this folder in Dropbox. Choose another backup folder.");
    if (reason == "disallowed_name"_L1)
        return tr("Dropbox does not allow this file name. Choose another backup folder or rename the "
                  "repository.");
    if (reason == "too_many_write_operations"_L1)
        return tr("Dropbox is busy with too many changes in this account. Try again in a few minutes.");
    if (reason == "malformed_path"_L1)
        return tr("Dropbox did not accept the backup path. Choose another backup folder.");
    if (reason == "conflict"_L1)
        return tr("A file or folder in Dropbox is in the way of the backup. Move it away in Dropbox, then "
                  "try again.");
    // Any other reason, including an empty one, yields an empty text, and description() falls back
    // to its general wording.
    return {};
}

} // namespace

// Only the route and request id are set here; m_status stays empty and m_clientFailure stays none
// unless a factory sets them.
DropboxCallError::DropboxCallError(Kind kind, QString route, QString requestId)
    : m_kind(kind)
    , m_route(std::move(route))
    , m_requestId(std::move(requestId))
{ }

// Unlike the other HTTP kinds, the status is kept as given, since any 5xx belongs to this kind.
DropboxCallError DropboxCallError::internalServerError(QString route, int status, QString message,
                                                       QString requestId)
{
    DropboxCallError error(Kind::internalServerError, std::move(route), std::move(requestId));
    error.m_status = status;
    error.m_message = std::move(message);
    return error;
}

DropboxCallError DropboxCallError::badInput(QString route, QString message, QString requestId)
{
    DropboxCallError error(Kind::badInput, std::move(route), std::move(requestId));
    error.m_status = 400;
    error.m_message = std::move(message);
    return error;
}

DropboxCallError DropboxCallError::rateLimit(QString route, QJsonValue union_,
                                             std::optional<int> retryAfterSeconds, QString requestId)
{
    DropboxCallError error(Kind::rateLimit, std::move(route), std::move(requestId));
    error.m_status = 429;
    error.m_error = std::move(union_);
    // The retry time may be absent when the answer gave neither a Retry-After header nor
    // retry_after.
    error.m_retryAfter = retryAfterSeconds;
    return error;
}

DropboxCallError DropboxCallError::httpError(QString route, std::optional<int> status, QString message,
                                             QString requestId)
{
    DropboxCallError error(Kind::httpError, std::move(route), std::move(requestId));
    error.m_status = status;
    error.m_message = std::move(message);
    return error;
}

DropboxCallError DropboxCallError::authError(QString route, QJsonValue union_, QString requestId)
{
    DropboxCallError error(Kind::authError, std::move(route), std::move(requestId));
    error.m_status = 401;
    error.m_error = std::move(union_);
    return error;
}

DropboxCallError DropboxCallError::accessError(QString route, QJsonValue union_, QString requestId)
{
    DropboxCallError error(Kind::accessError, std::move(route), std::move(requestId));
    error.m_status = 403;
    error.m_error = std::move(union_);
    return error;
}

DropboxCallError DropboxCallError::routeError(QString route, QJsonValue union_, QString userMessage,
                                              QString requestId)
{
    DropboxCallError error(Kind::routeError, std::move(route), std::move(requestId));
    error.m_status = 409;
    error.m_error = std::move(union_);
    error.m_userMessage = std::move(userMessage);
    return error;
}

DropboxCallError DropboxCallError::serializationError(QString route, QString detail, QString requestId)
{
    DropboxCallError error(Kind::serializationError, std::move(route), std::move(requestId));
    error.m_message = std::move(detail);
    return error;
}

DropboxCallError DropboxCallError::reconnectionError(QString route, QString detail)
{
    // Reconnection and client errors have no answer of Dropbox behind them, so they carry no
    // request id.
    DropboxCallError error(Kind::reconnectionError, std::move(route), {});
    error.m_message = std::move(detail);
    return error;
}

DropboxCallError DropboxCallError::clientError(QString route, ClientFailure failure, QString detail)
{
    DropboxCallError error(Kind::clientError, std::move(route), {});
    error.m_clientFailure = failure;
    error.m_message = std::move(detail);
    return error;
}

QString DropboxCallError::errorTag() const
{
    // A rate limit's error() is the RateLimitError object, whose tag sits under "reason" rather
    // than at the top.
    if (m_kind == Kind::rateLimit)
        return unionTag(m_error["reason"_L1]);
    return unionTag(m_error);
}

QStringList DropboxCallError::errorTagPath() const
{
    return unionTagPath(m_error);
}

QString DropboxCallError::description() const
{
    QString sentence;
    switch (m_kind) {
    case Kind::internalServerError:
        // *m_status always holds a value here, because internalServerError() is the only factory
        // of this kind and always stores its status.
        sentence = tr("The server had an internal error (HTTP %1) during %2.").arg(*m_status).arg(m_route);
        break;
    case Kind::badInput:
        sentence = tr("The request %1 was rejected as bad input: %2").arg(m_route, excerpt(m_message));
        break;
    case Kind::rateLimit:
        sentence = tr("Too many requests: %1 was refused. Try again later.").arg(m_route);
        break;
    case Kind::httpError:
        // httpError() accepts an empty status for a transfer that ended without one, which gets
        // its own sentence.
        sentence = m_status
            ? tr("The request %1 got the unexpected answer HTTP %2.").arg(m_route).arg(*m_status)
            : tr("The request %1 got no HTTP answer.").arg(m_route);
        break;
    case Kind::authError:
        sentence = tr("The sign-in was not accepted for %1 (%2).").arg(m_route, errorTag());
        break;
    case Kind::accessError:
        sentence = tr("Access was denied for %1 (%2).").arg(m_route, errorTag());
        break;
    case Kind::routeError:
        // For a route error on another route, the tag path is used: ["path", "conflict"] on
        // "files/x" gives "The request files/x failed: path/conflict."
        sentence = writeErrorSentence(writeErrorReason(m_route, m_error));
        if (!sentence.isEmpty())
            break;
        // The tag-path wording supplies its own full stop; Dropbox's user message gets one from
        // excerpt.
        sentence = m_userMessage.isEmpty()
            ? tr("The request %1 failed: %2.").arg(m_route, errorTagPath().join(u'/'))
            : tr("The request %1 failed: %2").arg(m_route, excerpt(m_userMessage));
        break;
    case Kind::serializationError:
        sentence = tr("The answer to %1 could not be read: %2").arg(m_route, asSentence(m_message));
        break;
    case Kind::reconnectionError:
        sentence = tr("The request %1 could not be taken up again: %2").arg(m_route, asSentence(m_message));
        break;
    case Kind::clientError:
        switch (m_clientFailure) {
        case ClientFailure::oauth:
            sentence = tr("No valid Dropbox sign-in is available: %1").arg(asSentence(m_message));
            break;
        case ClientFailure::network:
            sentence = tr("The connection failed during %1: %2").arg(m_route, asSentence(m_message));
            break;
        case ClientFailure::fileAccess:
        case ClientFailure::other:
        case ClientFailure::none:
            // These failures carry a full sentence of their own in the message, so the route is
            // not mentioned.
            sentence = asSentence(m_message);
            break;
        }
        break;
    }
    if (!m_requestId.isEmpty())
        sentence += tr(" Request ID: %1.").arg(m_requestId);
    return sentence;
}

} // namespace arklet
