/*
 * Runs GitHub's OAuth device-flow sign-in and token refresh as form-encoded POSTs to the host.
 * requestCode gets the device and user codes. pollForToken then sleeps and asks for the token
 * until GitHub hands one out, refuses, or the code's lifetime, counted in slept seconds, runs out.
 * refresh trades a refresh token for a new token. All three go through runPostForm, which maps
 * non-2xx statuses to DeviceFlowError, while each caller judges any OAuth error inside a 2xx
 * answer. The sleep and the clock are injected, and each call works on its own copy of the flow.
 */
#include "githubdeviceflow.h"

#include "github/deviceflowerror.h"
#include "platform/cancellation.h"
#include "platform/httpclient.h"
#include "platform/jsoncoding.h"
#include "platform/jsondecoding.h"
#include "platform/urlpath.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {
// Reads one answer with the shared reader; the flow shows only the generic sentence for any fault.
template <typename Read> auto readAnswer(const QByteArray &body, Read read)
{
    // Any DecodingError, whether from parsing, from reading the root as an object or from read,
    // leaves as a JsonDecodingError that carries only the reader's description.
    try {
        const JsonField root(parseJson(body), DateCoding::iso8601);
        // The value is discarded. The root is read as an object before any field, so any fault
        // this raises goes through the same catch.
        root.object();
        return read(root);
    } catch (const DecodingError &error) {
        throw JsonDecodingError(error.description());
    }
}

// Every field is optional, so runRequestCode judges a missing field rather than the reader.
struct CodeResponse
{
    std::optional<QString> deviceCode;
    std::optional<QString> userCode;
    std::optional<QString> verificationURI;
    std::optional<qint64> expiresIn;
    std::optional<qint64> interval;
    std::optional<QString> error;
    std::optional<QString> errorDescription;

    static CodeResponse fromJson(const QByteArray &body)
    {
        return readAnswer(body, [](const JsonField &answer) {
            return CodeResponse{
                answer.optionalString(u"device_code"_s),       answer.optionalString(u"user_code"_s),
                answer.optionalString(u"verification_uri"_s),  answer.optionalInteger(u"expires_in"_s),
                answer.optionalInteger(u"interval"_s),         answer.optionalString(u"error"_s),
                answer.optionalString(u"error_description"_s),
            };
        });
    }
};

// The page is shown and opened in the browser: only a web address will do, and plain http only when
// GitHub itself is configured that way (local test servers).
bool isSafeVerificationPage(const QUrl &page, const QUrl &host)
{
    const QString scheme = page.scheme();
    const bool allowedScheme = scheme == u"https" || (scheme == u"http" && host.scheme() == u"http");
    return allowedScheme && !page.host().isEmpty();
}

} // namespace

GitHubDeviceFlow::TokenResponse GitHubDeviceFlow::TokenResponse::fromJson(const QByteArray &body)
{
    return readAnswer(body, [](const JsonField &answer) {
        return TokenResponse{
            answer.optionalString(u"access_token"_s),  answer.optionalInteger(u"expires_in"_s),
            answer.optionalString(u"refresh_token"_s), answer.optionalInteger(u"refresh_token_expires_in"_s),
            answer.optionalString(u"error"_s),         answer.optionalString(u"error_description"_s),
            answer.optionalInteger(u"interval"_s),
        };
    });
}

GitHubDeviceFlow::GitHubDeviceFlow(QString clientID, std::shared_ptr<HTTPClient> http, Sleep sleep, Clock now,
                                   QUrl host)
    : m_clientID(std::move(clientID))
    , m_http(std::move(http))
    , m_sleep(std::move(sleep))
    , m_now(std::move(now))
    , m_host(std::move(host))
{ }

// The returned sleep hands the stop token on to sleepFor, so a stop request reaches the wait
// between polls.
GitHubDeviceFlow::Sleep GitHubDeviceFlow::eventLoopSleep()
{
    return [](std::chrono::seconds duration, std::stop_token stop) {
        return sleepFor(duration, std::move(stop));
    };
}

QCoro::Task<DeviceCode> GitHubDeviceFlow::requestCode() const
{
    return runRequestCode(*this);
}

