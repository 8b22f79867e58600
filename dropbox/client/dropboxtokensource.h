#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

namespace arklet {

/// Where the Dropbox client gets its access token from. The sign-in keeps the real one, which
/// renews tokens; tests use a fixed token.
class DropboxTokenSource
{
public:
    virtual ~DropboxTokenSource() = default;

    /// The token for the next request; an implementation may renew it first when it is about to expire.
    /// May throw: a DropboxCallError passes through unchanged, anything else counts as a sign-in failure.
    virtual QCoro::Task<QString> accessToken() = 0;

    /// Dropbox answered that `rejected` has expired: a renewed token, or absent when none can be had.
    /// The client asks at most once per request. May throw like accessToken().
    virtual QCoro::Task<std::optional<QString>> renewedToken(QString rejected) = 0;
};

} // namespace arklet
