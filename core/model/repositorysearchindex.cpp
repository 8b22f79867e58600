/*
 * Prepares repositories for filtering: it sorts them once by full name in the locale's standard
 * order and keeps each one's folded full name and folded summary at the same position.
 */
#include "repositorysearchindex.h"

#include "platform/textcompare.h"

namespace arklet {

RepositorySearchIndex::RepositorySearchIndex(QList<Repository> repositories, const QLocale &locale)
    : m_repositories(std::move(repositories))
    , m_locale(locale)
{
    // Full names are gathered in the original order, so the indices sortedOrder returns point back
    // into m_repositories.
    QStringList fullNames;
    fullNames.reserve(m_repositories.size());
    for (const auto &repository : std::as_const(m_repositories))
        fullNames.append(repository.fullName());

    m_sorted.reserve(m_repositories.size());
    m_foldedFullNames.reserve(m_repositories.size());
    m_foldedSummaries.reserve(m_repositories.size());
    for (const qsizetype index : LocalizedStandardOrder(m_locale).sortedOrder(fullNames)) {
        const Repository &repository = m_repositories.at(index);
        m_sorted.append(repository);
        m_foldedFullNames.append(foldForSearch(repository.fullName()));
        // An absent summary folds to empty text, which a non-empty search word can never match, so
        // such a repository matches only through its full name.
        m_foldedSummaries.append(foldForSearch(repository.summary().value_or(QString())));
    }
}

} // namespace arklet
