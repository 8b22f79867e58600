#pragma once

#include "platform/error.h"

#include <optional>

namespace arklet {

/// Dropbox refused a sign-in: an OAuth error code ("access_denied", "invalid_grant", …) with Dropbox's
/// optional description, from the browser redirect or the token endpoint.
class DropboxOAuthError : public Error
{
public:
    DropboxOAuthError(QString error, std::optional<QString> errorDescription);

    QString error() const { return m_error; }
    std::optional<QString> errorDescription() const { return m_errorDescription; }
    /// Dropbox's description, or "Dropbox sign-in failed." when it gave none.
    QString description() const override;

private:
    QString m_error;
    std::optional<QString> m_errorDescription;
};

} // namespace arklet