QCoro::Task<GitHubUserToken> GitHubDeviceFlow::pollForToken(DeviceCode code, std::stop_token stop) const
{
    return runPoll(*this, std::move(code), std::move(stop));
}

QCoro::Task<GitHubUserToken> GitHubDeviceFlow::refresh(GitHubUserToken token) const
{
    return runRefresh(*this, std::move(token));
}

QCoro::Task<QByteArray> GitHubDeviceFlow::postForm(QString path, FormFields fields) const
{
    return runPostForm(*this, std::move(path), std::move(fields));
}

QByteArray GitHubDeviceFlow::formBody(FormFields fields)
{
    // Sorting by name makes the body the same whatever order the fields were given in; a stable
    // sort keeps the given order of two fields with the same name. Example: {grant_type,
    // client_id} becomes client_id=…&grant_type=….
    std::stable_sort(fields.begin(), fields.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    // Only the unreserved characters stay as they are, so "&", "=", "+" and blanks in a value
    // reach GitHub intact.
    QByteArrayList items;
    for (const auto &[name, value] : fields)
        items.append(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value));
    return items.join('&');
}

std::optional<GitHubUserToken> GitHubDeviceFlow::userToken(const TokenResponse &response,
                                                           const QDateTime &requestTime)
{
    // A missing or empty access token counts as no token, and the caller then looks at the
    // answer's error field.
    if (!response.accessToken || response.accessToken->isEmpty())
        return std::nullopt;
    // A lifetime that ends past the year 9999 could not be stored and would sign the user out.
    const auto expiry = [&](qint64 seconds, const QString &key) {
        // Lifetimes count from requestTime, which is read before the request is sent, so the
        // stored expiry is never later than GitHub's. Example: expires_in 28800 gives requestTime
        // plus eight hours.
        const auto date = requestTime.addSecs(seconds);
        if (!isStorableDate(date))
            throw JsonDecodingError(u"\"%1\" is out of range"_s.arg(key));
        return date;
    };
    GitHubUserToken token;
    token.accessToken = *response.accessToken;
    if (response.expiresIn)
        token.accessTokenExpiresAt = expiry(*response.expiresIn, u"expires_in"_s);
    // The refresh token is kept as given, possibly absent, and it gets an expiry only when GitHub
    // sent a lifetime for it.
    token.refreshToken = response.refreshToken;
    if (response.refreshTokenExpiresIn)
        token.refreshTokenExpiresAt = expiry(*response.refreshTokenExpiresIn, u"refresh_token_expires_in"_s);
    return token;
}

