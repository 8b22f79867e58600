/*
 * Owns the single DropboxLink, created by configure, and builds uploaders, downloaders and account
 * queries on the link's authorized client. A sign-in is a shared pending result. connect stores it
 * in m_pending, opens the browser, and awaits it. It is settled by the redirect handler, by a
 * cancel, by a newer connect or by destruction, always through resume. resume wakes the waiter
 * from the event loop. At most one sign-in waits at a time; each newer one ends the older as
 * cancelled.
 */
#include "dropboxconnection.h"

#include "client/dropboxclient.h"
#include "client/dropboxlink.h"
#include "dropboxtransport.h"
#include "engines/chunkeduploader.h"
#include "platform/servertext.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>

using namespace Qt::StringLiterals;

namespace arklet {

using AuthorizationResult = DropboxConnection::AuthorizationResult;

QStringList DropboxConnection::scopes()
{
    // Downloads depend on files.content.read; a token lacking it makes the transport ask for a new
    // sign-in.
    return {u"account_info.read"_s, u"files.metadata.read"_s, u"files.content.write"_s,
            u"files.content.read"_s};
}

DropboxConnection::DropboxConnection(Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
    Q_ASSERT(m_environment.network);
    // An empty clock is replaced here, so the link made in configure always gets a working one.
    if (!m_environment.clock)
        m_environment.clock = systemClock();
}

// m_pending is cleared before the waiter is woken, so nothing can settle it twice.
DropboxConnection::~DropboxConnection()
{
    // Whoever still waits for a sign-in hears that it is over.
    if (m_pending)
        resume(std::exchange(m_pending, {}), AuthorizationResult::cancelled());
}

void DropboxConnection::configure(QString appKey)
{
    // A second call is ignored even with a different app key; the first link stays.
    if (m_link)
        return;
    DropboxLink::Environment environment{m_environment.store, m_environment.network, m_environment.hosts,
                                         m_environment.clock};
    // The link is parented to the connection, so it is deleted along with it.
    m_link = new DropboxLink(std::move(appKey), std::move(environment), this);
}

bool DropboxConnection::isConnected() const
{
    // False before configure; afterwards it follows whatever client the link currently holds.
    return authorizedClient() != nullptr;
}

std::shared_ptr<DropboxClient> DropboxConnection::authorizedClient() const
{
    return m_link ? m_link->authorizedClient() : nullptr;
}

std::shared_ptr<BackupUploader> DropboxConnection::makeUploader() const
{
    // Each sync gets objects of its own, so it keeps the client that was linked when it started.
    const std::shared_ptr<DropboxClient> client = authorizedClient();
    if (!client)
        return nullptr;
    return std::make_shared<ChunkedUploader>(std::make_shared<DropboxTransport>(client),
                                             m_environment.singleRequestLimit, m_environment.chunkSize);
}

std::shared_ptr<BackupDownloader> DropboxConnection::makeDownloader() const
{
    const std::shared_ptr<DropboxClient> client = authorizedClient();
    if (!client)
        return nullptr;
    return std::make_shared<DropboxTransport>(client);
}

void DropboxConnection::resume(const std::shared_ptr<Pending> &pending, AuthorizationResult result)
{
    // The waiting caller goes on from the event loop, after whatever ended its sign-in has returned.
    const auto wake = [pending, result = std::move(result)] { pending->setValue(result); };
    // Without an application object there is no event loop, so the waiter is woken at once, on the
    // caller's stack.
    if (QCoreApplication *application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, wake, Qt::QueuedConnection);
    else
        wake();
}

QCoro::Task<AuthorizationResult> DropboxConnection::connect()
{
    if (!m_link)
        co_return AuthorizationResult::failed(tr("Dropbox is not configured."));
    // A newer sign-in cancels the older waiter rather than sharing its result.
    if (m_pending)
        resume(std::exchange(m_pending, {}), AuthorizationResult::cancelled());
    const auto pending = Pending::make();
    // The waiter is stored before authorizeInBrowser, so anything that call triggers already finds
    // it.
    m_pending = pending;
    m_link->authorizeInBrowser(scopes(), m_environment.openUrl);
    // Every settling path supplies a result, so this await yields a result and does not throw.
    co_return co_await pending->wait();
}

bool DropboxConnection::handleRedirectURL(const QUrl &url)
{
    if (!m_link)
        return false;
    // The callback may run after the connection is gone; the guarded pointer is checked again when
    // finishing.
    QPointer self(this);
    return m_link->handleRedirect(url, [self](const DropboxLink::OAuthResult &outcome) {
        // A cancel keeps this default.
        AuthorizationResult result = AuthorizationResult::cancelled();
        switch (outcome.kind) {
        case DropboxLink::OAuthResult::Kind::success:
            result = AuthorizationResult::connected();
            break;
        case DropboxLink::OAuthResult::Kind::cancel:
            break;
        case DropboxLink::OAuthResult::Kind::error: {
            const QString description = outcome.errorDescription.value_or(QString());
            // A blank description, e.g. "  ", yields "Dropbox sign-in failed."; any other text is
            // shortened by shortenedServerText.
            result = AuthorizationResult::failed(description.trimmed().isEmpty()
                                                     ? tr("Dropbox sign-in failed.")
                                                     : shortenedServerText(description));
            break;
        }
        }
        // The waiter is finished from the event loop, after handleRedirect has returned its answer
        // to the caller.
        const auto finish = [self, result] {
            if (self)
                self->finishPendingAuthorization(result);
        };
        if (QCoreApplication *application = QCoreApplication::instance())
            QMetaObject::invokeMethod(application, finish, Qt::QueuedConnection);
        else
            finish();
    });
}

void DropboxConnection::finishPendingAuthorization(AuthorizationResult result)
{
    // With no waiter, for example after a cancel, a late result is dropped.
    if (m_pending)
        resume(std::exchange(m_pending, {}), std::move(result));
}

void DropboxConnection::cancelPendingAuthorization()
{
    finishPendingAuthorization(AuthorizationResult::cancelled());
}

void DropboxConnection::unlink()
{
    // A waiting sign-in is left as it is.
    if (m_link)
        m_link->unlinkAll();
}

QCoro::Task<std::optional<QString>> DropboxConnection::accountDisplayName()
{
    const std::shared_ptr<DropboxClient> client = authorizedClient();
    if (!client)
        co_return std::nullopt;
    // Every std::exception becomes nothing, so callers cannot tell a failed query from a missing
    // link.
    try {
        const DropboxAccount account = co_await client->currentAccount();
        co_return std::optional<QString>(account.displayName);
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

} // namespace arklet
