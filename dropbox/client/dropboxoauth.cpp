/*
 * Builds the browser sign-in with PKCE and reads the redirect it returns through. start() draws a
 * random verifier and state. authorizationUrl() puts the derived challenge, the state and the
 * redirect address into the authorization page's query. DropboxRedirect::parse() accepts only a
 * URL whose address matches the same app key's redirect address, and collects state, code and
 * error from its query. The verifier stays in the request for the code exchange, and hasState()
 * ties a redirect to the request that was started.
 */
#include "client/dropboxoauth.h"

#include "platform/urlpath.h"

#include <QCryptographicHash>
#include <QHash>
#include <QRandomGenerator>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {

// 128 characters is the upper end of the verifier length PKCE allows.
constexpr int verifierLength = 128;
constexpr int stateLength = 32;

QByteArray queryValue(const QString &value)
{
    return QUrl::toPercentEncoding(value);
}

// A form-style query: '+' stands for a space, as browsers and servers write it.
QHash<QString, QString> decodeQuery(const QUrl &url)
{
    QHash<QString, QString> items;
    // Pairs are split on the still-encoded text, so an encoded "&" or "=" inside a value does not
    // split it.
    const QStringList pairs = url.query(QUrl::FullyEncoded).split(u'&', Qt::SkipEmptyParts);
    for (const QString &pair : pairs) {
        const qsizetype equals = pair.indexOf(u'=');
        const auto decode = [](QString text) {
            // "+" becomes a space before percent-decoding, so a literal plus sent as %2B survives.
            text.replace(u'+', u' ');
            return QUrl::fromPercentEncoding(text.toLatin1());
        };
        const QString key = decode(equals < 0 ? pair : pair.left(equals));
        // The first occurrence of a key wins, and a key without "=" maps to an empty value.
        if (!items.contains(key))
            items.insert(key, equals < 0 ? QString() : decode(pair.mid(equals + 1)));
    }
    return items;
}

// The address without query and fragment, normalised the way QUrl normalises any URL.
QString redirectAddress(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}

} // namespace

QString randomAlphanumeric(int length)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    constexpr quint32 size = sizeof(alphabet) - 1;
    // Rejection sampling keeps every character equally likely.
    constexpr quint32 limit = 256 - 256 % size;
    QString text;
    text.reserve(length);
    QRandomGenerator *random = QRandomGenerator::system();
    while (text.size() < length) {
        const quint32 word = random->generate();
        // Each 32-bit word supplies up to four bytes, and the loop stops as soon as the text is
        // long enough.
        for (int shift = 0; shift < 32 && text.size() < length; shift += 8) {
            const quint32 byte = (word >> shift) & 0xff;
            if (byte < limit)
                text.append(QLatin1Char(alphabet[byte % size]));
        }
    }
    return text;
}

QString dropboxRedirectUri(const QString &appKey)
{
    return "db-"_L1 + appKey + "://2/token"_L1;
}

DropboxPkce DropboxPkce::generate()
{
    DropboxPkce pkce;
    pkce.verifier = randomAlphanumeric(verifierLength);
    pkce.challenge = challengeFor(pkce.verifier);
    return pkce;
}

QString DropboxPkce::challengeFor(const QString &verifier)
{
    // The verifier is plain ASCII, so Latin-1 gives its exact bytes. The 32-byte digest encodes to
    // 43 characters.
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(
        digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

DropboxAuthorizationRequest DropboxAuthorizationRequest::start(QString appKey, QStringList scopes)
{
    DropboxAuthorizationRequest request;
    request.appKey = std::move(appKey);
    request.scopes = std::move(scopes);
    request.pkce = DropboxPkce::generate();
    request.state = randomAlphanumeric(stateLength);
    return request;
}

QUrl DropboxAuthorizationRequest::authorizationUrl(const QUrl &webHost) const
{
    // include_granted_scopes stays out: Dropbox refuses it for an app the user never linked.
    const QList<std::pair<const char *, QString>> items{
        {"client_id", appKey},
        {"response_type", u"code"_s},
        {"code_challenge", pkce.challenge},
        {"code_challenge_method", u"S256"_s},
        {"token_access_type", u"offline"_s},
        {"scope", scopes.join(u' ')},
        {"redirect_uri", redirectUri()},
        {"state", state},
    };
    QByteArray query;
    for (const auto &[key, value] : items) {
        if (!query.isEmpty())
            query += '&';
        // Values are fully percent-encoded, so the spaces between scopes travel as %20.
        query += QByteArray(key) + '=' + queryValue(value);
    }
    QUrl url = appendingPath(webHost, u"oauth2/authorize"_s);
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

std::optional<DropboxRedirect> DropboxRedirect::parse(const QUrl &url, const QString &appKey)
{
    const QUrl expected(dropboxRedirectUri(appKey));
    // Comparing normalised addresses lets a redirect differ only in query and fragment. An empty
    // app key matches nothing.
    if (appKey.isEmpty() || !url.isValid() || !expected.isValid()
        || redirectAddress(url) != redirectAddress(expected))
        return std::nullopt;
    const QHash<QString, QString> items = decodeQuery(url);
    DropboxRedirect redirect;
    // A missing state reads as empty, which hasState() never accepts.
    redirect.state = items.value(u"state"_s);
    const auto item = [&](const QString &key) -> std::optional<QString> {
        const auto it = items.constFind(key);
        return it == items.constEnd() ? std::nullopt : std::optional<QString>(*it);
    };
    // Absent keys stay nullopt while a present empty value stays "", so callers can tell "code="
    // from no code.
    redirect.code = item(u"code"_s);
    redirect.error = item(u"error"_s);
    redirect.errorDescription = item(u"error_description"_s);
    return redirect;
}

bool DropboxRedirect::hasState(const QString &expected) const
{
    return !expected.isEmpty() && state == expected;
}

} // namespace arklet
