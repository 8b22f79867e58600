#pragma once

#include "model/repository.h"

#include <QList>
#include <QLocale>
#include <QStringList>

namespace arklet {

/// A repository list prepared for filtering: sorted by full name and with the texts folded for the
/// search, once, so that filtering on every keystroke only has to test the words.
class RepositorySearchIndex
{
public:
    RepositorySearchIndex() = default;
    /// Sorts by the rules of `locale` (the current locale by default).
    explicit RepositorySearchIndex(QList<Repository> repositories, const QLocale &locale = QLocale());

    /// The repositories in the order they were given.
    const QList<Repository> &repositories() const { return m_repositories; }
    const QLocale &locale() const { return m_locale; }

    /// The repositories sorted by full name; equal names keep their list order.
    const QList<Repository> &sorted() const { return m_sorted; }
    /// The full name and summary of sorted()[i], folded for the search.
    const QString &foldedFullName(qsizetype i) const { return m_foldedFullNames.at(i); }
    const QString &foldedSummary(qsizetype i) const { return m_foldedSummaries.at(i); }

private:
    QList<Repository> m_repositories;
    QLocale m_locale;
    QList<Repository> m_sorted;
    QStringList m_foldedFullNames;
    QStringList m_foldedSummaries;
};

} // namespace arklet
