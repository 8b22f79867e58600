#pragma once

#include <QString>

class QDebug;

namespace arklet {

/// A user name and password for git over HTTPS. Its printed forms never show the password.
struct GitCredentials
{
    QString username;
    QString password;

    /// The credentials for a GitHub access token.
    static GitCredentials fromAccessToken(QString token);

    /// "GitCredentials(username: <name>, password: <redacted>)".
    QString toString() const;
    /// `text` with every occurrence of the password replaced by "<redacted>".
    QString redacted(QString text) const;

    friend bool operator==(const GitCredentials &, const GitCredentials &) = default;
};

QDebug operator<<(QDebug debug, const GitCredentials &credentials);

} // namespace arklet
