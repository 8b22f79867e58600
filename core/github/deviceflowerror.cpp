/*
 * Builds device-flow errors and turns each kind into a translated sentence. fromOAuth maps
 * GitHub's OAuth error codes onto the kinds. Only http and unexpected carry extra data, a status
 * or a message, which equality also compares.
 */
#include "deviceflowerror.h"

#include "platform/buildconfiguration.h"
#include "platform/servertext.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace arklet {

namespace {
// Looks each text up under the class's own translation context, so its translations sit apart from
// those of other error classes.
QString tr(const char *text)
{
    return QCoreApplication::translate("arklet::DeviceFlowError", text);
}
} // namespace

DeviceFlowError DeviceFlowError::http(int status)
{
    DeviceFlowError error(Kind::http);
    error.m_status = status;
    return error;
}

DeviceFlowError DeviceFlowError::unexpected(QString message)
{
    DeviceFlowError error(Kind::unexpected);
    error.m_message = std::move(message);
    return error;
}

// Example: "token_expired" gives expired, and "invalid_client" gives invalidClient. An unknown "x"
// with the description "y" gives unexpected("y"), and without a description it gives
// unexpected("x").
DeviceFlowError DeviceFlowError::fromOAuth(const QString &code,
                                           const std::optional<QString> &errorDescription)
{
    if (code == u"access_denied")
        return accessDenied();
    if (code == u"expired_token" || code == u"token_expired")
        return expired();
    if (code == u"device_flow_disabled")
        return deviceFlowDisabled();
    if (code == u"incorrect_client_credentials" || code == u"unauthorized_client"
        || code == u"invalid_client")
        return invalidClient();
    if (code == u"bad_refresh_token")
        return refreshTokenInvalid();
    return unexpected(errorDescription.value_or(code));
}

QString DeviceFlowError::description() const
{
    switch (m_kind) {
    case Kind::http:
        return tr("GitHub answered with HTTP %1.").arg(m_status);
    case Kind::unexpected:
        // Only this kind shows text that came from the server, and it passes through
        // shortenedServerText first.
        return tr("Unexpected answer from GitHub: %1").arg(shortenedServerText(m_message));
    case Kind::accessDenied:
        return tr("Sign-in was cancelled on GitHub.");
    case Kind::expired:
        return tr("The code expired before it was confirmed. Start again.");
    case Kind::deviceFlowDisabled:
        return tr(
            "Device flow is turned off for this GitHub App. Enable “Device Flow” in the app settings on "
            "GitHub.");
    case Kind::invalidClient:
        return tr("GitHub does not recognise the Client ID. Check GITHUB_CLIENT_ID in %1.")
            .arg(buildConfigurationFile());
    case Kind::refreshTokenInvalid:
        return tr("The GitHub sign-in has expired. Sign in to GitHub again.");
    case Kind::unsafeVerificationPage:
        return tr("GitHub sent a sign-in page that is not a secure web address, so Arklet will not open it.");
    }
    // Every kind returns inside the switch, so this empty text comes back only for a value outside
    // the enumeration.
    return {};
}

} // namespace arklet
