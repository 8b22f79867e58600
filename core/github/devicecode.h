#pragma once

#include <QString>
#include <QUrl>

namespace arklet {

/// The code a user confirms on GitHub during the device-flow sign-in.
struct DeviceCode
{
    /// Sent back while polling; never shown.
    QString deviceCode;
    /// Shown to the user.
    QString userCode;
    /// The page where the user enters the code.
    QUrl verificationURI;
    /// Seconds the code lives.
    qint64 expiresIn = 0;
    /// Seconds between polls.
    qint64 interval = 0;

    bool operator==(const DeviceCode &) const = default;
};

} // namespace arklet
