#pragma once

#include "platform/error.h"

#include <optional>

namespace arklet {

/// A failure of the GitHub device-flow sign-in or of a token refresh, with the text the user sees.
class DeviceFlowError : public Error
{
public:
    enum class Kind {
        http,
        unexpected,
        accessDenied,
        expired,
        deviceFlowDisabled,
        invalidClient,
        refreshTokenInvalid,
        /// The code's verification page is not a web address that may be shown and opened.
        unsafeVerificationPage,
    };

    static DeviceFlowError http(int status);
    static DeviceFlowError unexpected(QString message);
    static DeviceFlowError accessDenied() { return DeviceFlowError(Kind::accessDenied); }
    static DeviceFlowError expired() { return DeviceFlowError(Kind::expired); }
    static DeviceFlowError deviceFlowDisabled() { return DeviceFlowError(Kind::deviceFlowDisabled); }
    static DeviceFlowError invalidClient() { return DeviceFlowError(Kind::invalidClient); }
    static DeviceFlowError refreshTokenInvalid() { return DeviceFlowError(Kind::refreshTokenInvalid); }
    static DeviceFlowError unsafeVerificationPage() { return DeviceFlowError(Kind::unsafeVerificationPage); }

    /// Maps an OAuth "error" code (compared exactly) and its optional "error_description".
    static DeviceFlowError fromOAuth(const QString &code, const std::optional<QString> &errorDescription);

    Kind kind() const { return m_kind; }
    /// The HTTP status of `http`; 0 otherwise.
    int status() const { return m_status; }
    /// The message of `unexpected`; empty otherwise.
    QString message() const { return m_message; }

    QString description() const override;
    bool operator==(const DeviceFlowError &other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status && m_message == other.m_message;
    }

private:
    explicit DeviceFlowError(Kind kind)
        : m_kind(kind)
    { }

    Kind m_kind;
    int m_status = 0;
    QString m_message;
};

} // namespace arklet
