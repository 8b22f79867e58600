#pragma once

#include "github/devicecode.h"
#include "github/githubusertoken.h"
#include "platform/clock.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace arklet {

class HTTPClient;

/// GitHub's OAuth device flow for the GitHub App: request a code, poll for the user token, refresh
/// it. Keeps no state between calls; each call works on its own copy of the flow, so the object
/// may go away while a call runs.
class GitHubDeviceFlow
{
public:
    /// Waits between polls; throws (CancellationError) when `stop` is stopped.
    using Sleep = std::function<QCoro::Task<>(std::chrono::seconds, std::stop_token)>;
    using FormFields = QList<std::pair<QString, QString>>;

    /// The answer to a token request; every member optional.
    struct TokenResponse
    {
        std::optional<QString> accessToken;
        std::optional<qint64> expiresIn;
        std::optional<QString> refreshToken;
        std::optional<qint64> refreshTokenExpiresIn;
        std::optional<QString> error;
        std::optional<QString> errorDescription;
        std::optional<qint64> interval;

        /// Throws JsonDecodingError.
        static TokenResponse fromJson(const QByteArray &body);
    };

    /// `host` is the root address of the GitHub web host, e.g. https://github.com.
    GitHubDeviceFlow(QString clientID, std::shared_ptr<HTTPClient> http, Sleep sleep, Clock now, QUrl host);

    /// Waits on the event loop (sleepFor): what the application passes as `sleep`.
    static Sleep eventLoopSleep();

    QCoro::Task<DeviceCode> requestCode() const;
    /// Polls until the user confirmed the code, it expired, or the sleep fails (cancellation by `stop`).
    QCoro::Task<GitHubUserToken> pollForToken(DeviceCode code, std::stop_token stop = {}) const;
    QCoro::Task<GitHubUserToken> refresh(GitHubUserToken token) const;

    /// One form POST to `path` below the host; returns the body of a 2xx answer.
    QCoro::Task<QByteArray> postForm(QString path, FormFields fields) const;

    /// The form body: fields sorted by name, names and values percent-encoded so that any
    /// character survives.
    static QByteArray formBody(FormFields fields);
    /// The token an answer carries, dated from `requestTime`; nothing without an access token.
    static std::optional<GitHubUserToken> userToken(const TokenResponse &response,
                                                    const QDateTime &requestTime);

    static constexpr std::chrono::seconds requestTimeout{60};
    static constexpr qint64 defaultExpiresIn = 900;
    static constexpr qint64 defaultInterval = 5;
    static constexpr qint64 slowDownIncrease = 5;

private:
    static QCoro::Task<DeviceCode> runRequestCode(GitHubDeviceFlow flow);
    static QCoro::Task<GitHubUserToken> runPoll(GitHubDeviceFlow flow, DeviceCode code, std::stop_token stop);
    static QCoro::Task<GitHubUserToken> runRefresh(GitHubDeviceFlow flow, GitHubUserToken token);
    static QCoro::Task<QByteArray> runPostForm(GitHubDeviceFlow flow, QString path, FormFields fields);

    QString m_clientID;
    std::shared_ptr<HTTPClient> m_http;
    Sleep m_sleep;
    Clock m_now;
    QUrl m_host;
};

} // namespace arklet
