#include "client/dropboxlink.h"

#include "client/dropboxclient.h"
#include "client/dropboxcredential.h"
#include "client/dropboxlinktokensource.h"
#include "client/dropboxoautherror.h"
#include "client/dropboxtokenendpoint.h"
#include "platform/error.h"
#include "platform/secretstore.h"

#include <QNetworkAccessManager>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

DropboxTokenEndpoint endpointOf(const DropboxLink::Environment &environment, const QString &appKey)
{
    return DropboxTokenEndpoint{environment.network, environment.hosts.dropboxAPI, appKey};
}

DropboxLink::OAuthResult failure(QString error, std::optional<QString> description)
{
    return {DropboxLink::OAuthResult::Kind::error, std::move(error), std::move(description)};
}

// Signing out revokes at Dropbox what it can: an access token that has run out is renewed first, since
// revoking it is what also disables its refresh token.
QCoro::Task<> revokeQuietly(DropboxTokenEndpoint endpoint, DropboxCredential credential, QDateTime now)
{
    try {
        if (credential.canRefresh() && credential.needsRefresh(now)) {
            const QJsonObject answer = co_await endpoint.refresh(*credential.refreshToken);
            if (const auto renewed = DropboxCredential::fromTokenAnswer(answer, now, credential))
                credential = *renewed;
        }
        co_await endpoint.revoke(credential.accessToken);
    } catch (...) {
        // Best effort: the stored credential is gone already, whatever Dropbox answers.
    }
}

} // namespace

DropboxLink::DropboxLink(QString appKey, Environment environment, QObject *parent)
    : QObject(parent)
    , m_appKey(std::move(appKey))
    , m_environment(std::move(environment))
{
    if (!m_environment.clock)
        m_environment.clock = systemClock();
    std::optional<QString> stored;
    try {
        stored = m_environment.store->read(DropboxCredential::storeAccount());
    } catch (const std::exception &) {
        // A keyring that cannot be read now leaves us unlinked; the item stays for the next launch.
    }
    if (!stored)
        return;
    if (const auto credential = DropboxCredential::fromStoredText(*stored))
        link(*credential);
}

DropboxLink::~DropboxLink()
{
    if (m_tokens)
        m_tokens->invalidate();
}

void DropboxLink::authorizeInBrowser(QStringList scopes, const UrlOpener &open)
{
    m_started = DropboxAuthorizationRequest::start(m_appKey, std::move(scopes));
    const QUrl page = m_started->authorizationUrl(m_environment.hosts.dropboxWeb);
    if (open)
        open(page);
}

bool DropboxLink::handleRedirect(const QUrl &url, RedirectCompletion completion)
{
    const auto redirect = DropboxRedirect::parse(url, m_appKey);
    // A redirect we did not ask for, or one for another sign-in, may be forged: it must not link anything.
    if (!redirect || !m_started || !redirect->hasState(m_started->state))
        return false;
    DropboxAuthorizationRequest request = std::move(*m_started);
    m_started.reset();

    if (redirect->error) {
        if (*redirect->error == "access_denied"_L1)
            completion(OAuthResult{OAuthResult::Kind::cancel, *redirect->error, redirect->errorDescription});
        else
            completion(failure(*redirect->error, redirect->errorDescription));
        return true;
    }
    if (!redirect->code || redirect->code->isEmpty()) {
        completion(failure(u"invalid_request"_s, std::nullopt));
        return true;
    }
    finishSignIn(std::move(request), *redirect->code, std::move(completion));
    return true;
}

QCoro::Task<> DropboxLink::finishSignIn(DropboxAuthorizationRequest request, QString code,
                                        RedirectCompletion completion)
{
    QPointer self(this);
    const DropboxTokenEndpoint endpoint = endpointOf(m_environment, m_appKey);
    OAuthResult result;
    std::optional<QJsonObject> answer;
    try {
        answer = co_await endpoint.exchangeCode(code, request.pkce.verifier, request.redirectUri());
    } catch (const DropboxOAuthError &error) {
        result = failure(error.error(), error.errorDescription());
    } catch (const std::exception &) {
        result = failure({}, std::nullopt);
    }
    if (!self)
        co_return;
    if (answer) {
        const auto credential = DropboxCredential::fromTokenAnswer(*answer, m_environment.clock());
        result = credential ? adopt(*credential) : failure({}, std::nullopt);
    }
    completion(result);
}

DropboxLink::OAuthResult DropboxLink::adopt(const DropboxCredential &credential)
{
    try {
        m_environment.store->write(credential.toStoredText(), DropboxCredential::storeAccount());
    } catch (const std::exception &error) {
        // A link that could not be kept would be gone at the next launch; say so now instead.
        return failure({}, describeError(error));
    }
    link(credential);
    return {OAuthResult::Kind::success, {}, std::nullopt};
}

void DropboxLink::link(const DropboxCredential &credential)
{
    // A transfer that runs over the client of an earlier link keeps its token source until it ends.
    QPointer self(this);
    // Only the source of the current link may write the store: an older one must not bring back its tokens.
    auto keeper = [self](const DropboxLinkTokenSource &source, const DropboxCredential &renewed) {
        if (self && self->m_tokens.get() == &source)
            self->m_environment.store->write(renewed.toStoredText(), DropboxCredential::storeAccount());
    };
    auto source = std::make_shared<DropboxLinkTokenSource>(credential, endpointOf(m_environment, m_appKey),
                                                           m_environment.clock, keeper);
    m_tokens = source;
    m_client
        = std::make_shared<DropboxClient>(m_environment.network.data(), source,
                                          m_environment.hosts.dropboxAPI, m_environment.hosts.dropboxContent);
}

void DropboxLink::unlinkAll()
{
    std::optional<DropboxCredential> credential;
    if (m_tokens) {
        credential = m_tokens->credential();
        m_tokens->invalidate();
    }
    m_tokens.reset();
    m_client.reset();
    try {
        m_environment.store->remove(DropboxCredential::storeAccount());
    } catch (const std::exception &) {
        // Nothing better to do: the link is dropped for this session either way.
    }
    if (credential)
        revokeQuietly(endpointOf(m_environment, m_appKey), *credential, m_environment.clock());
}

} // namespace arklet
