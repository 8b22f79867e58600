#pragma once

#include <QCoroTask>
#include <QString>

namespace arklet {

/// A source of GitHub access tokens.
class GitHubAccessTokenProviding
{
public:
    virtual ~GitHubAccessTokenProviding() = default;

    /// An access token to send.
    virtual QCoro::Task<QString> accessToken() = 0;
    /// A token to try instead of one GitHub rejected.
    virtual QCoro::Task<QString> accessTokenReplacing(QString rejected) = 0;
};

} // namespace arklet
