/*
 * Plays the OAuth side of the fake Dropbox server. approve() hands out one-time codes tied to a
 * PKCE challenge and redirect URI. The token endpoint trades a code or a refresh token for a new
 * access token, and revoke() ends a whole token chain. Each newly current access token is pushed
 * to the server through setAccessToken, so its API routes accept exactly that one. Retired tokens
 * go through setExpiredTokens, so the server can answer expired_access_token rather than
 * invalid_access_token. m_refreshTokens links every issued access token to its refresh token, and
 * refresh and revocation both rely on that link.
 */
#include "fakedropboxoauth.h"

#include "fakedropboxserver.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace arklet::test {

namespace {

using Answer = FakeDropboxOAuth::Answer;

Answer json(int status, const QJsonObject &object)
{
    // The location stays empty, so the server adds no Location header.
    return {status, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

Answer oauthError(const QString &error, const QString &description)
{
    return json(400, {{"error"_L1, error}, {"error_description"_L1, description}});
}

// Parses an application/x-www-form-urlencoded body. Pairs are split on '&', a pair without '=' is
// skipped, and '+' becomes a space before percent-decoding. For example "a=b+c&d" gives {a: "b
// c"}. A repeated name keeps its last value, since insert replaces.
QHash<QString, QString> formFields(const QByteArray &body)
{
    QHash<QString, QString> fields;
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals < 0)
            continue;
        const auto decode = [](QByteArray text) { return QUrl::fromPercentEncoding(text.replace('+', ' ')); };
        fields.insert(decode(pair.left(equals)), decode(pair.mid(equals + 1)));
    }
    return fields;
}

// Every value is percent-encoded before it is added, so a state of "x y" travels as "x%20y". Items
// keep the given order.
QUrl redirectTo(const QString &redirectUri, const QList<std::pair<QString, QString>> &items)
{
    QUrl url(redirectUri);
    QUrlQuery query;
    for (const auto &[key, value] : items)
        query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    url.setQuery(query);
    return url;
}

} // namespace

FakeDropboxOAuth::FakeDropboxOAuth(FakeDropboxServer *server)
    : m_server(server)
{ }

QString FakeDropboxOAuth::newToken(const char *kind)
{
    // One counter serves all kinds, so no two codes or tokens are equal. For example, a third call
    // made with "access" gives "sl.fake-access-3".
    return u"sl.fake-%1-%2"_s.arg(QLatin1StringView(kind)).arg(++m_counter);
}

QUrl FakeDropboxOAuth::approve(const QUrl &authorizationUrl)
{
    const QUrlQuery query(authorizationUrl);
    const QString redirectUri = query.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded);
    const QString state = query.queryItemValue(u"state"_s, QUrl::FullyDecoded);
    // The page is accepted only on the authorize path with the set app key, response_type=code,
    // S256, a non-empty challenge and no include_granted_scopes.
    const bool valid = authorizationUrl.path() == "/oauth2/authorize"_L1
        && query.queryItemValue(u"client_id"_s) == m_appKey
        && query.queryItemValue(u"response_type"_s) == "code"_L1
        && query.queryItemValue(u"code_challenge_method"_s) == "S256"_L1
        && !query.queryItemValue(u"code_challenge"_s).isEmpty()
        && !query.hasQueryItem(u"include_granted_scopes"_s);
    // The error redirect still carries the state, so the client can match it to its attempt.
    if (!valid)
        return redirectTo(redirectUri,
                          {{u"error"_s, u"invalid_request"_s},
                           {u"error_description"_s, u"The request is not valid."_s},
                           {u"state"_s, state}});
    const QString code = newToken("code");
    // The challenge is stored as sent. The token endpoint later compares it with the hash of the
    // verifier, and it checks redirect_uri against the stored value too.
    m_codes.insert(code,
                   {query.queryItemValue(u"code_challenge"_s), redirectUri,
                    query.queryItemValue(u"scope"_s, QUrl::FullyDecoded)});
    return redirectTo(redirectUri, {{u"code"_s, code}, {u"state"_s, state}});
}

