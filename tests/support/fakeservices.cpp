/*
 * Starts the git host and Dropbox, wires the git host to the GitHub fake's address and token list,
 * and builds repository objects and bundle settings that point at all three.
 */
#include "fakeservices.h"

#include "fakedropboxoauth.h"

using namespace Qt::StringLiterals;

namespace arklet::test {

bool FakeServices::start()
{
    if (m_gitHost.start() == 0)
        return false;
    m_gitHost.forwardOtherRequests(m_github.baseURL());
    // The lambda reads acceptedTokens on each call, so tokens the device flow issues later also
    // open git; the user name must be exactly x-access-token.
    m_gitHost.setAuthenticator([this](const QString &user, const QString &password) {
        return user == u"x-access-token"_s && m_github.acceptedTokens.contains(password);
    });
    m_dropbox.oauth().setAppKey(appKey());
    return m_dropbox.listen();
}

QJsonObject FakeServices::serve(qint64 id, const QString &fullName, const QString &path, bool isPrivate)
{
    m_gitHost.addRepository(fullName + u".git"_s, path);
    // Archived is passed as false, so the object carries "archived"; description stays null.
    auto repository = FakeGitHubServer::repository(id, fullName, isPrivate, false, std::nullopt);
    repository.insert(u"clone_url"_s, m_gitHost.repositoryUrl(fullName + u".git"_s).toString());
    return repository;
}

QJsonObject FakeServices::bundleInfo() const
{
    return {
        {u"GitHubClientID"_s, m_github.deviceFlow.clientID},
        {u"GitHubAppSlug"_s, u"arklet-test"_s},
        {u"DropboxAppKey"_s, appKey()},
        {u"GitHubWebHost"_s, m_gitHost.baseUrl().toString()},
        {u"GitHubAPIHost"_s, m_github.baseURL().toString()},
        {u"DropboxAPIHost"_s, m_dropbox.apiUrl().toString()},
        {u"DropboxContentHost"_s, m_dropbox.contentUrl().toString()},
        {u"DropboxWebHost"_s, m_dropbox.apiUrl().toString()},
    };
}

} // namespace arklet::test
