#pragma once

#include "model/repository.h"

#include <QList>
#include <QString>

namespace arklet {

/// The state of the list of repositories the GitHub App may read. Equal when the case and its payload are
/// equal (lists element by element).
class RepositoryList
{
public:
    enum class Kind { loaded, failed, idle, loading, noInstallations };

    /// The repositories in the order GitHub listed them.
    static RepositoryList loaded(QList<Repository> repositories)
    {
        return RepositoryList(Kind::loaded, std::move(repositories), {});
    }
    static RepositoryList failed(QString message)
    {
        return RepositoryList(Kind::failed, {}, std::move(message));
    }
    /// Nothing loaded.
    static RepositoryList idle() { return RepositoryList(); }
    static RepositoryList loading() { return RepositoryList(Kind::loading, {}, {}); }
    /// The GitHub App is installed on no account.
    static RepositoryList noInstallations() { return RepositoryList(Kind::noInstallations, {}, {}); }

    RepositoryList() = default;

    Kind kind() const { return m_kind; }
    /// The list of `loaded`; empty otherwise.
    const QList<Repository> &repositories() const { return m_repositories; }
    /// The message of `failed`; empty otherwise.
    QString message() const { return m_message; }

    bool operator==(const RepositoryList &) const = default;

private:
    RepositoryList(Kind kind, QList<Repository> repositories, QString message)
        : m_kind(kind)
        , m_repositories(std::move(repositories))
        , m_message(std::move(message))
    { }

    Kind m_kind = Kind::idle;
    QList<Repository> m_repositories;
    QString m_message;
};

} // namespace arklet
