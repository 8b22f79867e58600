// GitHub sign-in, sign-out, the repository list and the Dropbox link.
// NOT BUILT YET: every operation below is an empty placeholder that does nothing.

#include "appmodel.h"

namespace arklet {

QCoro::Task<> AppModel::refreshGitHubLogin()
{
    co_return; // not built yet
}

void AppModel::signOutOfGitHub()
{
    // not built yet
}

void AppModel::startGitHubSignIn()
{
    // not built yet
}

QCoro::Task<> AppModel::performGitHubSignIn(QString, std::shared_ptr<TaskHandle>)
{
    co_return; // not built yet
}

QCoro::Task<> AppModel::loadRepositories(bool)
{
    co_return; // not built yet
}

QCoro::Task<> AppModel::connectDropbox()
{
    co_return; // not built yet
}

} // namespace arklet
