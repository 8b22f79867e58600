#include "githubtokenprovider.h"

#include "github/deviceflowerror.h"
#include "github/githubautherror.h"
#include "platform/jsoncoding.h"
#include "platform/secretstore.h"
#include "platform/sharedresult.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {
/// One renewal in flight: its result is shared by every caller that waits for it.
struct Renewal
{
    std::shared_ptr<SharedResult<GitHubUserToken>> result = SharedResult<GitHubUserToken>::make();
    std::stop_source stop;
};

// Runs outside the provider; whoever waits on the renewal takes the outcome from there. A renewal
// that clear() already ended keeps its first outcome, so a late result is dropped.
QCoro::Task<> runRenewal(GitHubTokenProvider::Refresh refresh, GitHubUserToken token,
                         std::shared_ptr<Renewal> renewal)
{
    std::optional<GitHubUserToken> renewed;
    std::exception_ptr failure;
    try {
        renewed = co_await refresh(std::move(token), renewal->stop.get_token());
    } catch (...) {
        failure = std::current_exception();
    }
    if (renewed)
        renewal->result->setValue(std::move(*renewed));
    else
        renewal->result->setFailure(failure);
}
} // namespace

struct GitHubTokenProvider::State
{
    std::shared_ptr<SecretStore> store;
    Refresh refresh;
    Clock now;
    std::shared_ptr<Renewal> renewal;

    std::optional<GitHubUserToken> load() const
    {
        const auto text = store->read(tokenAccount());
        if (!text)
            return std::nullopt;
        try {
            return GitHubUserToken::fromJson(JsonField(parseJson(text->toUtf8()), DateCoding::iso8601));
        } catch (const DecodingError &) {
            // Left in the store: it may be a newer version's form.
            return std::nullopt;
        }
    }

    GitHubUserToken loadOrSignIn() const
    {
        auto token = load();
        if (!token)
            throw GitHubAuthError::signInRequired();
        return std::move(*token);
    }

    void save(const GitHubUserToken &token)
    {
        const QByteArray json = QJsonDocument(token.toJson()).toJson(QJsonDocument::Compact);
        store->write(QString::fromUtf8(json), tokenAccount());
    }

    void clear()
    {
        const auto running = std::exchange(renewal, nullptr);
        if (running)
            running->stop.request_stop();
        try {
            store->remove(tokenAccount());
        } catch (...) { }
        // Waiters learn at once, after the token is gone, that they must sign in again; whatever
        // the refresh still returns is dropped, so it cannot bring the token back after sign-out.
        if (running)
            running->result->setFailure(std::make_exception_ptr(GitHubAuthError::signInRequired()));
    }

    /// A renewal failure: a refresh token GitHub refuses ends the sign-in; anything else passes on
    /// and leaves the stored token for the next try.
    [[noreturn]] void rethrowRenewalFailure(std::exception_ptr failure)
    {
        try {
            std::rethrow_exception(failure);
        } catch (const DeviceFlowError &error) {
            if (error.kind() != DeviceFlowError::Kind::refreshTokenInvalid)
                throw;
        }
        clear();
        throw GitHubAuthError::signInRequired();
    }
};

QString GitHubTokenProvider::tokenAccount()
{
    return u"github-app-user-token"_s;
}

GitHubTokenProvider::GitHubTokenProvider(std::shared_ptr<SecretStore> store, Refresh refresh, Clock now)
    : m_state(std::make_shared<State>(State{std::move(store), std::move(refresh), std::move(now), nullptr}))
{ }

GitHubTokenProvider::~GitHubTokenProvider() = default;

bool GitHubTokenProvider::hasToken() const
{
    try {
        return m_state->load().has_value();
    } catch (...) {
        return false;
    }
}

void GitHubTokenProvider::save(const GitHubUserToken &token)
{
    m_state->save(token);
}

void GitHubTokenProvider::clear()
{
    m_state->clear();
}

std::optional<GitHubUserToken> GitHubTokenProvider::load() const
{
    return m_state->load();
}

QCoro::Task<QString> GitHubTokenProvider::accessToken()
{
    return currentAccessToken(m_state, std::nullopt);
}

QCoro::Task<QString> GitHubTokenProvider::accessTokenReplacing(QString rejected)
{
    return currentAccessToken(m_state, std::move(rejected));
}

QCoro::Task<QString> GitHubTokenProvider::currentAccessToken(std::shared_ptr<State> state,
                                                             std::optional<QString> rejected)
{
    GitHubUserToken token = state->loadOrSignIn();
    // A stored token that differs from the rejected one was renewed by another caller meanwhile.
    const bool wasRejected = rejected && token.accessToken == *rejected;
    if (wasRejected || token.needsRefresh(state->now(), refreshMarginSeconds)) {
        const GitHubUserToken renewed = co_await refreshed(state, std::move(token));
        co_return renewed.accessToken;
    }
    co_return token.accessToken;
}

QCoro::Task<GitHubUserToken> GitHubTokenProvider::refreshed(std::shared_ptr<State> state,
                                                            GitHubUserToken token)
{
    std::shared_ptr<Renewal> renewal = state->renewal;
    const bool joined = renewal != nullptr;
    if (!joined) {
        if (!token.canRefresh(state->now())) {
            state->clear();
            throw GitHubAuthError::signInRequired();
        }
        renewal = std::make_shared<Renewal>();
        state->renewal = renewal;
        runRenewal(state->refresh, std::move(token), renewal);
    }

    std::optional<GitHubUserToken> renewed;
    std::exception_ptr failure;
    try {
        renewed = co_await renewal->result->wait();
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the caller that started the renewal saves its token and forgets it; the others share
    // the result.
    if (!joined && state->renewal == renewal) {
        state->renewal = nullptr;
        if (renewed)
            state->save(*renewed);
    }
    if (failure)
        state->rethrowRenewalFailure(failure);
    co_return std::move(*renewed);
}

} // namespace arklet