QUrl FakeDropboxOAuth::deny(const QUrl &authorizationUrl)
{
    const QUrlQuery query(authorizationUrl);
    return redirectTo(
        query.queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded),
        {{u"error"_s, u"access_denied"_s},
         {u"error_description"_s, u"The user chose not to give your app access to their Dropbox account."_s},
         {u"state"_s, query.queryItemValue(u"state"_s, QUrl::FullyDecoded)}});
}

void FakeDropboxOAuth::expireAccessToken()
{
    // Before any token has been issued there is nothing to expire.
    if (m_accessToken.isEmpty())
        return;
    // std::exchange moves the old token into the expired list while the current one becomes a
    // fresh token that no client holds. API calls then get expired_access_token until a refresh.
    m_expired.append(std::exchange(m_accessToken, newToken("unissued")));
    m_server->setExpiredTokens(m_expired);
    m_server->setAccessToken(m_accessToken);
}

void FakeDropboxOAuth::revokeRefreshTokens()
{
    m_refreshTokens.clear();
}

void FakeDropboxOAuth::revokeAllTokens()
{
    revokeRefreshTokens();
    // A token nobody was given is the only one accepted now; the revoked one is not called expired.
    m_accessToken = newToken("unissued");
    m_server->setAccessToken(m_accessToken);
}

// The route comes from the server with a leading "/2/" removed. So "/2/auth/token/revoke" arrives
// as "auth/token/revoke", while "/oauth2/token" and "/oauth2/authorize" arrive whole.
std::optional<Answer> FakeDropboxOAuth::answer(const QByteArray &target, const QString &route,
                                               bool onContentHost, const QByteArray &method,
                                               const QByteArray &contentType, const QByteArray &authorization,
                                               const QByteArray &body)
{
    // The page address is rebuilt from the request target's query so approve() can read its items
    // as a browser would have sent them.
    if (!onContentHost && route == "/oauth2/authorize"_L1 && method == "GET") {
        QUrl page(u"http://127.0.0.1"_s);
        page.setPath(route);
        const qsizetype question = target.indexOf('?');
        if (question >= 0)
            page.setQuery(QString::fromLatin1(target.mid(question + 1)), QUrl::StrictMode);
        // The redirect goes in location and the body is empty.
        return Answer{302, "text/plain", {}, approve(page).toEncoded()};
    }
    // Anything on the content host, or on another route, is left to the server's own dispatch.
    if (onContentHost || (route != "/oauth2/token"_L1 && route != "auth/token/revoke"_L1))
        return std::nullopt;
    if (method != "POST")
        return Answer{405, "text/plain", "Method Not Allowed"};
    if (route == "auth/token/revoke"_L1)
        return revoke(authorization);
    return tokenEndpoint(contentType, body);
}

