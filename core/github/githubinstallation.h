#pragma once

#include "model/repositoryowner.h"

namespace arklet {

/// One installation of the GitHub App, on the account of a user or an organization.
struct GitHubInstallation
{
    /// GitHub's installation id; the installation's identity.
    qint64 id = 0;
    RepositoryOwner account;

    bool operator==(const GitHubInstallation &) const = default;
};

} // namespace arklet
