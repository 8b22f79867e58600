#pragma once

#include "model/repository.h"

#include <QList>
#include <QString>
#include <optional>

namespace arklet {

class RepositorySearchIndex;

/// The state of the repository picker's filter bar, with the owners it offers and the repositories it shows.
struct RepositoryFilter
{
    /// The chosen owner; absent means all owners.
    std::optional<QString> ownerLogin;
    /// As typed.
    QString searchText;

    /// The repositories of the chosen owner that hold every search word, sorted by full name.
    /// The first call with a list prepares it (a RepositorySearchIndex, tens of milliseconds for 10,000
    /// repositories); later calls with the same list reuse it and only test the words.
    QList<Repository> apply(const QList<Repository> &repositories) const;
    QList<Repository> apply(const RepositorySearchIndex &index) const;

    /// One owner per login (the first seen), the signed-in account first, the others by login.
    static QList<RepositoryOwner> owners(const QList<Repository> &repositories,
                                         const std::optional<QString> &signedInLogin);

    /// The search text split at white space, without empty pieces.
    static QStringList searchWords(const QString &searchText);

    friend bool operator==(const RepositoryFilter &, const RepositoryFilter &) = default;
};

} // namespace arklet
