#pragma once

#include "platform/error.h"

namespace arklet {

/// The token provider's failure: the stored GitHub token is gone or can no longer be renewed.
class GitHubAuthError : public Error
{
public:
    enum class Kind {
        signInRequired,
    };

    static GitHubAuthError signInRequired() { return GitHubAuthError(Kind::signInRequired); }

    Kind kind() const { return m_kind; }
    QString description() const override;
    bool operator==(const GitHubAuthError &other) const { return m_kind == other.m_kind; }

private:
    explicit GitHubAuthError(Kind kind)
        : m_kind(kind)
    { }

    Kind m_kind;
};

} // namespace arklet
