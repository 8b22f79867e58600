#pragma once

#include "fakedropboxserver.h"
#include "fakegithubserver.h"
#include "githttpserver.h"

#include <QJsonObject>
#include <QString>

namespace arklet::test {

/// The fake GitHub and Dropbox on 127.0.0.1, as a bundle's hosts point at them. GitHub's web host (device
/// flow) and git over HTTP share one address, as on GitHub, and git takes the tokens the REST API accepts.
class FakeServices
{
public:
    /// The Dropbox app key the fake's sign-in accepts.
    static QString appKey() { return QStringLiteral("test-app-key"); }

    FakeServices() = default;
    FakeServices(const FakeServices &) = delete;
    FakeServices &operator=(const FakeServices &) = delete;

    /// Starts the git host and Dropbox (GitHub's API listens from the start); false when one does not listen.
    bool start();

    FakeGitHubServer &github() { return m_github; }
    GitHttpServer &gitHost() { return m_gitHost; }
    FakeDropboxServer &dropbox() { return m_dropbox; }

    /// Serves the bare repository at `path` as "<fullName>.git" and returns GitHub's repository object for
    /// it, with its clone address.
    QJsonObject serve(qint64 id, const QString &fullName, const QString &path, bool isPrivate);

    /// The Info.json keys that point a bundle at these fakes: the services' settings and hosts.
    QJsonObject bundleInfo() const;

private:
    FakeGitHubServer m_github;
    GitHttpServer m_gitHost;
    FakeDropboxServer m_dropbox;
};

} // namespace arklet::test
