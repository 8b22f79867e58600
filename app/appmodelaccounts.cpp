// GitHub sign-in, sign-out, the repository list and the Dropbox link.

#include "appmodel.h"
#include "dropboxconnection.h"
#include "github/githubapi.h"
#include "github/githubapierror.h"
#include "github/githubautherror.h"
#include "github/githubtokenprovider.h"

#include <QPointer>

namespace arklet {

namespace {

// Marks the sign-in task finished however its coroutine ends.
struct FinishOnExit
{
    std::shared_ptr<TaskHandle> task;
    ~FinishOnExit() { task->markFinished(); }
};

// What GitHub's answer means for the stored sign-in.
enum class GitHubFailure { signInRejected, noInstallations, other };

GitHubFailure classify(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const GitHubAPIError &apiError) {
        if (apiError.kind() == GitHubAPIError::Kind::unauthorized)
            return GitHubFailure::signInRejected;
        if (apiError.kind() == GitHubAPIError::Kind::noInstallations)
            return GitHubFailure::noInstallations;
    } catch (const GitHubAuthError &) {
        return GitHubFailure::signInRejected;
    } catch (...) { }
    return GitHubFailure::other;
}

} // namespace

QCoro::Task<> AppModel::refreshGitHubLogin()
{
    if (!m_hasGitHubToken)
        co_return;
    QPointer self(this);
    const quint64 session = m_gitHubSession;
    const GitHubAPI api = makeGitHubAPI();
    std::optional<GitHubUser> user;
    std::exception_ptr failure;
    try {
        user = co_await api.currentUser();
    } catch (...) {
        failure = std::current_exception();
    }
    // An answer for a sign-in that has since ended or been replaced says nothing about the current one.
    if (!self || m_gitHubSession != session)
        co_return;
    if (user)
        setGitHubLogin(user->login);
    else if (classify(failure) == GitHubFailure::signInRejected)
        signOutOfGitHub();
    // Any other failure (network, another status, an unreadable answer) changes nothing.
}

void AppModel::signOutOfGitHub()
{
    // Deleted right here rather than later, so that quitting at once cannot leave the token behind.
    m_tokens->clear();
    ++m_gitHubSession;
    setHasGitHubToken(false);
    setGitHubLogin(std::nullopt);
    setGitHubSignIn(GitHubSignIn::idle());
    setRepositories(RepositoryList::idle());
}

void AppModel::startGitHubSignIn()
{
    const std::optional<QString> clientID = m_configuration.gitHubSignInClientID();
    if (!clientID) {
        setGitHubSignIn(
            GitHubSignIn::failed(m_configuration.gitHubSignInUnavailableMessage().value_or(QString())));
        return;
    }
    if (m_signInTask)
        m_signInTask->cancel();
    setGitHubSignIn(GitHubSignIn::requestingCode());
    auto task = std::make_shared<TaskHandle>();
    setSignInTask(task);
    // Not kept: the handle is what the windows hold; the coroutine frees itself when it ends.
    performGitHubSignIn(*clientID, std::move(task));
}

QCoro::Task<> AppModel::performGitHubSignIn(QString clientID, std::shared_ptr<TaskHandle> task)
{
    const FinishOnExit finish{task};
    QPointer self(this);
    try {
        const GitHubDeviceFlow flow = makeDeviceFlow(clientID);
        const DeviceCode code = co_await flow.requestCode();
        if (!self || task->isCancelled())
            co_return;
        setGitHubSignIn(GitHubSignIn::waiting(code));

        // A cancellation ends the wait before the next poll at once.
        const GitHubUserToken token = co_await flow.pollForToken(code, task->stopToken());
        if (!self || task->isCancelled())
            co_return;
        m_tokens->save(token);
        ++m_gitHubSession;
        setRepositories(RepositoryList::idle()); // a list loaded for an earlier account is dropped
        setHasGitHubToken(true);

        const GitHubUser user = co_await makeGitHubAPI().currentUser();
        if (!self)
            co_return;
        setGitHubLogin(user.login);
        if (task->isCancelled())
            co_return;
        setGitHubSignIn(GitHubSignIn::signedIn(user.login));
    } catch (...) {
        // A cancelled sign-in shows nothing: a newer one or the window owns the state now.
        if (!self || task->isCancelled())
            co_return;
        setGitHubSignIn(GitHubSignIn::failed(describeCurrentException(std::current_exception())));
    }
}

QCoro::Task<> AppModel::loadRepositories(bool force)
{
    if (m_repositories.kind() == RepositoryList::Kind::loading)
        co_return;
    if (m_repositories.kind() == RepositoryList::Kind::loaded && !force)
        co_return;
    if (!m_hasGitHubToken) {
        setRepositories(RepositoryList::failed(tr("Sign in to GitHub to see your repositories.")));
        co_return;
    }
    setRepositories(RepositoryList::loading());

    QPointer self(this);
    const quint64 session = m_gitHubSession;
    const GitHubAPI api = makeGitHubAPI();
    std::optional<QList<Repository>> repositories;
    std::exception_ptr failure;
    try {
        repositories = co_await api.repositories();
    } catch (...) {
        failure = std::current_exception();
    }
    // After a sign-out or a new sign-in the list belongs to nobody: the state they set stays.
    if (!self || m_gitHubSession != session)
        co_return;
    if (repositories) {
        setRepositories(RepositoryList::loaded(*repositories));
        co_return;
    }
    switch (classify(failure)) {
    case GitHubFailure::signInRejected:
        signOutOfGitHub();
        setRepositories(RepositoryList::failed(describeCurrentException(failure)));
        break;
    case GitHubFailure::noInstallations:
        setRepositories(RepositoryList::noInstallations());
        break;
    case GitHubFailure::other:
        setRepositories(RepositoryList::failed(describeCurrentException(failure)));
        break;
    }
}

QCoro::Task<> AppModel::connectDropbox()
{
    const DropboxState::Kind kind = m_dropboxState.kind();
    if (kind != DropboxState::Kind::disconnected && kind != DropboxState::Kind::failed)
        co_return;
    setDropboxState(DropboxState::connecting());

    QPointer self(this);
    const DropboxConnection::AuthorizationResult result = co_await m_dropbox->connect();
    if (!self)
        co_return;
    switch (result.kind()) {
    case DropboxConnection::AuthorizationResult::Kind::connected: {
        setDropboxState(DropboxState::connected());
        if (!m_dropboxState.isConnected())
            co_return;
        const std::optional<QString> name = co_await m_dropbox->accountDisplayName();
        // Signed out of Dropbox while the name was on its way: the link is gone, and so is the name.
        if (!self || !m_dropboxState.isConnected())
            co_return;
        setDropboxState(DropboxState::connected(name));
        break;
    }
    case DropboxConnection::AuthorizationResult::Kind::cancelled:
        setDropboxState(DropboxState::disconnected());
        break;
    case DropboxConnection::AuthorizationResult::Kind::failed:
        setDropboxState(DropboxState::failed(result.message()));
        break;
    }
}

} // namespace arklet