QCoro::Task<QByteArray> GitHubDeviceFlow::runPostForm(GitHubDeviceFlow flow, QString path, FormFields fields)
{
    HTTPRequest request;
    request.url = appendingPath(flow.m_host, path);
    request.method = QByteArrayLiteral("POST");
    request.timeout = requestTimeout;
    request.headers = {
        {QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")},
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded")},
    };
    request.body = formBody(std::move(fields));

    const HTTPResult result = co_await flow.m_http->data(std::move(request));
    const int status = result.response.statusCode;
    // A 2xx body is returned unread, even when it carries an OAuth error.
    if (status >= 200 && status <= 299)
        co_return result.body;
    // 401 and 404 are both reported as an unknown client ID, not as an HTTP status.
    if (status == 401 || status == 404)
        throw DeviceFlowError::invalidClient();
    throw DeviceFlowError::http(status);
}

QCoro::Task<DeviceCode> GitHubDeviceFlow::runRequestCode(GitHubDeviceFlow flow)
{
    FormFields fields{{u"client_id"_s, flow.m_clientID}};
    const QByteArray body = co_await flow.postForm(u"login/device/code"_s, std::move(fields));
    const auto answer = CodeResponse::fromJson(body);
    // An error field wins over any code fields in the same answer.
    if (answer.error)
        throw DeviceFlowError::fromOAuth(*answer.error, answer.errorDescription);

    // A missing field, or an address that is there but not strictly valid, ends at the generic
    // unexpected error below.
    if (answer.deviceCode && answer.userCode && answer.verificationURI) {
        const QUrl verificationURI(*answer.verificationURI, QUrl::StrictMode);
        if (verificationURI.isValid()) {
            if (!isSafeVerificationPage(verificationURI, flow.m_host))
                throw DeviceFlowError::unsafeVerificationPage();
            // A missing lifetime or interval takes the class default. The interval is raised to at
            // least 1, so 0 or a negative value becomes 1 and polling always pauses.
            co_return DeviceCode{
                *answer.deviceCode,
                *answer.userCode,
                verificationURI,
                answer.expiresIn.value_or(defaultExpiresIn),
                std::max<qint64>(answer.interval.value_or(defaultInterval), 1),
            };
        }
    }
    throw DeviceFlowError::unexpected(u"missing device code fields"_s);
}

QCoro::Task<GitHubUserToken> GitHubDeviceFlow::runPoll(GitHubDeviceFlow flow, DeviceCode code,
                                                       std::stop_token stop)
{
    // Elapsed time counts only the seconds slept, not the time requests take. Example: interval 5
    // and expiresIn 900 allow 180 polls while GitHub keeps answering authorization_pending.
    qint64 wait = code.interval;
    qint64 elapsed = 0;
    for (;;) {
        // The first request goes out only after one full interval. The stop token reaches only
        // this sleep, so a request already sent runs until its answer.
        co_await flow.m_sleep(std::chrono::seconds(wait), stop);
        elapsed += wait;
        const QDateTime requestTime = flow.m_now();

        FormFields fields{
            {u"client_id"_s, flow.m_clientID},
            {u"device_code"_s, code.deviceCode},
            {u"grant_type"_s, u"urn:ietf:params:oauth:grant-type:device_code"_s},
        };
        const QByteArray body = co_await flow.postForm(u"login/oauth/access_token"_s, std::move(fields));
        const auto answer = TokenResponse::fromJson(body);
        // A token is returned even on the poll that reaches expiresIn, because the expiry check
        // comes last.
        if (auto token = userToken(answer, requestTime))
            co_return std::move(*token);
        if (!answer.error)
            throw DeviceFlowError::unexpected(u"no token and no error"_s);
        // Example: with a wait of 5, an interval of 10 sets the wait to 10, while an interval of
        // 3, or none at all, adds slowDownIncrease instead.
        if (*answer.error == u"slow_down") {
            // Never poll faster when asked to slow down: an interval not above the current one
            // (0 or negative included) gives way to the current one plus five seconds.
            if (answer.interval && *answer.interval > wait)
                wait = *answer.interval;
            else
                wait += slowDownIncrease;
        } else if (*answer.error != u"authorization_pending")
            throw DeviceFlowError::fromOAuth(*answer.error, answer.errorDescription);

        // authorization_pending keeps the same wait. The lifetime is checked only after the answer
        // is handled, and after a slow_down the added seconds count once the next sleep ends.
        if (elapsed >= code.expiresIn)
            throw DeviceFlowError::expired();
    }
}

QCoro::Task<GitHubUserToken> GitHubDeviceFlow::runRefresh(GitHubDeviceFlow flow, GitHubUserToken token)
{
    // Without a refresh token, no request is sent at all.
    if (!token.refreshToken || token.refreshToken->isEmpty())
        throw DeviceFlowError::refreshTokenInvalid();
    const QDateTime requestTime = flow.m_now();
    FormFields fields{
        {u"client_id"_s, flow.m_clientID},
        {u"grant_type"_s, u"refresh_token"_s},
        {u"refresh_token"_s, *token.refreshToken},
    };
    const QByteArray body = co_await flow.postForm(u"login/oauth/access_token"_s, std::move(fields));
    const auto answer = TokenResponse::fromJson(body);
    if (auto renewed = userToken(answer, requestTime))
        co_return std::move(*renewed);
    // An answer with neither token nor error becomes the code "no token". That code matches no
    // known code and so becomes unexpected, with GitHub's description in its place when one came.
    throw DeviceFlowError::fromOAuth(answer.error.value_or(u"no token"_s), answer.errorDescription);
}

} // namespace arklet
