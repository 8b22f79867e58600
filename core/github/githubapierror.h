#pragma once

#include "platform/error.h"

namespace arklet {

/// A failure of the GitHub REST client.
class GitHubAPIError : public Error
{
public:
    enum class Kind {
        /// GitHub answered with a status outside 200–299 that is not 401.
        http,
        /// An answer could not be read.
        decoding,
        /// GitHub rejected the token and no usable replacement was had.
        unauthorized,
        /// The App is installed on no account the user can reach.
        noInstallations,
        /// An address to read lies outside the REST host, so the token was not sent there.
        foreignAddress,
    };

    static GitHubAPIError http(int status);
    static GitHubAPIError decoding(QString message);
    static GitHubAPIError unauthorized() { return GitHubAPIError(Kind::unauthorized); }
    static GitHubAPIError noInstallations() { return GitHubAPIError(Kind::noInstallations); }
    static GitHubAPIError foreignAddress() { return GitHubAPIError(Kind::foreignAddress); }

    Kind kind() const { return m_kind; }
    /// The HTTP status of `http`; 0 otherwise.
    int status() const { return m_status; }
    /// The reader's message of `decoding`; empty otherwise.
    QString message() const { return m_message; }

    QString description() const override;
    bool operator==(const GitHubAPIError &other) const
    {
        return m_kind == other.m_kind && m_status == other.m_status && m_message == other.m_message;
    }

private:
    explicit GitHubAPIError(Kind kind)
        : m_kind(kind)
    { }

    Kind m_kind;
    int m_status = 0;
    QString m_message;
};

} // namespace arklet