FakeDropboxOAuth::Answer FakeDropboxOAuth::tokenEndpoint(const QByteArray &contentType,
                                                         const QByteArray &body)
{
    // A prefix test, so a suffix such as "; charset=utf-8" is still accepted.
    if (!contentType.startsWith("application/x-www-form-urlencoded"))
        return oauthError(u"invalid_request"_s, u"Content-Type must be application/x-www-form-urlencoded."_s);
    const QHash<QString, QString> fields = formFields(body);
    if (fields.value(u"client_id"_s) != m_appKey)
        return oauthError(u"invalid_client"_s, u"Invalid client_id or client_secret"_s);
    const QString grantType = fields.value(u"grant_type"_s);

    if (grantType == "authorization_code"_L1) {
        // A code is good for one try, right or wrong.
        const auto grant = m_codes.take(fields.value(u"code"_s));
        const QString verifier = fields.value(u"code_verifier"_s);
        // S256: the base64url SHA-256 of the verifier, without '=' padding, must equal the stored
        // challenge.
        const QString challenge = QString::fromLatin1(
            QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        // take() on an unknown or already used code returns an empty Grant. approve() never stores
        // an empty challenge, so an empty one means there is no such code.
        if (grant.challenge.isEmpty())
            return oauthError(u"invalid_grant"_s, u"code doesn't exist or has expired"_s);
        if (verifier.isEmpty() || challenge != grant.challenge)
            return oauthError(u"invalid_grant"_s, u"invalid code verifier"_s);
        if (fields.value(u"redirect_uri"_s) != grant.redirectUri)
            return oauthError(u"invalid_grant"_s, u"redirect_uri mismatch"_s);
        // Only successful exchanges are counted.
        ++m_exchanges;
        // Each exchange mints a new refresh token and echoes the scope asked for on the page.
        return issue(newToken("refresh"), grant.scope, true);
    }
    if (grantType == "refresh_token"_L1) {
        const QString refreshToken = fields.value(u"refresh_token"_s);
        // A refresh token is good only while some access token still links to it. Revocation
        // removes those links.
        if (refreshToken.isEmpty() || !m_refreshTokens.values().contains(refreshToken))
            return oauthError(u"invalid_grant"_s, u"refresh token is invalid or revoked"_s);
        ++m_refreshes;
        // The access token being replaced is listed as expired, so the API routes answer
        // expired_access_token for it.
        if (!m_accessToken.isEmpty())
            m_expired.append(m_accessToken);
        m_server->setExpiredTokens(m_expired);
        // The refresh answer carries no refresh token. The same refresh token is linked to the new
        // access token.
        return issue(refreshToken, {}, false);
    }
    return oauthError(u"unsupported_grant_type"_s, u"grant_type is not supported"_s);
}

FakeDropboxOAuth::Answer FakeDropboxOAuth::issue(const QString &refreshToken, const QString &scope,
                                                 bool withRefreshToken)
{
    // The server keeps a single accepted token, so issuing a new one retires the previous one at
    // once.
    m_accessToken = newToken("access");
    m_refreshTokens.insert(m_accessToken, refreshToken);
    m_server->setAccessToken(m_accessToken);
    QJsonObject answer{
        {"access_token"_L1, m_accessToken}, {"token_type"_L1, "bearer"_L1}, {"expires_in"_L1, m_expiresIn}};
    if (withRefreshToken) {
        answer.insert("refresh_token"_L1, refreshToken);
        answer.insert("scope"_L1, scope);
        answer.insert("uid"_L1, "12345"_L1);
        answer.insert("account_id"_L1, "dbid:AAFakeAccount0000000000000000000000"_L1);
    }
    return json(200, answer);
}

FakeDropboxOAuth::Answer FakeDropboxOAuth::revoke(const QByteArray &authorization)
{
    // mid(7) skips the "Bearer " prefix. Without that prefix the comparison below fails anyway.
    const QString token = QString::fromUtf8(authorization.mid(7));
    if (!authorization.startsWith("Bearer ") || token != m_accessToken) {
        // The tag is chosen the same way the API routes choose it: a listed expired token,
        // otherwise an invalid one.
        const char *tag = m_expired.contains(token) ? "expired_access_token" : "invalid_access_token";
        return json(401,
                    {{"error_summary"_L1, QString::fromLatin1(tag) + u'/'},
                     {"error"_L1, QJsonObject{{".tag"_L1, QLatin1StringView(tag)}}}});
    }
    ++m_revocations;
    // Revoking an access token also disables the refresh token it came from and every token of that link.
    const QString refreshToken = m_refreshTokens.value(token);
    for (auto it = m_refreshTokens.begin(); it != m_refreshTokens.end();) {
        if (it.value() == refreshToken)
            it = m_refreshTokens.erase(it);
        else
            ++it;
    }
    // The revoked token is not added to the expired list, so later calls with it get
    // invalid_access_token.
    m_accessToken = newToken("unissued");
    m_server->setAccessToken(m_accessToken);
    // The success body is the literal JSON null.
    return {200, "application/json", "null"};
}

} // namespace arklet::test
