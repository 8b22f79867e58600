#pragma once

#include "client/dropboxcredential.h"
#include "client/dropboxtokenendpoint.h"
#include "client/dropboxtokensource.h"
#include "platform/clock.h"
#include "platform/sharedresult.h"

#include <QDateTime>
#include <functional>
#include <memory>

namespace arklet {

/// The access token of a linked account, renewed with the refresh token shortly before it expires and when
/// Dropbox calls it expired. At most one renewal runs at a time; callers that need one meanwhile share it.
/// Renewal failures are DropboxCallErrors for transient trouble, DropboxOAuthError when the link is gone.
class DropboxLinkTokenSource : public DropboxTokenSource,
                               public std::enable_shared_from_this<DropboxLinkTokenSource>
{
public:
    /// Keeps a renewed credential of this source (in the secret store); may throw, which is ignored.
    using Keeper = std::function<void(const DropboxLinkTokenSource &, const DropboxCredential &)>;

    DropboxLinkTokenSource(DropboxCredential credential, DropboxTokenEndpoint endpoint, Clock clock,
                           Keeper keeper);

    QCoro::Task<QString> accessToken() override;
    QCoro::Task<std::optional<QString>> renewedToken(QString rejected) override;

    DropboxCredential credential() const { return m_credential; }
    /// After an unlink: hands out no token any more and keeps no renewal.
    void invalidate();

private:
    QCoro::Task<QString> currentToken();
    QCoro::Task<std::optional<QString>> tokenAfterRejection(QString rejected);
    QCoro::Task<DropboxCredential> renew();
    void throwIfInvalidated() const;

    DropboxCredential m_credential;
    DropboxTokenEndpoint m_endpoint;
    Clock m_clock;
    Keeper m_keeper;
    // One renewal in flight; whoever needs a token meanwhile waits for it instead of starting another.
    std::shared_ptr<SharedResult<DropboxCredential>> m_renewal;
    bool m_invalidated = false;
};

} // namespace arklet
