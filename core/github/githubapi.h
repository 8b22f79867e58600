#pragma once

#include "github/githubinstallation.h"
#include "github/githubuser.h"
#include "github/repositorysource.h"
#include "platform/httpclient.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

namespace arklet {

class GitHubAccessTokenProviding;

/// The GitHub REST client: who the signed-in user is, and which repositories the GitHub App may read for
/// them. Each call works on its own copy of the client, so the object may go away while a call runs.
class GitHubAPI : public RepositorySource
{
public:
    /// `baseURL` is the root address of the REST host, e.g. https://api.github.com/.
    GitHubAPI(std::shared_ptr<GitHubAccessTokenProviding> tokens, std::shared_ptr<HTTPClient> http,
              QUrl baseURL);

    /// GET "user".
    QCoro::Task<GitHubUser> currentUser() const;
    /// Every repository of every installation the user can reach, each once, in the order GitHub lists them;
    /// throws GitHubAPIError::noInstallations when there is no installation.
    QCoro::Task<QList<Repository>> repositories() const override;

    /// The authorised GET of one address; after a 401 it asks for a replacement token and resends once.
    /// Returns a 2xx answer; throws GitHubAPIError::unauthorized or ::http otherwise, and ::foreignAddress,
    /// without sending anything, for an address outside the REST host's origin.
    QCoro::Task<HTTPResult> get(QUrl url) const;
    /// All installations, in listing order.
    QCoro::Task<QList<GitHubInstallation>> installations() const;

    /// The rel="next" address of the answer's "Link" field (name in any letter case), used as it stands.
    static std::optional<QUrl> nextPageURL(const HTTPResponse &response);
    /// The rel="next" address in the value of a "Link" field.
    static std::optional<QUrl> nextPageInLink(const QByteArray &linkField);

    /// The request `get` sends for one address and token.
    static HTTPRequest request(const QUrl &url, const QString &token);
    /// `path` ("user/installations") appended to `baseURL` as path components.
    QUrl address(const QString &path) const;

    static constexpr int perPage = 100;
    static constexpr int maxPages = 100;
    static constexpr std::chrono::seconds requestTimeout{60};

private:
    static QCoro::Task<GitHubUser> runCurrentUser(GitHubAPI api);
    static QCoro::Task<QList<Repository>> runRepositories(GitHubAPI api);
    static QCoro::Task<HTTPResult> runGet(GitHubAPI api, QUrl url);
    static QCoro::Task<QList<GitHubInstallation>> runInstallations(GitHubAPI api);

    std::shared_ptr<GitHubAccessTokenProviding> m_tokens;
    std::shared_ptr<HTTPClient> m_http;
    QUrl m_baseURL;
};

} // namespace arklet
