/*
 * Hands out the linked account's access token and renews it through the token endpoint, both early
 * when the credential needs refreshing and after a request was rejected. The public entry points
 * hold a shared pointer to the source for the whole coroutine, so the source must be owned by a
 * std::shared_ptr. renew() lets one refresh run at a time and makes later callers wait on its
 * shared result. After invalidate(), every later call fails with not_linked, and so does any
 * renewal that finishes afterwards.
 */
#include "client/dropboxlinktokensource.h"

#include "client/dropboxcallerror.h"
#include "client/dropboxoautherror.h"

#include <QCoreApplication>
#include <exception>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

// Thrown by every call once the source is invalidated, and by a renewal that ends after that.
DropboxOAuthError notLinked()
{
    return DropboxOAuthError(
        u"not_linked"_s, QCoreApplication::translate("arklet::DropboxConnection", "Dropbox is not linked."));
}

} // namespace

DropboxLinkTokenSource::DropboxLinkTokenSource(DropboxCredential credential, DropboxTokenEndpoint endpoint,
                                               Clock clock, Keeper keeper)
    : m_credential(std::move(credential))
    , m_endpoint(std::move(endpoint))
    , m_clock(std::move(clock))
    , m_keeper(std::move(keeper))
{ }

void DropboxLinkTokenSource::invalidate()
{
    m_invalidated = true;
}

void DropboxLinkTokenSource::throwIfInvalidated() const
{
    if (m_invalidated)
        throw notLinked();
}

QCoro::Task<QString> DropboxLinkTokenSource::accessToken()
{
    return shared_from_this()->currentToken();
}

QCoro::Task<std::optional<QString>> DropboxLinkTokenSource::renewedToken(QString rejected)
{
    return shared_from_this()->tokenAfterRejection(std::move(rejected));
}

QCoro::Task<QString> DropboxLinkTokenSource::currentToken()
{
    const auto self = shared_from_this(); // alive until the end, whoever drops it meanwhile
    throwIfInvalidated();
    // Without a refresh token, the stored access token is handed out as it is, even when it is
    // due.
    if (!m_credential.canRefresh() || !m_credential.needsRefresh(m_clock()))
        co_return QString(m_credential.accessToken);

    std::exception_ptr failure;
    try {
        const DropboxCredential renewed = co_await renew();
        co_return QString(renewed.accessToken);
    } catch (...) {
        failure = std::current_exception();
    }
    // Renewal only came early: a token that still works is better than a failed call.
    throwIfInvalidated();
    // Checked again after the wait: an unlink meanwhile throws not_linked, and the renewal failure
    // is passed on only when the token is really past its expiry.
    if (!m_credential.isExpired(m_clock()))
        co_return QString(m_credential.accessToken);
    std::rethrow_exception(failure);
}

QCoro::Task<std::optional<QString>> DropboxLinkTokenSource::tokenAfterRejection(QString rejected)
{
    const auto self = shared_from_this();
    throwIfInvalidated();
    // A different token means a renewal finished after the rejected request went out. While a
    // renewal is still running, renew() below joins it instead.
    if (m_credential.accessToken != rejected && !m_renewal)
        co_return std::optional<QString>(m_credential.accessToken); // renewed since that request went out
    if (!m_credential.canRefresh())
        co_return std::nullopt;
    const DropboxCredential renewed = co_await renew();
    co_return std::optional<QString>(renewed.accessToken);
}

QCoro::Task<DropboxCredential> DropboxLinkTokenSource::renew()
{
    const auto self = shared_from_this();
    // Kept out of an if-condition: GCC 12 mishandles such variables in coroutines.
    const std::shared_ptr<SharedResult<DropboxCredential>> running = m_renewal;
    // Joining a running renewal returns its credential or rethrows its failure without calling the
    // endpoint again.
    if (running)
        co_return co_await running->wait();

    const auto renewal = SharedResult<DropboxCredential>::make();
    m_renewal = renewal;
    const DropboxCredential before = m_credential;
    std::optional<DropboxCredential> renewed;
    std::exception_ptr error;
    try {
        const QJsonObject answer = co_await m_endpoint.refresh(*before.refreshToken);
        renewed = DropboxCredential::fromTokenAnswer(answer, m_clock(), before);
        if (!renewed) {
            throw DropboxCallError::serializationError(u"oauth2/token"_s,
                                                       u"the answer has no bearer access token."_s, {});
        }
    } catch (...) {
        error = std::current_exception();
    }
    // Cleared before the result is delivered, so a caller that arrives after this point starts a
    // fresh renewal.
    m_renewal.reset();

    // An unlink during the exchange discards the new tokens, so neither this source nor the keeper
    // keeps them.
    if (!error && m_invalidated) {
        renewed.reset();
        error = std::make_exception_ptr(notLinked());
    }
    if (renewed) {
        m_credential = *renewed;
        if (m_keeper) {
            try {
                m_keeper(*this, m_credential);
            } catch (...) {
                // The stored refresh token still works, so the link survives a failed write.
            }
        }
    }
    // Waiters on the shared result receive the same value or failure as this caller.
    if (error) {
        renewal->setFailure(error);
        std::rethrow_exception(error);
    }
    renewal->setValue(*renewed);
    co_return DropboxCredential(*renewed);
}

} // namespace arklet
