#pragma once

#include "platform/error.h"

#include <QString>

namespace arklet {

/// A failure of the git client, with a complete user-facing sentence.
class GitError : public Error
{
public:
    enum class Kind {
        CommandFailed,
        NotInstalled,
        EmbeddedGitUnavailable,
        EmptyRepository,
        BundleWithoutCheckout,
        DamagedBundle,
    };

    /// A git command ended with a failing status; `message` summarises its standard error and may be empty.
    static GitError commandFailed(QString command, qint32 status, QString message);
    static GitError notInstalled() { return GitError(Kind::NotInstalled); }
    static GitError embeddedGitUnavailable() { return GitError(Kind::EmbeddedGitUnavailable); }
    static GitError emptyRepository() { return GitError(Kind::EmptyRepository); }
    static GitError bundleWithoutCheckout() { return GitError(Kind::BundleWithoutCheckout); }
    /// A bundle file whose pack data is cut short or damaged; `reason` is the whole sentence.
    static GitError damagedBundle(QString reason);

    Kind kind() const { return m_kind; }
    /// The fixed label of the failed command; empty for the other kinds.
    QString command() const { return m_command; }
    qint32 status() const { return m_status; }
    QString message() const { return m_message; }

    QString description() const override;

    friend bool operator==(const GitError &a, const GitError &b);

private:
    explicit GitError(Kind kind)
        : m_kind(kind)
    { }

    Kind m_kind;
    QString m_command;
    qint32 m_status = 0;
    QString m_message;
};

} // namespace arklet
