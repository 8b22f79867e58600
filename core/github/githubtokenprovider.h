#pragma once

#include "github/githubaccesstokenproviding.h"
#include "github/githubusertoken.h"
#include "platform/clock.h"

#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace arklet {

class SecretStore;

/// Owns the signed-in user's GitHub token in the secret store: hands out current access tokens,
/// renews them shortly before expiry or after a rejection, and shares one renewal among every
/// caller that needs it. Lives on the main thread; calls may overlap while a renewal runs.
class GitHubTokenProvider : public GitHubAccessTokenProviding
{
public:
    /// Renews a token; the stop token is stopped when the renewal is cancelled by clear().
    using Refresh = std::function<QCoro::Task<GitHubUserToken>(GitHubUserToken, std::stop_token)>;

    /// The secret store account that holds the token.
    static QString tokenAccount();
    /// Tokens that expire within this many seconds are renewed before use.
    static constexpr qint64 refreshMarginSeconds = 300;

    GitHubTokenProvider(std::shared_ptr<SecretStore> store, Refresh refresh, Clock now);
    ~GitHubTokenProvider() override;

    /// True when a readable token is stored; a failing store counts as none.
    bool hasToken() const;
    /// Stores the token as compact JSON, replacing an earlier one. Throws the store's failure.
    void save(const GitHubUserToken &token);
    /// Cancels a running renewal and deletes the stored token; never fails.
    void clear();
    /// The stored token; nothing when none is stored or the stored text is not a token. Throws the
    /// store's failure.
    std::optional<GitHubUserToken> load() const;

    /// Throws GitHubAuthError::signInRequired when there is no usable token.
    QCoro::Task<QString> accessToken() override;
    QCoro::Task<QString> accessTokenReplacing(QString rejected) override;

private:
    struct State;
    static QCoro::Task<QString> currentAccessToken(std::shared_ptr<State> state,
                                                   std::optional<QString> rejected);
    static QCoro::Task<GitHubUserToken> refreshed(std::shared_ptr<State> state, GitHubUserToken token);

    // Shared with running calls, so that they may outlive the provider object.
    std::shared_ptr<State> m_state;
};

} // namespace arklet
